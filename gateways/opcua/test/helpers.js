"use strict";
// What the gateway's tests share: free ports, a client built with
// node-opcua's client API, waiting for a condition.
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const {
  OPCUAClient,
  OPCUACertificateManager,
  MessageSecurityMode,
  SecurityPolicy,
  UserTokenType,
  AttributeIds,
  ClientSubscription,
  ClientMonitoredItemGroup,
  TimestampsToReturn,
} = require("node-opcua");

const kNamespaceUri = "urn:quovelle:vididada:items";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(what, condition, timeoutMs = 5000, stepMs = 25) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

// The client's own certificate lives in one folder per user, made on first
// use, so runs after the first do not wait for a key.
function clientPkiDir() {
  return path.join(os.tmpdir(), `qvopcua-test-client-pki-${process.getuid()}`);
}

// A session on `endpoint`.  `security`: "none" or "encrypt" (the default);
// `user`: { userName, password } or nothing for anonymous.
async function openSession(endpoint, { security = "encrypt", user } = {}) {
  const client = OPCUAClient.create({
    applicationName: "qvopcua-test-client",
    applicationUri: "urn:quovelle:qvopcua-test-client",
    endpointMustExist: false,
    securityMode: security === "none" ? MessageSecurityMode.None : MessageSecurityMode.SignAndEncrypt,
    securityPolicy: security === "none" ? SecurityPolicy.None : SecurityPolicy.Basic256Sha256,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    requestedSessionTimeout: 20000,
    clientCertificateManager: new OPCUACertificateManager({
      rootFolder: clientPkiDir(),
      automaticallyAcceptUnknownCertificate: true,
    }),
  });
  try {
    await client.connect(endpoint);
    const identity = user ? { type: UserTokenType.UserName, ...user } : { type: UserTokenType.Anonymous };
    const session = await client.createSession(identity);
    const nsArray = await session.readNamespaceArray();
    const ns = nsArray.indexOf(kNamespaceUri);
    const close = async () => {
      await session.close().catch(() => {});
      await client.disconnect().catch(() => {});
    };
    return { client, session, ns, close, item: (key) => `ns=${ns};s=Item:${key}` };
  } catch (err) {
    await client.disconnect().catch(() => {});
    throw err;
  }
}

async function readValue(s, key) {
  return s.session.read({ nodeId: s.item(key), attributeId: AttributeIds.Value });
}

async function browseNames(s, nodeId) {
  const result = await s.session.browse(nodeId);
  return result.references.map((r) => r.browseName.name);
}

// A subscription at `publishingMs` that records every notification of the
// monitored items (sampling 0: every change) as { key, value, status, source }.
async function subscribe(s, keys, publishingMs = 250, queueSize = 1000) {
  const subscription = ClientSubscription.create(s.session, {
    requestedPublishingInterval: publishingMs,
    requestedLifetimeCount: 100,
    requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 0,
    publishingEnabled: true,
  });
  await new Promise((resolve) => subscription.once("started", resolve));
  const seen = [];
  const group = await ClientMonitoredItemGroup.create(
    subscription,
    keys.map((key) => ({ nodeId: s.item(key), attributeId: AttributeIds.Value })),
    { samplingInterval: 0, discardOldest: false, queueSize },
    TimestampsToReturn.Both,
  );
  group.on("changed", (_item, dv, index) =>
    seen.push({
      key: keys[index],
      value: dv.value.value,
      status: dv.statusCode.name,
      source: dv.sourceTimestamp,
    }),
  );
  return { subscription, seen, group };
}

function removeDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
}

// A gateway on a free port of the loopback over the stand-in decoder
// `fake`, with a PKI folder of its own; `settings` add to the defaults.
// Resolves once it follows the decoder; stop() ends it and drops its PKI.
async function startGateway(fake, settings = {}) {
  const { Gateway } = require("../lib/gateway");
  const { defaults } = require("../lib/config");
  const pkiDir = fs.mkdtempSync(path.join(os.tmpdir(), "qvopcua-test-pki-"));
  const gateway = new Gateway({
    ...defaults(),
    port: await freePort(),
    hostname: "localhost",
    runtimeDir: fake.dir,
    pkiDir,
    version: "test",
    log: process.env.QV_TEST_LOG ? (text) => console.error(`qvopcua: ${text}`) : () => {},
    ...settings,
  });
  gateway.pkiDir = pkiDir;
  gateway.stopAll = async () => {
    await gateway.stop();
    removeDir(pkiDir);
  };
  await gateway.start();
  await waitFor("the decoder's link", () => gateway.link.isConnected, 30000);
  return gateway;
}

module.exports = {
  freePort,
  waitFor,
  openSession,
  readValue,
  browseNames,
  subscribe,
  removeDir,
  startGateway,
  kNamespaceUri,
};
