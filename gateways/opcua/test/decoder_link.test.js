"use strict";
// The gateway's link to the decoder against the stand-in decoder, without
// an OPC UA server: a decoder that sends item changes in batches and one
// that knows only Advise give the same values in the same order.
const test = require("node:test");
const assert = require("node:assert/strict");
const { DecoderLink } = require("../lib/decoder_link");
const { FakeDecoder } = require("./fake_decoder");
const h = require("./helpers");

const cases = [
  { name: "a decoder that sends batches", batches: true },
  { name: "a decoder that knows only Advise", batches: false },
];

for (const c of cases) {
  test(`every change in order, the gaps seen: ${c.name}`, async () => {
    const fake = await new FakeDecoder({ stations: { RIVER1: "WL" } }, { batches: c.batches }).start();
    const link = new DecoderLink({ runtimeDir: fake.dir, aliveIntervalMs: 200, listIntervalMs: 600000 });
    const values = [];
    link.on("value", (key, text, at) => values.push({ key, text, at }));
    try {
      link.start();
      await h.waitFor("the link", () => link.isConnected, 10000);
      assert.equal(link.batched, c.batches);
      values.length = 0;
      fake.notified.length = 0;
      const keys = ["RIVER1.WL", "RIVER1.$TIMETAG", "$TIMETAG"];
      const sent = [];
      const at = new Date("2026-11-02T10:00:20.000Z");
      for (let i = 0; i < 300; ++i) {
        const key = keys[i % 3];
        fake.publish(key, `v${i}`, at);
        sent.push({ key, text: `v${i}` });
        if (i === 100) fake.heartBeat(); // closes the batch; counted like any event
        if (i === 200) fake.foreignEvent("RIVER1.WL", "not a change");
      }
      await h.waitFor("every change", () => values.length >= sent.length, 5000);
      assert.deepEqual(values.map(({ key, text }) => ({ key, text })), sent);
      assert.ok(values.every((v) => v.at.getTime() === at.getTime()));
      assert.equal(link.missedEvents, 0);
      const notifications = fake.notified.filter((m) => m !== "OnHeartBeat").length;
      if (c.batches) {
        assert.ok(fake.notified.includes("OnItemChanges"));
        assert.ok(notifications < 10, `${notifications} notifications for 301 events`);
      } else {
        assert.ok(!fake.notified.includes("OnItemChanges"));
        assert.equal(notifications, 301);
      }
      // Events skipped in the middle of a batch leave a gap in the numbers.
      fake.skipping = true;
      fake.publish("RIVER1.WL", "lost 1");
      fake.publish("RIVER1.WL", "lost 2");
      fake.skipping = false;
      fake.publish("RIVER1.WL", "after");
      await h.waitFor("the gap", () => link.missedEvents === 2, 5000);
    } finally {
      link.stop();
      await fake.stop();
    }
  });
}
