#!/usr/bin/env python3
"""The Ardour null test's input and session edits.

  ardour_session.py make DIR SECONDS
      writes DIR/in.wav (stereo, 48 kHz, 32-bit float) and its channels as DIR/in-L.wav and
      DIR/in-R.wav (Ardour keeps one mono file per channel): deterministic voice-like bursts, a
      plosive-like pop and broadband noise.
  ardour_session.py place SESSION_FILE FRAMES RATE
      adds the two mono files (already in the session's interchange/<folder>/audiofiles) as
      sources and one stereo region at 0 on the playlist of the track "In". Headless Ardour has no
      import call, so the session XML is edited directly; times are superclock ticks.
  ardour_session.py lead IN.wav FRAMES OUT.wav
      writes IN.wav with FRAMES frames of silence in front (32-bit float).
  ardour_session.py compare A.wav B.wav TOLERANCE [SKIP]
      compares two 32-bit float WAV files sample by sample (Ardour writes a BWF with extra
      chunks), leaving out the first SKIP frames of B; prints the largest difference and exits 1
      when the shapes differ or it exceeds TOLERANCE.
"""
import math
import struct
import sys
import xml.etree.ElementTree as ET

RATE = 48000
SUPERCLOCK_PER_SECOND = 282240000


def float_wav(path, channels, frames):
    data = struct.pack(f"<{len(frames)}f", *frames)
    fmt = struct.pack("<HHIIHH", 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
    fact = struct.pack("<I", len(frames) // channels)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<I", 4) + fact + \
        b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def make(directory, seconds):
    n = int(seconds * RATE)
    state = 0x9E3779B97F4A7C15

    def noise():
        nonlocal state
        state ^= state >> 12
        state ^= (state << 25) & 0xFFFFFFFFFFFFFFFF
        state ^= state >> 27
        return (((state * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF) >> 11) / 4503599627370496.0 - 1.0

    left, right = [], []
    for i in range(n):
        t = i / RATE
        burst = 0.5 - 0.5 * math.cos(2 * math.pi * min(1.0, (t % 1.0) / 0.6)) if (t % 1.0) < 0.6 else 0.0
        v = sum(math.sin(2 * math.pi * 140.0 * h * t) / h for h in (1, 2, 3, 5, 8))
        pop = 0.0
        if 1.2 <= t < 1.35:
            u = t - 1.2
            pop = 0.5 * math.exp(-u / 0.03) * math.sin(2 * math.pi * 60.0 * u)
        left.append(0.25 * burst * v + pop + 0.01 * noise())
        right.append(0.2 * burst * v + 0.8 * pop + 0.01 * noise())
    interleaved = [x for pair in zip(left, right) for x in pair]
    float_wav(f"{directory}/in.wav", 2, interleaved)
    # The mono files carry exactly the same float values.
    float_wav(f"{directory}/in-L.wav", 1, left)
    float_wav(f"{directory}/in-R.wav", 1, right)


def place(session_file, frames, rate):
    tree = ET.parse(session_file)
    root = tree.getroot()
    next_id = max(int(e.get("id")) for e in root.iter() if (e.get("id") or "").isdigit()) + 1000
    sources = root.find("Sources")
    ids = []
    for k, name in enumerate(("in-L.wav", "in-R.wav")):
        sid = str(next_id + k)
        ids.append(sid)
        ET.SubElement(sources, "Source", {"name": name, "type": "audio", "flags": "", "id": sid,
                                          "natural-position": "a0", "captured-for": "In", "channel": "0",
                                          "origin": "", "gain": "1"})
    # Ardour 7 writes a length as "a<superclocks>@<position>".
    length = f"a{frames * SUPERCLOCK_PER_SECOND // rate}@a0"
    attrs = {"name": "in", "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0", "automatic": "0",
             "whole-file": "0", "import": "0", "external": "0", "sync-marked": "0", "left-of-split": "0",
             "right-of-split": "0", "hidden": "0", "position-locked": "0", "valid-transients": "0",
             "start": "a0", "length": length, "position": "a0", "sync-position": "a0",
             "ancestral-start": "a0", "ancestral-length": "a0@a0", "stretch": "1", "shift": "1",
             "layering-index": "0", "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0",
             "fade-in-active": "0", "fade-out-active": "0", "scale-amplitude": "1",
             "id": str(next_id + 10), "type": "audio", "first-edit": "nothing", "channels": "2"}
    for k, sid in enumerate(ids):
        attrs[f"source-{k}"] = sid
        attrs[f"master-source-{k}"] = sid
    # The whole-file region Ardour keeps for the sources, and the region on the track's playlist
    # (no fades: Ardour's default 64-sample fades would change the first and last samples).
    whole = dict(attrs, name="in-whole", id=str(next_id + 11), **{"whole-file": "1", "automatic": "1"})
    ET.SubElement(root.find("Regions"), "Region", whole)
    track = next(r for r in root.iter("Route") if r.get("name") == "In")
    playlist = next(p for p in root.iter("Playlist") if p.get("id") == track.get("audio-playlist"))
    region = ET.SubElement(playlist, "Region", attrs)
    ET.SubElement(region, "Envelope", {"default": "yes"})
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


def read_float_wav(path):
    data = open(path, "rb").read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        sys.exit(f"compare: {path} is not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[5] != 32:
        sys.exit(f"compare: {path} is not 32-bit float")
    return fmt[1], fmt[2], struct.unpack(f"<{len(samples) // 4}f", samples[:len(samples) // 4 * 4])


def lead(source, frames, target):
    channels, rate, samples = read_float_wav(source)
    if rate != RATE:
        sys.exit(f"lead: {source} is not {RATE} Hz")
    float_wav(target, channels, [0.0] * (frames * channels) + list(samples))


def compare(a, b, tolerance, skip=0):
    ca, ra, xa = read_float_wav(a)
    cb, rb, xb = read_float_wav(b)
    xb = xb[skip * cb:]
    if (ca, ra, len(xa)) != (cb, rb, len(xb)):
        print(f"shape differs: {a}: {ca} ch {ra} Hz {len(xa) // ca} frames; {b}: {cb} ch {rb} Hz {len(xb) // cb} frames")
        return 1
    worst, where = 0.0, 0
    for i, (p, q) in enumerate(zip(xa, xb)):
        if abs(p - q) > worst:
            worst, where = abs(p - q), i
    peak = max(abs(v) for v in xa)
    print(f"largest difference {worst:.3g} at frame {where // ca} (peak {peak:.3g}, {len(xa) // ca} frames)")
    return 0 if worst <= tolerance and peak > 0.0 else 1


if __name__ == "__main__":
    if len(sys.argv) in (5, 6) and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) == 6 else 0))
    if len(sys.argv) == 5 and sys.argv[1] == "lead":
        lead(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], float(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == "place":
        place(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(__doc__)
