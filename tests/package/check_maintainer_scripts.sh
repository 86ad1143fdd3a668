#!/usr/bin/env bash
# Runs the maintainer scripts against a directory tree standing in for /,
# with adduser, dpkg-statoverride, getent, chown and systemctl replaced by
# recorders, and checks that they only ever add: an existing registry,
# setup store, item file or position file is never changed or removed, a
# second run changes nothing, and purge takes back only what postinst made.
#   check_maintainer_scripts.sh SOURCE_DIR
set -euo pipefail

source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
bin="$work/bin"
log="$work/calls"
mkdir -p "$root/etc/quovelle" "$bin" "$work/scripts"
: >"$log"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for s in postinst prerm postrm; do
  sed -e "s|@QV_SYSCONF_DIR@|$root/etc/quovelle|g" -e "s|@QV_STATE_DIR@|$root/var/lib/quovelle|g" \
    "$source/packaging/debian/$s" >"$work/scripts/$s"
  chmod +x "$work/scripts/$s"
done

# Recorders.  The user exists once adduser ran; statoverrides live in a file.
cat >"$bin/adduser" <<STUB
#!/bin/sh
echo "adduser \$*" >>"$log"
touch "$work/user-exists"
STUB
cat >"$bin/getent" <<STUB
#!/bin/sh
[ -e "$work/user-exists" ]
STUB
cat >"$bin/dpkg-statoverride" <<STUB
#!/bin/sh
echo "dpkg-statoverride \$*" >>"$log"
db="$work/statoverride"
touch "\$db"
case "\$1" in --quiet) shift ;; esac
case "\$1" in
  --list) grep -q " \$2\\\$" "\$db" ;;
  --update) echo "\$3 \$4 \$5 \$6" >>"\$db" ;;
  --remove) grep -v " \$2\\\$" "\$db" >"\$db.new" || true; mv "\$db.new" "\$db" ;;
esac
STUB
for cmd in chown systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$cmd" "$log" >"$bin/$cmd"
done
cat >"$bin/install" <<STUB
#!/bin/sh
echo "install \$*" >>"$log"
for last in "\$@"; do :; done
mkdir -p "\$last"
STUB
chmod +x "$bin"/*
run() { PATH="$bin:$PATH" "$work/scripts/$1" "${@:2}"; }
count() { grep -c "^$1" "$log" || true; }

state="$root/var/lib/quovelle"
registry="$root/etc/quovelle/registry.reg"
printf 'REGEDIT4\n' >"$registry"

# A fresh install: the user, the overrides, the home directory, an empty store.
run postinst configure ""
[ "$(count adduser)" = 1 ] || fail "adduser ran $(count adduser) times on a fresh install"
[ -d "$state" ] || fail "no $state"
[ "$(cat "$state/setup.json" 2>/dev/null)" = "{}" ] || fail "no empty setup store"
grep -q "quovelle quovelle 0600 $registry" "$work/statoverride" || fail "no 0600 override of the registry"
grep -q "quovelle quovelle 0750 $root/etc/quovelle" "$work/statoverride" || fail "no override of /etc/quovelle"
[ "$(cat "$registry")" = REGEDIT4 ] || fail "postinst changed the registry"

# The station's files, then a reconfigure and an upgrade: nothing changes.
printf '{"Stations": {}}\n' >"$state/setup.json"
printf 'items' >"$state/DECODEDATA.DAT"
mkdir -p "$state/raw" && printf '      1234' >"$state/raw/20261101.POS"
printf 'REGEDIT4\n"Home"="/srv/"\n' >"$registry"
before=$(cd "$root" && find . -type f -exec md5sum {} + | sort)
overrides=$(cat "$work/statoverride")
run postinst configure 0.1.0
run postinst configure 0.1.0
[ "$(cd "$root" && find . -type f -exec md5sum {} + | sort)" = "$before" ] ||
  fail "a second postinst changed a file"
[ "$(count adduser)" = 1 ] || fail "adduser ran again"
[ "$(cat "$work/statoverride")" = "$overrides" ] || fail "the overrides changed"

# An override the administrator set is kept.
echo "root adm 0640 $registry" >"$work/statoverride"
run postinst configure 0.1.0
[ "$(grep " $registry\$" "$work/statoverride")" = "root adm 0640 $registry" ] ||
  fail "the administrator's override was replaced"
printf '%s\n' "$overrides" >"$work/statoverride"

# remove and purge keep the station's files.
run prerm remove
run postrm remove
run postrm purge
[ "$(cd "$root" && find . -type f -exec md5sum {} + | sort)" = "$before" ] ||
  fail "purge removed or changed a station's file"
[ -s "$work/statoverride" ] && fail "purge left overrides: $(cat "$work/statoverride")"

# Purge after an untouched install removes the empty store and directory.
rm -rf "$state" "$work/statoverride" "$work/user-exists"
run postinst configure ""
run postrm purge
[ -e "$state" ] && fail "purge left the untouched $state: $(ls -A "$state")"

# Unknown arguments are refused.
for s in postinst prerm postrm; do
  if run "$s" bogus 2>/dev/null; then fail "$s accepted 'bogus'"; fi
done

echo "maintainer scripts: $failures failures"
[ "$failures" -eq 0 ]
