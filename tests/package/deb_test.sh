#!/usr/bin/env bash
# The Debian package as a user meets it: its metadata and contents, a lintian run, then dpkg
# installs it into a throw-away root (never into this machine), Ardour 7 scans the bundle where
# it was installed, the installed renderer restores a file exactly as the build's renderer does,
# and purging the package leaves nothing behind.
#
# dpkg --root rather than unpacking with dpkg-deb -x: dpkg then unpacks, records and removes the
# package the way it does for a user, and checks its dependencies. The throw-away database holds
# this machine's entries for exactly the packages the package depends on, so an unsatisfiable or
# misnamed dependency fails the install, while the installed programs use this machine's libraries.
#
# usage: deb_test.sh DEB BUILD_BUNDLE BUILD_RENDERER VERSION
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 DEB BUILD_BUNDLE BUILD_RENDERER VERSION" >&2; exit 2; }
deb="$1" build_bundle="$2" build_renderer="$3" version="$4"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
package=zel-vexlo
bundle_rel="usr/lib/vst3/ZEL Vexlo.vst3"
library_rel="$bundle_rel/Contents/x86_64-linux/ZEL Vexlo.so"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$repo/tests/package/checks.sh"
[ -f "$deb" ] || { echo "FAIL no package at $deb"; exit 1; }

# --- Metadata -------------------------------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
for pair in "Package=$package" "Version=$version" "Architecture=amd64" "Section=sound" "Priority=optional"; do
  check "control field ${pair%%=*} is '${pair#*=}'" test "$(field "${pair%%=*}")" = "${pair#*=}"
done
check "Maintainer is the vendor with a mailbox" bash -c '[[ "$1" =~ ^Brindlewick\ \<[^@\ ]+@[^@\ ]+\>$ ]]' _ "$(field Maintainer)"
check "Homepage is the product page" bash -c '[[ "$1" =~ ^https://[a-z0-9.-]+/#/plugins/vexlo$ ]]' _ "$(field Homepage)"

# Dependencies: exactly the packages that ship the libraries the two binaries need, each with a
# minimum version.
dpkg-deb -x "$deb" "$work/unpacked"
needed_packages() {
  local binary soname path candidate form owner
  for binary in "$work/unpacked/usr/bin/vexlo-render" "$work/unpacked/$library_rel"; do
    for soname in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      path="$(ldd "$binary" | awk -v so="$soname" '$1 == so { print $3 }')"
      [ -n "$path" ] || { echo "unresolved:$soname"; continue; }
      # dpkg may have recorded the file under /lib or /usr/lib, by its link name or its real name.
      owner=""
      for candidate in "$path" "$(realpath "$path")"; do
        for form in "$candidate" "${candidate#/usr}" "/usr$candidate"; do
          [ -n "$owner" ] || owner="$(dpkg -S "$form" 2>/dev/null | head -1 | cut -d: -f1)" || true
        done
      done
      echo "${owner:-unowned:$path}"
    done
  done | sort -u
}
depends="$(field Depends)"
declared="$(echo "$depends" | tr ',' '\n' | sed 's/(.*//; s/[[:space:]]//g' | sort -u)"
check "Depends names exactly the libraries' packages ($(echo $declared))" test "$declared" = "$(needed_packages)"
check "every dependency has a minimum version" bash -c '! echo "$1" | tr "," "\n" | grep -qv "(>= "' _ "$depends"
for p in libsndfile1 libsoxr0; do
  check "Depends names $p" bash -c 'echo "$1" | grep -q "\b$2 (>= "' _ "$depends" "$p"
done
installed_size="$(field Installed-Size)"
payload_kib="$(find "$work/unpacked/usr" -type f -printf '%s\n' | awk '{ total += $1 } END { print int(total / 1024) }')"
check "Installed-Size ($installed_size KiB) covers the payload ($payload_kib KiB)" \
  test "$installed_size" -ge "$payload_kib" -a "$installed_size" -le $((payload_kib + 64))

# --- Contents: every entry, its mode and owner ----------------------------------------------
expected_files="-rwxr-xr-x root/root ./usr/bin/vexlo-render
-rw-r--r-- root/root ./$bundle_rel/Contents/Resources/moduleinfo.json
-rw-r--r-- root/root ./$library_rel
-rw-r--r-- root/root ./usr/share/doc/$package/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/$package/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/$package
-rw-r--r-- root/root ./usr/share/man/man1/vexlo-render.1.gz"
listing="$(dpkg-deb --contents "$deb")"
files="$(echo "$listing" | grep -v '^d' | sed -E 's/^([^ ]+) +([^ ]+) +[^ ]+ +[^ ]+ +[^ ]+ +/\1 \2 /' | LC_ALL=C sort -k3)"
check "the package holds exactly the expected files" test "$files" = "$expected_files"
[ "$files" = "$expected_files" ] || diff <(echo "$expected_files") <(echo "$files") || true
check "every directory is drwxr-xr-x root/root" bash -c '! echo "$1" | grep "^d" | grep -qv "^drwxr-xr-x root/root "' _ "$listing"
check "moduleinfo.json is the build's" cmp -s "$work/unpacked/$bundle_rel/Contents/Resources/moduleinfo.json" \
  "$build_bundle/Contents/Resources/moduleinfo.json"
copyright="$work/unpacked/usr/share/doc/$package/copyright"
for text in "/usr/share/common-licenses/GPL-3" "==== pluginterfaces/LICENSE.txt ====" "==== base/LICENSE.txt ====" \
  "==== public.sdk/LICENSE.txt ====" "General Public License (GPL) Version 3" "Copyright (c) 2013-2022 Niels Lohmann" \
  "Permission is hereby granted, free of charge"; do
  check "copyright file holds '$text'" grep -qF "$text" "$copyright"
done
check "the library and the renderer are stripped" bash -c '! file "$1" "$2" | grep -q "not stripped"' _ \
  "$work/unpacked/usr/bin/vexlo-render" "$work/unpacked/$library_rel"

# --- lintian: no tag at any level up to pedantic beyond the overrides the package carries ----
echo "lintian:"
check "lintian reports nothing (accepted tags: usr/share/lintian/overrides/$package)" \
  lintian --display-info --pedantic --fail-on error,warning,info,pedantic "$deb"

# --- Install into a throw-away root ----------------------------------------------------------
root="$work/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/available"
# shellcheck disable=SC2086
dpkg-query --status $declared >"$admin/status"
for p in $(dpkg-query -W -f='${binary:Package}\n' $declared); do : >"$admin/info/$p.list"; done
# As root dpkg needs nothing more; otherwise fakeroot lets it record root as the owner.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
# --path-include: this machine's dpkg configuration may drop documentation; the test wants all.
dpkg_root() { "${as_root[@]}" dpkg --root="$root" --log="$work/dpkg.log" --path-include='*' "$@"; }
check "dpkg installs the package into the throw-away root" dpkg_root --install "$deb"
check "dpkg records it as installed, version $version" \
  test "$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' "$package")" = "install ok installed $version"
check "every installed file matches the package's checksums" dpkg_root --verify "$package"
installed="$(cd "$root" && find usr -type f | LC_ALL=C sort)"
check "exactly the package's files were installed" test "$installed" = "$(echo "$files" | sed 's|.* \./||')"

# --- The installed bundle in a real host ----------------------------------------------------
check "Ardour 7 scans the installed bundle" bash "$repo/tests/ardour/scan_test.sh" "$root/$bundle_rel"

# --- The installed renderer -----------------------------------------------------------------
python3 - "$work/voice.wav" <<'PY'
import math, random, struct, sys, wave
rate, seconds = 48000, 2
random.seed(7)
frames = bytearray()
for n in range(rate * seconds):
    t = n / rate
    voice = 0.3 * math.sin(2 * math.pi * 180 * t) * (0.5 + 0.5 * math.sin(2 * math.pi * 3 * t))
    for ch in range(2):
        frames += struct.pack("<h", int(32767 * max(-1.0, min(1.0, voice + 0.02 * random.uniform(-1, 1)))))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(bytes(frames))
PY
check "the installed renderer restores a file at +60" "$root/usr/bin/vexlo-render" --quiet --amount +60 "$work/voice.wav" "$work/installed.wav"
"$build_renderer" --quiet --amount +60 "$work/voice.wav" "$work/build.wav"
check "its output equals the build's renderer's, sample for sample" cmp -s "$work/installed.wav" "$work/build.wav"
check "and differs from the input" bash -c '! cmp -s "$1" "$2"' _ "$work/voice.wav" "$work/installed.wav"
man_page="$(MANWIDTH=200 man -l "$root/usr/share/man/man1/vexlo-render.1.gz" 2>/dev/null | col -b)"
for option in $("$root/usr/bin/vexlo-render" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
  check "the man page explains $option" grep -qF -- "$option" <<<"$man_page"
done

# --- Purge ----------------------------------------------------------------------------------
check "dpkg purges the package" dpkg_root --purge "$package"
left="$(cd "$root" && find . -mindepth 1 -path ./var -prune -o -print)"
check "nothing is left outside dpkg's database${left:+ (left: $(echo $left))}" test -z "$left"

finish
