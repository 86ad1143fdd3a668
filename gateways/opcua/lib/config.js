"use strict";
// The gateway's settings: command-line options first, then the "OPCUA,"
// parameters of the setup server, then the defaults.
const os = require("node:os");
const path = require("node:path");
const { RpcClient } = require("./rpc");

const kParameters = {
  port: "OPCUA,Port",
  hostname: "OPCUA,HostName",
  allowSecurityNone: "OPCUA,SecurityNone",
  allowAnonymous: "OPCUA,AllowAnonymous",
  allowWrites: "OPCUA,AllowWrites",
  pkiDir: "OPCUA,PKIDir",
};

function dataDirectory(env = process.env) {
  const base = env.XDG_DATA_HOME || path.join(env.HOME || os.homedir(), ".local", "share");
  return path.join(base, "quovelle", "opcua");
}

function defaults(env = process.env) {
  return {
    port: 4840,
    hostname: os.hostname(),
    resourcePath: "/Quovelle",
    allowSecurityNone: false,
    allowAnonymous: false,
    allowWrites: false,
    pkiDir: path.join(dataDirectory(env), "pki"),
    qvusers: "qvusers",
    reconnectMinMs: 250,
    reconnectMaxMs: 5000,
    aliveIntervalMs: 5000,
    listIntervalMs: 30000,
  };
}

// "True"/"Yes"/"1"/"On" and their opposites, any case; undefined otherwise.
function parseSwitch(text) {
  const t = String(text).trim().toUpperCase();
  if (["TRUE", "YES", "1", "ON"].includes(t)) return true;
  if (["FALSE", "NO", "0", "OFF"].includes(t)) return false;
  return undefined;
}

function parsePort(text) {
  const t = String(text).trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? n : undefined;
}

// Reads one setting's text into `settings`; an error text when it is bad.
function applySetting(settings, name, text) {
  if (name === "port") {
    const port = parsePort(text);
    if (port === undefined) return `bad port "${text}" (1-65535)`;
    settings.port = port;
  } else if (name === "allowSecurityNone" || name === "allowAnonymous" || name === "allowWrites") {
    const flag = parseSwitch(text);
    if (flag === undefined) return `bad switch "${text}" for ${kParameters[name]} (True or False)`;
    settings[name] = flag;
  } else if (text.trim() !== "") {
    settings[name] = text.trim();
  }
  return null;
}

// The "OPCUA," parameters the setup server holds (a key it does not know
// answers "ERROR" and is skipped).  Resolves {} when the server is not there.
async function readSetupParameters(runtimeDir) {
  const rpc = new RpcClient();
  try {
    await rpc.connect(path.join(runtimeDir, "rovaved.sock"), 2000);
  } catch {
    return {};
  }
  try {
    const found = {};
    for (const [name, key] of Object.entries(kParameters)) {
      const text = await rpc.call("GetParameter", [key], 5000);
      if (typeof text === "string" && text !== "ERROR") found[name] = text;
    }
    return found;
  } finally {
    rpc.close();
  }
}

module.exports = { kParameters, defaults, applySetting, parseSwitch, parsePort, readSetupParameters, dataDirectory };
