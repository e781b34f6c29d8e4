#!/usr/bin/env bash
# The conformance host on a bad command line and on damaged bundles: --help prints the usage, and a
# library cut short, empty or not a library at all gives FAIL lines and exit status 1, never a
# crash of the host.
#   loader_test.sh [--wine WINE_RUN] HOST BUNDLE
set -uo pipefail
run=()
if [ "${1:-}" = "--wine" ]; then
  run=(bash "$2")
  shift 2
fi
host="$1"
bundle="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "loader_test: $*" >&2; exit 1; }
# Wine sees this machine's files through its Z: drive.
hostPath() { if [ ${#run[@]} -gt 0 ]; then local p="Z:$1"; printf '%s' "${p//\//\\}"; else printf '%s' "$1"; fi; }

out="$("${run[@]}" "$host" --help 2>&1)"
rc=$?
[ "$rc" -eq 0 ] || fail "--help exited with $rc: $out"
[[ "$out" == "usage: vexlo-conformance"* ]] || fail "--help printed: $out"

library="$(find "$bundle/Contents" -path '*/x86_64-*' -type f | head -n 1)"
[ -n "$library" ] || fail "no library in $bundle"
for damage in truncated empty text; do
  copy="$work/$damage/$(basename "$bundle")"
  mkdir -p "$work/$damage"
  cp -r "$bundle" "$copy"
  target="$copy/${library#"$bundle"/}"
  case "$damage" in
    # Cut inside the loaded segments (the debug sections behind them are never mapped).
    truncated) truncate -s 65536 "$target" ;;
    empty) : >"$target" ;;
    text) echo "not a library" >"$target" ;;
  esac
  out="$("${run[@]}" "$host" "$(hostPath "$copy")" 2>&1)"
  rc=$?
  [ "$rc" -eq 1 ] || fail "$damage library: exit status $rc, 1 expected; the host said: $(tail -n 3 <<<"$out")"
  grep -q '^FAIL ' <<<"$out" || fail "$damage library: no FAIL line: $out"
  echo "$damage library: $(grep -m 1 '^FAIL ' <<<"$out" | cut -c 1-160)"
done
echo "loader_test: passed"
