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

for preset in native asan tsan win64; do
  step "configure + build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

for preset in native asan tsan win64; do
  step "tests: $preset"
  ctest --preset "$preset"
done

# Host-level checks that are not CTest programs live in tests/host/*.sh (each exits non-zero on failure).
shopt -s nullglob
for script in "$root"/tests/host/*.sh; do
  step "host check: $(basename "$script")"
  bash "$script"
done

step "all tests passed in $((SECONDS - t0)) s"
