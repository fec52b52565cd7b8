#!/usr/bin/python3
"""Studio's window: its decay display's T30 for every factory preset against
velmora-render --plugin velmora-studio --preset X --set dry=-60 --ir and
analysis/plot-ir.

    studio_t30_check.py DECAY_PROBE VELMORA_RENDER PLOT_IR WORK_DIR [MAX_PRESETS]

The presets and their values come from velmora-render --list-presets. With
MAX_PRESETS, only that many, spread over the list (for the sanitizer build).
Fails when any side of any preset differs by more than 5 %, or either side
can't measure it.
"""
import json
import os
import subprocess
import sys

TOLERANCE = 0.05


def presets(render):
    listing = subprocess.run([render, "--plugin", "velmora-studio", "--list-presets"], check=True,
                             capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        words = line.split()
        if not words:
            continue
        values = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        found.append((words[0], values))
    return found


def t30s(report):
    return [c["t30"] if c else None for c in report["channels"]]


def main():
    probe, render, plot_ir, work = sys.argv[1:5]
    most = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    os.makedirs(work, exist_ok=True)
    chosen = presets(render)
    if not chosen:
        print("studio_t30_check: no presets")
        return 1
    if most and most < len(chosen):
        chosen = [chosen[i * len(chosen) // most] for i in range(most)]
    failures = 0
    for name, values in chosen:
        values["dry"] = "-60"
        args = []
        for symbol, value in values.items():
            args += ["--set", "%s=%s" % (symbol, value)]
        shown = json.loads(subprocess.run([probe] + args, check=True, capture_output=True,
                                          text=True).stdout)
        wav = os.path.join(work, name + ".wav")
        known = [t for t in t30s(shown) if t]
        # Long enough for plot-ir to trust the fit: well past -35 dB.
        tail = 2.0 * max(known, default=10.0) + 3.0
        subprocess.run([render, "--plugin", "velmora-studio", "--preset", name, "--set", "dry=-60",
                        "--tail", "%.1f" % tail, "--ir", wav], check=True, capture_output=True)
        measured = json.loads(subprocess.run([plot_ir, wav, "--json", "--no-plot"], check=True,
                                             capture_output=True, text=True).stdout)
        for side, (ui, ref) in enumerate(zip(t30s(shown), t30s(measured))):
            ok = ui is not None and ref is not None and abs(ui - ref) <= TOLERANCE * ref
            print("%-16s %-5s window %-8s plot-ir %-8s %s"
                  % (name, ("left", "right")[side], "n/a" if ui is None else "%.3f s" % ui,
                     "n/a" if ref is None else "%.3f s" % ref, "ok" if ok else "DIFFERS"))
            failures += not ok
    print("%d of %d comparisons within %d %%" % (2 * len(chosen) - failures, 2 * len(chosen),
                                                 TOLERANCE * 100))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
