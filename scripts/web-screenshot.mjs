// A picture of a web page as headless Chromium shows it, taken once the
// page says it is ready: the DevTools protocol loads URL, waits until the
// JavaScript expression READY is true in the page (for the decoder's pages:
// the live badge says "live", the rows are there), then saves a PNG (as
// wide as the page when it is wider than WIDTH).
//
//   node --experimental-websocket scripts/web-screenshot.mjs URL OUT.png READY [WIDTH HEIGHT]
//
// Runs Chromium with a profile of its own in a temporary directory and ends
// it; gives up (exit 1) when the page is not ready within 20 seconds.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [url, out, ready, width = "1100", height = "720"] = process.argv.slice(2);
if (!url || !out || !ready) {
  console.error("usage: web-screenshot.mjs URL OUT.png READY [WIDTH HEIGHT]");
  process.exit(2);
}
const browser = process.env.CHROMIUM || "/usr/bin/chromium";
const profile = mkdtempSync(join(tmpdir(), "qv-shot-"));
const chromium = spawn(browser, [
  "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
  "--remote-debugging-port=0", `--user-data-dir=${profile}`, "about:blank",
], { stdio: ["ignore", "ignore", "pipe"] });

function finish(code, message) {
  if (message) console.error(message);
  chromium.kill("SIGTERM");
  chromium.once("exit", () => {
    // Chromium's helper processes may still be writing into the profile
    // for a moment after the browser itself ended: try again a few times,
    // and never let a left-over folder turn a good picture into a failure.
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (error) {
      console.error(`could not remove ${profile}: ${error.message}`);
    }
    process.exit(code);
  });
}
setTimeout(() => finish(1, `the page was not ready within 20 s: ${ready}`), 20000).unref();

// The browser's DevTools address, from its standard error.
const endpoint = await new Promise((resolve, reject) => {
  let text = "";
  chromium.stderr.on("data", (chunk) => {
    text += chunk;
    const found = /DevTools listening on (ws:\/\/\S+)/.exec(text);
    if (found) resolve(found[1]);
  });
  chromium.once("exit", () => reject(new Error("chromium ended: " + text)));
});

const socket = new WebSocket(endpoint);
await new Promise((resolve) => socket.addEventListener("open", resolve, { once: true }));
let nextId = 1;
const waiting = new Map();
socket.addEventListener("message", (event) => {
  const message = JSON.parse(event.data);
  const entry = waiting.get(message.id);
  if (!entry) return;
  waiting.delete(message.id);
  if (message.error) entry.reject(new Error(JSON.stringify(message.error)));
  else entry.resolve(message.result);
});
function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  socket.send(JSON.stringify({ id, method, params, sessionId }));
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}

const { targetId } = await send("Target.createTarget", { url: "about:blank" });
const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
await send("Emulation.setDeviceMetricsOverride",
  { width: Number(width), height: Number(height), deviceScaleFactor: 1, mobile: false }, sessionId);
await send("Page.enable", {}, sessionId);
await send("Page.navigate", { url }, sessionId);
for (;;) {
  const { result } = await send("Runtime.evaluate",
    { expression: `Boolean(${ready})`, returnByValue: true }, sessionId);
  if (result.value === true) break;
  await new Promise((resolve) => setTimeout(resolve, 100));
}
// A page wider than the window (a wide table) is taken whole.
const { result: wide } = await send("Runtime.evaluate",
  { expression: "document.documentElement.scrollWidth", returnByValue: true }, sessionId);
if (wide.value > Number(width)) {
  await send("Emulation.setDeviceMetricsOverride",
    { width: wide.value, height: Number(height), deviceScaleFactor: 1, mobile: false }, sessionId);
}
// One more moment for the last rows to be painted.
await new Promise((resolve) => setTimeout(resolve, 300));
const { data } = await send("Page.captureScreenshot", { format: "png" }, sessionId);
writeFileSync(out, Buffer.from(data, "base64"));
socket.close();
finish(0);
