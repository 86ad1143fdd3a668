#!/usr/bin/env bash
# The demo: the setup server (rovaved) on the samples' setup, the decoder
# (vididada --headless --once) on the samples' raw file, the items the
# decoder saved, then the decoder as a service with clients reading its items
# over its socket (qvctl com and qvctl dde).  Everything lives in BUILD/demo (home, runtime directory,
# registry), so the demo starts afresh, needs no display and leaves the
# machine's own configuration alone.
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/apps" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo/home/raw" "$demo/run"
chmod 700 "$demo/run"
demo=$(cd "$demo" && pwd)
cp -r "$root/samples/setup.json" "$root/samples/tables" "$demo/home/"
cp "$root/samples/raw/20261102.RAW" "$demo/home/raw/"
export QV_RUNTIME_DIR="$demo/run" QV_REGISTRY="$demo/registry.reg"

"$bin/rovaved/rovaved" --foreground --store "$demo/home/setup.json" \
  --runtime-dir "$demo/run" 2>"$demo/rovaved.log" &
rovaved=$!
decoder=
cleanup() {
  if [ -n "$decoder" ]; then kill "$decoder" 2>/dev/null; wait "$decoder" 2>/dev/null || true; fi
  kill "$rovaved" 2>/dev/null
  wait "$rovaved" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do
  [ -S "$demo/run/rovaved.sock" ] && break
  sleep 0.1
done

echo "== vididada --headless --once"
(cd "$demo/home" && "$bin/vididada/vididada" --headless --once --home "$demo/home" \
  --runtime-dir "$demo/run")
echo "== the saved items ($demo/home/DECODEDATA.DAT)"
"$bin/vididada/vididada" --print-items --home "$demo/home"

echo "== vididada --headless (the service), asked by clients on its socket"
(cd "$demo/home" && exec "$bin/vididada/vididada" --headless --home "$demo/home" \
  --runtime-dir "$demo/run" 2>"$demo/vididada.log") &
decoder=$!
for _ in $(seq 100); do
  [ -S "$demo/run/vididada.sock" ] && break
  sleep 0.1
done
for item in CREEK3.HG RIVER1.\$SATID; do
  printf 'qvctl com item get %s: ' "$item"
  "$bin/qvctl/qvctl" com item get "$item"
done
printf 'qvctl dde request CREEK3.HG: '
"$bin/qvctl/qvctl" dde request CREEK3.HG
kill -TERM "$decoder"
wait "$decoder"
decoder=
echo "== the service ended (its status lines: $demo/vididada.log)"
