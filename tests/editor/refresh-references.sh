#!/usr/bin/env bash
# Replaces the editor's reference pictures by the screenshots of the last win64 test run (the
# editor's window test and the conformance host both save theirs in the build tree). Run it only
# after looking at the new pictures: the diff of tests/editor/references is the review.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/win64}"
references="$root/tests/editor/references"
copied=0
for folder in "$build/tests/editor/wine/screenshots" "$build/tools/conformance/screenshots"; do
  [ -d "$folder" ] || continue
  for picture in "$folder"/*.png; do
    [ -e "$picture" ] || continue
    cp "$picture" "$references/"
    copied=$((copied + 1))
  done
done
[ "$copied" -gt 0 ] || { echo "refresh-references.sh: no screenshots under $build (run ctest --preset win64 first)" >&2; exit 1; }
echo "copied $copied screenshots into $references"
