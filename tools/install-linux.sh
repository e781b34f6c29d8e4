#!/usr/bin/env bash
# Installs the Linux bundle for the current user: copies build/native/bundle/ZEL Vexlo.vst3 into
# ~/.vst3 (where VST 3 hosts look), replacing an older copy. Build it first (tools/build-bundles.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bundle="$root/build/native/bundle/ZEL Vexlo.vst3"
[ -f "$bundle/Contents/x86_64-linux/ZEL Vexlo.so" ] || { echo "no Linux bundle at $bundle: run tools/build-bundles.sh" >&2; exit 1; }
target="${VST3_USER_DIR:-$HOME/.vst3}"
mkdir -p "$target"
rm -rf "$target/ZEL Vexlo.vst3"
cp -R "$bundle" "$target/"
echo "installed: $target/ZEL Vexlo.vst3"
