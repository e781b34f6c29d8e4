#!/usr/bin/env bash
# Builds the Windows preset and prints the editor's paint and tick figures, run under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/tools/ci/install-deps.sh"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)" --target vexlo-editor-bench
exec "$root/tools/ci/wine-run.sh" "$root/build/win64/tests/editor/wine/vexlo-editor-bench.exe"
