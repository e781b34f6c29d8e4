#!/usr/bin/env bash
# The release command on the preset builds (build/native and build/win64, already built): it
# refuses the example-domain placeholders unless told --example, makes both packages with
# --example and writes them with their checksums, and when it is stopped before the end it leaves
# no partial file and the packages already there untouched.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
release=("$root/tools/release.sh" --build-root "$root/build" --jobs 2)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$root/tests/package/checks.sh"

# --- Refusals: status 2, and nothing written ------------------------------------------------
web=(--web-host www.vendor.test)
updates=(--update-host updates.vendor.test)
tracker=(--issue-tracker https://code.vendor.test/zel/vexlo/issues/new)
mailbox=(--support-mailbox support@vendor.test)
refused() { # refused DESCRIPTION ARGS...
  local what="$1" status=0 out="$work/refused"
  shift
  "${release[@]}" --out "$out" "$@" >"$work/refused.log" 2>&1 || status=$?
  check "refused: $what ($(tail -1 "$work/refused.log" | cut -c1-90)...)" test "$status" -eq 2 -a ! -e "$out"
}
refused "no settings"
refused "no support mailbox" "${web[@]}" "${updates[@]}" "${tracker[@]}"
refused "web host under example.com" --web-host www.example.com "${updates[@]}" "${tracker[@]}" "${mailbox[@]}"
refused "update host under the example TLD" "${web[@]}" --update-host updates.vendor.example "${tracker[@]}" "${mailbox[@]}"
refused "issue tracker under example.org" "${web[@]}" "${updates[@]}" \
  --issue-tracker https://code.example.org/zel/vexlo/issues/new "${mailbox[@]}"
refused "mailbox under example.net" "${web[@]}" "${updates[@]}" "${tracker[@]}" --support-mailbox support@EXAMPLE.net
refused "an unknown option" --example --web-hots www.vendor.test

# --- A trial release from the preset builds -------------------------------------------------
out="$work/out"
status=0
"${release[@]}" --example --out "$out" >"$work/release.log" 2>&1 || status=$?
check "the trial release succeeds" test "$status" -eq 0
[ "$status" -eq 0 ] || tail -20 "$work/release.log"
deb="zel-vexlo_2.0.0_amd64.deb"
setup="ZEL-Vexlo-2.0.0-win64-setup.exe"
check "it writes exactly the two packages and SHA256SUMS" \
  test "$(cd "$out" && ls -A | LC_ALL=C sort | paste -sd' ')" = "SHA256SUMS $setup $deb"
check "SHA256SUMS is right" bash -c 'cd "$1" && sha256sum --quiet -c SHA256SUMS' _ "$out"
for name in "$deb" "$setup"; do
  check "it prints $name with its sum" grep -qF "sha256 $(sha256sum "$out/$name" | cut -d' ' -f1)" "$work/release.log"
done
check "the Debian package is the native build's" cmp -s "$out/$deb" "$root/build/native/packages/$deb"
check "the installer is the win64 build's" cmp -s "$out/$setup" "$root/build/win64/packages/$setup"

# --- Stopped while it writes ----------------------------------------------------------------
# A sha256sum that stops the release (SIGTERM to the outermost release.sh) once the copies exist.
mkdir -p "$work/bin" "$work/stopped"
cat >"$work/bin/sha256sum" <<'FAKE'
#!/usr/bin/env bash
pid=$PPID target=""
while [ "$pid" -gt 1 ]; do
  if tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q 'tools/release.sh'; then target=$pid; fi
  pid="$(awk '{ print $4 }' "/proc/$pid/stat")"
done
[ -n "$target" ] && kill -TERM "$target"
sleep 1
exit 1
FAKE
chmod +x "$work/bin/sha256sum"
echo "complete older package" >"$work/stopped/$deb"
status=0
PATH="$work/bin:$PATH" "${release[@]}" --example --out "$work/stopped" >"$work/stopped.log" 2>&1 || status=$?
check "the stopped release fails (status $status)" test "$status" -ne 0
check "it leaves no partial file" test "$(ls -A "$work/stopped")" = "$deb"
check "the package that was there is untouched" test "$(cat "$work/stopped/$deb")" = "complete older package"

finish
