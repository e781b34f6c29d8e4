#!/usr/bin/env bash
# Helpers for driving Debian's Ardour 7 headless (source this file).
#
#   ardour_sandbox DIR        every run gets its own HOME (config, cache and scan log live there;
#                             old cache entries would hide new failures) and an empty LV2_PATH
#                             (otherwise each engine start parses every LV2 bundle).
#   ardour_scan BUNDLE        runs the VST 3 scanner on one bundle under a timeout; prints the
#                             cache file it wrote. Its exit status is not a verdict (it exits 0
#                             for a missing entry point), so success here means: exit 0, no
#                             "[ERROR]" line, a cache file with a VST3Info element.
#   ardour_class_attr FILE ATTR   prints one attribute of the first VST3Info element.
#   ardour_link_bundle BUNDLE links the bundle into $HOME/.vst3 (headless Ardour lists only bundles
#                             that are on a VST 3 search path and in the scanner's cache).

ARDOUR_LIBDIR="${ARDOUR_LIBDIR:-/usr/lib/ardour7}"
ARDOUR_SCANNER="${ARDOUR_SCANNER:-$ARDOUR_LIBDIR/ardour-vst3-scanner}"
ARDOUR_TIMEOUT="${ARDOUR_TIMEOUT:-120}"

ardour_sandbox() {
  local dir="$1"
  mkdir -p "$dir/home" "$dir/lv2"
  export HOME="$dir/home"
  export LV2_PATH="$dir/lv2"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
}

ardour_scan() {
  local bundle="$1" log="$HOME/scan.log" status=0
  [ -x "$ARDOUR_SCANNER" ] || { echo "ardour_scan: $ARDOUR_SCANNER not found (apt-get install ardour)" >&2; return 2; }
  LD_LIBRARY_PATH="$ARDOUR_LIBDIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    timeout "$ARDOUR_TIMEOUT" "$ARDOUR_SCANNER" -f -v "$bundle" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "ardour_scan: scanner exited with $status" >&2; tail -20 "$log" >&2; return 1
  fi
  if grep -q '\[ERROR\]' "$log"; then
    echo "ardour_scan: scanner reported an error" >&2; grep '\[ERROR\]' "$log" >&2; return 1
  fi
  local cache
  cache="$(find "$HOME/.cache/ardour7/vst" -name '*.v3i' 2>/dev/null | head -1)"
  if [ -z "$cache" ] || ! grep -q '<VST3Info' "$cache"; then
    echo "ardour_scan: no cache entry with a VST3Info element" >&2; tail -20 "$log" >&2; return 1
  fi
  echo "$cache"
}

ardour_class_attr() {
  local file="$1" attr="$2"
  grep -o "<VST3Info [^>]*" "$file" | head -1 | grep -o " $attr=\"[^\"]*\"" | sed -e "s/^ $attr=\"//" -e 's/"$//'
}

ardour_link_bundle() {
  mkdir -p "$HOME/.vst3"
  ln -sfn "$1" "$HOME/.vst3/$(basename "$1")"
}
