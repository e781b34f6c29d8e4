#!/usr/bin/env bash
# The long fuzzing campaigns: every libFuzzer target of tests/fuzz (or the ones named) for a number
# of inputs each, on the fuzz preset's build (clang 22, AddressSanitizer + UndefinedBehaviorSanitizer).
#
#   tools/fuzz.sh                         every target, 10 million inputs each, on 4 cores
#   tools/fuzz.sh --runs 200000 process   one target, fewer inputs
#   tools/fuzz.sh --cores 2 --skip-build  on 2 cores, without rebuilding
#
# Each target runs as --cores parallel jobs sharing one corpus (build/fuzz/tests/fuzz/corpus/NAME,
# which the short CTest runs use too; the committed seeds in tests/fuzz/corpus/NAME are only read).
# Logs and any crash, leak, timeout or out-of-memory input go to build/fuzz/campaign/NAME/. At the
# end one line per target: inputs run, the coverage its whole corpus reaches (libFuzzer's cov and ft
# figures) and the findings. Exits non-zero when a target left a finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=10000000
cores=4
build=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --skip-build) build=0; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
cd "$root"
if [ "$build" = 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$cores"
fi
bin="$root/build/fuzz/tests/fuzz"
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/fuzz_*.cpp; do
    name="$(basename "$f" .cpp)"
    [ -x "$bin/$name" ] && targets+=("${name#fuzz_}")
  done
fi

failed=0
summary=()
for name in "${targets[@]}"; do
  exe="$bin/fuzz_$name"
  [ -x "$exe" ] || { echo "fuzz.sh: no target $name (looked for $exe)" >&2; exit 2; }
  work="$root/build/fuzz/tests/fuzz/corpus/$name"
  seeds="$root/tests/fuzz/corpus/$name"
  out="$root/build/fuzz/campaign/$name"
  rm -rf "$out"
  mkdir -p "$work" "$out"
  options=(-timeout=10 -print_final_stats=1 -artifact_prefix="$out/")
  [ -f "$root/tests/fuzz/$name.dict" ] && options+=(-dict="$root/tests/fuzz/$name.dict")
  per_job=$(( (runs + cores - 1) / cores ))
  echo "==== $name: $cores jobs of $per_job inputs"
  start=$SECONDS
  # -jobs runs that many fuzzer processes (each writes $out/fuzz-N.log); they share the corpus folder.
  (cd "$out" && "$exe" "${options[@]}" -runs="$per_job" -jobs="$cores" -workers="$cores" "$work" "$seeds" \
     >"$out/driver.log" 2>&1) || true
  total=$(cat "$out"/fuzz-*.log 2>/dev/null | sed -n 's/^Done \([0-9]*\) runs.*/\1/p' | awk '{s += $1} END {print s + 0}')
  # Coverage of the whole corpus after the campaign, measured by one pass over it.
  coverage=$("$exe" -runs=0 "$work" "$seeds" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/cov \1 ft \2 corpus \3/p' | tail -1)
  findings=$(find "$out" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  line="$name: $total inputs in $((SECONDS - start)) s, $coverage, findings $findings"
  [ "$findings" -eq 0 ] || { line="$line (in $out)"; failed=1; }
  echo "$line"
  summary+=("$line")
done
echo
echo "==== campaign summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
