#!/usr/bin/env bash
# The main command. On a fresh Debian 12 machine: installs what is missing, builds the offline
# renderer, makes the example recording (Debian's studio voice phrases with noise about 15 dB below
# the voice, a 20 Hz rumble and plosive pops) and restores it at Auto and at +60, then prints the
# before/after figures and where the files and their before/after pictures are.
#
#   tools/restore-example.sh                 the bundled example
#   tools/restore-example.sh MY_VOICE.wav    your own recording instead (WAV, FLAC, AIFF or OGG)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ $# -gt 1 ]; then
  echo "usage: tools/restore-example.sh [RECORDING]" >&2
  exit 2
fi

"$root/tools/ci/install-deps.sh" render
build="$root/build/example"
log="$root/build/example.log"
mkdir -p "$root/build"
configure() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF >"$log" 2>&1
}
# Only the renderer and the engine, so no test or benchmark packages are needed. Should another part
# of the tree want more at configure time, install every package the project lists and try again.
echo "building the renderer (log: $log)"
if ! configure; then
  "$root/tools/ci/install-deps.sh"
  configure || { tail -n 30 "$log" >&2; echo "restore-example.sh: configuring failed, see $log" >&2; exit 1; }
fi
cmake --build "$build" -j "$(nproc)" --target vexlo-render >>"$log" 2>&1 ||
  { tail -n 30 "$log" >&2; echo "restore-example.sh: building failed, see $log" >&2; exit 1; }
render="$build/tools/vexlo-render/vexlo-render"

out="$root/build/example-output"
mkdir -p "$out"
if [ $# -eq 1 ]; then
  input="$1"
  [ -f "$input" ] || { echo "restore-example.sh: '$input' is not a file" >&2; exit 2; }
  name="$(basename "$input")"
  stem="${name%.*}"
  ext="${name##*.}"
  [ "$ext" != "$name" ] || ext="wav"
else
  input="$out/example-mix.wav"
  python3 "$root/tools/example/make_example_mix.py" "$input"
  stem="example"
  ext="wav"
fi
auto="$out/$stem-restored-auto.$ext"
plus60="$out/$stem-restored-plus60.$ext"

"$render" --json --plot "$out/$stem-auto.png" "$input" "$auto" >"$out/$stem-auto.json"
"$render" --json --plot "$out/$stem-plus60.png" --amount +60 "$input" "$plus60" >"$out/$stem-plus60.json"

python3 - "$out/$stem-auto.json" "$out/$stem-plus60.json" <<'PY'
import json, sys
auto, plus = (json.load(open(p)) for p in sys.argv[1:3])
rows = [("peak", "peakDb"), ("RMS", "rmsDb"), ("quietest 10 % of 50 ms (noise floor)", "quietest10PercentDb"),
        ("below 40 Hz (rumble, pops)", "below40HzDb"), ("5-9 kHz (sibilance)", "band5To9kHzDb")]
def db(v):
    return "silent" if v is None else f"{v:7.1f}"
print()
print(f"{'dBFS':40} {'before':>8} {'Auto':>8} {'+60':>8}")
for label, key in rows:
    print(f"{label:40} {db(auto['before'][key]):>8} {db(auto['after'][key]):>8} {db(plus['after'][key]):>8}")
rate = auto["engineSampleRate"]
print()
print(f"{auto['seconds']:.1f} s, {auto['channels']} channel(s) at {auto['sampleRate']} Hz; engine latency "
      f"{auto['latencySamples']} samples ({1000.0 * auto['latencySamples'] / rate:.0f} ms), compensated: "
      f"the outputs are aligned with the input")
print(f"speed: {auto['speedRealTime']:.0f}x real time (Auto), {plus['speedRealTime']:.0f}x (+60), decode to encode")
print()
print(f"input:          {auto['input']}")
print(f"restored, Auto: {auto['output']}")
print(f"restored, +60:  {plus['output']}")
print(f"picture, Auto:  {auto['plot']}")
print(f"picture, +60:   {plus['plot']}")
print("                (spectrograms of input and output, and the level change per 50 ms)")
print(f"summaries:      {sys.argv[1]}, {sys.argv[2]}")
PY
