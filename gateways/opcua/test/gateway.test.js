"use strict";
// The gateway against the stand-in decoder: address space, values, every
// change through a subscription, new items, writes and users, the decoder's
// death and return.  One gateway serves all the cases (it takes seconds to
// start).
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { AttributeIds, DataType, Variant, StatusCodes } = require("node-opcua");
const { FakeDecoder } = require("./fake_decoder");
const h = require("./helpers");

let fake;
let gateway;
let endpoint;

test.before(async () => {
  fake = await new FakeDecoder({ stations: { RIVER1: "WL,VB", LAKE2: "TEMP" } }).start();
  fake.ensure("RIVER1.WL").value = "12.5";
  fake.ensure("RIVER1.$SATID").value = "1A2B3C4D";
  gateway = await h.startGateway(fake, {
    allowSecurityNone: true,
    allowAnonymous: true,
    allowWrites: true,
    qvusers: path.join(__dirname, "fake_qvusers"),
    reconnectMinMs: 100,
    reconnectMaxMs: 400,
    aliveIntervalMs: 300,
    listIntervalMs: 600000, // only the events' numbers and refreshes make it read again
  });
  endpoint = gateway.endpointUrl();
});

test.after(async () => {
  if (gateway) await gateway.stopAll();
  if (fake) await fake.stop();
});

test("the address space holds stations, sensors, status and global items", async () => {
  const s = await h.openSession(endpoint, { security: "none" });
  try {
    const ns = s.ns;
    assert.ok(ns > 0);
    assert.deepEqual((await h.browseNames(s, `ns=${ns};s=Quovelle`)).sort(), ["Global", "Stations"]);
    assert.deepEqual((await h.browseNames(s, `ns=${ns};s=Folder:STATIONS`)).sort(), ["LAKE2", "RIVER1"]);
    const river = await h.browseNames(s, `ns=${ns};s=Folder:STATIONS/RIVER1`);
    assert.deepEqual(river.sort(), ["Status", "VB", "WL"]);
    const status = await h.browseNames(s, `ns=${ns};s=Folder:STATIONS/RIVER1/STATUS`);
    for (const name of ["$SATID", "$TIMETAG", "$LASTUPDATE", "$GOESTIMED", "$LASTGOESTIMED"]) {
      assert.ok(status.includes(name), name);
    }
    const global = await h.browseNames(s, `ns=${ns};s=Folder:GLOBAL`);
    for (const name of ["$TIMETAG", "$REALTIME", "$ERROR"]) assert.ok(global.includes(name), name);
    // The path from the Objects folder, as a client would look it up.
    const found = await s.session.translateBrowsePath({
      startingNode: "i=85",
      relativePath: {
        elements: ["Quovelle", "Stations", "RIVER1", "WL"].map((name) => ({
          referenceTypeId: "i=33",
          isInverse: false,
          includeSubtypes: true,
          targetName: { namespaceIndex: ns, name },
        })),
      },
    });
    assert.equal(found.statusCode.name, "Good");
    assert.equal(found.targets[0].targetId.toString(), s.item("RIVER1.WL"));
  } finally {
    await s.close();
  }
});

test("values: Double for numbers, String otherwise, waiting before a first value", async () => {
  const s = await h.openSession(endpoint, { security: "none" });
  try {
    let dv = await h.readValue(s, "RIVER1.WL");
    assert.equal(dv.statusCode.name, "Good");
    assert.equal(dv.value.dataType, DataType.Double);
    assert.equal(dv.value.value, 12.5);
    dv = await h.readValue(s, "RIVER1.$SATID");
    assert.equal(dv.value.dataType, DataType.String);
    assert.equal(dv.value.value, "1A2B3C4D");
    dv = await h.readValue(s, "RIVER1.VB");
    assert.equal(dv.statusCode.name, "BadWaitingForInitialData");

    const before = Date.now();
    fake.publish("RIVER1.VB", "N/A");
    await h.waitFor("VB's value", async () => (await h.readValue(s, "RIVER1.VB")).statusCode.name === "Good");
    dv = await h.readValue(s, "RIVER1.VB");
    assert.equal(dv.value.value, "N/A");
    assert.ok(dv.sourceTimestamp.getTime() >= before - 5 && dv.sourceTimestamp.getTime() <= Date.now());
    const text = await s.session.read({ nodeId: s.item("RIVER1.VB") + ".Text", attributeId: AttributeIds.Value });
    assert.equal(text.value.value, "N/A");
  } finally {
    await s.close();
  }
});

test("a subscription at 250 ms gets every change, in order", async () => {
  const s = await h.openSession(endpoint, { security: "none" });
  try {
    const keys = ["LAKE2.TEMP", "RIVER1.$TIMETAG", "$TIMETAG"];
    const sub = await h.subscribe(s, keys, 250, 1000);
    await h.waitFor("the first values", () => sub.seen.length >= keys.length);
    sub.seen.length = 0;
    const sent = [];
    for (let i = 0; i < 300; ++i) {
      const key = keys[i % 3];
      const value = i % 3 === 0 ? String(i / 2) : `R${i}`;
      fake.publish(key, value);
      sent.push({ key, value });
    }
    await h.waitFor("every change", () => sub.seen.length >= sent.length, 8000);
    for (const key of keys) {
      const got = sub.seen.filter((c) => c.key === key);
      const want = sent.filter((c) => c.key === key);
      assert.deepEqual(
        got.map((c) => String(c.value)),
        want.map((c) => String(Number.isNaN(Number(c.value)) ? c.value : Number(c.value))),
        key,
      );
      assert.ok(got.every((c) => c.status === "Good"));
      for (let i = 1; i < got.length; ++i) assert.ok(got[i].source >= got[i - 1].source);
    }
    await sub.subscription.terminate();
  } finally {
    await s.close();
  }
});

test("new items appear: a refreshed setup, an item another client linked", async () => {
  const s = await h.openSession(endpoint, { security: "none" });
  try {
    // Names that could clash: a sensor called Status, a station whose name
    // holds "/STATUS".
    fake.setup.stations.NEW3 = "Q,Status";
    fake.setup.stations["NEW3/STATUS"] = "Z";
    fake.announceRefresh();
    await h.waitFor("NEW3.Q", async () => (await h.readValue(s, "NEW3.Q")).statusCode.name === "BadWaitingForInitialData");
    // The node shows before its link is made: the link follows.
    await h.waitFor("NEW3.Q linked", () => fake.links.has("NEW3.Q"));
    await h.waitFor("NEW3/STATUS.Z", async () => (await h.readValue(s, "NEW3/STATUS.Z")).statusCode.name === "BadWaitingForInitialData");
    assert.deepEqual((await h.browseNames(s, `ns=${s.ns};s=Folder:STATIONS/NEW3%2FSTATUS`)).sort(), ["Status", "Z"]);
    assert.deepEqual((await h.browseNames(s, `ns=${s.ns};s=Folder:STATIONS/NEW3`)).sort(), ["Q", "Status", "Status"]);
    fake.publish("NEW3.Q", "4.25");
    await h.waitFor("NEW3.Q's value", async () => (await h.readValue(s, "NEW3.Q")).value.value === 4.25);

    fake.links.add("CLIENTITEM");
    fake.publish("CLIENTITEM", "hello");
    await h.waitFor("CLIENTITEM", async () => (await h.readValue(s, "CLIENTITEM")).value.value === "hello");
    assert.ok((await h.browseNames(s, `ns=${s.ns};s=Folder:GLOBAL`)).includes("CLIENTITEM"));

    // Another client's broadcast is no item change.
    fake.foreignEvent("RIVER1.WL", "666");
    fake.foreignEvent("NOTANITEM", "1");
    fake.publish("RIVER1.WL", "13");
    await h.waitFor("WL 13", async () => (await h.readValue(s, "RIVER1.WL")).value.value === 13);
    assert.equal((await h.readValue(s, "NOTANITEM")).statusCode.name, "BadNodeIdUnknown");
  } finally {
    await s.close();
  }
});

test("SourceTimestamp is the item's time, ServerTimestamp the gateway's receipt", async () => {
  const s = await h.openSession(endpoint, { security: "none" });
  try {
    const stored = new Date("2026-11-02T00:00:20.125Z");
    const before = Date.now();
    fake.publish("LAKE2.TEMP", "4.75", stored);
    const dv = await h.waitFor("TEMP 4.75", async () => {
      const v = await h.readValue(s, "LAKE2.TEMP");
      return v.value.value === 4.75 ? v : null;
    });
    assert.equal(dv.sourceTimestamp.toISOString(), stored.toISOString());
    assert.ok(dv.serverTimestamp.getTime() >= before - 5 && dv.serverTimestamp.getTime() <= Date.now());
    const text = await s.session.read({ nodeId: s.item("LAKE2.TEMP") + ".Text", attributeId: AttributeIds.Value });
    assert.equal(text.sourceTimestamp.toISOString(), stored.toISOString());
    // A subscription's notification carries the same time.
    const sub = await h.subscribe(s, ["LAKE2.TEMP"], 250);
    await h.waitFor("the first notification", () => sub.seen.length > 0);
    const later = new Date("2026-11-02T00:01:20.000Z");
    fake.publish("LAKE2.TEMP", "4.5", later);
    const change = await h.waitFor("4.5", () => sub.seen.find((c) => c.value === 4.5));
    assert.equal(change.source.toISOString(), later.toISOString());
    await sub.subscription.terminate();
  } finally {
    await s.close();
  }
});

test("events the decoder skipped are read again at once; unchanged values stay as they are", async () => {
  const s = await h.openSession(endpoint, { security: "none" });
  try {
    fake.publish("LAKE2.TEMP", "5.5");
    await h.waitFor("TEMP 5.5", async () => (await h.readValue(s, "LAKE2.TEMP")).value.value === 5.5);
    const steady = await h.readValue(s, "RIVER1.$SATID");
    const missed = gateway.link.missedEvents;
    // In a burst: the decoder skips two of the gateway's events (a sink that
    // read too slowly), the next one shows the gap.
    const t1 = new Date("2026-11-02T06:00:00.000Z");
    fake.skipping = true;
    fake.publish("LAKE2.TEMP", "6.5", t1);
    fake.publish("LAKE2.$CHANNEL", "77", t1);
    fake.skipping = false;
    fake.publish("RIVER1.WL", "14");
    const dv = await h.waitFor("TEMP 6.5", async () => {
      const v = await h.readValue(s, "LAKE2.TEMP");
      return v.value.value === 6.5 ? v : null;
    }, 1500);
    assert.equal(dv.sourceTimestamp.toISOString(), t1.toISOString());
    assert.equal((await h.readValue(s, "LAKE2.$CHANNEL")).value.value, 77);
    assert.equal(gateway.link.missedEvents, missed + 2);

    // At the end of a burst: no later event shows the gap; the liveness
    // check's event number does.
    fake.skipping = true;
    fake.publish("LAKE2.TEMP", "7.5");
    fake.skipping = false;
    await h.waitFor("TEMP 7.5", async () => (await h.readValue(s, "LAKE2.TEMP")).value.value === 7.5, 2000);
    assert.equal(gateway.link.missedEvents, missed + 3);
    // Heartbeats count too, and an unbroken run reads nothing again.
    fake.heartBeat();
    fake.publish("RIVER1.WL", "15");
    await h.waitFor("WL 15", async () => (await h.readValue(s, "RIVER1.WL")).value.value === 15);
    assert.equal(gateway.link.missedEvents, missed + 3);
    const after = await h.readValue(s, "RIVER1.$SATID");
    assert.equal(after.sourceTimestamp.getTime(), steady.sourceTimestamp.getTime());
  } finally {
    await s.close();
  }
});

test("items that DDE clients made appear at a refresh, with their values, and are linked", async () => {
  const s = await h.openSession(endpoint, { security: "none" });
  try {
    const poked = new Date("2026-11-02T07:30:00.000Z");
    // A poke of a new item: stored, no link, so no event.
    fake.store("PLANT.PUMP1", "ON", poked);
    fake.store("$OPERATOR", "7", poked);
    fake.announceRefresh();
    const dv = await h.waitFor("PLANT.PUMP1", async () => {
      const v = await h.readValue(s, "PLANT.PUMP1");
      return v.statusCode.name === "Good" ? v : null;
    });
    assert.equal(dv.value.value, "ON");
    assert.equal(dv.sourceTimestamp.toISOString(), poked.toISOString());
    assert.equal((await h.readValue(s, "$OPERATOR")).value.value, 7);
    assert.ok((await h.browseNames(s, `ns=${s.ns};s=Folder:STATIONS/PLANT`)).includes("PUMP1"));
    assert.ok(fake.links.has("PLANT.PUMP1"));
    fake.publish("PLANT.PUMP1", "OFF");
    await h.waitFor("PUMP1 OFF", async () => (await h.readValue(s, "PLANT.PUMP1")).value.value === "OFF");

    // The connection lost while the decoder stays with its items and links:
    // the gateway links nothing again (each link is a status line).
    fake.linkCalls.length = 0;
    const again = new Promise((resolve) => gateway.link.once("connected", resolve));
    for (const c of fake.decoderConnections) c.destroy();
    await again;
    assert.deepEqual(fake.linkCalls, []);
    assert.equal((await h.readValue(s, "PLANT.PUMP1")).statusCode.name, "Good");
  } finally {
    await s.close();
  }
});

test("writes: only users with full decoder rights, stored as a poke", async () => {
  const write = (s, key, variant) =>
    s.session.write({ nodeId: s.item(key), attributeId: AttributeIds.Value, value: { value: variant } });
  const anonymous = await h.openSession(endpoint, { security: "none" });
  const reader = await h.openSession(endpoint, { security: "none", user: { userName: "reader", password: "r-pass" } });
  const writer = await h.openSession(endpoint, { security: "none", user: { userName: "writer", password: "w-pass" } });
  try {
    const cases = [
      [anonymous, new Variant({ dataType: DataType.Double, value: 1 }), StatusCodes.BadUserAccessDenied, null],
      [reader, new Variant({ dataType: DataType.Double, value: 2 }), StatusCodes.BadUserAccessDenied, null],
      [writer, new Variant({ dataType: DataType.Double, value: 3.5 }), StatusCodes.Good, "3.5"],
      [writer, new Variant({ dataType: DataType.String, value: "OFF" }), StatusCodes.Good, "OFF"],
      [writer, new Variant({ dataType: DataType.String, value: "\u20ac" }), StatusCodes.BadTypeMismatch, null],
      [writer, new Variant({ dataType: DataType.String, value: "" }), StatusCodes.BadOutOfRange, null],
    ];
    for (const [session, variant, status, poked] of cases) {
      const pokes = fake.pokes.length;
      const answer = await write(session, "LAKE2.TEMP", variant);
      assert.equal(answer.name, status.name, `${variant.value}`);
      if (poked === null) {
        assert.equal(fake.pokes.length, pokes, `${variant.value}`);
      } else {
        assert.deepEqual(fake.pokes[fake.pokes.length - 1], ["LAKE2.TEMP", poked]);
      }
    }
    // The value comes back from the decoder as a change.
    await h.waitFor("the written value", async () => (await h.readValue(anonymous, "LAKE2.TEMP")).value.value === "OFF");
  } finally {
    await Promise.all([anonymous.close(), reader.close(), writer.close()]);
  }
  await assert.rejects(
    h.openSession(endpoint, { security: "none", user: { userName: "writer", password: "wrong" } }),
  );
});

test("the decoder's death: bad within 2 s, last values kept, good again after its return", async () => {
  const s = await h.openSession(endpoint, { security: "none" });
  try {
    fake.publish("RIVER1.WL", "20.5");
    const sub = await h.subscribe(s, ["RIVER1.WL"], 250);
    await h.waitFor("WL 20.5", () => sub.seen.some((c) => c.value === 20.5));
    const killed = Date.now();
    await fake.killDecoder();
    await h.waitFor("a bad status", () => sub.seen.some((c) => c.status === "BadCommunicationError"), 2000);
    assert.ok(Date.now() - killed < 2000);
    const stale = sub.seen.find((c) => c.status === "BadCommunicationError");
    assert.equal(stale.value, 20.5);
    const dv = await h.readValue(s, "RIVER1.WL");
    assert.equal(dv.statusCode.name, "BadCommunicationError");
    assert.equal(dv.value.value, 20.5);

    fake.ensure("RIVER1.WL").value = "21";
    await fake.startDecoder();
    await h.waitFor("good again", () => sub.seen.some((c) => c.status === "Good" && c.value === 21), 5000);
    // An item the returned decoder has no value for keeps its last one, uncertain.
    const vb = await h.readValue(s, "RIVER1.VB");
    assert.equal(vb.statusCode.name, "UncertainLastUsableValue");
    assert.equal(vb.value.value, "N/A");
    // One that never had a value still waits for it.
    assert.equal((await h.readValue(s, "LAKE2.$SATID")).statusCode.name, "BadWaitingForInitialData");
    assert.ok(fake.links.has("RIVER1.WL"));
    fake.publish("RIVER1.WL", "22");
    await h.waitFor("a change after the return", () => sub.seen.some((c) => c.value === 22));
    await sub.subscription.terminate();
  } finally {
    await s.close();
  }
});
