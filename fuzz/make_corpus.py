#!/usr/bin/env python3
"""Writes the seed corpus of velmora_fuzz into fuzz/corpus/.

Each seed is one scripted host session in the byte layout read by
velmora_fuzz.cpp; together they start the fuzzer on every op and on the
rates, control values and block sizes hosts get wrong most often.
Run: /usr/bin/python3 fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

# Indices into the fuzz target's tables.
RATE = {"44100": 0, "48000": 1, "8000": 2, "192000": 10, "384000": 12, "768000": 13,
        "96000": 8, "22050": 5, "0": 14, "nan": 16, "inf": 17, "1e9": 20}
CTRL = {"1": 0, "0": 1, "2": 2, "nan": 7, "inf": 9, "-inf": 10, "-1": 11, "1e30": 12,
        "2+": 14}
FRAMES = {0: 0, 1: 1, 7: 3, 64: 7, 1023: 15, 1024: 16, 1025: 17, 4096: 21, 8192: 23}
OP_RUN, OP_CONTROL, OP_ALL_CONTROLS, OP_CONNECT, OP_REACTIVATE, OP_SMALL_RUNS = 0, 3, 4, 5, 6, 7
AUDIO = {"silence": 0, "noise": 1, "bad": 2, "subnormal": 3, "dc": 4, "impulse": 5,
         "nyquist": 7, "quiet": 8, "nan": 9}
PORTS = {"in_l": 0, "in_r": 1, "out_l": 2, "out_r": 3, "size": 4, "tone": 5, "decay": 6,
         "density": 7, "mix": 8, "bogus": 9}
ROLE = {"in_l": 0, "in_r": 1, "out_l": 2, "out_r": 3}


def u8(v):
    return struct.pack("<B", v)


def u32(v):
    return struct.pack("<I", v)


def header(rate, seed=1, exact=False, connections=(), scan_only=False, misalign=0):
    flags = (1 if exact else 0) | (2 if scan_only else 0) | (misalign << 2)
    b = u32(seed) + u8(RATE[rate]) + u8(flags) + u8(len(connections))
    for port, target in connections:
        b += u8(PORTS[port]) + u8(target)
    return b


def audio(kind, seed=7):
    return u8(AUDIO[kind]) + u32(seed)


def run(frames, left="noise", right="noise"):
    return u8(OP_RUN) + u8(FRAMES[frames]) + audio(left, 11) + audio(right, 13)


def control(name, value):
    return u8(OP_CONTROL) + u8(PORTS[name] - 4) + u8(CTRL[value])


def all_controls(*values):
    return u8(OP_ALL_CONTROLS) + b"".join(u8(CTRL[v]) for v in values)


def connect(port, target):
    return u8(OP_CONNECT) + u8(PORTS[port]) + u8(target)


SEEDS = {
    # Heaviest settings, noise then a tail in silence.
    "heavy-48k": header("48000") + all_controls("2", "0", "2", "2", "1")
    + run(8192) + run(8192, "silence", "silence") + run(4096, "silence", "silence"),
    # Block sizes around the engine's internal block, exact-size buffers.
    "block-sizes": header("44100", exact=True, misalign=1) + run(0) + run(1) + run(7) + run(1023)
    + run(1024) + run(1025) + run(4096),
    # Non-finite and out-of-range controls moved between small runs.
    "bad-controls": header("48000") + control("size", "nan") + run(64)
    + control("decay", "inf") + run(64) + control("tone", "-inf") + run(64)
    + control("density", "1e30") + run(64) + control("mix", "-1") + run(64)
    + control("size", "2+") + run(1025),
    # Non-finite, subnormal and NaN-only audio.
    "bad-audio": header("96000", misalign=3) + run(1024, "bad", "nan") + run(1024, "subnormal", "quiet")
    + run(1024, "dc", "nyquist") + run(1024, "impulse", "silence"),
    # In-place host: outputs share the inputs' buffers; a control left unconnected.
    "in-place": header("48000", connections=[("out_l", ROLE["in_l"]), ("out_r", ROLE["in_r"]),
                                              ("size", 0), ("tone", 1), ("decay", 2),
                                              ("density", 3), ("bogus", 0)])
    + run(1024) + connect("mix", 4) + run(1024),
    # Crossed in-place outputs, controls sharing one value.
    "crossed": header("22050", connections=[("out_l", ROLE["in_r"]), ("out_r", ROLE["in_l"]),
                                             ("size", 0), ("tone", 0), ("decay", 0),
                                             ("density", 0), ("mix", 0)])
    + control("size", "2") + run(1025) + run(7),
    # Transport restarts in the middle of a tail.
    "reactivate": header("192000") + all_controls("2", "2", "2", "2", "2") + run(4096)
    + u8(OP_REACTIVATE) + run(1024, "silence", "silence") + u8(OP_REACTIVATE) + run(64),
    # Many tiny blocks with controls changing every block.
    "tiny-blocks": header("8000") + b"".join(
        control(name, value) + u8(OP_SMALL_RUNS) + u8(2) + u8(0) + audio("noise")
        + audio("noise") + u8(63) + audio("impulse") + audio("silence")
        + u8(127) + audio("noise") + audio("noise")
        for name, value in [("size", "0"), ("size", "2"), ("decay", "nan"),
                            ("tone", "2"), ("density", "0")]),
    # Rates instantiate refuses or accepts at the edges.
    "rate-384k": header("384000") + all_controls("2", "2", "2", "2", "1") + run(8192),
    "rate-768k": header("768000") + run(1024),
    # A host scanning plug-ins: instantiate, connect, cleanup, never activate.
    "scan-only": header("44100", scan_only=True, connections=[("size", 0), ("out_l", 0)]),
    "rate-nan": header("nan") + run(64),
    "rate-zero": header("0") + run(64),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(SEEDS), OUT))


if __name__ == "__main__":
    main()
