"use strict";
// qvopcua's command line.
const { version } = require("../package.json");
const { defaults, applySetting, readSetupParameters, kParameters } = require("./config");
const { runtimeDirectory } = require("./decoder_link");

const kUsage = `Usage: qvopcua [OPTIONS]

Serves the decoder's items over OPC UA: Objects/Quovelle/Stations/<station>/
<sensor>, .../<station>/Status/<$item> and Objects/Quovelle/Global/<$item>.
It follows the running decoder (vididada) over its socket in the runtime
directory and reconnects when the decoder restarts.

Options (each overrides the setup server's parameter named beside it):
  --port N             TCP port (OPCUA,Port; default 4840)
  --hostname NAME      host name in the endpoint URL (OPCUA,HostName;
                       default this machine's name)
  --security-none      also offer SecurityPolicy None (OPCUA,SecurityNone)
  --allow-anonymous    anonymous sessions may read (OPCUA,AllowAnonymous)
  --allow-writes       users with full decoder rights may write items
                       (OPCUA,AllowWrites)
  --pki-dir DIR        certificates: own/, trusted/, rejected/ (OPCUA,PKIDir;
                       default $XDG_DATA_HOME/quovelle/opcua/pki)
  --runtime-dir DIR    where the decoder's and setup server's sockets are
                       (default $QV_RUNTIME_DIR, else $XDG_RUNTIME_DIR/quovelle)
  --qvusers PATH       the qvusers program that checks log-ins (default qvusers)
  -h, --help           show this help
  --version            show the version

The endpoint is opc.tcp://HOST:PORT/Quovelle.  Without --security-none only
Basic256Sha256 Sign&Encrypt is offered; a client's certificate must be moved
from rejected/ to trusted/certs/ under the PKI directory before it is let in.
`;

function usageError(text) {
  process.stderr.write(`qvopcua: ${text}\nTry 'qvopcua --help'.\n`);
  process.exit(2);
}

async function main(argv) {
  const given = {};
  let runtimeDir = null;
  let qvusers = null;
  const takes = {
    "--port": "port",
    "--hostname": "hostname",
    "--pki-dir": "pkiDir",
  };
  const switches = {
    "--security-none": "allowSecurityNone",
    "--allow-anonymous": "allowAnonymous",
    "--allow-writes": "allowWrites",
  };
  for (let i = 0; i < argv.length; ++i) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf("=");
    if (arg.startsWith("--") && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    const next = () => {
      if (value !== undefined) return value;
      if (i + 1 >= argv.length) usageError(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === "-h" || arg === "--help") {
      process.stdout.write(kUsage);
      return;
    } else if (arg === "--version") {
      process.stdout.write(`qvopcua ${version}\n`);
      return;
    } else if (takes[arg]) {
      given[takes[arg]] = next();
    } else if (switches[arg]) {
      given[switches[arg]] = value === undefined ? "True" : value;
    } else if (arg === "--runtime-dir") {
      runtimeDir = next();
    } else if (arg === "--qvusers") {
      qvusers = next();
    } else {
      usageError(`unknown argument ${arg}`);
    }
  }
  const settings = defaults();
  settings.runtimeDir = runtimeDir || runtimeDirectory();
  if (qvusers) settings.qvusers = qvusers;
  settings.version = version;
  const fromSetup = await readSetupParameters(settings.runtimeDir);
  for (const [name, text] of Object.entries(fromSetup)) {
    const problem = applySetting(settings, name, text);
    if (problem) process.stderr.write(`qvopcua: ${kParameters[name]}: ${problem}; the default is kept\n`);
  }
  for (const [name, text] of Object.entries(given)) {
    const problem = applySetting(settings, name, text);
    if (problem) usageError(problem);
  }

  // Loaded only now, so --help and --version stay quick.
  const { Gateway } = require("./gateway");
  const gateway = new Gateway(settings);
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    try {
      await gateway.stop();
    } finally {
      process.exit(0);
    }
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  // A failure inside one call or event is reported; the gateway goes on.
  process.on("unhandledRejection", (err) => {
    process.stderr.write(`qvopcua: ${err && err.message ? err.message : err}\n`);
  });
  try {
    await gateway.start();
  } catch (err) {
    process.stderr.write(`qvopcua: cannot serve: ${err.message}\n`);
    process.exit(1);
  }
}

module.exports = { main };
