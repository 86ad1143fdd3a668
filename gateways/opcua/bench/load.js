#!/usr/bin/env node
"use strict";
// Load of the gateway: CLIENTS sessions each monitor ITEMS items (sampling
// 0, publishing every 250 ms) while a stand-in decoder publishes RATE
// changes per second for SECONDS seconds, round robin over the items.
// Reports per client how many changes it got and whether any was lost or
// out of order, and the event-loop lag of the process (gateway, stand-in
// decoder and clients share it).
//   node bench/load.js [CLIENTS] [ITEMS] [RATE] [SECONDS]
const { monitorEventLoopDelay } = require("node:perf_hooks");
const { FakeDecoder } = require("../test/fake_decoder");
const h = require("../test/helpers");

async function runLoad({ clients = 20, items = 1000, rate = 1000, seconds = 10, log = console.log } = {}) {
  const sensors = Array.from({ length: items }, (_, i) => `S${i}`);
  const fake = await new FakeDecoder({ stations: { LOAD: sensors.join(",") } }).start();
  const sessions = [];
  let gateway;
  try {
    gateway = await h.startGateway(fake, { allowSecurityNone: true, allowAnonymous: true });
    const keys = sensors.map((s) => `LOAD.${s}`);
    for (let c = 0; c < clients; ++c) {
      const s = await h.openSession(gateway.endpointUrl(), { security: "none" });
      s.sub = await h.subscribe(s, keys, 250, 1000);
      sessions.push(s);
    }
    await h.waitFor("the first values", () => sessions.every((s) => s.sub.seen.length >= keys.length), 60000, 100);
    for (const s of sessions) s.sub.seen.length = 0;

    const lag = monitorEventLoopDelay({ resolution: 10 });
    lag.enable();
    const total = rate * seconds;
    const started = Date.now();
    let sent = 0;
    await new Promise((resolve) => {
      const tick = setInterval(() => {
        const due = Math.min(total, Math.floor(((Date.now() - started) * rate) / 1000));
        for (; sent < due; ++sent) {
          const key = keys[sent % keys.length];
          fake.publish(key, String(sent));
        }
        if (sent >= total) {
          clearInterval(tick);
          resolve();
        }
      }, 5);
    });
    const publishMs = Date.now() - started;
    await h.waitFor("every change", () => sessions.every((s) => s.sub.seen.length >= total), 60000, 100).catch(() => {});
    lag.disable();
    let lost = 0;
    let disorder = 0;
    sessions.forEach((s) => {
      const byKey = new Map();
      for (const c of s.sub.seen) {
        const n = Number(c.value);
        if (!byKey.has(c.key)) byKey.set(c.key, []);
        byKey.get(c.key).push(n);
      }
      for (const [, values] of byKey) {
        for (let i = 1; i < values.length; ++i) if (values[i] <= values[i - 1]) ++disorder;
      }
      lost += total - s.sub.seen.length;
    });
    const result = {
      clients,
      items,
      rate,
      seconds,
      changesSent: total,
      publishMs,
      notificationsReceived: sessions.reduce((n, s) => n + s.sub.seen.length, 0),
      lost,
      outOfOrder: disorder,
      loopLagP50Ms: lag.percentile(50) / 1e6,
      loopLagP99Ms: lag.percentile(99) / 1e6,
      loopLagMaxMs: lag.max / 1e6,
    };
    log(JSON.stringify(result));
    return result;
  } finally {
    for (const s of sessions) await s.close();
    if (gateway) await gateway.stopAll();
    await fake.stop();
  }
}

if (require.main === module) {
  const [clients, items, rate, seconds] = process.argv.slice(2).map(Number);
  runLoad({ clients: clients || 20, items: items || 1000, rate: rate || 1000, seconds: seconds || 10 }).then(
    () => process.exit(0),
    (err) => {
      console.error(err);
      process.exit(1);
    },
  );
}

module.exports = { runLoad };
