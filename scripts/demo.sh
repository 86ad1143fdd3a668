#!/usr/bin/env bash
# The demo: the setup server (rovaved) on the samples' setup, the decoder
# (vididada --headless --once) on the samples' raw file, then the items the
# decoder saved.  Everything lives in BUILD/demo (home, runtime directory,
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
trap 'kill "$rovaved" 2>/dev/null; wait "$rovaved" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -S "$demo/run/rovaved.sock" ] && break
  sleep 0.1
done

echo "== vididada --headless --once"
(cd "$demo/home" && "$bin/vididada/vididada" --headless --once --home "$demo/home" \
  --runtime-dir "$demo/run")
echo "== the saved items ($demo/home/DECODEDATA.DAT)"
"$bin/vididada/vididada" --print-items --home "$demo/home"
