#!/usr/bin/env bash
# The pictures of the decoder's web page in docs/: rovaved and
# `vididada --headless` on the samples with the page on a free loopback
# port, a decode run started from the page by an operator ALICE, then each
# page in headless Chromium, taken once it is live (scripts/web-screenshot.mjs).
#
#   scripts/web-screenshots.sh [BUILD [OUT]]     # defaults: build docs
#
# Where the kernel lets a user mount in a namespace of their own, the home
# is a temporary directory seen as /srv/quovelle, so the pictures name the
# files as a station would; elsewhere they show the temporary directory.
# Needs chromium and node; leaves nothing running.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-docs}" && cd "${2:-docs}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${QV_SHOTS_INSIDE:-}" = "" ]; then
  work=$(mktemp -d /tmp/qv-web-shots.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/srv"
  if unshare -rm true 2>/dev/null; then
    # shellcheck disable=SC2016 # expanded by the inner shell
    QV_SHOTS_INSIDE=1 QV_SHOTS_WORK="$work" unshare -rm bash -c \
      'mount --bind "$QV_SHOTS_WORK/srv" /srv && exec "$0" "$@"' "$0" "$build" "$out"
  else
    QV_SHOTS_INSIDE=1 QV_SHOTS_WORK="$work" QV_SHOTS_SRV="$work/srv" "$0" "$build" "$out"
  fi
  exit
fi

work=$QV_SHOTS_WORK
home=${QV_SHOTS_SRV:-/srv}/quovelle
run="$work/run"
# shellcheck source=scripts/web-home.sh
. "$root/scripts/web-home.sh"
port=$(web_home "$home" "$run" "$root/samples/raw/20261102.RAW")
export QV_REGISTRY="$work/registry.reg" QV_RUNTIME_DIR="$run"
"$build/apps/qvusers/qvusers" --registry "$QV_REGISTRY" add ALICE --access 1 \
  --password-stdin <<<secret >/dev/null

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
"$build/apps/rovaved/rovaved" --foreground --store "$home/setup.json" --runtime-dir "$run" \
  2>"$work/rovaved.log" &
pids+=($!)
for _ in $(seq 50); do [ -S "$run/rovaved.sock" ] && break; sleep 0.1; done
(cd "$home" && exec "$build/apps/vididada/vididada" --headless --home "$home" \
  --runtime-dir "$run" --detail 2 2>"$work/vididada.log") &
pids+=($!)

# Log in as ALICE, Decode Now, and wait until the run has finished.
node - "$port" <<'EOF'
const base = `http://127.0.0.1:${process.argv[2]}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; ; ++i) {
  try { await fetch(base + "/api/session"); break; } catch (e) {
    if (i > 150) throw new Error("the web page did not come up");
    await sleep(100);
  }
}
const login = await fetch(base + "/api/login", {
  method: "POST", body: JSON.stringify({ user: "ALICE", password: "secret" }),
});
const cookie = login.headers.get("set-cookie").split(";")[0];
const { csrf } = await login.json();
await fetch(base + "/api/action/decode-now",
  { method: "POST", headers: { Cookie: cookie, "X-CSRF-Token": csrf } });
for (let i = 0; i < 200; ++i) {
  const status = await (await fetch(base + "/api/status")).json();
  if (status.lines.some((l) => l.includes("Finished decoding files"))) process.exit(0);
  await sleep(100);
}
throw new Error("the decode run did not finish");
EOF

shot() {  # PATH FILE READY [WIDTH HEIGHT]
  node --no-warnings --experimental-websocket "$root/scripts/web-screenshot.mjs" \
    "http://127.0.0.1:$port$1" "$out/$2" "$3" "${4:-1100}" "${5:-720}"
  echo "$out/$2"
}
shot / web-status.png \
  "document.querySelector('#live.on') && document.querySelectorAll('#status-lines li').length > 0"
shot "/items.html?filter=RIVER1" web-items.png \
  "document.querySelector('#live.on') && document.querySelectorAll('#items tbody tr').length > 0"
shot /stations.html web-stations.png \
  "document.querySelectorAll('#stations tbody tr').length > 0" 1100 400
