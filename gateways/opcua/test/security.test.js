"use strict";
// The gateway as it starts by default: Basic256Sha256 Sign&Encrypt only, a
// client certificate that must be trusted, user name and password from the
// user store, no anonymous sessions, no writes.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { AttributeIds, DataType } = require("node-opcua");
const { FakeDecoder } = require("./fake_decoder");
const h = require("./helpers");

let fake;
let gateway;
let endpoint;
let pkiDir;
const writer = { userName: "writer", password: "w-pass" };

test.before(async () => {
  fake = await new FakeDecoder({ stations: { RIVER1: "WL" } }).start();
  fake.ensure("RIVER1.WL").value = "7";
  gateway = await h.startGateway(fake, { qvusers: path.join(__dirname, "fake_qvusers") });
  endpoint = gateway.endpointUrl();
  pkiDir = gateway.pkiDir;
});

test.after(async () => {
  if (gateway) await gateway.stopAll();
  if (fake) await fake.stop();
});

test("only Basic256Sha256 Sign&Encrypt is offered, with user name tokens", async () => {
  const all = await gateway.server.endpoints[0].endpointDescriptions();
  // A None endpoint stays for discovery only (restricted: not in the
  // answers to clients, no session can be made on it).
  const endpoints = all.filter((e) => !e.restricted);
  assert.deepEqual([...new Set(endpoints.map((e) => e.securityPolicyUri.split("#")[1]))], ["Basic256Sha256"]);
  assert.ok(endpoints.every((e) => e.securityMode === 3)); // SignAndEncrypt
  const tokens = new Set(endpoints.flatMap((e) => e.userIdentityTokens.map((t) => t.tokenType)));
  // UserName; no Anonymous.  (The SDK also offers X509 user tokens: only
  // certificates trusted under pki/user are taken, for reading.)
  assert.ok(tokens.has(1) && !tokens.has(0));
  await assert.rejects(h.openSession(endpoint, { security: "none", user: writer }));
});

test("an untrusted client is refused until its certificate is trusted", async () => {
  await assert.rejects(h.openSession(endpoint, { user: writer }));
  const rejected = path.join(pkiDir, "rejected");
  const files = await h.waitFor("the rejected certificate", () => {
    const found = fs.readdirSync(rejected).filter((f) => f.endsWith(".pem") || f.endsWith(".der"));
    return found.length > 0 ? found : null;
  });
  for (const f of files) fs.renameSync(path.join(rejected, f), path.join(pkiDir, "trusted", "certs", f));

  const s = await h.waitFor("a trusted session", () => h.openSession(endpoint, { user: writer }).catch(() => null), 8000, 250);
  try {
    const dv = await h.readValue(s, "RIVER1.WL");
    assert.equal(dv.value.value, 7);
    // Writes are off unless switched on.
    const level = await s.session.read({ nodeId: s.item("RIVER1.WL"), attributeId: AttributeIds.AccessLevel });
    assert.equal(level.value.value, 1); // CurrentRead only
    const answer = await s.session.write({
      nodeId: s.item("RIVER1.WL"),
      attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Double, value: 8 } },
    });
    assert.equal(answer.name, "BadUserAccessDenied");
    assert.equal(fake.pokes.length, 0);
  } finally {
    await s.close();
  }
  // Trusted, but a wrong password or no user at all is still refused.
  await assert.rejects(h.openSession(endpoint, { user: { userName: "writer", password: "nope" } }));
  await assert.rejects(h.openSession(endpoint, { user: { userName: "ghost", password: "w-pass" } }));
  await assert.rejects(h.openSession(endpoint, {}));
});
