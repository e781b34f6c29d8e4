#!/usr/bin/env bash
# Builds both VST 3 bundles (Linux x86_64 and Windows x64) and prints where they are.
# Installs missing Debian packages first (apt-get, needs root or sudo).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/tools/ci/install-deps.sh"
for preset in native win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target vexlo_module
done
echo
echo "Linux bundle:   $root/build/native/bundle/ZEL Vexlo.vst3"
echo "Windows bundle: $root/build/win64/bundle/ZEL Vexlo.vst3"
