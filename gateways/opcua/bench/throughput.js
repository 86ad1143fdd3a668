#!/usr/bin/env node
"use strict";
// The decoder's throughput with and without the gateway and its clients:
// rovaved and vididada --headless on a temporary home, raw files of
// RECORDS messages per station of the sample setup (one minute apart, every
// value new, so every decoded value is published), decoded with the
// automation object's DecodeFile: first alone, then with qvopcua and CLIENTS
// sessions monitoring every item (sampling 0), then alone again.  Reports
// the decode times, the changes per second and what the clients got.
//   QV_BUILD_DIR=build node bench/throughput.js [RECORDS] [CLIENTS]
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, execFileSync } = require("node:child_process");
const { Worker, isMainThread, parentPort, workerData } = require("node:worker_threads");
const { RpcClient } = require("../lib/rpc");
const h = require("../test/helpers");

const build = process.env.QV_BUILD_DIR || path.join(__dirname, "..", "..", "..", "build");
const source = path.join(__dirname, "..", "..", "..");
const bin = (name) => path.join(build, "apps", name, name);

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

async function main() {
  const records = Number(process.argv[2]) || 3000;
  const clients = Number(process.argv[3]) || 20;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qvopcua-throughput-"));
  const home = path.join(dir, "home");
  const run = path.join(dir, "run");
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(run, { mode: 0o700 });
  fs.copyFileSync(path.join(source, "samples", "setup.json"), path.join(home, "setup.json"));
  fs.cpSync(path.join(source, "samples", "tables"), path.join(home, "tables"), { recursive: true });
  const files = [1, 2, 3].map((n) => {
    const txt = path.join(dir, `f${n}.txt`);
    fs.writeFileSync(txt, rawDescription(records, 1 + (n - 1) * 10));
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
    // The decoder's own processor time (user + system), in milliseconds.
    const cpuMs = () => {
      const fields = fs.readFileSync(`/proc/${vididada.pid}/stat`, "utf8").split(") ")[1].split(" ");
      return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
    };
    const probe = await h.waitFor("vididada", async () => {
      const c = new RpcClient();
      try {
        await c.connect(path.join(run, "vididada.sock"), 1000);
        c.object = (await c.call("CreateObject", ["ROREdiviz.ROREdivizCom"])).object;
        return c;
      } catch {
        c.close();
        return null;
      }
    }, 15000, 100);
    let changes = 0;
    const sent = new Map();
    probe.on("notification", (m, p) => {
      if (m !== "OnItemChange") return;
      ++changes;
      const list = sent.get(p.Item) || [];
      if (list[list.length - 1] !== p.Data) list.push(p.Data);
      sent.set(p.Item, list);
    });
    await probe.call("Advise", [probe.object]);
    // Links the sensor items, so the decoder raises their events in every run.
    for (const key of ["RIVER1.WL", "RIVER1.VB", "CREEK3.HG", "CREEK3.Q"]) {
      await probe.call("SetItemLink", [probe.object, "{bench}", key]);
    }
    const decode = async (file) => {
      changes = 0;
      sent.clear();
      const cpu = cpuMs();
      const t = process.hrtime.bigint();
      await probe.call("DecodeFile", [probe.object, file], 600000);
      const ms = Number(process.hrtime.bigint() - t) / 1e6;
      const decoderCpuMs = Math.round(cpuMs() - cpu);
      await new Promise((r) => setTimeout(r, 300));
      return { ms: Math.round(ms), decoderCpuMs, changes, changesPerSecond: Math.round((changes * 1000) / ms) };
    };
    const alone1 = await decode(files[0]);
    console.log("alone:", JSON.stringify(alone1));

    const port = await h.freePort();
    start(process.execPath, [path.join(__dirname, "..", "bin", "qvopcua"), "--port", String(port), "--hostname", "localhost",
      "--runtime-dir", run, "--pki-dir", path.join(dir, "pki"), "--security-none", "--allow-anonymous"], "qvopcua.log");
    await h.waitFor("qvopcua", () => fs.readFileSync(path.join(dir, "qvopcua.log"), "utf8").includes("connected to the decoder"), 120000, 200);
    const keys = ["RIVER1.WL", "RIVER1.VB", "CREEK3.HG", "CREEK3.Q", "RIVER1.$TIMETAG", "$TIMETAG", "RIVER1.$SIGNAL_STRENGTH"];
    // The clients run on a thread of their own, so that neither they nor
    // this thread's reading of the decoder's events waits for the other.
    const worker = new Worker(__filename, {
      workerData: { endpoint: `opc.tcp://localhost:${port}/Quovelle`, keys, clients },
    });
    const ask = (what) =>
      new Promise((resolve) => {
        worker.once("message", resolve);
        worker.postMessage(what);
      });
    await new Promise((resolve) => worker.once("message", resolve)); // ready
    await ask("clear");
    const withClients = await decode(files[1]);
    const expected = keys.map((k) => sent.get(k) || []);
    const perClient = expected.reduce((n, l) => n + l.length, 0);
    const caughtUp = Date.now();
    let report;
    await h.waitFor("the clients", async () => {
      report = await ask("report");
      return report.every((seen) => seen.length >= perClient);
    }, 120000, 500).catch(() => {});
    const lagMs = Date.now() - caughtUp;
    // Each client must have every change of its items (a value equal to the
    // one before is no data change), in order.
    let lost = 0;
    for (const seen of report) {
      keys.forEach((k, i) => {
        const got = seen.filter((c) => c.key === k).map((c) => String(c.value));
        const want = expected[i].map((t) => String(/^[+-]?[\d.]+$/.test(t.trim()) ? Number(t) : t));
        if (got.join("\u0001") !== want.join("\u0001")) lost += Math.max(1, want.length - got.length);
      });
    }
    console.log(`with qvopcua and ${clients} clients:`, JSON.stringify(withClients),
      `changes per client ${perClient}, received ${Math.min(...report.map((x) => x.length))} or more,`,
      `all in ${lagMs} ms after the decode, missing or out of order: ${lost}`);
    await ask("close");
    await worker.terminate();
    children[children.length - 1].kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 1000));
    const alone2 = await decode(files[2]);
    console.log("alone again:", JSON.stringify(alone2));
    probe.close();
  } finally {
    for (const c of children) c.kill("SIGKILL");
    await new Promise((r) => setTimeout(r, 300));
    if (process.env.KEEP) console.log("kept", dir); else fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The clients' thread: opens the sessions, says "ready", then answers
// "clear", "report" (every client's notifications) and "close".
async function clientsThread({ endpoint, keys, clients }) {
  const sessions = [];
  for (let c = 0; c < clients; ++c) {
    const s = await h.openSession(endpoint, { security: "none" });
    s.sub = await h.subscribe(s, keys, 250, 5000);
    sessions.push(s);
  }
  await h.waitFor("first values", () => sessions.every((s) => s.sub.seen.length >= keys.length), 30000, 100);
  parentPort.on("message", async (what) => {
    if (what === "clear") sessions.forEach((s) => (s.sub.seen.length = 0));
    if (what === "close") for (const s of sessions) await s.close();
    parentPort.postMessage(what === "report" ? sessions.map((s) => s.sub.seen.map(({ key, value }) => ({ key, value }))) : what);
  });
  parentPort.postMessage("ready");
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
