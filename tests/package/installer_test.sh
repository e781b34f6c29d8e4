#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine in a fresh prefix of its own (removed on
# every way out; the prefix the other Windows tests share is not touched):
#   1. a silent install puts down exactly the staged bundle and licence texts and registers the
#      Add/Remove Programs entry (name, publisher, version, size, icon, uninstall commands);
#      the setup program carries the plug-in's version resource numbers;
#   2. the conformance host loads the bundle from where it was installed;
#   3. a second install over the first, made to look like an older version (its version in the
#      entry, stray and damaged files in the bundle), leaves exactly the new files and entry;
#   4. the silent uninstall, run the way Add/Remove Programs runs it, removes the bundle, the
#      folders and the entry; after a restart the prefix's drive holds what it held before.
#
# usage: installer_test.sh INSTALLER STAGE PROBE CONFORMANCE VERSION
#   STAGE: what the installer was built from (bundle/<bundle>, docs/*.txt)
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 INSTALLER STAGE PROBE CONFORMANCE VERSION" >&2; exit 2; }
installer="$1" stage="$2" probe="$3" conformance="$4" version="$5"
# The conformance host opens the editor in a real window: the whole prefix runs on a display.
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a --server-args="-screen 0 1024x768x24" bash "$0" "$@"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
product="ZEL Vexlo"
publisher="Brindlewick"
[ -f "$installer" ] || { echo "FAIL no installer at $installer"; exit 1; }

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cleanup() {
  # Only this prefix's server (WINEPREFIX names it), started by this script.
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$repo/tests/package/checks.sh"
# Runs a Windows program and waits until every process of the prefix has ended (an uninstaller
# hands over to a copy of itself and returns at once); the program's exit status is kept.
run() {
  local status=0
  wine "$@" || status=$?
  wineserver -w
  return "$status"
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
snapshot() { (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort); }

echo "creating a fresh Wine prefix"
wineboot --init >/dev/null 2>&1 || true
wineserver -w
drive="$WINEPREFIX/drive_c"
vst3_dir="$drive/Program Files/Common Files/VST3"
bundle_dir="$vst3_dir/$product.vst3"
publisher_dir="$drive/Program Files/$publisher"
install_dir="$publisher_dir/$product"
install_dir_win="C:\\Program Files\\$publisher\\$product"
[ -d "$drive/Program Files" ] || { echo "FAIL wineboot made no prefix"; exit 1; }
before="$(snapshot)"

# Every value of the uninstall entry, one "name=value" line each (empty when it is absent).
entry() { wine "$probe" uninstall "$product" | tr -d '\r'; }
value() { sed -n "s/^$1=//p" <<<"$2"; }
expected_bundle="Contents/Resources/moduleinfo.json
Contents/x86_64-win/$product.vst3"
expected_docs="LICENSE.txt
VST3-SDK.txt
nlohmann-json.txt
uninstall.exe"
check_installed() { # check_installed LABEL
  local label="$1" e size_kib
  check "$label: the bundle holds exactly its files" test "$(cd "$bundle_dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" = "$expected_bundle"
  check "$label: every bundle file is the staged one" diff -r "$stage/bundle/$product.vst3" "$bundle_dir"
  check "$label: the install folder holds the licences and the uninstaller" test "$(cd "$install_dir" && find . | sed 's|^\./||' | grep -v '^\.$' | LC_ALL=C sort)" = "$expected_docs"
  for doc in LICENSE.txt VST3-SDK.txt nlohmann-json.txt; do
    check "$label: $doc is the staged text" cmp -s "$stage/docs/$doc" "$install_dir/$doc"
  done
  check "$label: LICENSE.txt is the GPL version 3 of the source tree" cmp -s <(tr -d '\r' <"$install_dir/LICENSE.txt") "$repo/LICENSE"
  e="$(entry)"
  for pair in "DisplayName=$product" "DisplayVersion=$version" "Publisher=$publisher" \
    "DisplayIcon=\"$install_dir_win\\uninstall.exe\",0" "UninstallString=\"$install_dir_win\\uninstall.exe\"" \
    "QuietUninstallString=\"$install_dir_win\\uninstall.exe\" /S" "InstallLocation=$install_dir_win" \
    "VersionMajor=${version%%.*}" "NoModify=1" "NoRepair=1"; do
    check "$label: uninstall entry ${pair%%=*} is ${pair#*=}" test "$(value "${pair%%=*}" "$e")" = "${pair#*=}"
  done
  check "$label: uninstall entry links the product page" bash -c '[[ "$1" =~ ^https://[a-z0-9.-]+/#/plugins/vexlo$ ]]' _ "$(value URLInfoAbout "$e")"
  size_kib="$(find "$bundle_dir" "$install_dir" -type f -printf '%s\n' | awk '{ total += $1 } END { print int(total / 1024) }')"
  check "$label: uninstall entry size $(value EstimatedSize "$e") KiB is the installed files' ($size_kib KiB)" \
    test "$(value EstimatedSize "$e")" -ge $((size_kib - 8)) -a "$(value EstimatedSize "$e")" -le $((size_kib + 8))
}

# --- 1. Silent install ----------------------------------------------------------------------
check "the silent install succeeds" run "$installer" /S
check_installed "install"
setup_version="$(wine "$probe" version "$(windows_path "$installer")" | tr -d '\r')"
dll_version="$(wine "$probe" version "C:\\Program Files\\Common Files\\VST3\\$product.vst3\\Contents\\x86_64-win\\$product.vst3" | tr -d '\r')"
for name in FixedFileVersion FixedProductVersion ProductName CompanyName ProductVersion; do
  check "the setup program's $name ($(value $name "$setup_version")) is the plug-in's" \
    test -n "$(value $name "$dll_version")" -a "$(value $name "$setup_version")" = "$(value $name "$dll_version")"
done
check "the setup program's version is $version.0" test "$(value FixedFileVersion "$setup_version")" = "$version.0"

# --- 2. The installed bundle in our host ----------------------------------------------------
# The full grids ran on the build's bundle (the conformance test); here the point is that the
# installed, stripped library loads from the standard folder and behaves.
check "the conformance host passes on the installed bundle" \
  wine "$conformance" "C:\\Program Files\\Common Files\\VST3\\$product.vst3" --quick

# --- 3. Install over an installed copy ------------------------------------------------------
# What an older version may have left: another version in the entry, files the new one lacks,
# a damaged file.
wine reg add "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product" /v DisplayVersion /d 1.9.0 /f >/dev/null
check "the entry now names an older version" test "$(value DisplayVersion "$(entry)")" = "1.9.0"
echo "older version" >"$bundle_dir/Contents/x86_64-win/ZEL Vexlo Legacy.dll"
echo "{}" >"$bundle_dir/Contents/Resources/old-moduleinfo.json"
printf 'truncated' >"$bundle_dir/Contents/Resources/moduleinfo.json"
check "the second silent install succeeds" run "$installer" /S
check_installed "reinstall"

# --- 4. Silent uninstall, the way Add/Remove Programs starts it -----------------------------
quiet="$(value QuietUninstallString "$(entry)")"
check "the silent uninstall succeeds" run "$install_dir_win\\uninstall.exe" /S
check "the uninstall command was '$quiet'" test "$quiet" = "\"$install_dir_win\\uninstall.exe\" /S"
check "the bundle folder is gone" test ! -e "$bundle_dir"
check "the VST3 folder, empty, is gone" test ! -e "$vst3_dir"
check "the install folder and the publisher folder are gone" test ! -e "$publisher_dir"
status=0
wine "$probe" uninstall "$product" >/dev/null || status=$?
check "the uninstall entry is gone" test "$status" -eq 3
# The uninstaller ran as a copy of itself in the temporary folder, which goes at the next restart.
wineboot --restart >/dev/null 2>&1 || true
wineserver -w
after="$(snapshot)"
check "after a restart the drive holds what it held before the install" test "$before" = "$after"
[ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after") || true

finish
