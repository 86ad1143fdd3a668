#!/usr/bin/env node
"use strict";
// The decoder's throughput with and without the gateway and its clients.
// rovaved and vididada --headless on a temporary home; the item database is
// filled up to ITEMS items (the sample setup's items, those a first decode
// makes, and filler items made as an automation client makes them).  Raw
// files of RECORDS messages per station of the sample setup (one minute
// apart, every value new) are decoded with the automation object's
// DecodeFile by a probe that does not listen; a decode run is one file as
// fast as it goes (SECONDS 0), or SECONDS files one a second (so that the
// decoder publishes about RECORDS x 98 changes a second):
//   alone        RUNS decodes, no event sink, no item linked;
//   sink only    RUNS decodes with the items linked and the probe the one
//                event sink (compact batches), reading and nothing else;
//   with         RUNS decodes with qvopcua (which links every item and is
//                the one event sink) and CLIENTS sessions that each monitor
//                ITEMS items (sampling 0, publishing 250 ms, queue 5000);
//   check        RUNS decodes as "with", the probe listening too, to check
//                that every client got every change of the changing items;
//   alone again  RUNS decodes after the gateway stopped (links kept).
// Reports per run the decodes' wall time, the decoder's processor time
// (the time its threads ran, over the whole run) and the load average,
// the medians, and the clients' check.
//   QV_BUILD_DIR=build node bench/throughput.js [RECORDS] [CLIENTS] [ITEMS] [RUNS] [SECONDS]
// (QV_CATCH_UP_MS: how long the check waits for the clients, 120 s.)
// The load, 1,000 changes a second for 10 s:  10 20 1000 3 10
// A burst of 29,400 changes as fast as the decoder goes: 300 20 1000 3 0
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, execFileSync } = require("node:child_process");
const { Worker, isMainThread, parentPort, workerData } = require("node:worker_threads");
const { RpcClient } = require("../lib/rpc");
const h = require("../test/helpers");

const build = process.env.QV_BUILD_DIR || path.join(__dirname, "..", "..", "..", "build");
// How long the check waits for the clients to catch up after a decode.
const catchUpMs = Number(process.env.QV_CATCH_UP_MS) || 120000;
const source = path.join(__dirname, "..", "..", "..");
const bin = (name) => path.join(build, "apps", name, name);
// The items whose values the raw files change; the clients' check covers them.
const kChanging = ["RIVER1.WL", "RIVER1.VB", "CREEK3.HG", "CREEK3.Q", "RIVER1.$TIMETAG", "$TIMETAG", "RIVER1.$SIGNAL_STRENGTH"];

function rawDescription(records, startDay) {
  const lines = [];
  const t0 = Date.UTC(2026, 10, startDay, 0, 0, 0);
  const iso = (ms) => new Date(ms).toISOString().replace("Z", "");
  for (let i = 0; i < records; ++i) {
    const t = t0 + i * 60000;
    const v = (k) => (1 + ((i * 7 + k) % 997) / 1000).toFixed(3);
    lines.push(
      `SatID=1A2B3C4D FrameTime=${iso(t + 12000)} ChannelFreq=402101500 FreqOffset=-120 CarrierLevel=44.5 ModLevel=72 data=:WL ${v(1)} ${v(2)} ${v(3)} ${v(4)} :VB ${(12 + (i % 20) / 10).toFixed(1)}\\032`,
      `SatID=3C4D5E6F FrameTime=${iso(t + 30000)} ChannelFreq=402209500 FreqOffset=-310 CarrierLevel=46 ModLevel=48 data=:HG ${(0.5 + (i % 50) / 100).toFixed(2)}\\032`,
    );
  }
  return lines.join("\n") + "\n";
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(" ");

// The value a text stands for, as an OPC UA client sees it.
function shown(text) {
  return /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/.test(text.trim()) ? String(Number(text)) : text;
}

async function main() {
  const [records, clients, items, runs, seconds] = process.argv.slice(2).map(Number);
  const options = {
    records: records || 10,
    clients: clients ?? 20,
    items: items || 1000,
    runs: runs || 3,
    seconds: seconds ?? 10,
  };
  const perRun = Math.max(1, options.seconds);
  console.log("throughput:", JSON.stringify(options), "load average", load());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qvopcua-throughput-"));
  const home = path.join(dir, "home");
  const run = path.join(dir, "run");
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(run, { mode: 0o700 });
  fs.copyFileSync(path.join(source, "samples", "setup.json"), path.join(home, "setup.json"));
  fs.cpSync(path.join(source, "samples", "tables"), path.join(home, "tables"), { recursive: true });
  const rawFiles = (count) =>
    Array.from({ length: count }, (_, n) => {
      const txt = path.join(dir, `f${n}.txt`);
      fs.writeFileSync(txt, rawDescription(options.records, 1 + n));
      const raw = path.join(dir, `f${n}.RAW`);
      execFileSync(bin("qvraw"), ["make", txt, raw]);
      return raw;
    });
  const env = { ...process.env, QV_RUNTIME_DIR: run, QV_REGISTRY: path.join(dir, "registry.reg") };
  const children = [];
  const start = (cmd, args, log) => {
    const out = fs.openSync(path.join(dir, log), "a");
    const child = spawn(cmd, args, { env, cwd: home, stdio: ["ignore", out, out] });
    children.push(child);
    return child;
  };
  try {
    start(bin("rovaved"), ["--foreground", "--store", path.join(home, "setup.json"), "--runtime-dir", run], "rovaved.log");
    await h.waitFor("rovaved", () => fs.existsSync(path.join(run, "rovaved.sock")), 10000);
    const vididada = start(bin("vididada"), ["--headless", "--home", home, "--runtime-dir", run, "--detail", "0"], "vididada.log");
    // The decoder's own processor time, in milliseconds: the time its
    // threads ran (nanoseconds, from the scheduler's statistics), else user
    // + system time in clock ticks (10 ms steps).
    const ticks = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;
    const decoderCpuMs = () => {
      try {
        let ns = 0;
        for (const task of fs.readdirSync(`/proc/${vididada.pid}/task`)) {
          ns += Number(fs.readFileSync(`/proc/${vididada.pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
        }
        return ns / 1e6;
      } catch {
        const fields = fs.readFileSync(`/proc/${vididada.pid}/stat`, "utf8").split(") ")[1].split(" ");
        return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticks;
      }
    };
    const probe = await h.waitFor("vididada", async () => {
      const c = new RpcClient();
      try {
        await c.connect(path.join(run, "vididada.sock"), 1000, { thread: true });
        c.object = (await c.call("CreateObject", ["ROREdiviz.ROREdivizCom"])).object;
        return c;
      } catch {
        c.close();
        return null;
      }
    }, 15000, 100);
    // A first decode makes the message items; then filler items, as
    // automation clients make them, up to ITEMS items.
    const files = rawFiles(5 * options.runs * perRun + 1);
    await probe.call("DecodeFile", [probe.object, files[0]], 600000);
    let listed = await listAll(probe);
    for (let i = 0; listed.length + i < options.items; ++i) {
      await probe.call("PutSingleItem", [probe.object, `LOAD.F${String(i).padStart(5, "0")}`, String(i)]);
    }
    listed = await listAll(probe);
    const keys = [...kChanging, ...listed.map((e) => e.Item).filter((k) => !kChanging.includes(k))].slice(0, options.items);
    let sent = new Map();
    let events = 0;
    let lastSeq = 0;
    let gaps = 0;
    let compactSeq = 0;
    const onEvent = (m, p) => {
      if (m === "OnCompactChanges" && p && Array.isArray(p.Changes)) {
        // Only their numbers: an object may set the next one.
        for (const e of p.Changes) {
          if (Array.isArray(e)) onEvent("OnCompactChange", { Seq: ++compactSeq });
          else if (e && Number.isInteger(e.Seq)) compactSeq = e.Seq - 1;
        }
        return;
      }
      if (m === "OnItemChanges" && p && Array.isArray(p.Changes)) {
        for (const change of p.Changes) onEvent("OnItemChange", change);
        return;
      }
      if (p && Number.isInteger(p.Seq)) {
        if (p.Seq !== lastSeq + 1) ++gaps;
        lastSeq = p.Seq;
      }
      if (m !== "OnItemChange") return;
      ++events;
      if (!sent.has(p.Item)) sent.set(p.Item, []);
      sent.get(p.Item).push(p.Data);
    };
    probe.on("notification", onEvent);

    let next = 1;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const decode = async () => {
      events = 0;
      sent = new Map();
      const cpu = decoderCpuMs();
      let ns = 0n;
      for (let k = 0; k < perRun; ++k) {
        const tick = Date.now();
        const t = process.hrtime.bigint();
        await probe.call("DecodeFile", [probe.object, files[next++]], 600000);
        ns += process.hrtime.bigint() - t;
        if (options.seconds > 0) await sleep(Math.max(0, 1000 - (Date.now() - tick)));
      }
      const used = decoderCpuMs() - cpu;
      if (options.seconds === 0) await sleep(300); // the last events
      return { ms: Math.round(Number(ns) / 1e6), cpuMs: Math.round(used * 10) / 10, load: load() };
    };
    const phase = async (name, each) => {
      const list = [];
      for (let i = 0; i < options.runs; ++i) {
        const before = each ? await each.before() : null;
        const result = await decode();
        if (each) await each.after(result, before);
        list.push(result);
        console.log(`  ${name}`, JSON.stringify(result));
      }
      return list;
    };
    const alone = await phase("alone");

    // The decoder's own cost of one event sink, without the gateway's work
    // beside it on the same processors: the probe links the items the
    // gateway would and takes the changes in compact batches (older
    // decoders: batches), reading them on its thread and nothing more.
    await Promise.all(keys.map((k) => probe.call("SetItemLink", [probe.object, "{probe}", k])));
    const sinkCookie = (await probe.call("AdviseCompact", [probe.object]).catch(() => probe.call("AdviseBatch", [probe.object]))).cookie;
    const sinkOnly = await phase("sink only");
    await probe.call("Unadvise", [probe.object, sinkCookie]);

    const port = await h.freePort();
    const gateway = start(process.execPath, [path.join(__dirname, "..", "bin", "qvopcua"), "--port", String(port), "--hostname", "localhost",
      "--runtime-dir", run, "--pki-dir", path.join(dir, "pki"), "--security-none", "--allow-anonymous"], "qvopcua.log");
    await h.waitFor("qvopcua", () => fs.readFileSync(path.join(dir, "qvopcua.log"), "utf8").includes("connected to the decoder"), 120000, 200);
    // The clients run on a thread of their own, so that neither they nor
    // this thread's reading of the decoder's events waits for the other.
    const worker = new Worker(__filename, {
      workerData: { endpoint: `opc.tcp://localhost:${port}/Quovelle`, keys, clients: options.clients, watched: kChanging },
    });
    const ask = (what) =>
      new Promise((resolve) => {
        worker.once("message", resolve);
        worker.postMessage(what);
      });
    const ready = await new Promise((resolve) => worker.once("message", resolve));
    console.log(`  ${options.clients} clients monitor ${keys.length} items each (${ready.ms} ms to set up)`);
    const caughtUp = async (perClient) => {
      const t = Date.now();
      let report;
      await h.waitFor("the clients", async () => {
        report = await ask("report");
        return report.every((seen) => seen.length >= perClient);
      }, catchUpMs, 250).catch(() => {});
      return { report, lagMs: Date.now() - t };
    };
    // Until the clients' notifications, once some came, stop coming for
    // 3 s.  In a burst the sessions may lag several seconds before their
    // first notification: a quiet spell before any came is no end, else
    // they would arrive in the next run and look like changes out of order.
    const settled = async () => {
      if (options.clients === 0) return { received: 0, settleMs: 0 };
      const t = Date.now();
      let count = -1;
      for (;;) {
        const now = (await ask("report")).reduce((n, seen) => n + seen.length, 0);
        if (now === count && now > 0) return { received: now, settleMs: Date.now() - t - 3000 };
        if (Date.now() - t > catchUpMs) return { received: now, settleMs: -1 };
        count = now;
        await sleep(3000);
      }
    };
    const withClients = await phase("with", {
      before: () => ask("clear"),
      after: async (result) => Object.assign(result, await settled()),
    });

    // The probe takes the changes in batches too, so that it keeps up as
    // the gateway does (a decoder without them: one per change).
    const { cookie } = await probe.call("AdviseBatch", [probe.object]).catch(() => probe.call("Advise", [probe.object]));
    let lost = 0;
    let equalToBefore = 0;
    let received = 0;
    let expectedTotal = 0;
    let changes = 0;
    await phase("check", {
      before: () => ask("clear"), // per client: the last value of each watched item
      after: async (result, before) => {
        changes = events;
        // What each client must get: every change of its items in order, a
        // value equal to the one before being no data change (the default
        // filter, StatusValue), also across the start of the run.
        const expected = (c) =>
          kChanging.map((k) => {
            const list = (sent.get(k) || []).map(shown).filter((v, j, a) => j === 0 || v !== a[j - 1]);
            if (list.length > 0 && before[c] !== undefined && list[0] === before[c][k]) {
              list.shift();
              if (c === 0) ++equalToBefore;
            }
            return list;
          });
        const perClient = expected(0).reduce((n, l) => n + l.length, 0);
        const { lagMs } = await caughtUp(perClient);
        await settled();
        const report = await ask("report");
        report.forEach((seen, c) => {
          const want = expected(c);
          kChanging.forEach((k, j) => {
            const got = seen.filter((x) => x.key === k).map((x) => String(x.value));
            if (got.join("\u0001") !== want[j].join("\u0001")) lost += Math.max(1, want[j].length - got.length);
          });
          received += seen.length;
          expectedTotal += perClient;
        });
        Object.assign(result, { changes: events, perClient, lagMs });
      },
    });
    await probe.call("Unadvise", [probe.object, cookie]);
    await ask("close");
    await worker.terminate();
    gateway.kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 1000));
    const again = await phase("alone again");

    const summary = (name, list) => {
      const wallMs = median(list.map((r) => r.ms));
      const line = { wallMs, cpuMs: median(list.map((r) => r.cpuMs)), decodedChangesPerSecond: Math.round((changes * 1000) / wallMs) };
      console.log(`${name}: median of ${list.length}`, JSON.stringify(line));
      return line;
    };
    console.log(`each run: ${changes} item changes` + (options.seconds > 0 ? `, ${Math.round(changes / perRun)} a second` : ""));
    const a = summary("alone", alone);
    const s = summary("sink only", sinkOnly);
    const w = summary(`with qvopcua and ${options.clients} clients x ${keys.length} items`, withClients);
    const b = summary("alone again", again);
    const pct = (x, y) => `${((x / y - 1) * 100).toFixed(1)} %`;
    console.log(`sink only against alone: processor time ${pct(s.cpuMs, a.cpuMs)}, wall time ${pct(s.wallMs, a.wallMs)}`);
    console.log(`with against alone: processor time ${pct(w.cpuMs, a.cpuMs)}, wall time ${pct(w.wallMs, a.wallMs)};`,
      `against alone again: processor time ${pct(w.cpuMs, b.cpuMs)}, wall time ${pct(w.wallMs, b.wallMs)}`);
    console.log(
      `clients: ${received} notifications of ${expectedTotal} expected, missing or out of order: ${lost};`,
      `first changes equal to the value before (no data change): ${equalToBefore} per client over the runs;`,
      `gaps in the probe's event numbers: ${gaps}; load average now ${load()}`,
    );
    const skipped = fs.readFileSync(path.join(dir, "vididada.log"), "utf8").split("Error 312").length - 1;
    const gatewayGaps = fs.readFileSync(path.join(dir, "qvopcua.log"), "utf8").split("the decoder skipped events").length - 1;
    console.log(`events the decoder skipped (its "Error 312" lines): ${skipped}; gaps the gateway saw: ${gatewayGaps}`);
    probe.close();
  } finally {
    for (const c of children) c.kill("SIGKILL");
    await new Promise((r) => setTimeout(r, 300));
    if (process.env.KEEP) console.log("kept", dir); else fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function listAll(rpc) {
  const all = [];
  let after = "";
  for (;;) {
    const page = await rpc.call("ListItems", [rpc.object, "", after, 1000]);
    all.push(...page.Items);
    if (!page.More) return all;
    after = page.Next;
  }
}

// The clients' thread: opens the sessions, says "ready", then answers
// "clear" (each client's last value of each watched item, then forgets what
// it saw), "report" (what each client saw of the watched items since) and
// "close".
async function clientsThread({ endpoint, keys, clients, watched }) {
  const started = Date.now();
  const sessions = [];
  for (let c = 0; c < clients; ++c) {
    const s = await h.openSession(endpoint, { security: "none" });
    s.sub = await h.subscribe(s, keys, 250, 5000);
    s.last = {};
    sessions.push(s);
  }
  await h.waitFor("first values", () => sessions.every((s) => s.sub.seen.length >= keys.length), 120000, 100);
  const isWatched = new Set(watched);
  parentPort.on("message", async (what) => {
    if (what === "clear") {
      const before = sessions.map((s) => {
        for (const c of s.sub.seen) if (isWatched.has(c.key)) s.last[c.key] = String(c.value);
        s.sub.seen.length = 0;
        return { ...s.last };
      });
      parentPort.postMessage(before);
    } else if (what === "report") {
      parentPort.postMessage(sessions.map((s) => s.sub.seen.filter((c) => isWatched.has(c.key)).map(({ key, value }) => ({ key, value }))));
    } else if (what === "close") {
      for (const s of sessions) await s.close();
      parentPort.postMessage("closed");
    }
  });
  parentPort.postMessage({ ms: Date.now() - started });
}

if (isMainThread) {
  main().then(
    () => process.exit(0),
    (err) => {
      console.error(err);
      process.exit(1);
    },
  );
} else {
  clientsThread(workerData);
}
