"use strict";
// The gateway over the real decoder: rovaved and vididada --headless on a
// temporary home and runtime directory, qvopcua on a free port, a client
// made with node-opcua's client API.  QV_BUILD_DIR and QV_SOURCE_DIR name
// the build and the source tree.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, execFileSync } = require("node:child_process");
const { AttributeIds, DataType } = require("node-opcua");
const { RpcClient } = require("../lib/rpc");
const h = require("./helpers");

const build = process.env.QV_BUILD_DIR;
const source = process.env.QV_SOURCE_DIR || path.join(__dirname, "..", "..", "..");
const bin = (name) => path.join(build, "apps", name, name);
const kProgId = "ROREdiviz.ROREdivizCom";
const kDecoderAppId = "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}";
const operator = { userName: "operator", password: "op pass" };

let dir;
let home;
let run;
let env;
const children = new Set();
let decoder;
let gateway;
let endpoint;

function start(command, args, log) {
  const out = fs.openSync(path.join(dir, log), "a");
  const child = spawn(command, args, { env, cwd: home, stdio: ["ignore", out, out] });
  fs.closeSync(out);
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
}

function logOf(name) {
  try {
    return fs.readFileSync(path.join(dir, name), "utf8");
  } catch {
    return "";
  }
}

// A connection of the test's own to the decoder, with an automation object
// and every notification kept in `events`.
async function decoderClient() {
  return h.waitFor("the decoder's socket", async () => {
    const c = new RpcClient();
    try {
      await c.connect(path.join(run, "vididada.sock"), 2000);
      c.object = (await c.call("CreateObject", [kProgId], 2000)).object;
    } catch {
      c.close();
      return null;
    }
    c.events = [];
    c.on("notification", (method, params) => c.events.push({ method, params }));
    return c;
  }, 15000, 100);
}

function startDecoder() {
  decoder = start(bin("vididada"), ["--headless", "--home", home, "--runtime-dir", run], "vididada.log");
}

// The value a text stands for, as an OPC UA client sees it.
function expected(text) {
  return /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/.test(text.trim()) ? Number(text) : text;
}

// A sequence without repeats: a value equal to the one before is no data change.
function collapse(values) {
  return values.filter((v, i) => i === 0 || v !== values[i - 1]);
}

test.before(async () => {
  assert.ok(build, "QV_BUILD_DIR names the build directory");
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "qvopcua-real-"));
  home = path.join(dir, "home");
  run = path.join(dir, "run");
  fs.mkdirSync(path.join(home, "raw"), { recursive: true });
  fs.mkdirSync(run, { mode: 0o700 });
  fs.copyFileSync(path.join(source, "samples", "setup.json"), path.join(home, "setup.json"));
  fs.cpSync(path.join(source, "samples", "tables"), path.join(home, "tables"), { recursive: true });
  // Two decodes: the sample file, then the same messages a day later with
  // other values.
  fs.mkdirSync(path.join(dir, "files"));
  fs.copyFileSync(path.join(source, "samples", "raw", "20261102.RAW"), path.join(dir, "files", "first.RAW"));
  const second = fs
    .readFileSync(path.join(source, "samples", "raw", "20261102.txt"), "latin1")
    .replaceAll("2026-11-02", "2026-11-03")
    .replace(/:WL 1\.(\d)/g, ":WL 2.$1")
    .replace(/:VB 13\.1/g, ":VB 12.7")
    .replace(/:HG 0\.8/g, ":HG 0.9");
  fs.writeFileSync(path.join(dir, "second.txt"), second, "latin1");
  execFileSync(bin("qvraw"), ["make", path.join(dir, "second.txt"), path.join(dir, "files", "second.RAW")]);
  // A zone away from UTC, with daylight time: the item times the clients
  // see must still be the true moments.
  env = { ...process.env, TZ: "America/New_York", QV_RUNTIME_DIR: run, QV_REGISTRY: path.join(dir, "registry.reg") };
  execFileSync(bin("qvusers"), ["add", operator.userName, "--access", "1", "--password-stdin"], {
    env,
    input: operator.password + "\n",
  });
  execFileSync(bin("qvusers"), ["add", "viewer", "--access", "2", "--password-stdin"], { env, input: "v\n" });

  start(bin("rovaved"), ["--foreground", "--store", path.join(home, "setup.json"), "--runtime-dir", run], "rovaved.log");
  await h.waitFor("rovaved", () => fs.existsSync(path.join(run, "rovaved.sock")), 10000);
  startDecoder();
  (await decoderClient()).close();

  const port = await h.freePort();
  gateway = start(
    process.execPath,
    [
      path.join(__dirname, "..", "bin", "qvopcua"),
      "--port", String(port), "--hostname", "localhost", "--runtime-dir", run,
      "--pki-dir", path.join(dir, "pki"), "--security-none", "--allow-writes",
      "--qvusers", bin("qvusers"),
    ],
    "qvopcua.log",
  );
  await h.waitFor("the gateway", () => logOf("qvopcua.log").includes("connected to the decoder"), 150000, 100);
  endpoint = `opc.tcp://localhost:${port}/Quovelle`;
});

test.after(async () => {
  for (const child of children) child.kill("SIGKILL");
  await new Promise((r) => setTimeout(r, 100));
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test("decodes reach an OPC UA client: browse, read, every change in order, a write, the decoder's death", async (t) => {
  const s = await h.openSession(endpoint, { security: "none", user: operator });
  const probe = await decoderClient();
  t.after(async () => {
    probe.close();
    await s.close();
  });
  // The probe takes one notification per change (Advise); the gateway
  // asked for compact batches.
  await probe.call("Advise", [probe.object]);
  assert.ok(logOf("qvopcua.log").includes("connected to the decoder (item changes in compact batches)"));

  // The address space of the sample setup.
  const ns = s.ns;
  assert.deepEqual((await h.browseNames(s, `ns=${ns};s=Folder:STATIONS`)).sort(), ["CREEK3", "LAKE2", "OLD4", "RIVER1"]);
  assert.deepEqual((await h.browseNames(s, `ns=${ns};s=Folder:STATIONS/RIVER1`)).sort(), ["Status", "VB", "WL"]);
  assert.equal((await h.readValue(s, "RIVER1.WL")).statusCode.name, "BadWaitingForInitialData");

  // The first decode; then every item holds the decoder's value, with the
  // time the decoder stored it at as SourceTimestamp.
  const decodeStart = Date.now();
  await probe.call("DecodeFile", [probe.object, path.join(dir, "files", "first.RAW")], 60000);
  const decodeEnd = Date.now();
  const keys = [
    "RIVER1.WL", "RIVER1.VB", "LAKE2.WL", "LAKE2.TEMP", "CREEK3.HG", "CREEK3.Q",
    "RIVER1.$SATID", "RIVER1.$SIGNAL_STRENGTH", "RIVER1.$TIMETAG", "RIVER1.$LASTUPDATE",
    "LAKE2.$CHANNEL", "$TIMETAG", "$LASTGOESTIMED",
  ];
  for (const key of keys) {
    const text = await probe.call("SingleItem", [probe.object, key]);
    assert.notEqual(text, "", key);
    const dv = await h.waitFor(key, async () => {
      const v = await h.readValue(s, key);
      return v.statusCode.name === "Good" && v.value.value === expected(text) ? v : null;
    });
    assert.equal(dv.value.dataType, typeof expected(text) === "number" ? DataType.Double : DataType.String, key);
    const shown = await s.session.read({ nodeId: s.item(key) + ".Text", attributeId: AttributeIds.Value });
    assert.equal(shown.value.value, text, key);
    const withTime = await probe.call("SingleItemWithTime", [probe.object, key]);
    assert.equal(withTime.Data, text, key);
    assert.equal(dv.sourceTimestamp.toISOString(), new Date(withTime.UTC).toISOString(), key);
    // Stored during the decode: the decoder's local time, converted to UTC
    // by its zone's rules, is the true moment (whole-second clocks allowed).
    const at = dv.sourceTimestamp.getTime();
    assert.ok(at >= decodeStart - 1000 && at <= decodeEnd + 1000, `${key}: ${dv.sourceTimestamp.toISOString()}`);
    assert.ok(dv.serverTimestamp.getTime() >= at - 1000, key);
  }
  // The listing answers the same items, values and times.
  const listed = await probe.call("ListItems", [probe.object, "RIVER1.", "", 1000]);
  const wlNow = await probe.call("SingleItemWithTime", [probe.object, "RIVER1.WL"]);
  assert.deepEqual(listed.Items.find((e) => e.Item === "RIVER1.WL"), { ...wlNow, Linked: true });
  assert.ok(listed.Items.every((e) => e.Item.toUpperCase().startsWith("RIVER1.")));

  // The second decode: the client sees each item's changes as the decoder
  // sent them, in order.
  const watched = ["RIVER1.WL", "RIVER1.VB", "LAKE2.WL", "CREEK3.HG", "CREEK3.Q", "RIVER1.$TIMETAG", "$TIMETAG"];
  const sub = await h.subscribe(s, watched, 250, 1000);
  await h.waitFor("the first notifications", () => new Set(sub.seen.map((c) => c.key)).size === watched.length);
  sub.seen.length = 0;
  probe.events.length = 0;
  await probe.call("DecodeFile", [probe.object, path.join(dir, "files", "second.RAW")], 60000);
  const sent = (key) =>
    collapse(
      probe.events
        .filter((e) => e.method === "OnItemChange" && e.params.AppID === kDecoderAppId && e.params.Item === key)
        .map((e) => expected(e.params.Data)),
    );
  await h.waitFor("every change", () => watched.every((k) => sub.seen.filter((c) => c.key === k).length >= sent(k).length), 8000);
  let changes = 0;
  for (const key of watched) {
    const got = collapse(sub.seen.filter((c) => c.key === key).map((c) => c.value));
    assert.deepEqual(got, sent(key), key);
    assert.ok(sent(key).length > 0, key);
    changes += got.length;
    // Each change carries the time of its event: the item's time as the
    // decoder stored it, in order.
    const times = probe.events
      .filter((e) => e.method === "OnItemChange" && e.params.AppID === kDecoderAppId && e.params.Item === key)
      .map((e) => new Date(e.params.UTC).toISOString());
    const seenTimes = sub.seen.filter((c) => c.key === key).map((c) => c.source.toISOString());
    for (const t of seenTimes) assert.ok(times.includes(t), `${key}: ${t} is no event's time`);
    // The node's time now is the item's.
    const last = await probe.call("SingleItemWithTime", [probe.object, key]);
    await h.waitFor(`${key}'s time`, async () =>
      (await h.readValue(s, key)).sourceTimestamp.toISOString() === new Date(last.UTC).toISOString());
  }
  assert.ok(changes >= watched.length);
  // The probe's events are numbered 1, 2, ... without a gap.
  const seqs = probe.events.map((e) => e.params.Seq);
  assert.ok(seqs.every((n, i) => i === 0 || n === seqs[i - 1] + 1), "event numbers without a gap");

  // A write of a user with full decoder rights is stored in the item.
  const answer = await s.session.write({
    nodeId: s.item("RIVER1.VB"),
    attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.Double, value: 11.5 } },
  });
  assert.equal(answer.name, "Good");
  assert.equal(await probe.call("SingleItem", [probe.object, "RIVER1.VB"]), "11.5");
  await h.waitFor("the written value", async () => (await h.readValue(s, "RIVER1.VB")).value.value === 11.5);
  const viewer = await h.openSession(endpoint, { security: "none", user: { userName: "viewer", password: "v" } });
  try {
    const refused = await viewer.session.write({
      nodeId: viewer.item("RIVER1.VB"),
      attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Double, value: 1 } },
    });
    assert.equal(refused.name, "BadUserAccessDenied");
  } finally {
    await viewer.close();
  }
  await assert.rejects(h.openSession(endpoint, { security: "none", user: { ...operator, password: "wrong" } }));

  // The decoder killed: bad within 2 s; restarted: good again, without a
  // gateway restart.
  sub.seen.length = 0;
  const killed = Date.now();
  decoder.kill("SIGKILL");
  await h.waitFor("bad", () => sub.seen.some((c) => c.key === "RIVER1.WL" && c.status === "BadCommunicationError"), 2000);
  assert.ok(Date.now() - killed <= 2000);
  sub.seen.length = 0;
  probe.close();
  startDecoder();
  const again = await decoderClient();
  t.after(() => again.close());
  await again.call("SetIgnorePos", [again.object, true]);
  await again.call("DecodeFile", [again.object, path.join(dir, "files", "second.RAW")], 60000);
  const wl = await again.call("SingleItem", [again.object, "RIVER1.WL"]);
  await h.waitFor("good again", () => sub.seen.some((c) => c.key === "RIVER1.WL" && c.status === "Good" && c.value === expected(wl)), 10000);
  assert.ok(gateway.exitCode === null, "the gateway still runs");
  await sub.subscription.terminate();
});
