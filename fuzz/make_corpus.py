#!/usr/bin/env python3
"""Writes the seed corpus of velmora_fuzz into fuzz/corpus/.

Each seed is one scripted host session in the byte layout read by
velmora_fuzz.cpp; together they start the fuzzer on every op and on the
rates, control values, block sizes and host habits that go wrong most
often. Every control a seed sets goes to a port the plug-in reads
(tests/hardening/fuzz_seed_test.cpp checks that).
Run: /usr/bin/python3 fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

# Indices into the fuzz target's tables.
RATE = {"44100": 0, "48000": 1, "8000": 2, "22050": 5, "96000": 8, "192000": 10, "384000": 12,
        "768000": 13, "0": 14, "nan": 16, "8640": 28, "9000": 29}
RATE_WHOLE, RATE_FRACTION = 0xD0, 0xE0  # a u32 follows
CTRL = {"1": 0, "0": 1, "2": 2, "0.5": 3, "1.5": 4, "nan": 7, "inf": 9, "-inf": 10, "-1": 11,
        "1e30": 12, "2+": 14, "-0": 15, "2-": 21, "-60": 22, "-120": 23}
CTRL_FINE = 0xC0  # a u16 follows: the range's bottom + u16 / 65535 of its width
FRAMES = {0: 0, 1: 1, 7: 3, 8: 4, 64: 7, 256: 11, 512: 13, 1023: 15, 1024: 16, 1025: 17, 4096: 21, 8192: 23}
(OP_RUN, OP_CONTROL, OP_ALL_CONTROLS, OP_CONNECT, OP_REACTIVATE, OP_SMALL_RUNS, OP_TOGGLE,
 OP_WANDER, OP_STRETCH, OP_HOST_MODE) = 0, 2, 3, 4, 5, 6, 7, 8, 9, 10
AUDIO = {"silence": 0, "noise": 1, "bad": 2, "subnormal": 3, "dc": 4, "impulse": 5,
         "nyquist": 7, "quiet": 8, "nan": 9, "sine": 11}
PORTS = {"in_l": 0, "in_r": 1, "out_l": 2, "out_r": 3, "size": 4, "tone": 5, "decay": 6,
         "density": 7, "mix": 8, "bogus": 9,
         # the second plug-in's
         "decay_s": 16, "variation_s": 18, "dry": 24, "early": 25, "late": 26}
CONTROLS = ["size", "tone", "decay", "density", "mix"]
ROLE = {"in_l": 0, "in_r": 1, "out_l": 2, "out_r": 3}
NULL = 0xFF
SHARED = 0xC0  # a control pointing at another control's value: + index
FLAG_EXACT, FLAG_SCAN, FLAG_EARLY_RUN, FLAG_TWIN, FLAG_SHARED_INPUTS, FLAG_STRETCH = (
    1, 2, 0x10, 0x20, 0x40, 0x80)
HOST_MODE = {"default": 0, "flushes": 1, "toward_zero": 2, "down": 3, "up": 4, "daz_only": 5,
             "ftz_only": 6}


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def header(rate, seed=1, flags=0, misalign=0, ports=9, connections=(), host="default",
           descriptor=0, rate_arg=None):
    b = u32(seed) + u8(descriptor)
    b += u8(RATE[rate]) if rate_arg is None else u8(rate) + u32(rate_arg)
    b += u8(flags | (misalign << 2)) + u8(HOST_MODE[host]) + u8(ports) + u8(len(connections))
    for port, target in connections:
        b += u8(PORTS[port]) + u8(target)
    return b


def audio(kind, seed=7):
    return u8(AUDIO[kind]) + u32(seed)


def value(v):
    if isinstance(v, tuple):  # ("fine", u16)
        return u8(CTRL_FINE) + u16(v[1])
    return u8(CTRL[v])


def run(frames, left="noise", right="noise"):
    return u8(OP_RUN) + u8(FRAMES[frames]) + audio(left, 11) + audio(right, 13)


def control(name, v):
    return u8(OP_CONTROL) + u8(PORTS[name] - 4) + value(v)


def all_controls(*values):
    return u8(OP_ALL_CONTROLS) + b"".join(value(v) for v in values)


def connect(port, target):
    return u8(OP_CONNECT) + u8(PORTS[port]) + u8(target)


def toggle(name, a, b, runs, frames, left="noise", right="noise"):
    """Moves a control between a and b before every one of `runs` runs."""
    return (u8(OP_TOGGLE) + u8(runs - 1) + u8(PORTS[name] - 4) + value(a) + value(b)
            + u8(frames - 1) + audio(left, 21) + audio(right, 23))


def wander(runs, frames, seed=5, left="noise", right="noise"):
    """Every control to a new value, each with even odds, before every run."""
    return (u8(OP_WANDER) + u8(runs - 1) + u8(frames - 1) + u32(seed) + audio(left, 31)
            + audio(right, 33))


def stretch(piece=8192, toggled=None):
    """Silence until every buffer has wrapped; toggled=(name, a, b) moves a control every piece."""
    name, a, b = toggled or ("size", "1", "1")
    return (u8(OP_STRETCH) + u8(1 if toggled else 0) + u8(FRAMES[piece]) + u8(PORTS[name] - 4)
            + value(a) + value(b))


def host_mode(name):
    return u8(OP_HOST_MODE) + u8(HOST_MODE[name])


SEEDS = {
    # Heaviest settings, noise then a tail in silence.
    "heavy-48k": header("48000") + all_controls("2", "0", "2", "2", "1")
    + run(8192) + run(8192, "silence", "silence") + run(4096, "silence", "silence"),
    # Block sizes around the engine's internal block, exact-size buffers.
    "block-sizes": header("44100", flags=FLAG_EXACT, misalign=1) + run(0) + run(1) + run(7)
    + run(1023) + run(1024) + run(1025) + run(4096),
    # Non-finite and out-of-range controls moved between small runs.
    "bad-controls": header("48000") + control("size", "nan") + run(64)
    + control("decay", "inf") + run(64) + control("tone", "-inf") + run(64)
    + control("density", "1e30") + run(64) + control("mix", "-1") + run(64)
    + control("size", "2+") + run(1025),
    # Non-finite, subnormal and NaN-only audio.
    "bad-audio": header("96000", misalign=3) + run(1024, "bad", "nan")
    + run(1024, "subnormal", "quiet") + run(1024, "dc", "nyquist") + run(1024, "impulse", "silence"),
    # In-place host: outputs share the inputs' buffers; Mix connected only later.
    "in-place": header("48000", ports=8, connections=[("out_l", ROLE["in_l"]),
                                                       ("out_r", ROLE["in_r"]), ("bogus", 0)])
    + run(1024) + connect("mix", 0) + control("mix", "2") + run(1024),
    # Crossed in-place outputs, every control sharing Size's value.
    "crossed": header("22050", connections=[("out_l", ROLE["in_r"]), ("out_r", ROLE["in_l"])]
                      + [(c, SHARED) for c in CONTROLS[1:]])
    + control("size", "2") + run(1025) + run(7),
    # Transport restarts in the middle of a tail: what follows in silence is silence.
    "reactivate": header("192000") + all_controls("2", "2", "2", "2", "2") + run(4096)
    + u8(OP_REACTIVATE) + run(1024, "silence", "silence") + u8(OP_REACTIVATE) + run(64),
    # Many tiny blocks with controls changing every block.
    "tiny-blocks": header("8000") + b"".join(
        control(name, v) + u8(OP_SMALL_RUNS) + u8(2) + u8(0) + audio("noise")
        + audio("noise") + u8(63) + audio("impulse") + audio("silence")
        + u8(127) + audio("noise") + audio("noise")
        for name, v in [("size", "0"), ("size", "2"), ("decay", "nan"),
                        ("tone", "2"), ("density", "0")]),
    # Rates instantiate refuses or accepts at the edges.
    "rate-384k": header("384000") + all_controls("2", "2", "2", "2", "1") + run(8192),
    "rate-768k": header("768000") + run(1024),
    "rate-nan": header("nan") + run(64),
    "rate-zero": header("0") + run(64),
    # Rates between the table's: 8001 Hz, and one with a fraction near 200 kHz.
    "rate-odd": header(RATE_WHOLE, rate_arg=1) + toggle("size", "0", "2", 16, 256)
    + run(1024),
    "rate-fraction": header(RATE_FRACTION, rate_arg=0x87654321) + all_controls(
        "2-", ("fine", 65535), "1.5", ("fine", 60000), "1") + run(4096),
    # A host scanning plug-ins: instantiate, connect, cleanup, never activate.
    "scan-only": header("44100", flags=FLAG_SCAN, ports=0, connections=[("size", 0), ("out_l", 0)]),
    # The runaway: 8 kHz, every control at 1, Tone between 0 and 0.5 on every
    # run of 128 frames; the same with short runs at 8.64 kHz, and at 9 kHz
    # between 0 and 0.82 at Mix 0.
    "tone-toggle-8k": header("8000") + toggle("tone", "0", "0.5", 256, 128),
    "tone-toggle-8640-short": header("8640") + toggle("tone", "0", "0.5", 256, 8)
    + toggle("tone", "0", "0.5", 256, 1) + run(8192),
    "tone-toggle-9k-mix0": header("9000") + control("mix", "0")
    + toggle("tone", "0", ("fine", 26870), 256, 8) + toggle("tone", "0", ("fine", 26870), 256, 1),
    # A runaway the target found at 44.1 kHz: Size 0, Density and Mix 2, Decay
    # between 2 and 0 on every run of 1024 frames in the tail of a noise burst.
    "decay-toggle-44k": header("44100") + all_controls("0", "1", "2", "2", "2") + run(8192)
    + b"".join(control("decay", v) + run(1024, "silence", "silence") for v in ["0", "2"] * 12),
    # Every control wandering over its whole range, top included, every run.
    "wander-48k": header("48000", flags=FLAG_STRETCH) + wander(256, 64) + stretch(1024),
    "wander-11k-top": header(RATE_WHOLE, rate_arg=3025) + all_controls("2", "2", "2", "2", "2")
    + wander(200, 200, seed=99) + run(8192, "silence", "silence"),
    # Long silences that take every buffer round, one with Decay toggled.
    "wrap-44k": header("44100", flags=FLAG_STRETCH) + all_controls("2", "1", "2", "2", "2") + run(8192)
    + stretch() + stretch(1024, ("decay", "0", "2")),
    "wrap-8k": header("8000", flags=FLAG_STRETCH) + all_controls("2", "0", "0", "2", "2") + run(4096)
    + stretch(256, ("tone", "0", "0.5")),
    # Mix 0 is the dry input, whatever the wet paths do and the input holds.
    "mix-zero": header("48000") + control("mix", "0") + run(1024, "bad", "subnormal")
    + toggle("mix", "-0", "-inf", 32, 128) + toggle("size", "0", "2", 32, 64),
    # Two instances interleaved on one script must sound the same.
    "twin": header("44100", flags=FLAG_TWIN) + wander(64, 128) + u8(OP_REACTIVATE) + run(1024),
    # Both inputs on one buffer, then NULL after a real buffer, then back.
    "shared-inputs": header("48000", flags=FLAG_SHARED_INPUTS) + control("mix", "0") + run(1024)
    + connect("out_l", NULL) + run(64) + connect("tone", NULL) + run(64)
    + connect("out_l", ROLE["out_l"]) + run(256),
    # run before activate (its frames and audio follow the header), then as usual.
    "early-run": header("96000", flags=FLAG_EARLY_RUN) + run(1024)[1:] + control("decay", "2") + run(512),
    # The host's floating-point modes, changed between runs.
    "host-modes": header("48000", host="flushes") + run(1024) + host_mode("toward_zero")
    + control("size", "2") + run(1024) + host_mode("up") + run(1024) + host_mode("daz_only")
    + u8(OP_REACTIVATE) + run(1024, "quiet", "subnormal") + host_mode("down") + run(1024),
    # The library's second plug-in, its controls wandering over their ranges;
    # then with its early and late levels off, the dry input alone (at 0 dB
    # and off), while another control moves.
    "studio-wander": header("48000", flags=FLAG_STRETCH, descriptor=1, ports=27) + wander(64, 256) + stretch(4096),
    "studio-dry": header("44100", descriptor=1, ports=27) + control("early", "-60")
    + control("late", "-120") + control("dry", "0") + run(1024, "bad", "noise")
    + toggle("decay_s", "0", "2", 16, 256) + control("dry", "-inf") + run(64) + run(1024),
    # A runaway the guard holds: the second plug-in's Variation moved between
    # 248 and 979 on every run of 192 frames at 22.05 kHz re-draws the late
    # lines under their state, and the tail swells to some 20 times the
    # input's peak (1.5 held still) until the guard clears a line.
    "studio-variation-toggle-22k": header("22050", descriptor=1, ports=27)
    + toggle("variation_s", ("fine", 16245), ("fine", 64204), 128, 192),
    # Once findings: Tone toggled every run at 8 and 9 kHz with Decay 2, which
    # the lines' guard held only at 10 to 20 times the input's peak until the
    # late shelves restarted on a jump.
    "tone-toggle-8k-decay2": header("8000") + all_controls("1", "0", "2", "1", "1") + run(8192)
    + toggle("tone", "0", "0.5", 256, 8) * 3,
    "tone-toggle-9k-decay2-run1": header(RATE_WHOLE, rate_arg=1000) + all_controls("1", "0", "2", "1", "1")
    + run(8192) + toggle("tone", "0", "0.5", 256, 1) * 3,
    # The campaign's finding after the shelf fix: at 8.06 kHz, Size 0, Decay
    # moved between 2 and 1.81 run after run; the late diffusers released
    # their state on every drop and the tail swelled past the bound, until a
    # drop scaled the state.
    "decay-moves-8060": bytes.fromhex(
        "0001000000e0014d0b0001010d000000010b000000010d000000080017000b000010010b00080001ffffffffffffffff"
        "0d0000000402ff0000000060ea000015010b0000010d000000000017000b000010010b00000001070000020402ff0000"
        "0000e021436587010009000315c021436587290009000315ffffc004349f2cc4440001010d09000204010010010b0001"
        "7900fffeffffffffffffffffff000010030b0000006aa1d63e0caff66d351ec140d2145687010009000315fc19003201"
        "1f000000012100000061c0000f373000c0ff"),
    # A false finding of the target's: Studio's dry level gliding on after
    # another control moved (a new glide starts from where the last stands),
    # while the harness counted only the levels' own moves as glides.
    "studio-dry-reglide": bytes.fromhex(
        "01000000010000001b0002151602161702140100000009002d0b010d0000100700180102694869696969696969696969"
        "696969696969696969696969ff0115000000011700000040611c3f01000000010000001b00c9cccc3dcdcc4cbecdcccc"
        "3d000000c00000803f0215160216397f0000c0610000000000010d05ffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff160216170214010000000900"
        "6d0b010d0000100700180102ff0115000000011700000040611c3f0202140a02ffffffffffffffffffffffffff07010b"
        "00"),
    # The campaign's own input for it: every control wandering at 8.465 kHz.
    "wander-8465": bytes.fromhex(
        "ff00000000d0d101000000000a000009000302020202020015010b000000010d000000050010000b000000000b000000"
        "00090003020202020208c7c763000000011f0d00000005000033764c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c"
        "4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c4c06eb00000107010000000000000903000a0202020264e70b00"
        "a0610000010d0000000b000000000b00000000090003020202020208c7c763000000011f0000210000000017000b0000"
        "00000d000000010d000000"),
    # A false finding of the target's: the second plug-in's levels are formed
    # in the host's rounding, so a host that turns to rounding up gives the
    # dry level a target some ulps higher, and the plug-in glides there at its
    # next change of run length, while the harness counted only control moves
    # as glides.
    "studio-modes-reglide": bytes.fromhex(
        "21000000010000001b000215160216170214010000002d092b000b010d00001007001801026948696969696969696969"
        "69696969696969696969696969ff0115000000011700000040611c3f01000000010000001b00c9cccc3dcdcc4cbecdcc"
        "cc3d000000c00000803f0215160216347f0000c0610000000000010d05ffff9999999999999999999999999999999999"
        "9999999994cfc93efdffffff00000009006d0b010d0000100700180102ff0115000000ef1700000040611c3f0202140a"
        "02ffffffffff0000010d0000000202090007010b000000000d01000002010a0007010b000000010d00000002030c0007"
        "010b000000010d00000002040bffffffffffffffff07010b00"),
}

# Inputs the target fails on, kept apart from the corpus (which CTest
# replays and must pass) until the plug-in is fixed; once it passes them they
# move into SEEDS. None is open.
FINDINGS = {}
FINDINGS_OUT = os.path.join(HERE, "findings")


def main():
    if FINDINGS:
        os.makedirs(FINDINGS_OUT, exist_ok=True)
    for name, data in sorted(FINDINGS.items()):
        with open(os.path.join(FINDINGS_OUT, name), "wb") as f:
            f.write(data)
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(SEEDS), OUT))


if __name__ == "__main__":
    main()
