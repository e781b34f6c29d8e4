#!/usr/bin/env bash
# Installs every Debian package listed in tools/ci/packages/*.txt that is not installed yet.
# With arguments, only the named lists: install-deps.sh render  ->  packages/render.txt
# Lists under packages/on-request/ are installed only when named (install-deps.sh peers).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$here"/packages/*.txt)
if [ $# -gt 0 ]; then
  lists=()
  for name in "$@"; do
    list="$here/packages/$name.txt"
    [ -f "$list" ] || list="$here/packages/on-request/$name.txt"
    [ -f "$list" ] || { echo "install-deps.sh: no package list '$name' in $here/packages" >&2; exit 2; }
    lists+=("$list")
  done
fi
mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "all ${#wanted[@]} packages present"
  exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
