"use strict";
// The gateway's side of the decoder's endpoint.  It finds the items (the
// stations and sensors of the setup server, as the decoder creates them at
// start, and every item the decoder lists, such as those DDE and OPC
// clients made), makes an automation object, becomes its event sink, links
// every item and reads its value and time, then follows the item-change
// events.  The events are numbered per connection: a number skipped (the
// decoder skips the events of a client that falls too far behind)
// makes the gateway read every value again at once.  A decoder that can
// sends the changes in compact batches (one notification per turn of its
// event loop, each change a number and a text); an older one in batches of
// whole changes, or one notification per change.  When the decoder
// goes it says so and connects again with back-off; the setup server's
// refresh events and a listing every half minute bring new items.
const path = require("node:path");
const { EventEmitter } = require("node:events");
const { RpcClient, RpcError } = require("./rpc");
const { canonicalKey } = require("./mapping");

const kProgId = "ROREdiviz.ROREdivizCom";
// The decoder's own AppID: item changes it raises carry it.  Other clients
// can broadcast events of their own (SetItemChange) that touch no item.
const kDecoderAppId = "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}";
// Who the gateway says it is when it links items.
const kGatewayAppId = "{qvopcua}";
// Items per ListItems call (the decoder answers at most 1,000).
const kPageSize = 1000;
// The message type whose record items the decoder writes.
const kMessageTypes = ["GOESTIMED"];
const kGlobalItems = ["$TIMETAG", "$DECODETYPE", "$QUALITY", "$REALTIME", "$STATUS", "$ERROR"];
const kStationStatusItems = [
  "$LASTUPDATE", "$TIMETAG", "$DECODETYPE", "$REALTIME", "$CHANNEL", "$FAILURE_CODE",
  "$SIGNAL_STRENGTH", "$FREQUENCY_ERROR", "$MODULATION", "$DATA_QUALITY", "$GOES_SPACECRAFT",
  "$ORIGINAL_LENGTH", "$ACTUAL_LENGTH", "$PARITY", "$SATID", "$POLLSTATUS",
];

function runtimeDirectory(env = process.env) {
  if (env.QV_RUNTIME_DIR) return env.QV_RUNTIME_DIR;
  if (env.XDG_RUNTIME_DIR) return path.join(env.XDG_RUNTIME_DIR, "quovelle");
  return `/tmp/quovelle-${process.getuid()}`;
}

// The fields of a comma-separated setup list, blanks trimmed, empties dropped.
function listFields(text) {
  if (typeof text !== "string") return [];
  return text.split(",").map((f) => f.trim()).filter((f) => f !== "");
}

// Every item key of a setup: the global items, then per station its status
// items and one item per sensor.  `sensorsOf` maps a station to its
// "Sensors" text (or null when unknown).
function itemKeysOfSetup(stations, sensorsOf) {
  const keys = [...kGlobalItems];
  for (const type of kMessageTypes) keys.push("$" + type, "$LAST" + type);
  for (const station of stations) {
    for (const name of kStationStatusItems) keys.push(`${station}.${name}`);
    for (const type of kMessageTypes) keys.push(`${station}.$${type}`, `${station}.$LAST${type}`);
    for (const sensor of listFields(sensorsOf(station))) keys.push(`${station}.${sensor}`);
  }
  return keys;
}

// The moment an item's value was stored, from the decoder's "UTC" text of
// its time; null when there is none (an event a client raised itself).
function itemTime(utc) {
  if (typeof utc !== "string") return null;
  const ms = Date.parse(utc);
  return Number.isFinite(ms) ? new Date(ms) : null;
}

// Events:
//   "items" (keys)           item keys found (new ones; nodes to make)
//   "value" (key, text, at)  a value and the moment the decoder stored it:
//                            read after linking, or a change
//   "connected"              linked and read; values are current
//   "disconnected" (reason)  the decoder is gone; values are stale
//   "log" (text)
class DecoderLink extends EventEmitter {
  constructor(options = {}) {
    super();
    this.runtimeDir = options.runtimeDir || runtimeDirectory();
    this.minDelayMs = options.minDelayMs ?? 250;
    this.maxDelayMs = options.maxDelayMs ?? 5000;
    this.callTimeoutMs = options.callTimeoutMs ?? 10000;
    this.aliveIntervalMs = options.aliveIntervalMs ?? 5000;
    this.listIntervalMs = options.listIntervalMs ?? 30000;
    this.now = options.now || (() => new Date());
    this.keys = new Map(); // canonical key -> key as first seen
    this._decoder = null;
    this._setup = null;
    this._object = null;
    this._conversation = null;
    this._stopped = true;
    this._delay = this.minDelayMs;
    this._timer = null;
    this._setupTimer = null;
    this._aliveTimer = null;
    this._listTimer = null;
    this._rereading = null; // the re-read under way (a promise), or null
    this._rereadAgain = false; // another gap was seen during it
    this._lastSeq = 0; // the number of the last event of this connection
    this.missedEvents = 0; // events the decoder skipped, as the numbers show
    this._known = new Map(); // canonical key -> the text and time last announced
    this._readings = new Set(); // per read under way: the keys that changed since
    this.isConnected = false;
    this.form = null; // how the decoder sends item changes: "compact", "batches" or "single"
    this._compact = null; // what the compact batches told so far
  }

  // Whether the decoder sends item changes in batches (of either form).
  get batched() {
    return this.form === "compact" || this.form === "batches";
  }

  start() {
    this._stopped = false;
    this._connectSetup();
    this._connectDecoder();
  }

  stop() {
    this._stopped = true;
    clearTimeout(this._timer);
    clearTimeout(this._setupTimer);
    clearInterval(this._aliveTimer);
    clearInterval(this._listTimer);
    if (this._decoder) this._decoder.close();
    if (this._setup) this._setup.close();
  }

  _log(text) {
    this.emit("log", text);
  }

  // --- the setup server: the items and their refreshes ---

  async _connectSetup() {
    if (this._stopped) return;
    const rpc = new RpcClient();
    try {
      await rpc.connect(path.join(this.runtimeDir, "rovaved.sock"));
    } catch {
      this._setupTimer = setTimeout(() => this._connectSetup(), this.maxDelayMs);
      return;
    }
    this._setup = rpc;
    rpc.on("close", () => {
      this._setup = null;
      if (!this._stopped) this._setupTimer = setTimeout(() => this._connectSetup(), this.minDelayMs);
    });
    rpc.on("notification", (method, params) => {
      // Event 1 or 2: the setup changed (a refresh); stations or sensors may be new.
      if (method === "SetupEvent" && params && (params.DispatchId === 1 || params.DispatchId === 2)) {
        this._readSetup().catch((err) => this._log(`cannot read the setup: ${err.message}`));
        // Items clients made meanwhile, too.
        if (this._decoder) this._reread(this._decoder, "a refresh");
      }
    });
    try {
      await rpc.call("Advise", [], this.callTimeoutMs);
      await this._readSetup();
    } catch (err) {
      this._log(`cannot read the setup: ${err.message}`);
      rpc.close();
    }
  }

  async _readSetup() {
    const rpc = this._setup;
    if (!rpc) return;
    const general = await rpc.call("GetGeneralSetup", [], this.callTimeoutMs);
    const stations = listFields(Array.isArray(general) ? general[6] : "");
    const sensors = new Map();
    await Promise.all(
      stations.map(async (station) => {
        const text = await rpc.call("GetParameter", [`Station:${station},Sensors`], this.callTimeoutMs);
        sensors.set(station, text === "ERROR" ? "" : text);
      }),
    );
    this.addKeys(itemKeysOfSetup(stations, (s) => sensors.get(s)));
  }

  // Adds items; the new ones are announced and, while the decoder is
  // there, linked and read.
  addKeys(keys) {
    const fresh = this._announce(keys);
    if (fresh.length === 0) return;
    if (this.isConnected) {
      this._linkAndRead(this._decoder, fresh).catch((err) => this._drop(this._decoder, err));
    }
  }

  // --- the decoder ---

  _retry() {
    if (this._stopped) return;
    clearTimeout(this._timer);
    this._timer = setTimeout(() => this._connectDecoder(), this._delay);
    this._delay = Math.min(this._delay * 2, this.maxDelayMs);
  }

  async _connectDecoder() {
    if (this._stopped) return;
    const rpc = new RpcClient();
    try {
      await rpc.connect(path.join(this.runtimeDir, "vididada.sock"), 5000, { thread: true });
    } catch {
      this._retry();
      return;
    }
    this._decoder = rpc;
    this._conversation = null;
    this._lastSeq = 0;
    // Made before the sink: its first batch may come in the same read as
    // the answer that made it, before the answer's continuation runs.
    this._compact = { seq: 0, appId: null, utc: undefined, names: [] };
    this._rereadAgain = false;
    rpc.on("notification", (method, params) => this._event(rpc, method, params));
    rpc.on("close", (err) => this._lost(rpc, err ? err.message : "the decoder closed the connection"));
    try {
      const made = await rpc.call("CreateObject", [kProgId], this.callTimeoutMs);
      this._object = made.object;
      await this._advise(rpc);
      // Every item the decoder has, then the setup's: each linked, then
      // every value read (a change after its link is an event, one before
      // it is in the read).
      const listed = await this._listAll(rpc);
      this._announce(listed.map((e) => e.Item));
      // Only what is not linked yet: links outlive a connection, and each
      // new one is a line in the decoder's status log.
      const linked = new Set(listed.filter((e) => e.Linked === true).map((e) => canonicalKey(e.Item)));
      await this._link(rpc, [...this.keys.values()].filter((k) => !linked.has(canonicalKey(k))));
      await this._readAll(rpc, false);
    } catch (err) {
      this._drop(rpc, err);
      return;
    }
    if (rpc !== this._decoder || !rpc.connected) return;
    this._delay = this.minDelayMs;
    this.isConnected = true;
    clearInterval(this._aliveTimer);
    this._aliveTimer = setInterval(() => this._checkAlive(rpc), this.aliveIntervalMs);
    clearInterval(this._listTimer);
    this._listTimer = setInterval(() => this._reread(rpc, "the half-minute listing"), this.listIntervalMs);
    const forms = { compact: " (item changes in compact batches)", batches: " (item changes in batches)" };
    this._log(`connected to the decoder${forms[this.form] || ""}`);
    this.emit("connected");
    if (this._rereadAgain) this._reread(rpc, "events missed while connecting");
  }

  // Becomes the object's event sink: with AdviseCompact the decoder sends
  // the item changes of each of its turns in one OnCompactChanges
  // notification, with AdviseBatch in one OnItemChanges; a decoder that
  // knows neither gets an Advise.
  async _advise(rpc) {
    for (const [method, form] of [["AdviseCompact", "compact"], ["AdviseBatch", "batches"], ["Advise", "single"]]) {
      try {
        await rpc.call(method, [this._object], this.callTimeoutMs);
      } catch (err) {
        if (!(err instanceof RpcError) || form === "single") throw err;
        continue;
      }
      this.form = form;
      return;
    }
  }

  // Adds keys not seen before; announces and returns the new ones.
  _announce(keys) {
    const fresh = [];
    for (const key of keys) {
      const canonical = canonicalKey(key);
      if (this.keys.has(canonical)) continue;
      this.keys.set(canonical, key);
      fresh.push(key);
    }
    if (fresh.length > 0) this.emit("items", fresh);
    return fresh;
  }

  async _link(rpc, keys) {
    if (keys.length === 0) return;
    const timeout = this.callTimeoutMs + keys.length * 5;
    await Promise.all(keys.map((k) => rpc.call("SetItemLink", [this._object, kGatewayAppId, k], timeout)));
  }

  // Links every key, then reads its value.
  async _linkAndRead(rpc, keys) {
    if (keys.length === 0) return;
    await this._link(rpc, keys);
    await this._read(rpc, keys, false);
  }

  // Every item of the decoder, page by page: [{Item, Data, Time, UTC}].
  async _listAll(rpc) {
    const all = [];
    let after = "";
    for (;;) {
      const page = await rpc.call("ListItems", [this._object, "", after, kPageSize], this.callTimeoutMs);
      all.push(...page.Items);
      if (!page.More || typeof page.Next !== "string") return all;
      after = page.Next;
    }
  }

  // Reads the values of `keys` (with `onlyChanged`, announces only those
  // that differ from what the gateway has: changes whose events it missed);
  // resolves how many were announced.
  async _read(rpc, keys, onlyChanged) {
    const object = this._object;
    const timeout = this.callTimeoutMs + keys.length * 5;
    return this._guarded(keys, async (apply) => {
      const entries = await Promise.all(keys.map((k) => rpc.call("SingleItemWithTime", [object, k], timeout)));
      return entries.reduce((n, e, i) => n + apply({ ...e, Item: keys[i] }, onlyChanged), 0);
    });
  }

  // Reads every item of the decoder page by page (items not seen before
  // are announced and linked); resolves how many values were announced.
  async _readAll(rpc, onlyChanged) {
    return this._guarded(null, async (apply) => {
      let announced = 0;
      let after = "";
      for (;;) {
        const page = await rpc.call("ListItems", [this._object, "", after, kPageSize], this.callTimeoutMs);
        const fresh = new Set(this._announce(page.Items.map((e) => e.Item)));
        const unlinked = page.Items.filter((e) => fresh.has(e.Item) && e.Linked !== true).map((e) => e.Item);
        if (unlinked.length > 0) await this._link(rpc, unlinked);
        for (const entry of page.Items) announced += apply(entry, onlyChanged);
        if (!page.More || typeof page.Next !== "string") return announced;
        after = page.Next;
      }
    });
  }

  // Runs a read.  An answer comes after every event sent before it was
  // served, so it is at least as new as they are; an event that arrives
  // while the read is under way may still be newer than the answer, so a
  // key that changed meanwhile keeps its event's value.  `keys` null: all.
  async _guarded(keys, read) {
    const reading = { keys: keys && new Set(keys.map(canonicalKey)), changed: new Set() };
    this._readings.add(reading);
    const apply = (entry, onlyChanged) => {
      if (!entry || typeof entry.Item !== "string" || typeof entry.Data !== "string") return 0;
      if (entry.Data === "ERROR" && entry.Time === null) return 0; // no such item
      const canonical = canonicalKey(entry.Item);
      if (reading.changed.has(canonical)) return 0;
      // A value stored anew, even the same text, has a new time.
      const known = `${entry.Data}\u0000${entry.UTC}`;
      if (onlyChanged && this._known.get(canonical) === known) return 0;
      this._known.set(canonical, known);
      this.emit("value", this.keys.get(canonical) || entry.Item, entry.Data, itemTime(entry.UTC) || this.now());
      return 1;
    };
    try {
      return await read(apply);
    } finally {
      this._readings.delete(reading);
    }
  }

  // Reads every value again (and finds new items); one at a time, and once
  // more when asked again meanwhile.
  _reread(rpc, why) {
    if (rpc !== this._decoder) return;
    if (!this.isConnected || this._rereading) {
      // The first read or another re-read is under way: once more after it.
      this._rereadAgain = true;
      return;
    }
    this._rereading = (async () => {
      try {
        do {
          this._rereadAgain = false;
          const behind = await this._readAll(rpc, true);
          if (behind > 0) this._log(`${behind} values were behind the decoder (${why}); read again`);
        } while (this._rereadAgain && rpc === this._decoder);
      } catch (err) {
        this._drop(rpc, err);
      } finally {
        this._rereading = null;
      }
    })();
  }

  // The events' numbers: one skipped means events were missed.  `seq` is
  // the number of an event that arrived, or (`arrived` false) that of the
  // last event sent or skipped before an answer, which comes after them.
  _sequence(rpc, seq, arrived = true) {
    if (!Number.isInteger(seq)) return;
    const last = this._lastSeq;
    const missed = arrived ? seq - last - 1 : seq - last;
    this._lastSeq = Math.max(last, seq);
    if (missed <= 0) return;
    this.missedEvents += missed;
    this._log(`the decoder skipped events ${last + 1} to ${last + missed} of this connection`);
    this._reread(rpc, "missed events");
  }

  _event(rpc, method, params) {
    if (rpc !== this._decoder || !params) return;
    if (method === "OnCompactChanges") {
      if (Array.isArray(params.Changes)) this._compactChanges(rpc, params.Changes);
      return;
    }
    if (method === "OnItemChanges") {
      // A batch: each element an OnItemChange's members, in order.
      if (!Array.isArray(params.Changes)) return;
      for (const change of params.Changes) {
        if (change && typeof change === "object") this._event(rpc, "OnItemChange", change);
      }
      return;
    }
    // Every event counts, whatever it is.
    this._sequence(rpc, params.Seq);
    if (method !== "OnItemChange") return;
    this._change(rpc, params.AppID, params.Item, params.Data, params.UTC);
  }

  // A compact batch, in order: an object sets what the changes after it
  // share ("Seq": the number of the next change, "AppID", "Time" and
  // "UTC"); a change is [number, data] or, the first time the sink meets
  // the number, [number, data, item] (or [item, data] for an item the
  // decoder gave no number).  Each change's number is the one before + 1.
  _compactChanges(rpc, elements) {
    const state = this._compact;
    if (!state) return;
    for (const element of elements) {
      if (Array.isArray(element)) {
        state.seq += 1;
        this._sequence(rpc, state.seq);
        let [item, data] = element;
        if (Number.isInteger(item)) {
          if (typeof element[2] === "string") state.names[item] = element[2];
          item = state.names[item];
          if (item === undefined) {
            // A number whose name never came: the value cannot be placed.
            this._log(`the decoder sent a change of item number ${element[0]} without its name`);
            this._reread(rpc, "a change of an unknown item");
            continue;
          }
        }
        this._change(rpc, state.appId, item, data, state.utc);
      } else if (element && typeof element === "object") {
        if (Number.isInteger(element.Seq)) state.seq = element.Seq - 1;
        if (typeof element.AppID === "string") state.appId = element.AppID;
        if ("UTC" in element) state.utc = typeof element.UTC === "string" ? element.UTC : undefined;
      }
    }
  }

  // An item change: a value of the decoder's own (its AppID) is the item's
  // new value; events other clients raised touch no item.
  _change(rpc, appId, key, text, utc) {
    if (appId !== kDecoderAppId) return;
    if (typeof key !== "string" || typeof text !== "string") return;
    const canonical = canonicalKey(key);
    for (const reading of this._readings) reading.changed.add(canonical);
    if (!this.keys.has(canonical)) {
      // Another client linked an item the gateway has not seen yet.
      this.keys.set(canonical, key);
      this.emit("items", [key]);
    }
    this._known.set(canonical, `${text}\u0000${utc}`);
    this.emit("value", this.keys.get(canonical), text, itemTime(utc) || this.now());
  }

  // The liveness check: the number of the last event meant for this
  // connection also shows events skipped at the end of a burst, which no
  // later event would reveal.
  async _checkAlive(rpc) {
    try {
      const seq = await rpc.call("EventSeq", [this._object], this.callTimeoutMs);
      this._sequence(rpc, seq, false);
    } catch (err) {
      this._drop(rpc, err);
    }
  }

  _drop(rpc, err) {
    if (rpc) {
      this._log(`decoder connection dropped: ${err.message}`);
      rpc.close();
    }
  }

  _lost(rpc, reason) {
    if (rpc !== this._decoder) return;
    this._decoder = null;
    this._object = null;
    this._readings.clear();
    clearInterval(this._aliveTimer);
    clearInterval(this._listTimer);
    this._rereadAgain = false;
    const was = this.isConnected;
    this.isConnected = false;
    if (was) {
      this._log(`decoder gone: ${reason}`);
      this.emit("disconnected", reason);
    }
    this._retry();
  }

  // Stores `text` in item `key` as a DDE poke does: stamped and published
  // to every link.  Resolves true when the decoder took it.
  async write(key, text) {
    const rpc = this._decoder;
    if (!rpc || !this.isConnected) throw new Error("the decoder is not connected");
    if (this._conversation === null) {
      const conversation = await rpc.call("DdeConnect", ["VIDidada", "DATA"], this.callTimeoutMs);
      if (conversation === null) throw new Error("the decoder refused the DATA conversation");
      if (rpc === this._decoder) this._conversation = conversation;
    }
    return (await rpc.call("DdePoke", [this._conversation, key, 1, text], this.callTimeoutMs)) === true;
  }
}

module.exports = { DecoderLink, itemKeysOfSetup, itemTime, listFields, runtimeDirectory, kDecoderAppId };
