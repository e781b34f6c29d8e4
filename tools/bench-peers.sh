#!/usr/bin/env bash
# Times vexlo-render against the two peer chains a user would compare it with, side by side on the
# same one-minute stereo 48 kHz speech recording and on the same single core: ffmpeg's filter chain
# (high-pass, FFT denoiser, de-esser, gate) and sox's (high-pass, profile noise reduction,
# compander). Each command runs several times (hyperfine); the script prints the mean wall time of
# each and how many times faster vexlo-render is than each peer, by the means and by the best runs.
# Prints figures; it is not a test.
#
#   tools/bench-peers.sh [--runs N] [--core N] [--amount V]
#
# Then it renders eight copies of the recording with --jobs 1, 2, 4 and 8 (on as many cores) and
# prints how the wall time scales.
#
# The recording is made deterministically from the example's voice phrases (tools/example), looped
# to one minute, the right channel a quarter millisecond behind the left. The sox noise profile is
# taken from its first second, outside the timing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

runs=5
core=""
amount="Auto"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --core) core="$2"; shift 2 ;;
    --amount) amount="$2"; shift 2 ;;
    *) echo "usage: tools/bench-peers.sh [--runs N] [--core N] [--amount V]" >&2; exit 2 ;;
  esac
done
# The last core by default: the least likely to carry the shell's own work.
[ -n "$core" ] || core="$(($(nproc) - 1))"

"$root/tools/ci/install-deps.sh" render peers >/dev/null

build="$root/build/peers"
log="$root/build/peers.log"
mkdir -p "$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF \
  >"$log" 2>&1 || { tail -n 30 "$log" >&2; echo "bench-peers.sh: configuring failed, see $log" >&2; exit 1; }
cmake --build "$build" -j 4 --target vexlo-render >>"$log" 2>&1 ||
  { tail -n 30 "$log" >&2; echo "bench-peers.sh: building failed, see $log" >&2; exit 1; }
render="$build/tools/vexlo-render/vexlo-render"

work="$root/build/peers-work"
mkdir -p "$work"
input="$work/speech-minute.wav"
if [ ! -f "$input" ]; then
  python3 "$root/tools/example/make_example_mix.py" "$work/example-mix.wav" >/dev/null
  sox "$work/example-mix.wav" "$work/left.wav" repeat 9 trim 0 60
  sox "$work/left.wav" "$work/right.wav" delay 0.00025 trim 0 60
  sox -M "$work/left.wav" "$work/right.wav" -b 24 "$input"
  rm -f "$work/left.wav" "$work/right.wav"
fi
sox "$input" -n trim 0 1 noiseprof "$work/noise.prof"

pin=(taskset -c "$core")
ffmpeg_chain="asubcut=cutoff=40,afftdn=nr=20:nf=-20,deesser=i=0.5,agate=threshold=0.05:ratio=10:range=0.01:attack=5:release=150"
echo "input: $input ($(soxi -d "$input"), $(soxi -c "$input") channels, $(soxi -r "$input") Hz)"
echo "every command on core $core of $(nproc), $runs runs each"
hyperfine --shell=none --warmup 1 --runs "$runs" --style basic --export-json "$work/times.json" \
  --command-name "vexlo-render" "${pin[*]} $render --quiet --amount $amount $input $work/out-vexlo.wav" \
  --command-name "ffmpeg chain" \
  "${pin[*]} ffmpeg -nostdin -loglevel error -y -threads 1 -filter_threads 1 -i $input -af $ffmpeg_chain $work/out-ffmpeg.wav" \
  --command-name "sox chain" \
  "${pin[*]} sox $input $work/out-sox.wav sinc 40 noisered $work/noise.prof 0.21 compand 0.005,0.15 6:-46,-86,-26,-26 0 -90 0.05"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours = results["vexlo-render"]
print()
# On a shared machine other work only ever adds time, so the best run of each command is the steadier
# measure of its own cost; the ratio of the means is printed beside it.
print("| command | mean s | min s | max s | vexlo-render faster by (means) | (best runs) |")
print("|---|---|---|---|---|---|")
for name, r in results.items():
    if name == "vexlo-render":
        ratios = "— | —"
    else:
        ratios = f"{r['mean'] / ours['mean']:.2f}× | {r['min'] / ours['min']:.2f}×"
    print(f"| {name} | {r['mean']:.3f} | {r['min']:.3f} | {r['max']:.3f} | {ratios} |")
PY

# Batch scaling: eight files, one engine per file, N jobs at once.
batch="$work/batch"
mkdir -p "$batch/in" "$batch/out"
for k in 1 2 3 4 5 6 7 8; do cp "$input" "$batch/in/take$k.wav"; done
hyperfine --shell=none --runs 2 --style basic --export-json "$work/jobs.json" \
  --parameter-list jobs 1,2,4,8 --command-name "jobs={jobs}" \
  "$render --quiet --amount $amount --jobs {jobs} --out-dir $batch/out $(printf '%s ' "$batch"/in/take*.wav)" >/dev/null
python3 - "$work/jobs.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
one = results[0]["mean"]
print()
print(f"batch of 8 one-minute files on {__import__('os').cpu_count()} cores (shared):")
print("| jobs | wall s | speed-up |")
print("|---|---|---|")
for r in results:
    print(f"| {r['parameters']['jobs']} | {r['mean']:.2f} | {one / r['mean']:.2f}× |")
PY
