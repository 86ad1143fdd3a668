// Live web pages for a load run: COUNT WebSocket clients on the decoder's
// page, each watching the rows an items page shows (the first 500 items),
// as a browser's items page does.  Writes READY (a file) once every client
// is connected and watching; on SIGTERM prints what the clients received,
// as one JSON line, and ends.
//
//   node --experimental-websocket scripts/web-load-clients.mjs PORT COUNT READY
import { writeFileSync } from "node:fs";

const [port, countText, readyFile] = process.argv.slice(2);
const count = Number(countText);
const base = `127.0.0.1:${port}`;
const { items } = await (await fetch(`http://${base}/api/items?limit=500`)).json();
const names = items.map((row) => row.name);

const counters = { clients: count, watched: names.length, messages: 0, updates: 0, closed: 0 };
let open = 0;
const sockets = [];
for (let i = 0; i < count; ++i) {
  const socket = new WebSocket(`ws://${base}/ws`);
  socket.addEventListener("open", () => {
    if (!process.env.NOWATCH) socket.send(JSON.stringify({ watch: "items", names }));
    if (++open === count) writeFileSync(readyFile, "ready\n");
  });
  socket.addEventListener("message", (event) => {
    ++counters.messages;
    const message = JSON.parse(event.data);
    if (message.type === "items") counters.updates += message.items.length;
  });
  socket.addEventListener("close", () => ++counters.closed);
  sockets.push(socket);
}
process.on("SIGTERM", () => {
  console.log(JSON.stringify(counters));
  for (const socket of sockets) socket.close();
  process.exit(0);
});
