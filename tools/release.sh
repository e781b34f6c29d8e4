#!/usr/bin/env bash
# Builds the release packages of one source tree with one set of deployment settings: the
# Windows installer (win64 build) and the Debian package (native build). Prints their paths and
# SHA-256 sums and writes them, with a SHA256SUMS file, into the output folder. A package appears
# there only complete: everything is written under a temporary name and renamed at the end;
# on failure or a signal the temporary files are removed.
#
#   tools/release.sh --web-host www.vendor.tld --update-host updates.vendor.tld \
#     --issue-tracker https://code.vendor.tld/team/vexlo/issues/new --support-mailbox support@vendor.tld
#
# The settings are the deployment cache variables (cmake/VexloDeployment.cmake checks their form).
# Every one must be given, and none may lie under the reserved example domains, unless --example
# says that this is a trial build with the placeholder defaults.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat <<'USAGE'
usage: tools/release.sh [--example] --web-host HOST --update-host HOST [--update-port PORT]
                        --issue-tracker URL --support-mailbox ADDRESS
                        [--build-root DIR] [--out DIR] [--jobs N]
  --example          allow the example-domain defaults for settings not given (a trial build)
  --build-root DIR   build trees DIR/native and DIR/win64 (default build/release; "build"
                     reuses the preset builds)
  --out DIR          where the packages and SHA256SUMS go (default: DIR/packages of the build root)
  --jobs N           parallel build jobs (default: the number of cores, at most 8)
USAGE
}
fail() { echo "release.sh: $*" >&2; exit 2; }

declare -A setting=()
names=(VEXLO_WEB_HOST VEXLO_UPDATE_HOST VEXLO_UPDATE_PORT VEXLO_ISSUE_TRACKER_URL VEXLO_SUPPORT_MAILBOX)
declare -A option_of=([VEXLO_WEB_HOST]=--web-host [VEXLO_UPDATE_HOST]=--update-host
  [VEXLO_UPDATE_PORT]=--update-port [VEXLO_ISSUE_TRACKER_URL]=--issue-tracker
  [VEXLO_SUPPORT_MAILBOX]=--support-mailbox)
example=0
build_root="$root/build/release"
out=""
jobs="$(nproc)"
[ "$jobs" -le 8 ] || jobs=8
while [ $# -gt 0 ]; do
  case "$1" in
    --example) example=1; shift; continue ;;
    -h|--help) usage; exit 0 ;;
  esac
  [ $# -ge 2 ] || { usage >&2; fail "$1 needs a value"; }
  case "$1" in
    --web-host) setting[VEXLO_WEB_HOST]="$2" ;;
    --update-host) setting[VEXLO_UPDATE_HOST]="$2" ;;
    --update-port) setting[VEXLO_UPDATE_PORT]="$2" ;;
    --issue-tracker) setting[VEXLO_ISSUE_TRACKER_URL]="$2" ;;
    --support-mailbox) setting[VEXLO_SUPPORT_MAILBOX]="$2" ;;
    --build-root) build_root="$2" ;;
    --out) out="$2" ;;
    --jobs) jobs="$2" ;;
    *) usage >&2; fail "unknown option '$1'" ;;
  esac
  shift 2
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail "--jobs wants a positive number, not '$jobs'"
build_root="$(realpath -m "$build_root")"
out="$(realpath -m "${out:-$build_root/packages}")"

# The placeholders of cmake/VexloDeployment.cmake, and the test that a value is one of them.
defaults="$(sed -n 's/^set(\(VEXLO_[A-Z_]*\) "\([^"]*\)" CACHE.*/\1=\2/p' "$root/cmake/VexloDeployment.cmake")"
default_of() { sed -n "s/^$1=//p" <<<"$defaults"; }
host_of() { # the host name inside a host, URL or mailbox value
  local v="$1"
  v="${v#https://}"
  v="${v#*@}"
  v="${v%%/*}"
  v="${v%%:*}"
  printf '%s' "${v,,}"
}
is_example_host() { [[ "$1" =~ (^|\.)example(\.(com|net|org))?$ ]]; }

for name in "${names[@]}"; do
  if [ -z "${setting[$name]:-}" ]; then
    if [ "$name" = VEXLO_UPDATE_PORT ]; then
      setting[$name]="$(default_of "$name")"
    elif [ "$example" = 1 ]; then
      setting[$name]="$(default_of "$name")"
    else
      fail "${option_of[$name]} is missing: a release needs the real deployment settings (--example builds a trial with the example domains)"
    fi
  fi
  if [ "$name" != VEXLO_UPDATE_PORT ] && [ "$example" = 0 ] && is_example_host "$(host_of "${setting[$name]}")"; then
    fail "${option_of[$name]} '${setting[$name]}' lies under a reserved example domain; give the real one (or --example for a trial)"
  fi
done

cmake_settings=()
for name in "${names[@]}"; do cmake_settings+=("-D$name=${setting[$name]}"); done

work_files=()
cleanup() { [ ${#work_files[@]} -eq 0 ] || rm -f "${work_files[@]}"; }
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$root/tools/ci/install-deps.sh" base render packaging >/dev/null
mkdir -p "$build_root"

cached() { sed -n "s/^$2:[A-Z]*=//p" "$build_root/$1/CMakeCache.txt"; }
declare -A target_of=([win64]=installer [native]=deb)
declare -A package_var=([win64]=VEXLO_INSTALLER [native]=VEXLO_DEB)
packages=()
for preset in win64 native; do
  echo "== $preset: configure and build the ${target_of[$preset]} =="
  cmake --preset "$preset" -S "$root" -B "$build_root/$preset" "${cmake_settings[@]}" >"$build_root/$preset.configure.log" 2>&1 ||
    { cat "$build_root/$preset.configure.log" >&2; exit 1; }
  for name in "${names[@]}"; do
    [ "$(cached "$preset" "$name")" = "${setting[$name]}" ] || { echo "release.sh: $preset build did not take $name" >&2; exit 1; }
  done
  cmake --build "$build_root/$preset" --target "${target_of[$preset]}" -j "$jobs"
  packages+=("$(cached "$preset" "${package_var[$preset]}")")
done

mkdir -p "$out"
finals=()
for package in "${packages[@]}"; do
  [ -f "$package" ] || { echo "release.sh: the build made no $package" >&2; exit 1; }
  partial="$out/.$(basename "$package").partial.$$"
  work_files+=("$partial")
  cp "$package" "$partial"
  finals+=("$out/$(basename "$package")")
done
sums_partial="$out/.SHA256SUMS.partial.$$"
work_files+=("$sums_partial")
: >"$sums_partial"
for i in "${!finals[@]}"; do
  sum="$(sha256sum "${work_files[$i]}" | cut -d' ' -f1)"
  [ -n "$sum" ] || { echo "release.sh: no checksum for ${finals[$i]}" >&2; exit 1; }
  printf '%s  %s\n' "$sum" "$(basename "${finals[$i]}")" >>"$sums_partial"
done
# The renames go together: a signal now waits until they are done.
trap '' INT TERM HUP
for i in "${!finals[@]}"; do mv -f "${work_files[$i]}" "${finals[$i]}"; done
mv -f "$sums_partial" "$out/SHA256SUMS"
work_files=()
trap 'exit 130' INT TERM HUP

commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
[ -z "$(git -C "$root" status --porcelain 2>/dev/null)" ] || commit="$commit with uncommitted changes"
echo
echo "Release packages from $commit ($( [ "$example" = 1 ] && echo "trial with example settings" || echo "deployment ${setting[VEXLO_WEB_HOST]}")):"
while read -r sum name; do
  printf '  %s\n    sha256 %s\n' "$out/$name" "$sum"
done <"$out/SHA256SUMS"
