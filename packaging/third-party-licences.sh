#!/usr/bin/env bash
# Writes, with Unix line ends, the licence texts of the third-party code compiled into the plug-in and the renderer,
# taken from the copies the build used, into OUTDIR:
#   VST3-SDK.txt       the VST 3 SDK's licences (pluginterfaces, base, public.sdk)
#   nlohmann-json.txt  nlohmann/json's MIT licence, from the Debian package's copyright file
# usage: third-party-licences.sh OUTDIR SDK_ROOT JSON_COPYRIGHT JSON_HEADER
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 OUTDIR SDK_ROOT JSON_COPYRIGHT JSON_HEADER" >&2; exit 2; }
out="$1" sdk="$2" json_copyright="$3" json_header="$4"
for f in "$sdk/pluginterfaces/LICENSE.txt" "$sdk/base/LICENSE.txt" "$sdk/public.sdk/LICENSE.txt" \
         "$json_copyright" "$json_header"; do
  [ -f "$f" ] || { echo "third-party-licences.sh: $f is missing; a package without it may not be shipped" >&2; exit 1; }
done
mkdir -p "$out"

# The SDK: one section per licence text, naming the folders it covers.
{
  echo "ZEL Vexlo is built with parts of the VST 3 SDK by Steinberg Media Technologies GmbH"
  echo "(its pluginterfaces, base and public.sdk folders). Where the SDK offers the choice, ZEL Vexlo"
  echo "uses it under the GNU General Public License version 3. The licence texts of those folders follow."
  for dir in pluginterfaces base public.sdk; do
    echo
    echo "==== $dir/LICENSE.txt ===="
    echo
    tr -d '\r' <"$sdk/$dir/LICENSE.txt"
  done
} >"$out/VST3-SDK.txt.tmp"
mv "$out/VST3-SDK.txt.tmp" "$out/VST3-SDK.txt"

# nlohmann/json: the copyright line of its own files and the Expat (MIT) text, out of Debian's
# machine-readable copyright file (continuation lines are indented; " ." is an empty line).
version="$(grep -o -m1 'version [0-9][0-9.]*' "$json_header" | cut -d' ' -f2)"
[ -n "$version" ] || { echo "third-party-licences.sh: no version in the banner of $json_header" >&2; exit 1; }
awk -v version="$version" '
  function flush() {
    if (para ~ /^Files: \*\n/ && copyright == "") {
      n = split(para, lines, "\n")
      for (i = 1; i <= n; i++) if (lines[i] ~ /^Copyright: /) copyright = substr(lines[i], 12)
    }
    if (para ~ /^License: Expat\n/) {
      n = split(para, lines, "\n")
      for (i = 2; i <= n; i++) {
        line = lines[i]
        sub(/^ /, "", line)
        if (line == ".") line = ""
        text = text line "\n"
      }
    }
    para = ""
  }
  /^$/ { flush(); next }
  { para = para $0 "\n" }
  END {
    flush()
    if (copyright == "" || text == "") { print "no Expat licence text found" > "/dev/stderr"; exit 1 }
    print "ZEL Vexlo is built with nlohmann/json (JSON for Modern C++) " version "."
    print ""
    print "MIT License"
    print ""
    print "Copyright (c) " copyright
    print ""
    printf "%s", text
  }' "$json_copyright" >"$out/nlohmann-json.txt.tmp"
mv "$out/nlohmann-json.txt.tmp" "$out/nlohmann-json.txt"
