#!/usr/bin/env python3
"""Builds the example recording: Debian's studio voice phrases (alsa-utils, 48 kHz) in a room that
needs restoring — broadband noise about 15 dB below the voice, a 20 Hz rumble and a few plosive
pops. Deterministic: the same bytes on every machine (own noise generator, no library randomness).

usage: make_example_mix.py OUTPUT.wav [SOUNDS_DIR]
"""
import math
import struct
import sys
import wave

RATE = 48000
PHRASES = ["Front_Center", "Front_Left", "Front_Right", "Side_Left", "Side_Right",
           "Rear_Left", "Rear_Center", "Rear_Right"]
LEAD_SECONDS = 1.0      # room tone before the first phrase
GAP_SECONDS = 0.7       # room tone between phrases
NOISE_BELOW_VOICE_DB = 15.0
RUMBLE_HZ = 20.0
RUMBLE_PEAK = 0.05      # rumble RMS is RUMBLE_PEAK / sqrt(2), about -29 dBFS
POPPED_PHRASES = (0, 2, 5, 7)


class Noise:
    """xorshift64* uniform in [-1, 1), summed four at a time for a near-Gaussian amplitude."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 1) & 0xFFFFFFFFFFFFFFFF

    def uniform(self):
        s = self.state
        s ^= s >> 12
        s ^= (s << 25) & 0xFFFFFFFFFFFFFFFF
        s ^= s >> 27
        self.state = s
        r = (s * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF
        return (r >> 11) * (2.0 / 9007199254740992.0) - 1.0

    def gaussian(self):
        # The sum of four uniforms has variance 4/3; scale to unit variance.
        return (self.uniform() + self.uniform() + self.uniform() + self.uniform()) * math.sqrt(3.0 / 4.0)


def read_phrase(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
            sys.exit(f"make_example_mix: {path} is not 48 kHz 16-bit mono; reinstall alsa-utils")
        raw = w.readframes(w.getnframes())
    return [v / 32768.0 for v in struct.unpack(f"<{len(raw) // 2}h", raw)]


def active_speech_power(samples):
    """Mean square of the 50 ms windows within 20 dB of the loudest one: the level while talking."""
    n = RATE // 20
    powers = [sum(x * x for x in samples[i:i + n]) / n for i in range(0, len(samples) - n + 1, n)]
    loudest = max(powers)
    active = [p for p in powers if p > loudest * 0.01]
    return sum(active) / len(active)


def rumble_noise(count, source):
    """Rumble as it comes from traffic or air handling: noise through a resonant low-pass centred on
    RUMBLE_HZ (two state-variable passes), scaled to an RMS of RUMBLE_PEAK / sqrt(2)."""
    g = math.tan(math.pi * RUMBLE_HZ / RATE)
    k = 0.5
    a1 = 1.0 / (1.0 + g * (g + k)); a2 = g * a1; a3 = g * a2
    out = []
    s = [[0.0, 0.0], [0.0, 0.0]]
    for _ in range(count):
        x = source.gaussian()
        for st in s:
            d = x - st[1]
            bp = a1 * st[0] + a2 * d
            lp = st[1] + a2 * st[0] + a3 * d
            st[0] = 2 * bp - st[0]; st[1] = 2 * lp - st[1]
            x = lp
        out.append(x)
    rms = math.sqrt(sum(v * v for v in out) / count)
    target = RUMBLE_PEAK / math.sqrt(2.0)
    return [v * target / rms for v in out]


def add_pop(signal, start, peak):
    """A plosive burst: a 1 ms attack and a 35 ms decay of a low tone gliding from 90 Hz to 35 Hz."""
    phase = 0.0
    for i in range(int(0.15 * RATE)):
        t = i / RATE
        if start + i >= len(signal):
            break
        f = 35.0 + 55.0 * math.exp(-t / 0.04)
        phase += 2.0 * math.pi * f / RATE
        envelope = (1.0 - math.exp(-t / 0.001)) * math.exp(-t / 0.035)
        signal[start + i] += peak * envelope * math.sin(phase)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[-1])
    output = sys.argv[1]
    sounds = sys.argv[2] if len(sys.argv) == 3 else "/usr/share/sounds/alsa"

    voice = [0.0] * int(LEAD_SECONDS * RATE)
    pops = []
    for k, name in enumerate(PHRASES):
        phrase = read_phrase(f"{sounds}/{name}.wav")
        if k in POPPED_PHRASES:
            # Just before the first syllable: the first sample above a tenth of the phrase's peak.
            peak = max(abs(x) for x in phrase)
            onset = next(i for i, x in enumerate(phrase) if abs(x) > 0.1 * peak)
            pops.append(len(voice) + max(0, onset - int(0.004 * RATE)))
        voice += phrase
        voice += [0.0] * int(GAP_SECONDS * RATE)

    speech_rms = math.sqrt(active_speech_power(voice))
    noise_rms = speech_rms * 10.0 ** (-NOISE_BELOW_VOICE_DB / 20.0)
    noise = Noise(20261220)
    rumble = rumble_noise(len(voice), Noise(19700101))
    mix = [x + noise_rms * noise.gaussian() + r for x, r in zip(voice, rumble)]
    for start in pops:
        add_pop(mix, start, 0.45)

    peak = max(abs(x) for x in mix)
    scale = 0.89 / peak if peak > 0.89 else 1.0  # keep 1 dB of headroom
    frames = bytearray()
    for x in mix:
        q = max(-8388608, min(8388607, round(x * scale * 8388608.0)))
        frames += struct.pack("<i", q)[:3]
    with wave.open(output, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    print(f"example mix: {len(mix) / RATE:.1f} s, speech {20 * math.log10(speech_rms * scale):.1f} dBFS RMS, "
          f"noise {20 * math.log10(noise_rms * scale):.1f} dBFS RMS, {RUMBLE_HZ:.0f} Hz rumble, {len(pops)} pops")


if __name__ == "__main__":
    main()
