#!/usr/bin/env bash
# Builds the Windows installer from a win64 build: stages the bundle (library stripped) and the
# licence texts, then runs makensis on installer.nsi. The installer appears under its name only
# when it is complete.
#
# usage: build-installer.sh --bundle DIR --version X.Y.Z --product NAME --publisher NAME
#          --product-page URL --licence FILE --sdk DIR --json-copyright FILE --json-header FILE
#          --strip PROGRAM --work DIR --out FILE
set -euo pipefail
for tool in makensis; do
  command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is missing: tools/ci/install-deps.sh packaging" >&2; exit 1; }
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "build-installer.sh: $1 needs a value" >&2; exit 2; }
  case "$1" in
    --bundle) bundle="$2" ;;
    --version) version="$2" ;;
    --product) product="$2" ;;
    --publisher) publisher="$2" ;;
    --product-page) product_page="$2" ;;
    --licence) licence="$2" ;;
    --sdk) sdk="$2" ;;
    --json-copyright) json_copyright="$2" ;;
    --json-header) json_header="$2" ;;
    --strip) strip_program="$2" ;;
    --work) work="$2" ;;
    --out) out="$2" ;;
    *) echo "build-installer.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift 2
done
for v in bundle version product publisher product_page licence sdk json_copyright json_header strip_program work out; do
  [ -n "${!v:-}" ] || { echo "build-installer.sh: --${v//_/-} is missing" >&2; exit 2; }
done
[[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || { echo "build-installer.sh: version '$version' is not X.Y.Z" >&2; exit 2; }
major="${BASH_REMATCH[1]}" minor="${BASH_REMATCH[2]}"
library="$bundle/Contents/x86_64-win/$product.vst3"
[ -f "$library" ] || { echo "build-installer.sh: no library at $library" >&2; exit 1; }

tmp="$out.partial.$$.exe"
trap 'rm -f "$tmp"' EXIT
trap 'exit 130' INT TERM HUP

stage="$work/stage"
rm -rf "$work"
mkdir -p "$stage/bundle" "$stage/docs"
cp -R "$bundle" "$stage/bundle/"
"$strip_program" --strip-unneeded "$stage/bundle/$product.vst3/Contents/x86_64-win/$product.vst3"

# Licence texts with Windows line ends, for Notepad and the installer's licence page.
bash "$here/../third-party-licences.sh" "$work/licences" "$sdk" "$json_copyright" "$json_header"
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
crlf "$licence" "$stage/docs/LICENSE.txt"
crlf "$work/licences/VST3-SDK.txt" "$stage/docs/VST3-SDK.txt"
crlf "$work/licences/nlohmann-json.txt" "$stage/docs/nlohmann-json.txt"

mkdir -p "$(dirname "$out")"
makensis -V2 -NOCD -WX \
  "-DPRODUCT=$product" "-DPUBLISHER=$publisher" "-DVERSION=$version" "-DVERSION_MAJOR=$major" \
  "-DVERSION_MINOR=$minor" "-DPRODUCT_PAGE=$product_page" "-DSTAGE=$stage" "-DOUTFILE=$tmp" \
  "$here/installer.nsi"
mv -f "$tmp" "$out"
echo "$out"
