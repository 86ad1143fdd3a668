"use strict";
// The gateway's side of the decoder's endpoint.  It finds the items (the
// stations and sensors of the setup server, as the decoder creates them at
// start), makes an automation object, becomes its event sink, links every
// item and reads its value, then follows the item-change events.  When the
// decoder goes it says so and connects again with back-off; the setup
// server's refresh events bring new stations and sensors.
const path = require("node:path");
const { EventEmitter } = require("node:events");
const { RpcClient } = require("./rpc");
const { canonicalKey } = require("./mapping");

const kProgId = "ROREdiviz.ROREdivizCom";
// The decoder's own AppID: item changes it raises carry it.  Other clients
// can broadcast events of their own (SetItemChange) that touch no item.
const kDecoderAppId = "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}";
// Who the gateway says it is when it links items.
const kGatewayAppId = "{qvopcua}";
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

// Events:
//   "items" (keys)           item keys found (new ones; nodes to make)
//   "value" (key, text, at)  a value: read after linking, or a change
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
    this.resyncIntervalMs = options.resyncIntervalMs ?? 10000;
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
    this._resyncTimer = null;
    this._resyncing = false;
    this._texts = new Map(); // canonical key -> the text last announced
    this._linkings = new Set(); // per read under way: keys with no change since
    this.isConnected = false;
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
    clearInterval(this._resyncTimer);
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
    const fresh = [];
    for (const key of keys) {
      const canonical = canonicalKey(key);
      if (this.keys.has(canonical)) continue;
      this.keys.set(canonical, key);
      fresh.push(key);
    }
    if (fresh.length === 0) return;
    this.emit("items", fresh);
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
    rpc.on("notification", (method, params) => this._event(method, params));
    rpc.on("close", (err) => this._lost(rpc, err ? err.message : "the decoder closed the connection"));
    try {
      const made = await rpc.call("CreateObject", [kProgId], this.callTimeoutMs);
      this._object = made.object;
      await rpc.call("Advise", [this._object], this.callTimeoutMs);
      await this._linkAndRead(rpc, [...this.keys.values()]);
    } catch (err) {
      this._drop(rpc, err);
      return;
    }
    if (rpc !== this._decoder || !rpc.connected) return;
    this._delay = this.minDelayMs;
    this.isConnected = true;
    clearInterval(this._aliveTimer);
    this._aliveTimer = setInterval(() => this._checkAlive(rpc), this.aliveIntervalMs);
    clearInterval(this._resyncTimer);
    this._resyncTimer = setInterval(() => this._resync(rpc), this.resyncIntervalMs);
    this._log("connected to the decoder");
    this.emit("connected");
  }

  // Links every key, then reads its value.
  async _linkAndRead(rpc, keys) {
    if (keys.length === 0) return;
    const timeout = this.callTimeoutMs + keys.length * 5;
    await Promise.all(keys.map((k) => rpc.call("SetItemLink", [this._object, kGatewayAppId, k], timeout)));
    await this._read(rpc, keys, false);
  }

  // Reads the values of `keys` (with `onlyChanged`, announces only those
  // that differ from what the gateway has: changes whose events it missed);
  // resolves how many were announced.  A change that arrives between the
  // call and its answer may be older than the answer, which comes after it:
  // the read wins unless a change came after it was asked.
  async _read(rpc, keys, onlyChanged) {
    const object = this._object;
    const timeout = this.callTimeoutMs + keys.length * 5;
    const asked = this.now();
    const reading = new Set(keys.map(canonicalKey));
    this._linkings.add(reading);
    let texts;
    try {
      texts = await Promise.all(keys.map((k) => rpc.call("SingleItem", [object, k], timeout)));
    } finally {
      this._linkings.delete(reading);
    }
    let announced = 0;
    keys.forEach((key, i) => {
      const canonical = canonicalKey(key);
      if (typeof texts[i] !== "string" || texts[i] === "ERROR") return;
      if (!reading.has(canonical)) return; // a change came meanwhile
      if (onlyChanged && this._texts.get(canonical) === texts[i]) return;
      this._texts.set(canonical, texts[i]);
      ++announced;
      this.emit("value", key, texts[i], asked);
    });
    return announced;
  }

  // The decoder skips the events of a client that reads too slowly (it
  // logs "Error 312"), and nothing tells the client: every value is read
  // again now and then, and one that the events left behind is set.
  async _resync(rpc) {
    if (this._resyncing || !this.isConnected) return;
    this._resyncing = true;
    try {
      const behind = await this._read(rpc, [...this.keys.values()], true);
      if (behind > 0) this._log(`${behind} values were behind the decoder (missed events); read again`);
    } catch (err) {
      this._drop(rpc, err);
    } finally {
      this._resyncing = false;
    }
  }

  _event(method, params) {
    if (method !== "OnItemChange" || !params || params.AppID !== kDecoderAppId) return;
    const key = params.Item;
    const text = params.Data;
    if (typeof key !== "string" || typeof text !== "string") return;
    const canonical = canonicalKey(key);
    for (const linking of this._linkings) linking.delete(canonical);
    if (!this.keys.has(canonical)) {
      // Another client linked an item the setup does not name.
      this.keys.set(canonical, key);
      this.emit("items", [key]);
    }
    this._texts.set(canonical, text);
    this.emit("value", this.keys.get(canonical), text, this.now());
  }

  async _checkAlive(rpc) {
    try {
      await rpc.call("IsAlive", [this._object], this.callTimeoutMs);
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
    this._linkings.clear();
    clearInterval(this._aliveTimer);
    clearInterval(this._resyncTimer);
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

module.exports = { DecoderLink, itemKeysOfSetup, listFields, runtimeDirectory, kDecoderAppId };
