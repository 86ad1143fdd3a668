// The decoder's web page: status, items and stations, with live updates
// over a WebSocket and the actions after a log-in.  Plain script, no
// libraries; everything comes from the decoder itself.
"use strict";

const state = { csrf: null, user: null, accounts: false };
const page = document.body.dataset.page;

function $(id) { return document.getElementById(id); }

function say(text, error) {
  const m = $("message");
  m.textContent = text || "";
  m.className = error ? "error" : "";
}

async function api(path, options) {
  const response = await fetch(path, Object.assign({ credentials: "same-origin" }, options || {}));
  let body = {};
  try { body = await response.json(); } catch (e) { body = {}; }
  if (!response.ok) throw new Error(body.error || (response.status + " " + response.statusText));
  return body;
}

// ---- Log-in -------------------------------------------------------------

function showSession() {
  const logged = !!state.user;
  $("login-user").textContent = logged ? state.user : "";
  $("login-name").hidden = logged || !state.accounts;
  $("login-password").hidden = logged || !state.accounts;
  $("login-button").hidden = logged || !state.accounts;
  $("logout-button").hidden = !logged;
  for (const b of document.querySelectorAll("[data-action]")) b.disabled = !logged;
}

async function loadSession() {
  const s = await api("/api/session");
  state.user = s.user; state.csrf = s.csrf; state.accounts = s.accounts;
  showSession();
  return s;
}

$("login").addEventListener("submit", async (event) => {
  event.preventDefault();
  try {
    const s = await api("/api/login", {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ user: $("login-name").value, password: $("login-password").value }),
    });
    state.user = s.user; state.csrf = s.csrf;
    $("login-password").value = "";
    say(s.user + " logged in (" + s.access + ")");
    showSession();
    start();
  } catch (e) { say(e.message, true); }
});

$("logout-button").addEventListener("click", async () => {
  try {
    await api("/api/logout", { method: "POST", headers: { "X-CSRF-Token": state.csrf || "" } });
  } catch (e) { /* the session is gone either way */ }
  state.user = null; state.csrf = null;
  say("Logged off");
  showSession();
});

for (const button of document.querySelectorAll("[data-action]")) {
  button.addEventListener("click", async () => {
    try {
      const r = await api("/api/action/" + button.dataset.action, {
        method: "POST", headers: { "X-CSRF-Token": state.csrf || "" },
      });
      say(r.status);
    } catch (e) { say(e.message, true); }
  });
}

// ---- Live updates -------------------------------------------------------

let socket = null;
let watchMessage = null;

function watch(message) {
  watchMessage = message;
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function connect(onMessage) {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  socket = new WebSocket(scheme + location.host + "/ws");
  socket.onopen = () => {
    $("live").textContent = "live"; $("live").className = "live on";
    if (watchMessage) socket.send(JSON.stringify(watchMessage));
  };
  socket.onmessage = (event) => onMessage(JSON.parse(event.data));
  socket.onclose = () => {
    $("live").textContent = "offline"; $("live").className = "live off";
    setTimeout(() => connect(onMessage), 2000);
  };
}

// ---- Status page --------------------------------------------------------

const kMaxLines = 640;

function yesNo(on) { return on ? "on" : "off"; }

function showState(s) {
  $("s-next").textContent = s.nextDecodeTime || "none";
  $("s-file").textContent = s.currentFile || "";
  const percent = s.size > 0 ? Math.round(100 * s.position / s.size) : 0;
  $("s-progress").value = s.currentFile ? percent : 0;
  $("s-records").textContent = s.currentFile ? s.records + " records" : "";
  $("s-paused").textContent = yesNo(s.paused);
  $("s-ignorepos").textContent = yesNo(s.ignorePos);
  $("s-decodeall").textContent = yesNo(s.decodeAll);
  $("s-setup").textContent = s.setupServer;
  $("s-clients").textContent = s.clients;
  $("s-user").textContent = s.user;
  $("s-detail").textContent = s.detail;
  $("a-pause").classList.toggle("on", s.paused);
  $("a-ignorepos").classList.toggle("on", s.ignorePos);
  $("a-decodeall").classList.toggle("on", s.decodeAll);
}

function addLines(lines) {
  const list = $("status-lines");
  for (const line of lines) {
    const li = document.createElement("li");
    li.textContent = line;
    list.insertBefore(li, list.firstChild);
  }
  while (list.children.length > kMaxLines) list.removeChild(list.lastChild);
}

async function startStatus() {
  const s = await api("/api/status");
  showState(s);
  $("status-lines").textContent = "";
  addLines(s.lines.slice().reverse());
  watch({ watch: "status" });
  if (!socket) connect((m) => {
    if (m.type !== "status") return;
    if (m.cleared) $("status-lines").textContent = "";
    if (m.lines) addLines(m.lines);
    if (m.state) showState(m.state);
  });
}

// ---- Items page ---------------------------------------------------------

const rows = new Map();

function itemRow(item) {
  const tr = document.createElement("tr");
  for (const [cls, text] of [["name", item.name], ["value", item.value], ["time", item.time]]) {
    const td = document.createElement("td");
    td.className = cls; td.textContent = text;
    tr.appendChild(td);
  }
  return tr;
}

async function loadItems() {
  const filter = $("filter").value;
  const r = await api("/api/items?limit=500&filter=" + encodeURIComponent(filter));
  const body = document.querySelector("#items tbody");
  body.textContent = "";
  rows.clear();
  for (const item of r.items) {
    const tr = itemRow(item);
    rows.set(item.name, tr);
    body.appendChild(tr);
  }
  $("items-count").textContent = r.items.length + " of " + r.matched + " shown (" + r.total + " items)";
  watch({ watch: "items", names: Array.from(rows.keys()) });
}

function updateItems(items) {
  for (const item of items) {
    const tr = rows.get(item.name);
    if (!tr) continue;
    tr.querySelector(".value").textContent = item.value;
    tr.querySelector(".time").textContent = item.time;
    tr.classList.add("flash");
    setTimeout(() => tr.classList.remove("flash"), 400);
  }
}

let filterTimer = null;

async function startItems() {
  const saved = new URLSearchParams(location.search).get("filter");
  if (saved !== null && !$("filter").value) $("filter").value = saved;
  await loadItems();
  if (!socket) connect((m) => {
    if (m.type === "items") updateItems(m.items);
    else if (m.type === "resync") loadItems();
  });
  $("filter").oninput = () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(() => loadItems().catch((e) => say(e.message, true)), 300);
  };
}

// ---- Stations page ------------------------------------------------------

let qualityNames = [];

async function loadStations() {
  const r = await api("/api/stations");
  const head = document.querySelector("#stations thead tr");
  if (r.stations.length && qualityNames.length === 0) {
    qualityNames = Object.keys(r.stations[0].quality);
    for (const name of qualityNames) {
      const th = document.createElement("th");
      th.textContent = name;
      head.appendChild(th);
    }
  }
  const body = document.querySelector("#stations tbody");
  body.textContent = "";
  let overdue = 0;
  for (const s of r.stations) {
    const tr = document.createElement("tr");
    if (s.overdue) { tr.className = "overdue"; overdue++; }
    const cells = [s.name, s.lastMessage || (s.lastDecoded ? "" : "never"), s.lastDecoded];
    for (const name of qualityNames) cells.push(s.quality[name] === null ? "" : s.quality[name]);
    for (const text of cells) {
      const td = document.createElement("td");
      td.textContent = text;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  $("stations-info").textContent = r.stations.length + " stations, " + overdue +
      " overdue (decode interval " + r.interval + " s; " + r.now + ")";
}

async function startStations() {
  await loadStations();
  setInterval(() => loadStations().catch((e) => say(e.message, true)), 5000);
}

// ---- Start --------------------------------------------------------------

async function start() {
  const link = $("nav-" + page);
  if (link) link.classList.add("current");
  try {
    const s = await loadSession();
    if (s.loginToRead && !s.user) { say("Log in to read this page"); return; }
    if (page === "status") await startStatus();
    else if (page === "items") await startItems();
    else if (page === "stations") await startStations();
  } catch (e) { say(e.message, true); }
}

start();
