#!/usr/bin/env bash
# Ardour 7's VST 3 scanner on the Linux bundle: passes only when its cache lists our class with
# the expected name, vendor, category, version and two inputs and outputs.
set -euo pipefail
bundle="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tools/ardour/ardour-lib.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ardour_sandbox "$work"
cache="$(ardour_scan "$bundle")"
fail=0
expect() {
  local attr="$1" want="$2" got
  got="$(ardour_class_attr "$cache" "$attr")"
  if [ "$got" = "$want" ]; then echo "PASS ardour scan $attr=\"$got\""; else echo "FAIL ardour scan $attr: got \"$got\", want \"$want\""; fail=1; fi
}
expect name "ZEL Vexlo"
expect vendor "Brindlewick"
expect category "Fx|Dynamics"
expect version "2.0.0"
expect n_inputs 2
expect n_outputs 2
exit "$fail"
