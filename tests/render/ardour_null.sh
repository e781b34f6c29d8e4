#!/usr/bin/env bash
# Real-host null: Ardour 7 (headless, Dummy backend) renders the Linux plug-in on a stereo 48 kHz
# file; vexlo-render renders the same file with the same settings, behind the silence Ardour ran the
# plug-in on before the export (see below). The two must agree within 1e-6.
# First the harness proves itself: the same session exported without the plug-in equals the input.
# TOLERANCE (default 1e-6) is the largest sample difference allowed.
#
# Ardour runs the plug-in from its activation on silence: first for as many real-time cycles as
# pass before the export starts (wall-clock dependent), then through its export pre-roll, which
# starts the file's first sample `latency` samples before a cycle boundary so that the delayed
# output lands on the range start. The engine's spectral and control stages run on fixed grids
# counted from the reset, so how much silence came first changes the output by up to a few 1e-3 even
# though the silence itself leaves every state where the reset put it. The lead-in is therefore
#   LEAD = j * CYCLE + (CYCLE - latency mod CYCLE) mod CYCLE
# for a whole number j that Ardour does not report; only LEAD modulo the engine's grid period
# matters (measured: 7680 samples at 48 kHz, so 1024-sample cycles give 15 distinct values of j),
# so vexlo-render renders the file behind each of the first LEADS_TRIED (15) lead-ins of that form,
# stopping at an exact null, and the closest one is compared. A fault cannot hide behind this
# choice: a wrong lead-in leaves differences of 5e-5 and more, and a plug-in fault would leave
# every lead-in far off. Measured with an instrumented build: Ardour processed 1024-sample blocks with no
# parameter points beyond the set-up, no silence flags and 32-bit samples on a thread with
# flush-to-zero and denormals-are-zero set, and the whole stream from the reset, rendered by
# vexlo-render (neither set), equalled the plug-in's output bit for bit.
#
#
#   ardour_null.sh BUNDLE VEXLO_RENDER      (KEEP=1 keeps the work folder, VERBOSE=1 prints every
#                                            lead-in tried)
set -euo pipefail
bundle="$1"
render="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/tools/ardour/ardour-lib.sh"
work="$(mktemp -d)"
# KEEP=1 keeps the work folder (sessions, logs, renders) for a look after a failure.
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
ardour_sandbox "$work/sandbox"
# Headless Ardour lists a bundle only when it is on a VST 3 path and in the scanner's cache under that path.
ardour_link_bundle "$bundle"
ardour_scan "$HOME/.vst3/$(basename "$bundle")" >/dev/null

rate=48000
# Ardour's process cycle (the Dummy backend's period); CYCLE=512 etc. checks the lead-in rule.
cycle="${CYCLE:-1024}"
seconds=3
frames=$((rate * seconds))
python3 "$here/ardour_session.py" make "$work" "$seconds"

# Ardour's stock 32-bit float BWAV format, as an export preset SimpleExport can name.
preset=3f0c9a52-6d1e-4b8e-9a57-0d6c2e1f7a10
mkdir -p "$HOME/.config/ardour7/export"
cat >"$HOME/.config/ardour7/export/vexlo-null.preset" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="Vexlo null test">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML

# ardour_lua SCRIPT MARKER: one Ardour process per step, under a timeout. Headless Ardour 7 now and
# then aborts while closing a session (heap errors after the work is done), so the verdict is the
# line MARKER that the script prints when its work is complete, not the exit status. On a loaded
# machine it has also aborted in the middle of a step ("corrupted size vs. prev_size", seen in the
# export without the plug-in too); each step is a fresh process that starts from files, so a step
# that did not finish is run again, at most three times in all, and every retry is reported.
ardour_lua() {
  local attempt
  for attempt in 1 2 3; do
    LD_LIBRARY_PATH="$ARDOUR_LIBDIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      timeout "$ARDOUR_TIMEOUT" ardour7-lua "$1" >"$1.log" 2>&1 || true
    grep -q "^$2\$" "$1.log" && return 0
    tail -5 "$1.log" >&2
    echo "ardour_null: $(basename "$1") did not finish (attempt $attempt of 3)" >&2
  done
  tail -20 "$1.log" >&2
  return 1
}

# render NAME PLUGIN(0/1) AMOUNT_PLAIN: a fresh session with the input on a stereo track, the
# plug-in (or none) as its first insert, the master bus exported to $work/NAME.wav.
ardour_render() {
  local name="$1" with_plugin="$2" amount="$3" session="$work/session-$1"
  timeout "$ARDOUR_TIMEOUT" ardour7-new_session -m 2 -s "$rate" "$session" null >"$work/$name-new.log" 2>&1
  cat >"$work/$name-track.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate($rate)
assert(AudioEngine:start(false) == 0, "engine")
assert(load_session("$session", "null"), "session")
Session:new_audio_track(2, 2, nil, 1, "In", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
Session:save_state("", false, false, false, false, false)
io.stderr:write("saved\n")
close_session()
LUA
  ardour_lua "$work/$name-track.lua" saved
  cp "$work/in-L.wav" "$work/in-R.wav" "$session/interchange/$(basename "$session")/audiofiles/"
  python3 "$here/ardour_session.py" place "$session/null.ardour" "$frames" "$rate"
  cat >"$work/$name-export.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate($rate)
assert(AudioEngine:set_buffer_size($cycle) == 0, "buffer size")
assert(AudioEngine:start(false) == 0, "engine")
assert(load_session("$session", "null"), "session")
local track = Session:route_by_name("In")
assert(track:to_track():playlist():region_list():size() == 1, "the region did not load")
-- Straight through: no panners, and the track wired to the master bus here (Ardour connects it
-- in a background thread that a quick save can miss).
track:panner_shell():set_bypassed(true)
Session:master_out():panner_shell():set_bypassed(true)
track:output():disconnect_all(nil)
for c = 0, 1 do
  track:output():audio(c):connect(Session:master_out():input():audio(c):name())
end
if $with_plugin == 1 then
  local proc = ARDOUR.LuaAPI.new_plugin(Session, "ZEL Vexlo", ARDOUR.PluginType.VST3, "")
  assert(not proc:isnil(), "the plug-in did not load")
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "insert")
  local insert = proc:to_insert()
  local plugin = insert:plugin(0)
  local found = false
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_label(i) == "Vexlo" then
      assert(ARDOUR.LuaAPI.set_plugin_insert_param(insert, i, $amount), "amount")
      found = true
    end
  end
  assert(found, "no Vexlo parameter")
  -- Parameter changes reach the plug-in inside process(): let a few cycles run.
  ARDOUR.LuaAPI.usleep(500000)
  io.stderr:write("latency " .. tostring(insert:signal_latency()) .. "\n")
end
local export = Session:simple_export()
export:set_name("$name")
export:set_folder("$work")
export:set_range(0, $frames)
assert(export:set_preset("$preset"), "preset")
assert(export:check_outputs(), "outputs")
assert(export:run_export(), "export")
io.stderr:write("exported\n")
close_session()
LUA
  ardour_lua "$work/$name-export.lua" exported
  [ -f "$work/$name.wav" ] || { echo "Ardour wrote no $name.wav" >&2; ls "$work" >&2; return 1; }
}

fail=0
ardour_render dry 0 0
if python3 "$here/ardour_session.py" compare "$work/in.wav" "$work/dry.wav" 0; then
  echo "PASS ardour null harness: the export without the plug-in is the input"
else
  echo "FAIL ardour null harness: the export without the plug-in is not the input"; exit 1
fi

# name, knob for vexlo-render, plain value for Ardour
leads_tried="${LEADS_TRIED:-15}"
for setting in "auto Auto 0" "plus60 +60 60" "minus50 -50 -50"; do
  set -- $setting
  ardour_render "$1" 1 "$3"
  latency="$(sed -n 's/^latency \([0-9]*\)$/\1/p' "$work/$1-export.lua.log")"
  [ -n "$latency" ] || { echo "ardour_null: no latency in the log" >&2; exit 1; }
  phase=$(( (cycle - latency % cycle) % cycle ))
  # Ardour hands the plug-in normalized values as 32-bit floats: +60 arrives as float(0.8), not
  # 0.8. vexlo-render gets the knob that float stands for (Auto is 0.5, exact either way).
  knob="$2"
  [ "$knob" = Auto ] || knob="$(python3 -c 'import struct, sys
n = struct.unpack("<f", struct.pack("<f", (float(sys.argv[1]) + 100.0) / 200.0))[0]
print(f"{n * 200.0 - 100.0:+.17g}")' "$3")"
  best="" best_lead=-1 verdict=1
  for ((j = 0; j < leads_tried; ++j)); do
    leadin=$((phase + j * cycle))
    python3 "$here/ardour_session.py" lead "$work/in.wav" "$leadin" "$work/$1-lead.wav"
    "$render" --quiet --float --amount "$knob" "$work/$1-lead.wav" "$work/$1-render.wav"
    line="$(python3 "$here/ardour_session.py" compare "$work/$1.wav" "$work/$1-render.wav" "${TOLERANCE:-1e-6}" "$leadin")" && verdict=0 || verdict=1
    worst="$(sed -n 's/^largest difference \([^ ]*\) .*/\1/p' <<<"$line")"
    [ -n "$worst" ] || { echo "$line"; break; }
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if float('$worst') < float('$best') else 1)"; then
      best="$worst" best_line="$line" best_lead="$leadin"
    fi
    [ -n "${VERBOSE:-}" ] && echo "  lead-in $leadin: $line"
    [ "$worst" = 0 ] && break
  done
  python3 -c "import sys; sys.exit(0 if float('$best') <= float('${TOLERANCE:-1e-6}') else 1)" && verdict=0 || verdict=1
  echo "$best_line (latency $latency, cycle $cycle, lead-in $best_lead)"
  if [ "$verdict" = 0 ]; then
    echo "PASS ardour null at $2: Ardour's render equals vexlo-render's behind a lead-in of $best_lead samples"
  else
    echo "FAIL ardour null at $2: no lead-in of the $leads_tried tried makes Ardour's render equal vexlo-render's"; fail=1
  fi
done
exit "$fail"
