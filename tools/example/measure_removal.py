#!/usr/bin/env python3
"""Measures what the knob removes and what it leaves: the example's voice phrases over broadband
background noise 15 dB below the voice (as in the example), with one more kind of trouble added at a
time, rendered with vexlo-render at several settings. Prints one table; the README's "What it
removes and what it leaves" quotes it. Deterministic: the same figures on every run.

usage: measure_removal.py VEXLO_RENDER [SETTING ...]      (settings default: -50 Auto +30 +60 +100)

All figures are output minus input in dB (0: left as it was; negative: removed). The detectors
settle during the first seconds, so most figures are taken after the first 5 s; one row shows the
background before then. A trouble added to the voice and background (pops, hum, clicks, drops) is
measured as it comes out: the render with it minus the render without it, against the trouble
itself, so the voice and background around it do not count.

  background        the background's level in the pauses (0.15 s clear of the words)
  speech            the level of the words (with the background under them)
  first 50 ms       the first 50 ms of each phrase after a pause
  room tone         instead of the broadband background, noise falling 6 dB per octave, as loud
  pops              plosive pops (a 90 to 35 Hz thump) just before four phrases, or 100 ms into them
  rumble            rumble around 20 Hz (filtered noise, about -29 dBFS): energy below 40 Hz
  30 Hz tone        a steady 30 Hz tone at -26 dBFS instead: energy below 40 Hz
  sibilance         the voice with its 4-10 kHz band raised by 9-12 dB: the 5-9 kHz band in the
                    loudest tenth of its 50 ms windows (the sibilants)
  hum               50 Hz mains hum with harmonics at 100 and 150 Hz, 30 dB below the voice, in the
                    pauses and under the words (a 1024-point DFT at each harmonic)
  clicks, drops     two 1 ms clicks, or two 120 ms low thumps (120 falling to 60 Hz), in every pause
"""
import array
import math
import os
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_example_mix as mix  # noqa: E402  (the example's phrases, noise source and pops)

RATE = mix.RATE
WINDOW = RATE // 20  # 50 ms
SETTLED = 5 * RATE   # the engine's detectors have settled by then (see the onsets of its gates)


# ---- signals ---------------------------------------------------------------------------------------

def build_voice():
    """The phrases with pauses, as the example lays them out; returns the signal and each phrase's
    (start, end) sample."""
    voice = [0.0] * int(mix.LEAD_SECONDS * RATE)
    spans = []
    for name in mix.PHRASES:
        phrase = mix.read_phrase(f"/usr/share/sounds/alsa/{name}.wav")
        peak = max(abs(x) for x in phrase)
        onset = next(i for i, x in enumerate(phrase) if abs(x) > 0.05 * peak)
        end = len(phrase) - next(i for i, x in enumerate(reversed(phrase)) if abs(x) > 0.05 * peak)
        spans.append((len(voice) + onset, len(voice) + end))
        voice += phrase
        voice += [0.0] * int(mix.GAP_SECONDS * RATE)
    return voice, spans


def pauses(spans, length, margin=int(0.15 * RATE)):
    """The stretches between words, kept clear of the words by `margin` on each side."""
    edges = [(0, spans[0][0])] + [(a[1], b[0]) for a, b in zip(spans, spans[1:])] + [(spans[-1][1], length)]
    return [(s + margin, e - margin) for s, e in edges if e - s > 2 * margin + WINDOW]


def scaled_noise(count, rms, seed, tilt=False):
    source = mix.Noise(seed)
    values = [source.gaussian() for _ in range(count)]
    if tilt:
        # -6 dB per octave: a leaky integrator (corner near 16 Hz) over white noise.
        leak = math.exp(-2.0 * math.pi * 16.0 / RATE)
        state = 0.0
        for i, v in enumerate(values):
            state = leak * state + v
            values[i] = state
    now = math.sqrt(sum(v * v for v in values) / count)
    return [v * rms / now for v in values]


class Biquad:
    """RBJ cookbook sections, run in place over a list."""

    def __init__(self, kind, hz, q=0.7071067811865476, gain_db=0.0):
        w = 2.0 * math.pi * hz / RATE
        alpha = math.sin(w) / (2.0 * q)
        c = math.cos(w)
        if kind == "low":
            b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
            a = [1 + alpha, -2 * c, 1 - alpha]
        elif kind == "high":
            b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
            a = [1 + alpha, -2 * c, 1 - alpha]
        else:  # peaking
            g = 10.0 ** (gain_db / 40.0)
            b = [1 + alpha * g, -2 * c, 1 - alpha * g]
            a = [1 + alpha / g, -2 * c, 1 - alpha / g]
        self.b = [v / a[0] for v in b]
        self.a = [v / a[0] for v in a]

    def run(self, x):
        b0, b1, b2 = self.b
        _, a1, a2 = self.a
        x1 = x2 = y1 = y2 = 0.0
        out = [0.0] * len(x)
        for i, v in enumerate(x):
            y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            x2, x1, y2, y1 = x1, v, y1, y
            out[i] = y
        return out


def band(x, low_hz=None, high_hz=None):
    """4th-order Butterworth high-pass at low_hz and/or low-pass at high_hz."""
    for q in (0.5411961001461970, 1.3065629648763766):
        if low_hz:
            x = Biquad("high", low_hz, q).run(x)
        if high_hz:
            x = Biquad("low", high_hz, q).run(x)
    return x


# ---- files -----------------------------------------------------------------------------------------

def write_wav(path, x):
    frames = bytearray()
    for v in x:
        q = max(-8388608, min(8388607, round(v * 8388608.0)))
        frames += struct_pack(q)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def struct_pack(q):
    return (q & 0xFFFFFF).to_bytes(3, "little")


def read_wav(path):
    with wave.open(path, "rb") as w:
        raw = w.readframes(w.getnframes())
    wide = bytearray(len(raw) // 3 * 4)
    wide[1::4] = raw[0::3]
    wide[2::4] = raw[1::3]
    wide[3::4] = raw[2::3]
    return [v / 2147483648.0 for v in array.array("i", bytes(wide))]


# ---- measures --------------------------------------------------------------------------------------

def energy(x, spans):
    return sum(sum(v * v for v in x[s:e]) for s, e in spans)


def db_change(before, after):
    if before <= 0.0:
        return float("nan")
    return 10.0 * math.log10(max(after, before * 1e-12) / before)


def dft_power(x, spans, hz, size=1024):
    """Mean power at `hz` over Hann-windowed blocks inside the spans."""
    total = 0.0
    count = 0
    w = [0.5 - 0.5 * math.cos(2 * math.pi * i / size) for i in range(size)]
    step = 2 * math.pi * hz / RATE
    cos_t = [math.cos(step * i) for i in range(size)]
    sin_t = [math.sin(step * i) for i in range(size)]
    for s, e in spans:
        for start in range(s, e - size, size):
            re = im = 0.0
            for i in range(size):
                v = x[start + i] * w[i]
                re += v * cos_t[i]
                im += v * sin_t[i]
            total += re * re + im * im
            count += 1
    return total / max(count, 1)


def loudest_windows(x, fraction):
    powers = sorted(((sum(v * v for v in x[i:i + WINDOW]), i) for i in range(0, len(x) - WINDOW, WINDOW)),
                    reverse=True)
    return [(i, i + WINDOW) for _, i in powers[:max(1, int(len(powers) * fraction))]]


def after(spans, first):
    return [(max(s, first), e) for s, e in spans if e > first + WINDOW]


# ---- the cases -------------------------------------------------------------------------------------
# A case is (name, signal, reference, measure): the measure gets the input and output of the signal
# and, when a reference is named, of the reference too. A trouble added to the voice and background
# is measured as the difference of the two renders (the trouble as it comes out) against the
# trouble itself, so the voice and background around it do not count.

def component(x, y, rx, ry):
    """The added trouble before and after: signal minus reference, input and output."""
    return [a - b for a, b in zip(x, rx)], [a - b for a, b in zip(y, ry)]


def component_change(where):
    """The added trouble's energy in `where`, output against input."""
    def measure(x, y, rx, ry):
        before, after_ = component(x, y, rx, ry)
        return db_change(energy(before, where), energy(after_, where))
    return measure


def make_cases(voice, spans):
    length = len(voice)
    speech_rms = math.sqrt(mix.active_speech_power(voice))
    quiet = pauses(spans, length)
    quiet_late = after(quiet, SETTLED)
    words_late = after(spans, SETTLED)
    cases = []

    noise = scaled_noise(length, speech_rms * 10 ** (-15 / 20), 20261220)
    background = [v + n for v, n in zip(voice, noise)]
    cases.append(("background between words", background, None,
                  lambda x, y: db_change(energy(x, quiet_late), energy(y, quiet_late))))
    early = [p for p in quiet if p[1] <= SETTLED]
    cases.append(("background between words, first 5 s", background, None,
                  lambda x, y: db_change(energy(x, early), energy(y, early))))
    cases.append(("speech (the words, with the background)", background, None,
                  lambda x, y: db_change(energy(x, words_late), energy(y, words_late))))
    first = [(s, s + WINDOW) for s, _ in spans if s > SETTLED]
    cases.append(("first 50 ms of a word after a pause", background, None,
                  lambda x, y: db_change(energy(x, first), energy(y, first))))

    room = scaled_noise(length, speech_rms * 10 ** (-15 / 20), 19880101, tilt=True)
    cases.append(("room tone falling 6 dB/octave, between words", [v + n for v, n in zip(voice, room)], None,
                  lambda x, y: db_change(energy(x, quiet_late), energy(y, quiet_late))))

    def with_pops(offset):
        """The background case with the example's pops `offset` samples from four phrases' onsets."""
        signal = list(background)
        where = []
        for k in mix.POPPED_PHRASES:
            start = max(0, spans[k][0] + offset)
            mix.add_pop(signal, start, 0.45)
            where.append((start, start + int(0.15 * RATE)))
        return signal, where
    popped, pop_spans = with_pops(-int(0.004 * RATE))
    cases.append(("plosive pops before a word", popped, background, component_change(pop_spans)))
    on_voice, voice_pop_spans = with_pops(int(0.1 * RATE))
    cases.append(("plosive pops inside a word", on_voice, background, component_change(voice_pop_spans)))

    rumble = mix.rumble_noise(length, mix.Noise(19700101))
    late = [(SETTLED, length)]
    below40 = lambda x, y: db_change(energy(band(x, high_hz=40), late), energy(band(y, high_hz=40), late))
    cases.append(("rumble around 20 Hz (noise), below 40 Hz", [v + r for v, r in zip(background, rumble)], None,
                  below40))
    tone = [0.05 * math.sin(2 * math.pi * 30 * i / RATE) for i in range(length)]
    cases.append(("steady 30 Hz tone, below 40 Hz", [v + t for v, t in zip(background, tone)], None, below40))

    bright = voice
    for hz in (5000, 7500):
        bright = Biquad("peak", hz, 1.0, 9.0).run(bright)
    bright_peak = max(abs(v) for v in bright)
    bright = [v * 0.7 / bright_peak + n for v, n in zip(bright, noise)]
    sibilant_windows = loudest_windows(band(bright, 5000, 9000), 0.1)
    cases.append(("sibilance (5-9 kHz, loudest tenth)", bright, None,
                  lambda x, y: db_change(energy(band(x, 5000, 9000), sibilant_windows),
                                         energy(band(y, 5000, 9000), sibilant_windows))))

    hum_rms = speech_rms * 10 ** (-30 / 20)
    hum = [hum_rms * math.sqrt(2) * (0.8 * math.sin(2 * math.pi * 50 * i / RATE) +
                                     0.5 * math.sin(2 * math.pi * 100 * i / RATE + 0.3) +
                                     0.3 * math.sin(2 * math.pi * 150 * i / RATE + 0.7)) for i in range(length)]
    hummed = [v + h for v, h in zip(background, hum)]

    def hum_change(where):
        def measure(x, y, rx, ry):
            before, after_ = component(x, y, rx, ry)
            return db_change(sum(dft_power(before, where, f) for f in (50, 100, 150)),
                             sum(dft_power(after_, where, f) for f in (50, 100, 150)))
        return measure
    cases.append(("mains hum 50/100/150 Hz, between words", hummed, background, hum_change(quiet_late)))
    cases.append(("mains hum 50/100/150 Hz, under words", hummed, background, hum_change(words_late)))

    clicked = list(background)
    dropped = list(background)
    click_spans = []
    drop_spans = []
    for s, e in quiet:
        for at in (s + (e - s) // 3, s + 2 * (e - s) // 3):
            # A click: a 1 ms one-sided burst; a drop: a 40 ms thump of a falling 120 Hz tone.
            for i in range(int(0.001 * RATE)):
                clicked[at + i] += 0.4 * math.exp(-i / (0.0002 * RATE))
            phase = 0.0
            for i in range(int(0.12 * RATE)):
                phase += 2 * math.pi * (60 + 60 * math.exp(-i / (0.02 * RATE))) / RATE
                dropped[at + i] += 0.4 * math.exp(-i / (0.04 * RATE)) * math.sin(phase)
            click_spans.append((at, at + int(0.002 * RATE)))
            drop_spans.append((at, at + int(0.12 * RATE)))

    cases.append(("clicks between words", clicked, background, component_change(click_spans)))
    cases.append(("drops (low thumps) between words", dropped, background, component_change(drop_spans)))
    return cases


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[5])
    render = sys.argv[1]
    settings = sys.argv[2:] or ["-50", "Auto", "+30", "+60", "+100"]
    voice, spans = build_voice()
    rows = []
    with tempfile.TemporaryDirectory(prefix="vexlo-measure-") as tmp:
        files = {}

        def rendered(signal, name):
            key = id(signal)
            if key not in files:
                peak = max(abs(v) for v in signal)
                if peak > 0.95:
                    sys.exit(f"measure_removal: the '{name}' case clips ({peak:.2f})")
                path = os.path.join(tmp, f"case{len(files)}.wav")
                write_wav(path, signal)
                outputs = []
                for k, setting in enumerate(settings):
                    out = os.path.join(tmp, f"case{len(files)}-{k}.wav")
                    subprocess.run([render, "--quiet", "--amount", setting, path, out], check=True)
                    outputs.append(read_wav(out))
                files[key] = (read_wav(path), outputs)
            return files[key]

        for name, signal, reference, measure in make_cases(voice, spans):
            x, outputs = rendered(signal, name)
            if reference is None:
                rows.append((name, [measure(x, y) for y in outputs]))
            else:
                rx, reference_outputs = rendered(reference, name)
                rows.append((name, [measure(x, y, rx, ry) for y, ry in zip(outputs, reference_outputs)]))
    width = max(len(name) for name, _ in rows)
    print(f"{'dB, output minus input':{width}} " + " ".join(f"{s:>7}" for s in settings))
    for name, values in rows:
        print(f"{name:{width}} " + " ".join(f"{v:7.1f}" for v in values))


if __name__ == "__main__":
    main()
