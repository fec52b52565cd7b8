#!/usr/bin/python3
"""Checks of the built bundle through the stock LV2 command-line tools.

    host_checks.py validate BUNDLE_DIR   lv2_validate accepts every .ttl
    host_checks.py lv2info URI           the nine ports as lv2info lists them
    host_checks.py lv2apply URI          renders WAV files through lv2apply
    host_checks.py exports MODULE        only lv2_descriptor is exported
    host_checks.py linking MODULE        NEEDED names only libraries every host
                                         has (the UI: X11 and cairo too)

LV2_PATH must point at the directory holding the bundle.
"""
import glob
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmora_checks import check, failures, run  # noqa: E402

LV2 = "http://lv2plug.in/ns/lv2core#"

# index -> (symbol, name, class); controls all span 0..2 with default 1.
PORTS = [
    ("in_l", "Left In", "AudioPort", "InputPort"),
    ("in_r", "Right In", "AudioPort", "InputPort"),
    ("out_l", "Left Out", "AudioPort", "OutputPort"),
    ("out_r", "Right Out", "AudioPort", "OutputPort"),
    ("size", "Size", "ControlPort", "InputPort"),
    ("tone", "Tone", "ControlPort", "InputPort"),
    ("decay", "Decay", "ControlPort", "InputPort"),
    ("density", "Density", "ControlPort", "InputPort"),
    ("mix", "Mix", "ControlPort", "InputPort"),
]

def dump(proc):
    print("$ " + " ".join(proc.args))
    print(proc.stdout)
    print(proc.stderr)


def validate(bundle):
    files = sorted(glob.glob(os.path.join(bundle, "*.ttl")))
    names = [os.path.basename(f) for f in files]
    check("manifest.ttl" in names, "bundle has a manifest.ttl: %s" % names)
    check(len(files) >= 2, "bundle has the plug-in's data besides the manifest: %s" % names)
    if not files:
        return
    proc = run(["lv2_validate"] + files)
    out = proc.stdout + proc.stderr
    # Everything else it prints is a complaint; the vocabularies it skips are
    # lv2-dev's own files.
    complaints = [line for line in out.splitlines()
                  if re.search(r"\b(error|warning)\b", line, re.I)
                  and not line.startswith("Found 0 errors")]
    check(proc.returncode == 0, "lv2_validate exits 0 (got %d)" % proc.returncode)
    check("Found 0 errors" in out, "lv2_validate reports 0 errors")
    check(not complaints, "lv2_validate has no errors or warnings:\n  " + "\n  ".join(complaints))
    if failures:
        dump(proc)


def parse_lv2info(text):
    """Port index -> dict of the fields lv2info prints for it."""
    ports = {}
    current = None
    last_key = None
    for line in text.splitlines():
        m = re.match(r"^\tPort (\d+):$", line)
        if m:
            current = ports.setdefault(int(m.group(1)), {"Type": []})
            last_key = None
            continue
        if current is None:
            continue
        m = re.match(r"^\t\t(\w[\w ]*):\s+(.*)$", line)
        if m:
            last_key = m.group(1)
            if last_key == "Type":
                current["Type"].append(m.group(2).strip())
            else:
                current[last_key] = m.group(2).strip()
        elif last_key == "Type" and re.match(r"^\t\t\s+\S", line):
            current["Type"].append(line.strip())
    return ports


def lv2info(uri):
    proc = run(["lv2info", uri])
    check(proc.returncode == 0, "lv2info finds %s (exit %d)" % (uri, proc.returncode))
    if proc.returncode != 0:
        dump(proc)
        return
    check(proc.stdout.startswith(uri), "lv2info prints the plug-in's URI first")
    # Nothing else on LV2_PATH that a host would take for a broken bundle.
    check(proc.stderr == "", "lv2info prints no errors:\n" + proc.stderr)
    check(re.search(r"^\tName:\s+Velmora$", proc.stdout, re.M) is not None, "plug-in is named Velmora")
    ports = parse_lv2info(proc.stdout)
    check(sorted(ports) == list(range(len(PORTS))), "exactly nine ports 0..8, got %s" % sorted(ports))
    for index, (symbol, name, kind, direction) in enumerate(PORTS):
        port = ports.get(index, {"Type": []})
        where = "port %d (%s)" % (index, symbol)
        check(port.get("Symbol") == symbol, "%s: symbol %r" % (where, port.get("Symbol")))
        check(port.get("Name") == name, "%s: name %r" % (where, port.get("Name")))
        check(sorted(port["Type"]) == sorted([LV2 + kind, LV2 + direction]),
              "%s: types %s" % (where, port["Type"]))
        if kind == "ControlPort":
            for field, want in (("Minimum", 0.0), ("Maximum", 2.0), ("Default", 1.0)):
                got = port.get(field)
                check(got is not None and float(got) == want, "%s: %s %r, want %g" % (where, field, got, want))
        else:
            check(not any(f in port for f in ("Minimum", "Maximum", "Default")),
                  "%s: an audio port has no range" % where)
    if failures:
        dump(proc)


def bursts(rate, seconds=1.0, seed=1):
    """Two short stereo noise bursts followed by silence, so a reverb tail has room."""
    import numpy as np
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    x = np.zeros((n, 2), dtype=np.float32)
    for start in (0.0, 0.2):
        a, b = int(start * rate), int((start + 0.05) * rate)
        x[a:b] = rng.uniform(-0.5, 0.5, size=(b - a, 2))
    return x


def lv2apply(uri):
    import numpy as np
    import soundfile as sf

    nan = float("nan")
    # name, rate, controls, what the output must show
    cases = [
        ("large room, mix 1", 48000, [("size", 1.5), ("mix", 1)], "tail"),
        ("defaults at 44.1 kHz", 44100, [], "tail"),
        ("defaults at 96 kHz", 96000, [], "tail"),
        ("dry only", 48000, [("mix", 0)], "dry"),
        ("out-of-range and non-finite controls", 48000,
         [("size", nan), ("tone", 1e30), ("decay", -4), ("density", float("inf")), ("mix", -1)], "finite"),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, rate, controls, expect in cases:
            dry = bursts(rate)
            src = os.path.join(tmp, "in-%d.wav" % rate)
            dst = os.path.join(tmp, "out.wav")
            if os.path.exists(dst):
                os.remove(dst)
            sf.write(src, dry, rate, subtype="FLOAT")
            cmd = ["lv2apply", "-i", src, "-o", dst]
            for symbol, value in controls:
                cmd += ["-c", symbol, repr(value)]
            proc = run(cmd + [uri])
            where = "%s: " % name
            before = len(failures)
            check(proc.returncode == 0, where + "lv2apply exits 0 (got %d)" % proc.returncode)
            if proc.returncode != 0 or not os.path.exists(dst):
                dump(proc)
                continue
            wet, out_rate = sf.read(dst, dtype="float32", always_2d=True)
            check(out_rate == rate, where + "rate %d, want %d" % (out_rate, rate))
            check(wet.shape == dry.shape, where + "shape %s, want %s" % (wet.shape, dry.shape))
            check(bool(np.isfinite(wet).all()), where + "only finite samples")
            if wet.shape != dry.shape:
                continue
            if expect == "dry":
                err = float(np.abs(wet - dry).max())
                check(err <= 1e-6, where + "output is the input (max difference %g)" % err)
            elif expect == "tail":
                # The last burst ends at 0.25 s; half a second later the
                # reverb must still be audible on both sides.
                tail = wet[int(0.75 * rate):]
                rms = np.sqrt(np.mean(tail.astype(np.float64) ** 2, axis=0))
                check(bool((rms > 1e-4).all()), where + "reverb tail after the bursts, rms %s" % rms)
                check(bool(np.abs(wet).max() < 8.0), where + "peak %g is plausible" % np.abs(wet).max())
            if len(failures) > before:
                dump(proc)


def exports(module):
    proc = run(["nm", "-D", "--defined-only", module])
    check(proc.returncode == 0, "nm reads %s" % module)
    symbols = sorted(line.split()[-1] for line in proc.stdout.splitlines() if line.strip())
    check(symbols == ["lv2_descriptor"], "only lv2_descriptor is exported, got %s" % symbols)


# What a plug-in may need by name and still load in any host: the C library
# and the run-times every system has. Not the dynamic loader, and not the
# host's libstdc++ build in particular (the C++ run-time is linked in).
PLUGIN_NEEDED = {"libc.so.6", "libm.so.6", "librt.so.1", "libstdc++.so.6", "libgcc_s.so.1"}
UI_NEEDED = PLUGIN_NEEDED | {"libX11.so.6", "libcairo.so.2"}


def linking(module):
    proc = run(["readelf", "-d", module])
    check(proc.returncode == 0, "readelf reads %s" % module)
    needed = re.findall(r"\(NEEDED\).*\[(.*)\]", proc.stdout)
    allowed = UI_NEEDED if os.path.basename(module).startswith("velmora_ui") else PLUGIN_NEEDED
    check("libc.so.6" in needed, "%s needs libc: %s" % (module, needed))
    extra = sorted(set(needed) - allowed)
    check(not extra, "%s needs only %s, also %s" % (module, sorted(allowed), extra))
    undefined = run(["nm", "-D", "--undefined-only", module]).stdout
    check("__tls_get_addr" not in undefined, "%s takes nothing from the dynamic loader" % module)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("validate", "lv2info", "lv2apply", "exports", "linking"):
        print(__doc__)
        return 2
    globals()[sys.argv[1]](sys.argv[2])
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
