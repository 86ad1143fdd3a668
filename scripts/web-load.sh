#!/usr/bin/env bash
# Decoding throughput of a real decoder with and without live web pages:
# rovaved and `vididada --headless --detail 0` on the samples' setup with
# the web page on a free loopback port, and a raw file made of COPIES times
# the samples' raw file (11 records each).  Each run starts everything
# afresh, connects CLIENTS WebSocket clients that watch the items page's
# rows (scripts/web-load-clients.mjs; none in the runs without clients),
# starts a decode run (qvctl com start-decode, which waits for its end) and
# measures its wall time and the decoder's CPU time.  Runs alternate
# between no clients and CLIENTS clients, RUNS times each; the medians are
# printed with the load average, since a shared machine is noisy.
#
#   scripts/web-load.sh [BUILD]          # defaults: build
#   CLIENTS=50 RUNS=3 COPIES=20000 scripts/web-load.sh build
#
# Needs node; loopback only; leaves nothing running.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/web-home.sh
. "$root/scripts/web-home.sh"
clients=${CLIENTS:-50}
runs=${RUNS:-3}
copies=${COPIES:-20000}
ticks=$(getconf CLK_TCK)
work=$(mktemp -d /tmp/qv-web-load.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The big raw file, made once.
for _ in $(seq "$copies"); do cat "$root/samples/raw/20261102.RAW"; done >"$work/big.RAW"
records=$((copies * 11))

cpu_seconds() {  # PID: user + system CPU time so far
  awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"
}

# One run with N clients; writes "wall cpu" to $work/result.
one_run() {
  local n=$1
  local run="$work/run-$n"
  local home="$run/home" port
  port=$(web_home "$home" "$run/rt" "$work/big.RAW")
  export QV_REGISTRY="$run/registry.reg"
  "$build/apps/rovaved/rovaved" --foreground --store "$home/setup.json" \
    --runtime-dir "$run/rt" >/dev/null 2>"$run/rovaved.log" &
  local rovaved=$!
  pids+=("$rovaved")
  for _ in $(seq 50); do [ -S "$run/rt/rovaved.sock" ] && break; sleep 0.1; done
  (cd "$home" && exec "$build/apps/vididada/vididada" --headless --home "$home" \
    --runtime-dir "$run/rt" --detail 0 >/dev/null 2>"$run/vididada.log") &
  local decoder=$!
  pids+=("$decoder")
  for _ in $(seq 150); do
    node -e "fetch('http://127.0.0.1:$port/api/session').then(() => process.exit(0),
      () => process.exit(1))" 2>/dev/null && break
    sleep 0.1
  done
  local watchers=
  if [ "$n" -gt 0 ]; then
    node --no-warnings --experimental-websocket "$root/scripts/web-load-clients.mjs" \
      "$port" "$n" "$run/ready" >"$run/clients.json" &
    watchers=$!
    pids+=("$watchers")
    for _ in $(seq 100); do [ -f "$run/ready" ] && break; sleep 0.1; done
    [ -f "$run/ready" ] || { echo "the clients did not connect" >&2; exit 1; }
  fi
  local cpu0 t0 t1 cpu1
  cpu0=$(cpu_seconds "$decoder")
  t0=$(date +%s.%N)
  "$build/apps/qvctl/qvctl" --runtime-dir "$run/rt" com start-decode >/dev/null
  t1=$(date +%s.%N)
  cpu1=$(cpu_seconds "$decoder")
  if [ -n "$watchers" ]; then
    sleep 0.5  # the last updates reach the pages
    kill -TERM "$watchers"
    wait "$watchers" || true
    echo "    clients: $(cat "$run/clients.json")" >&2
  fi
  kill -TERM "$decoder" "$rovaved"
  wait "$decoder" "$rovaved" 2>/dev/null || true
  pids=()
  rm -rf "$run"
  awk -v a="$t0" -v b="$t1" -v c="$cpu0" -v d="$cpu1" \
    'BEGIN { printf "%.3f %.2f\n", b - a, d - c }' >"$work/result"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "records per run: $records ($copies copies of samples/raw/20261102.RAW); clients: $clients"
: >"$work/none.txt"
: >"$work/some.txt"
for i in $(seq "$runs"); do
  for n in 0 "$clients"; do
    one_run "$n"
    read -r wall cpu <"$work/result"
    printf 'run %d, %2d clients: wall %s s, decoder CPU %s s, %s records/s, load %s\n' "$i" "$n" \
      "$wall" "$cpu" "$(awk -v r="$records" -v w="$wall" 'BEGIN { printf "%.0f", r / w }')" \
      "$(cut -d' ' -f1-3 /proc/loadavg)"
    if [ "$n" -eq 0 ]; then echo "$wall $cpu" >>"$work/none.txt"; else echo "$wall $cpu" >>"$work/some.txt"; fi
  done
done
for f in none some; do
  wall=$(cut -d' ' -f1 "$work/$f.txt" | median)
  cpu=$(cut -d' ' -f2 "$work/$f.txt" | median)
  label=$([ "$f" = none ] && echo "no clients" || echo "$clients clients")
  printf 'median, %s: wall %s s, decoder CPU %s s, %s records/s\n' "$label" "$wall" "$cpu" \
    "$(awk -v r="$records" -v w="$wall" 'BEGIN { printf "%.0f", r / w }')"
done
