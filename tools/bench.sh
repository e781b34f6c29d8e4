#!/usr/bin/env bash
# Builds the native preset and prints every benchmark's figures. Extra arguments go to the benchmark,
# e.g. tools/bench.sh --benchmark_filter=Fft
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/tools/ci/install-deps.sh"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target vexlo-bench
exec "$root/build/native/bench/vexlo-bench" "$@"
