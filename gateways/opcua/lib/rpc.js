"use strict";
// A JSON-RPC 2.0 client over a Unix socket of the family's servers: one JSON
// object per line, requests answered in order, notifications in between.
// Texts are byte strings: each character stands for the byte of the same
// code point, which is how JSON.parse hands them over already.
const net = require("node:net");
const { EventEmitter } = require("node:events");

const kMaxLine = 16 * 1024 * 1024;

class RpcError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// Events: "notification" (method, params), "close" (error or null).
class RpcClient extends EventEmitter {
  constructor() {
    super();
    this._socket = null;
    this._nextId = 1;
    this._pending = new Map();
    this._chunks = [];
    this._closed = true;
  }

  // Connects to `path`; rejects when nobody listens there.  With `thread`
  // the socket is read and written on a thread of its own (socket_thread.js),
  // so that it is drained however busy this thread is.
  connect(path, timeoutMs = 5000, { thread = false } = {}) {
    if (thread) return this._connectThreaded(path, timeoutMs);
    return new Promise((resolve, reject) => {
      const socket = net.createConnection({ path });
      const timer = setTimeout(() => {
        socket.destroy();
        reject(new Error(`no answer from ${path} within ${timeoutMs} ms`));
      }, timeoutMs);
      socket.once("error", (err) => {
        clearTimeout(timer);
        reject(err);
      });
      socket.once("connect", () => {
        clearTimeout(timer);
        socket.removeAllListeners("error");
        this._attach(socket);
        resolve(this);
      });
    });
  }

  _connectThreaded(path, timeoutMs) {
    const { Worker } = require("node:worker_threads");
    return new Promise((resolve, reject) => {
      const worker = new Worker(require("node:path").join(__dirname, "socket_thread.js"), {
        workerData: { path },
      });
      let connected = false;
      const timer = setTimeout(() => {
        worker.terminate();
        reject(new Error(`no answer from ${path} within ${timeoutMs} ms`));
      }, timeoutMs);
      // Stands for the socket: write, destroy and the same events.
      const proxy = new EventEmitter();
      proxy.setNoDelay = () => {};
      proxy.write = (text) => worker.postMessage({ type: "write", text });
      proxy.destroy = () => worker.postMessage({ type: "end" });
      worker.on("message", (msg) => {
        if (msg.type === "connect") {
          connected = true;
          clearTimeout(timer);
          this._attach(proxy);
          resolve(this);
        } else if (msg.type === "data") {
          proxy.emit("data", Buffer.from(msg.data.buffer, msg.data.byteOffset, msg.data.byteLength));
        } else if (msg.type === "error") {
          if (!connected) {
            clearTimeout(timer);
            reject(Object.assign(new Error(msg.message), { code: msg.code }));
          } else {
            proxy.emit("error", new Error(msg.message));
          }
        } else if (msg.type === "close") {
          if (connected) proxy.emit("close");
        }
      });
      worker.on("error", (err) => proxy.emit("error", err));
      worker.on("exit", () => {
        if (connected) proxy.emit("close");
      });
    });
  }

  get connected() {
    return !this._closed;
  }

  _attach(socket) {
    this._socket = socket;
    this._closed = false;
    socket.setNoDelay(true);
    let buffered = 0;
    socket.on("data", (data) => {
      let start = 0;
      for (let i = data.indexOf(10); i >= 0; i = data.indexOf(10, start)) {
        this._chunks.push(data.subarray(start, i));
        const line = Buffer.concat(this._chunks);
        this._chunks = [];
        buffered = 0;
        start = i + 1;
        this._line(line);
        if (this._closed) return;
      }
      if (start < data.length) {
        buffered += data.length - start;
        if (buffered > kMaxLine) {
          this._shut(new Error("a line from the server is longer than 16 MiB"));
          return;
        }
        this._chunks.push(data.subarray(start));
      }
    });
    socket.on("error", (err) => this._shut(err));
    socket.on("close", () => this._shut(null));
  }

  _line(raw) {
    let text = raw.toString("utf8");
    if (text.endsWith("\r")) text = text.slice(0, -1);
    if (text.trim() === "") return;
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return; // a line we cannot read is skipped; its caller times out
    }
    if (message === null || typeof message !== "object" || Array.isArray(message)) return;
    if (message.id === undefined || message.id === null) {
      if (typeof message.method === "string") {
        this.emit("notification", message.method, message.params);
      }
      return;
    }
    const pending = this._pending.get(message.id);
    if (!pending) return;
    this._pending.delete(message.id);
    clearTimeout(pending.timer);
    if (message.error && typeof message.error === "object") {
      pending.reject(new RpcError(message.error.code, String(message.error.message)));
    } else {
      pending.resolve(message.result);
    }
  }

  _shut(err) {
    if (this._closed) return;
    this._closed = true;
    if (this._socket) this._socket.destroy();
    const failure = err || new Error("the server closed the connection");
    for (const pending of this._pending.values()) {
      clearTimeout(pending.timer);
      pending.reject(failure);
    }
    this._pending.clear();
    this.emit("close", err);
  }

  // Calls `method`; resolves with its result, rejects with an RpcError for
  // a JSON-RPC error, or an Error when the connection goes or no answer
  // comes within `timeoutMs`.
  call(method, params = [], timeoutMs = 10000) {
    if (this._closed) return Promise.reject(new Error("not connected"));
    const id = this._nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this._pending.delete(id);
        reject(new Error(`no answer to ${method} within ${timeoutMs} ms`));
      }, timeoutMs);
      this._pending.set(id, { resolve, reject, timer });
      this._socket.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  }

  close() {
    this._shut(null);
  }
}

module.exports = { RpcClient, RpcError };
