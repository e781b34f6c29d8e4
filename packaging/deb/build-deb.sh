#!/usr/bin/env bash
# Builds the Debian package zel-vexlo from a native build: the VST 3 bundle in /usr/lib/vst3, the
# renderer in /usr/bin with a man page made from its --help, the copyright file (our GPL notice
# and the third-party licence texts) and a changelog. Dependencies come from the binaries
# (dpkg-shlibdeps). The package appears under its name only when it is complete.
#
# usage: build-deb.sh --bundle DIR --renderer FILE --version V --maintainer 'NAME <MAILBOX>'
#          --homepage URL --sdk DIR --json-copyright FILE --json-header FILE --source DIR
#          --work DIR --out FILE
# SOURCE_DATE_EPOCH, when set, dates the changelog, the man page and every file; otherwise the
# source tree's last commit does.
set -euo pipefail
for tool in dpkg-deb dpkg-shlibdeps help2man strip gzip; do
  command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is missing: tools/ci/install-deps.sh packaging" >&2; exit 1; }
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
package=zel-vexlo

while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "build-deb.sh: $1 needs a value" >&2; exit 2; }
  case "$1" in
    --bundle) bundle="$2" ;;
    --renderer) renderer="$2" ;;
    --version) version="$2" ;;
    --maintainer) maintainer="$2" ;;
    --homepage) homepage="$2" ;;
    --sdk) sdk="$2" ;;
    --json-copyright) json_copyright="$2" ;;
    --json-header) json_header="$2" ;;
    --source) source_dir="$2" ;;
    --work) work="$2" ;;
    --out) out="$2" ;;
    *) echo "build-deb.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift 2
done
for v in bundle renderer version maintainer homepage sdk json_copyright json_header source_dir work out; do
  [ -n "${!v:-}" ] || { echo "build-deb.sh: --${v//_/-} is missing" >&2; exit 2; }
done
bundle_name="$(basename "$bundle")"
library="$bundle/Contents/x86_64-linux/${bundle_name%.vst3}.so"
[ -f "$library" ] || { echo "build-deb.sh: no library at $library" >&2; exit 1; }
[ -x "$renderer" ] || { echo "build-deb.sh: no renderer at $renderer" >&2; exit 1; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH

tmp="$out.partial.$$"
trap 'rm -f "$tmp"' EXIT
trap 'exit 130' INT TERM HUP

root="$work/root"
rm -rf "$work"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/vst3" "$root/usr/share/man/man1" "$root/usr/share/doc/$package"

# The bundle as built, its library stripped the way Debian strips shared objects.
cp -R "$bundle" "$root/usr/lib/vst3/"
installed_library="$root/usr/lib/vst3/$bundle_name/Contents/x86_64-linux/${bundle_name%.vst3}.so"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$installed_library"
cp "$renderer" "$root/usr/bin/vexlo-render"
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/vexlo-render"

help2man --no-info --no-discard-stderr --version-string="$version" --section=1 \
  --name="restore recorded voice with the ZEL Vexlo engine" \
  --output="$work/vexlo-render.1" "$root/usr/bin/vexlo-render"
gzip -9n -c "$work/vexlo-render.1" >"$root/usr/share/man/man1/vexlo-render.1.gz"

bash "$here/../third-party-licences.sh" "$work/licences" "$sdk" "$json_copyright" "$json_header"
{
  cat <<COPYRIGHT
ZEL Vexlo $version: the VST 3 plug-in and the vexlo-render program
Copyright: Brindlewick
License: GPL-3.0-or-later

 This program is free software: you can redistribute it and/or modify
 it under the terms of the GNU General Public License as published by
 the Free Software Foundation, either version 3 of the License, or
 (at your option) any later version.

 This program is distributed in the hope that it will be useful,
 but WITHOUT ANY WARRANTY; without even the implied warranty of
 MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
 GNU General Public License for more details.

 On Debian systems, the complete text of the GNU General Public
 License version 3 can be found in "/usr/share/common-licenses/GPL-3".

Third-party code ZEL Vexlo is built with, and its licence texts:

COPYRIGHT
  cat "$work/licences/VST3-SDK.txt"
  echo
  cat "$work/licences/nlohmann-json.txt"
} >"$root/usr/share/doc/$package/copyright"

cat >"$work/changelog" <<CHANGELOG
$package ($version) unstable; urgency=medium

  * ZEL Vexlo $version.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGELOG
gzip -9n -c "$work/changelog" >"$root/usr/share/doc/$package/changelog.gz"

if [ -s "$here/lintian-overrides" ]; then
  mkdir -p "$root/usr/share/lintian/overrides"
  cp "$here/lintian-overrides" "$root/usr/share/lintian/overrides/$package"
fi

# Shared-library dependencies of both binaries, as dpkg-shlibdeps computes them for any package.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/shlibs/debian/control"
depends="$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$root/usr/bin/vexlo-render" -e"$installed_library" 2>"$work/shlibs/log")" ||
  { cat "$work/shlibs/log" >&2; exit 1; }
depends="${depends#shlibs:Depends=}"
case "$depends" in *libsndfile*libsoxr*|*libsoxr*libsndfile*) ;; *)
  echo "build-deb.sh: dependencies without libsndfile and libsoxr: '$depends'" >&2; exit 1 ;;
esac

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/vexlo-render"
# Installed-Size in KiB the way dpkg-gencontrol counts: every file rounded up, one per directory.
installed_kib="$(find "$root/usr" \( -type f -printf '%s\n' \) -o \( -type d -printf '1024\n' \) |
  awk '{ total += int(($1 + 1023) / 1024) } END { print total }')"

cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_kib
Depends: $depends
Section: sound
Priority: optional
Homepage: $homepage
Description: one-knob restoration of recorded voice (VST 3 plug-in and renderer)
 ZEL Vexlo removes plosive pops, low rumble, sibilance and background noise
 from recorded speech behind a single signed knob: the negative half blends
 back to the dry signal, the positive half deepens the background reduction.
 .
 This package holds the VST 3 plug-in for Linux hosts (in /usr/lib/vst3) and
 vexlo-render, which restores WAV, FLAC, AIFF and OGG files in batch with the
 same engine.
CONTROL
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$(dirname "$out")"
dpkg-deb --root-owner-group -Zxz --build "$root" "$tmp" >/dev/null
mv -f "$tmp" "$out"
echo "$out"
