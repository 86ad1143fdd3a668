# shellcheck shell=bash
# Sourced by the web page's scripts: a decoder home made from the samples
# with the web page on a free loopback port.
#
#   port=$(web_home HOME RUNTIME RAWFILE)
#
# HOME gets the samples' setup store (with "Web,Port"), the rating tables
# and RAWFILE as raw/20261102.RAW; RUNTIME is made private.  Prints the port.
web_home() {
  local home=$1 runtime=$2 raw=$3 root port
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p "$home/raw" "$runtime"
  chmod 700 "$runtime"
  cp -r "$root/samples/setup.json" "$root/samples/tables" "$home/"
  cp "$raw" "$home/raw/20261102.RAW"
  port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
    console.log(s.address().port); s.close(); });')
  sed -i "s/\"Parameters\": {/\"Parameters\": {\"Web,Port\": \"$port\", /" "$home/setup.json"
  echo "$port"
}
