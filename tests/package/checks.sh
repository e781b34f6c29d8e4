# Check helpers of the package and release tests (source this file).
#   check DESCRIPTION COMMAND...   runs COMMAND, prints PASS or FAIL with DESCRIPTION, counts failures
#   finish                         exits 1 when a check failed, after saying how many
failures=0
check() {
  local what="$1"
  shift
  if "$@"; then echo "PASS $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
  echo "all checks passed"
}
