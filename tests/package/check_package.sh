#!/usr/bin/env bash
# Makes the Debian package of an existing build into a temporary directory
# and checks it: the file list, the modes in the archive, the units'
# ExecStart paths, that the packaged qvdecode runs, and lintian.
#   check_package.sh BUILD_DIR SOURCE_DIR "PROGRAMS" "UNITS" "MAN_PAGES"
set -euo pipefail

build=$1
source=$2
read -r -a programs <<<"$3"
read -r -a units <<<"$4"
read -r -a man_pages <<<"$5"

for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}
debs=("$work"/out/quovelle_*_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: no quovelle_<version>_<arch>.deb"
  ls "$work/out"
  exit 1
fi
deb=${debs[0]}
version=$("$build/apps/qvdecode/qvdecode" --version | awk '{print $NF}')
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "quovelle_${version}_${arch}.deb" ] ||
  fail "package named $(basename "$deb"), not quovelle_${version}_${arch}.deb"

# The archive's own listing: mode, owner and path of every entry.
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sed 's| \./| /|' >"$work/list"
mode_of() { awk -v p="$1" '$3 == p {print $1, $2}' "$work/list"; }

expect=()
for p in "${programs[@]}"; do expect+=("/usr/bin/$p"); done
for m in "${man_pages[@]}"; do expect+=("/usr/share/man/$m"); done
for u in "${units[@]}"; do expect+=("/lib/systemd/system/$u.service"); done
expect+=(/etc/quovelle/registry.reg /usr/share/doc/quovelle/copyright
  /usr/share/doc/quovelle/changelog.gz /usr/share/doc/quovelle/README.md
  /usr/share/quovelle/samples/setup.json /usr/share/quovelle/doc/setup-config.md
  /usr/share/quovelle/help/index.html /usr/share/quovelle/help/contents.html)
for f in "${expect[@]}"; do
  grep -q " $f\$" "$work/list" || fail "$f is not in the package"
done
# No file outside the places an installation owns.
places=' /(usr/bin|usr/share/(man/man[18]|doc/quovelle|quovelle)|etc/quovelle|lib/systemd/system|usr/lib/systemd/user)/'
stray=$(awk '$1 !~ /^d/' "$work/list" | grep -v -E "$places" || true)
[ -z "$stray" ] || fail "files outside the installation's places: $stray"
[ "$(mode_of /etc/quovelle/registry.reg)" = "-rw------- root/root" ] ||
  fail "registry.reg is '$(mode_of /etc/quovelle/registry.reg)', not -rw------- root/root"
for p in "${programs[@]}"; do
  [ "$(mode_of "/usr/bin/$p")" = "-rwxr-xr-x root/root" ] || fail "/usr/bin/$p: $(mode_of "/usr/bin/$p")"
done

# Control data: computed library dependencies, conffiles, the scripts.
control=$(dpkg-deb -f "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libqt6core6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $control == *"Version: $version"* ]] || fail "control has no Version: $version"
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/quovelle/registry.reg "$work/control/conffiles" || fail "registry.reg is not a conffile"
for s in postinst prerm postrm; do
  [ -x "$work/control/$s" ] || fail "no executable $s"
done

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/qvdecode" --version | grep -q "^qvdecode .* $version\$" ||
  fail "the packaged qvdecode --version does not say $version"
grep -qx '"Home"="/var/lib/quovelle/"' "$work/root/etc/quovelle/registry.reg" ||
  fail "registry.reg does not point Home at /var/lib/quovelle/"

# Each unit starts a program of the package, as the quovelle user.
declare -A start=([quovelle-setup]="/usr/bin/rovaved --foreground"
  [quovelle-decoder]="/usr/bin/vididada --headless")
for u in "${units[@]}"; do
  file="$work/root/lib/systemd/system/$u.service"
  [ -f "$file" ] || continue
  exec_start=$(sed -n 's/^ExecStart=//p' "$file")
  [ "$exec_start" = "${start[$u]}" ] || fail "$u ExecStart is '$exec_start', not '${start[$u]}'"
  [ -x "$work/root${exec_start%% *}" ] || fail "$u starts ${exec_start%% *}, which is not in the package"
  grep -qx User=quovelle "$file" || fail "$u does not run as quovelle"
  grep -qx Environment=QV_RUNTIME_DIR=/run/quovelle "$file" || fail "$u lacks QV_RUNTIME_DIR"
done

# A unit whose program is not built yet is left out of the package; its
# template still has to start the right program.
for u in "${!start[@]}"; do
  [[ " ${units[*]} " == *" $u "* ]] && continue
  echo "note: $u is not packaged (its program is not built)"
  grep -qx "ExecStart=@QV_BINDIR@/${start[$u]#/usr/bin/}" "$source/packaging/systemd/system/$u.service.in" ||
    fail "the template of $u does not start ${start[$u]}"
done

if ! lintian --allow-root --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian reports errors"
  cat "$work/lintian.log"
fi
grep -q '^E:' "$work/lintian.log" && fail "lintian: $(grep '^E:' "$work/lintian.log")"

echo "package $(basename "$deb"): $(wc -l <"$work/list") entries, $failures failures"
[ "$failures" -eq 0 ]
