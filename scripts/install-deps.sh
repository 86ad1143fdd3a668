#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing, so a second run costs nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libxlsxwriter-dev libzip-dev libpugixml-dev pkg-config python3
  libmosquitto-dev mosquitto mosquitto-clients
  qt6-base-dev qt6-websockets-dev
  openssl chromium
  help2man man-db groff-base dpkg-dev file lintian shellcheck
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js for the OPC UA gateway (gateways/opcua).  npm comes with some
# builds of nodejs and is a package of its own in Debian's, so it is asked
# for only when the command is missing.
if ! command -v node >/dev/null; then missing+=(nodejs); fi
if ! command -v npm >/dev/null; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The gateway's own packages, as its lock file fixes them; again only when
# the lock file changed since the last install.
gateway="$(dirname "$0")/../gateways/opcua"
if [ ! -f "$gateway/node_modules/.package-lock.json" ] ||
  [ "$gateway/package-lock.json" -nt "$gateway/node_modules/.package-lock.json" ]; then
  echo "installing the OPC UA gateway's packages (npm ci)"
  (cd "$gateway" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
