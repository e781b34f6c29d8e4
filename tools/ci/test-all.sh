#!/usr/bin/env bash
# The whole test suite from nothing on Debian 12: installs what is missing, builds every preset
# and runs its tests. Fails loudly on the first failing step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
# Build in parallel with every core, but at most 8 (shared machines).
jobs="$(nproc)"
[ "$jobs" -le 8 ] || jobs=8
step() { printf '\n==== %s ====\n' "$*"; }
t0=$SECONDS

step "packages"
"$root/tools/ci/install-deps.sh"

# rtsan: clang 22 with RealtimeSanitizer on the audio paths; fuzz: the libFuzzer targets (each
# runs briefly here; tools/fuzz.sh runs the long campaigns).
presets=(native asan tsan win64 rtsan fuzz)
for preset in "${presets[@]}"; do
  step "configure + build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# Every test is a CTest test, the real-host checks too (ardour_scan, ardour_null, conformance,
# the Wine HTTPS test); each preset's test preset fails when it finds no test to run.
for preset in "${presets[@]}"; do
  step "tests: $preset"
  ctest --preset "$preset"
done

# Host-level checks that need every preset built (tests/host/*.sh, each exits non-zero on failure).
host_scripts=("$root"/tests/host/*.sh)
[ -e "${host_scripts[0]}" ] || { echo "test-all.sh: no host checks found in tests/host" >&2; exit 1; }
for script in "${host_scripts[@]}"; do
  step "host check: $(basename "$script")"
  bash "$script"
done

step "all tests passed in $((SECONDS - t0)) s"
