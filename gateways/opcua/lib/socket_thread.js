"use strict";
// The decoder's socket read on a thread of its own: the decoder skips the
// events of a client that leaves too much unread, and the gateway's
// main thread may be busy serving OPC UA clients.  This thread only reads
// and writes the socket; the lines go to the main thread as they come.
const net = require("node:net");
const { parentPort, workerData } = require("node:worker_threads");

const socket = net.createConnection({ path: workerData.path });
socket.setNoDelay(true);
socket.on("connect", () => parentPort.postMessage({ type: "connect" }));
socket.on("data", (data) => parentPort.postMessage({ type: "data", data }));
socket.on("error", (err) => parentPort.postMessage({ type: "error", message: err.message, code: err.code }));
socket.on("close", () => {
  parentPort.postMessage({ type: "close" });
  parentPort.close();
});
parentPort.on("message", (msg) => {
  if (msg.type === "write") socket.write(msg.text);
  else if (msg.type === "end") socket.destroy();
});
