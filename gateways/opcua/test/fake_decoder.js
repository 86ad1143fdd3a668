"use strict";
// A small stand-in for the decoder's and the setup server's sockets that
// speaks the documented messages: the automation object's CreateObject,
// Advise, AdviseBatch, AdviseCompact, SetItemLink, SingleItem,
// SingleItemWithTime, ListItems, EventSeq, IsAlive with numbered
// OnItemChange events (or OnItemChanges or OnCompactChanges batches) that
// carry the item's time, the DDE DATA
// conversation's DdeConnect and DdePoke, and the setup server's
// GetGeneralSetup, GetParameter and Advise with its SetupEvent.
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const kAppId = "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}";

function canonical(key) {
  return key.replace(/[a-z]+/g, (s) => s.toUpperCase());
}

// The decoder's order of item names: letters in either case equal.
function compareKeys(a, b) {
  const x = canonical(a);
  const y = canonical(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// An item as the item calls and events carry it; `Time` as the decoder's
// local date-time value (this stand-in's local time is UTC).
function entry(item) {
  return {
    Item: item.key,
    Data: item.value,
    Time: item.time.getTime() / 86400000 + 25569,
    UTC: item.time.toISOString(),
  };
}

function serveLines(socketPath, handle, connections) {
  const server = net.createServer((socket) => {
    connections.add(socket);
    socket.on("close", () => connections.delete(socket));
    socket.on("error", () => {});
    let buffered = "";
    socket.on("data", (data) => {
      buffered += data.toString("utf8");
      let nl;
      while ((nl = buffered.indexOf("\n")) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        const msg = JSON.parse(line);
        const send = (obj) => {
          if (!socket.destroyed) socket.write(JSON.stringify(obj) + "\n");
        };
        let reply;
        try {
          reply = { jsonrpc: "2.0", id: msg.id, result: handle(msg.method, msg.params || [], socket, send) };
        } catch (err) {
          reply = { jsonrpc: "2.0", id: msg.id, error: { code: err.code || -32603, message: err.message } };
        }
        if (msg.id !== undefined) send(reply);
      }
    });
  });
  return new Promise((resolve) => server.listen(socketPath, () => resolve(server)));
}

class FakeDecoder {
  // options.batches false: a decoder that does not know AdviseBatch;
  // options.compact false: one that does not know AdviseCompact.
  constructor(setup, options = {}) {
    // setup: { stations: {NAME: "S1,S2"}, parameters: {KEY: text} }
    this.setup = setup;
    this.batches = options.batches ?? true;
    this.compact = (options.compact ?? true) && this.batches;
    this.numbers = new Map(); // item name -> its number in compact batches
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "qvopcua-test-"));
    fs.chmodSync(this.dir, 0o700);
    this.items = new Map(); // canonical -> { key, value, time }
    this.links = new Set();
    this.sinks = new Map(); // socket -> send
    this.setupSinks = new Map();
    this.pokes = [];
    this.calls = [];
    this.linkCalls = []; // the items of every SetItemLink, in order
    this.decoderConnections = new Set();
    this.setupConnections = new Set();
    this.nextObject = 1;
    this.seqs = new Map(); // socket -> the number of its last event
    this.notified = []; // the method of every event notification sent
    this.skipping = false; // events are counted but not sent (a slow client)
  }

  async start() {
    await this.startSetup();
    await this.startDecoder();
    return this;
  }

  async startSetup() {
    this.setupServer = await serveLines(
      path.join(this.dir, "rovaved.sock"),
      (method, params, socket, send) => {
        if (method === "Advise") {
          this.setupSinks.set(socket, send);
          socket.on("close", () => this.setupSinks.delete(socket));
          return true;
        }
        if (method === "GetGeneralSetup") {
          const record = new Array(37).fill("");
          record[6] = Object.keys(this.setup.stations).join(",");
          return record;
        }
        if (method === "GetParameter") {
          const m = /^Station:(.*),Sensors$/.exec(params[0]);
          if (m) return this.setup.stations[m[1]] ?? "ERROR";
          return (this.setup.parameters || {})[params[0]] ?? "ERROR";
        }
        throw Object.assign(new Error("no such method"), { code: -32601 });
      },
      this.setupConnections,
    );
  }

  async startDecoder() {
    this.decoderServer = await serveLines(
      path.join(this.dir, "vididada.sock"),
      (method, params, socket, send) => {
        const result = this.decoderCall(method, params, socket, send);
        // An answer comes after the events sent before it.
        const sink = this.sinks.get(socket);
        if (sink) this._flush(sink);
        return result;
      },
      this.decoderConnections,
    );
  }

  decoderCall(method, params, socket, send) {
    this.calls.push(method);
    switch (method) {
      case "CreateObject":
        return { object: this.nextObject++ };
      case "AdviseCompact":
        if (!this.compact) throw Object.assign(new Error("method not found: AdviseCompact"), { code: -32601 });
      // fall through
      case "AdviseBatch":
        if (!this.batches) throw Object.assign(new Error("method not found: AdviseBatch"), { code: -32601 });
      // fall through
      case "Advise":
        this.sinks.set(socket, {
          send,
          object: params[0],
          batched: method !== "Advise",
          compact: method === "AdviseCompact" ? { named: new Set(), last: null } : null,
          pending: [],
        });
        // Runs right after the answer is written (events that follow it at once).
        if (this.afterAdvise) process.nextTick(this.afterAdvise);
        socket.on("close", () => {
          this.sinks.delete(socket);
          this.seqs.delete(socket);
        });
        return { cookie: 1 };
      case "SetItemLink":
        this.linkCalls.push(params[2]);
        this.ensure(params[2]);
        this.links.add(canonical(params[2]));
        return null;
      case "SingleItem":
        return this.ensure(params[1]).value;
      case "SingleItemWithTime":
        return entry(this.ensure(params[1]));
      case "ListItems": {
        const [, prefix, after, count] = params;
        const keys = [...this.items.values()]
          .filter((i) => canonical(i.key).startsWith(canonical(prefix)) && (after === "" || compareKeys(i.key, after) > 0))
          .sort((a, b) => compareKeys(a.key, b.key));
        const page = keys.slice(0, Math.min(count, 1000));
        const more = keys.length > page.length;
        const listed = (i) => ({ ...entry(i), Linked: this.links.has(canonical(i.key)) });
        return { Items: page.map(listed), More: more, Next: more ? page[page.length - 1].key : null };
      }
      case "EventSeq":
        return this.seqs.get(socket) || 0;
      case "IsAlive":
        return "2026/12/13 08:00:00";
      case "DdeConnect":
        return params[1].toUpperCase() === "DATA" ? 7 : null;
      case "DdePoke":
        if (params[3] === "") return false;
        this.pokes.push([params[1], params[3]]);
        this.publish(params[1], params[3]);
        return true;
      default:
        throw Object.assign(new Error("no such method"), { code: -32601 });
    }
  }

  ensure(key) {
    const c = canonical(key);
    if (!this.items.has(c)) this.items.set(c, { key, value: "", time: new Date() });
    return this.items.get(c);
  }

  // Stores a value as a DDE poke or a client without a link would: no event.
  store(key, value, time = new Date()) {
    const item = this.ensure(key);
    item.value = value;
    item.time = time;
    return item;
  }

  // An event to every sink, numbered per connection; while `skipping` the
  // number is used up but the event not sent, as the decoder does for a
  // client too far behind.  A batched sink's item changes wait for the
  // next turn of the event loop (or an answer, or another event) and go
  // in one OnItemChanges.
  _broadcast(method, fields) {
    for (const [socket, sink] of this.sinks) {
      const seq = (this.seqs.get(socket) || 0) + 1;
      this.seqs.set(socket, seq);
      if (this.skipping) continue;
      if (sink.batched && method === "OnItemChange") {
        if (sink.pending.length === 0) setImmediate(() => this._flush(sink));
        sink.pending.push({ ...fields, Seq: seq });
        continue;
      }
      this._flush(sink);
      this.notified.push(method);
      sink.send({ jsonrpc: "2.0", method, params: { object: sink.object, cookie: 1, ...fields, Seq: seq } });
    }
  }

  _flush(sink) {
    if (sink.pending.length === 0) return;
    const changes = sink.pending;
    sink.pending = [];
    if (sink.compact) {
      this.notified.push("OnCompactChanges");
      sink.send({ jsonrpc: "2.0", method: "OnCompactChanges", params: { object: sink.object, cookie: 1, Changes: this._compacted(sink.compact, changes) } });
      return;
    }
    this.notified.push("OnItemChanges");
    sink.send({ jsonrpc: "2.0", method: "OnItemChanges", params: { object: sink.object, cookie: 1, Changes: changes } });
  }

  // Changes as a compact batch writes them: what differs from the change
  // before (all of it for the first) in an object of its own, then
  // [number, data] with the item's name the first time.
  _compacted(state, changes) {
    const out = [];
    let last = null;
    for (const c of changes) {
      const differs = {};
      if (!last || c.Seq !== last.Seq + 1) differs.Seq = c.Seq;
      if (!last || c.AppID !== last.AppID) differs.AppID = c.AppID;
      if (!last || c.UTC !== last.UTC) Object.assign(differs, { Time: c.Time ?? null, UTC: c.UTC ?? null });
      if (Object.keys(differs).length > 0) out.push(differs);
      if (!this.numbers.has(c.Item)) this.numbers.set(c.Item, this.numbers.size);
      const n = this.numbers.get(c.Item);
      out.push(state.named.has(n) ? [n, c.Data] : [n, c.Data, c.Item]);
      state.named.add(n);
      last = c;
    }
    return out;
  }

  // A change as the decoder publishes it: stored with its time, then an
  // event to every sink when the item is linked.
  publish(key, value, time = new Date()) {
    const item = this.store(key, value, time);
    if (!this.links.has(canonical(key))) return;
    const { Time, UTC } = entry(item);
    this._broadcast("OnItemChange", { AppID: kAppId, Item: key, Data: value, Time, UTC });
  }

  // An event of another client (SetItemChange): not an item change.
  foreignEvent(key, value) {
    this._broadcast("OnItemChange", { AppID: "{OTHER}", Item: key, Data: value });
  }

  heartBeat() {
    this._broadcast("OnHeartBeat", { AppID: kAppId, TimeStamp: "2026/12/13 08:00:00" });
  }

  announceRefresh() {
    for (const [, send] of this.setupSinks) {
      send({ jsonrpc: "2.0", method: "SetupEvent", params: { DispatchId: 1, Args: ["{X}"] } });
    }
  }

  // The decoder dies: its socket goes, every connection is cut, items and
  // links are lost.
  async killDecoder() {
    await new Promise((resolve) => {
      this.decoderServer.close(() => resolve());
      for (const s of this.decoderConnections) s.destroy();
    });
    this.items.clear();
    this.links.clear();
    this.sinks.clear();
    this.seqs.clear();
  }

  async stop() {
    for (const server of [this.decoderServer, this.setupServer]) {
      if (!server) continue;
      await new Promise((resolve) => server.close(() => resolve()));
    }
    for (const s of [...this.decoderConnections, ...this.setupConnections]) s.destroy();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { FakeDecoder, kAppId };
