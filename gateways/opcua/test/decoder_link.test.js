"use strict";
// The gateway's link to the decoder against the stand-in decoder, without
// an OPC UA server: a decoder that sends item changes in compact batches,
// one that sends batches of whole changes and one that knows only Advise
// give the same values in the same order.
const test = require("node:test");
const assert = require("node:assert/strict");
const { DecoderLink } = require("../lib/decoder_link");
const { FakeDecoder } = require("./fake_decoder");
const h = require("./helpers");

const cases = [
  { name: "a decoder that sends compact batches", options: {}, form: "compact", notification: "OnCompactChanges" },
  { name: "a decoder that sends batches", options: { compact: false }, form: "batches", notification: "OnItemChanges" },
  { name: "a decoder that knows only Advise", options: { batches: false }, form: "single", notification: null },
];

// Awkward texts: each must arrive as it was stored, whatever the form.
const kTexts = ["", 'a "quoted" \\ text', "tab\tcr\rnl\n", "nul\u0000byte", "\u00e9\u00ff\u0080", "[1,2]", "{}"];

for (const c of cases) {
  test(`every change in order, the gaps seen: ${c.name}`, async () => {
    const fake = await new FakeDecoder({ stations: { RIVER1: "WL" } }, c.options).start();
    const link = new DecoderLink({ runtimeDir: fake.dir, aliveIntervalMs: 200, listIntervalMs: 600000 });
    const values = [];
    link.on("value", (key, text, at) => values.push({ key, text, at: at.getTime() }));
    try {
      link.start();
      await h.waitFor("the link", () => link.isConnected, 10000);
      assert.equal(link.form, c.form);
      assert.equal(link.batched, c.form !== "single");
      values.length = 0;
      fake.notified.length = 0;
      const keys = ["RIVER1.WL", "RIVER1.$TIMETAG", "$TIMETAG"];
      const sent = [];
      // Runs of changes with the same time, and times that change between
      // them and back.
      const times = [0, 0, 0, 60000, 60000, 0, 120000].map((ms) => new Date(Date.parse("2026-11-02T10:00:20.000Z") + ms));
      for (let i = 0; i < 300; ++i) {
        const key = keys[i % 3];
        const text = i % 10 === 9 ? kTexts[(i / 10) % kTexts.length | 0] : `v${i}`;
        const at = times[Math.floor(i / 5) % times.length];
        fake.publish(key, text, at);
        sent.push({ key, text, at: at.getTime() });
        if (i === 100) fake.heartBeat(); // closes the batch; counted like any event
        if (i === 200) fake.foreignEvent("RIVER1.WL", "not a change");
      }
      await h.waitFor("every change", () => values.length >= sent.length, 5000);
      assert.deepEqual(values, sent);
      assert.equal(link.missedEvents, 0);
      const notifications = fake.notified.filter((m) => m !== "OnHeartBeat").length;
      if (c.notification) {
        assert.ok(fake.notified.includes(c.notification), fake.notified.join(" "));
        assert.ok(notifications < 10, `${notifications} notifications for 301 events`);
      } else {
        assert.ok(!fake.notified.some((m) => m.endsWith("Changes")));
        assert.equal(notifications, 301);
      }
      // Events skipped in the middle of a batch leave a gap in the numbers,
      // and the changes after them still arrive.
      values.length = 0;
      fake.publish("RIVER1.WL", "before");
      fake.skipping = true;
      fake.publish("RIVER1.WL", "lost 1");
      fake.publish("$TIMETAG", "lost 2");
      fake.skipping = false;
      fake.publish("RIVER1.WL", "after");
      fake.publish("$TIMETAG", "after too");
      await h.waitFor("the gap", () => link.missedEvents === 2, 5000);
      await h.waitFor("the changes after it", () => values.some((v) => v.text === "after too"), 5000);
      const texts = values.map((v) => v.text);
      assert.deepEqual(texts.slice(0, 3), ["before", "after", "after too"]);
    } finally {
      link.stop();
      await fake.stop();
    }
  });
}

// A batch right behind the answer that made the sink, in the same read,
// is taken like any other.
test("a compact batch right after AdviseCompact's answer is not lost", async () => {
  const fake = await new FakeDecoder({ stations: { RIVER1: "WL" } }).start();
  fake.store("RIVER1.WL", "stored");
  fake.links.add("RIVER1.WL");
  fake.afterAdvise = () => {
    fake.publish("RIVER1.WL", "early");
    for (const sink of fake.sinks.values()) fake._flush(sink);
  };
  const link = new DecoderLink({ runtimeDir: fake.dir, aliveIntervalMs: 200, listIntervalMs: 600000 });
  const logs = [];
  link.on("log", (text) => logs.push(text));
  try {
    link.start();
    await h.waitFor("the link", () => link.isConnected, 10000);
    await new Promise((r) => setTimeout(r, 500)); // a liveness check or two
    assert.equal(link.missedEvents, 0, logs.join("\n"));
    assert.ok(!logs.some((t) => t.includes("without its name")), logs.join("\n"));
  } finally {
    link.stop();
    await fake.stop();
  }
});

// A compact change whose number never got its name (which a decoder does
// not send) is not placed anywhere; the gateway reads every value again.
test("a compact change of an unknown number makes the gateway read again", async () => {
  const fake = await new FakeDecoder({ stations: { RIVER1: "WL" } }).start();
  const link = new DecoderLink({ runtimeDir: fake.dir, aliveIntervalMs: 60000, listIntervalMs: 600000 });
  const logs = [];
  link.on("log", (text) => logs.push(text));
  try {
    link.start();
    await h.waitFor("the link", () => link.isConnected, 10000);
    const calls = fake.calls.filter((m) => m === "ListItems").length;
    const [sink] = fake.sinks.values();
    fake.store("RIVER1.WL", "stored");
    sink.send({ jsonrpc: "2.0", method: "OnCompactChanges", params: { object: sink.object, cookie: 1, Changes: [{ Seq: 1, AppID: "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}", Time: null, UTC: null }, [4711, "x"]] } });
    await h.waitFor("the read", () => fake.calls.filter((m) => m === "ListItems").length > calls, 5000);
    assert.ok(logs.some((t) => t.includes("item number 4711 without its name")), logs.join("\n"));
  } finally {
    link.stop();
    await fake.stop();
  }
});
