#!/usr/bin/python3
"""The window's T30 for every factory preset against velmora-render --ir and
analysis/plot-ir on the same settings, reverb alone (--mix 2).

    t30_check.py BUNDLE_DIR DECAY_PROBE VELMORA_RENDER PLOT_IR WORK_DIR

Preset values come from the bundle's preset files. Fails when any side of
any preset differs by more than 5 %, or either side can't measure it.
"""
import glob
import json
import os
import re
import subprocess
import sys

TOLERANCE = 0.05


def preset_values(path):
    text = open(path, encoding="utf-8").read()
    slug = re.search(r"/presets/([\w-]+)>", text).group(1)
    values = dict(re.findall(r'lv2:symbol\s+"(\w+)"\s*;\s*pset:value\s+([-+0-9.eE]+)', text))
    return slug, {k: float(v) for k, v in values.items()}


def t30s(report):
    return [c["t30"] if c else None for c in report["channels"]]


def main():
    bundle, probe, render, plot_ir, work = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    presets = sorted(glob.glob(os.path.join(bundle, "preset-*.ttl")))
    if not presets:
        print("t30_check: no presets in %s" % bundle)
        return 1
    failures = 0
    for path in presets:
        slug, values = preset_values(path)
        args = []
        for control in ("size", "tone", "decay", "density"):
            if control in values:
                args += ["--" + control, repr(values[control])]
        shown = json.loads(subprocess.run([probe] + args, check=True, capture_output=True,
                                          text=True).stdout)
        wav = os.path.join(work, slug + ".wav")
        # Long enough for plot-ir to trust the fit: well past -35 dB.
        known = [t for t in t30s(shown) if t]
        tail = 2.0 * max(known, default=10.0) + 3.0
        subprocess.run([render] + args + ["--mix", "2", "--tail", "%.1f" % tail, "--ir", wav],
                       check=True,
                       capture_output=True, env=dict(os.environ, LV2_PATH=os.path.dirname(bundle)))
        measured = json.loads(subprocess.run([plot_ir, wav, "--json", "--no-plot"], check=True,
                                             capture_output=True, text=True).stdout)
        for side, (ui, ref) in enumerate(zip(t30s(shown), t30s(measured))):
            name = ("left", "right")[side]
            ok = ui is not None and ref is not None and abs(ui - ref) <= TOLERANCE * ref
            print("%-16s %-5s window %-8s plot-ir %-8s %s"
                  % (slug, name, "n/a" if ui is None else "%.3f s" % ui,
                     "n/a" if ref is None else "%.3f s" % ref, "ok" if ok else "DIFFERS"))
            failures += not ok
    print("%d of %d comparisons within %d %%" % (2 * len(presets) - failures, 2 * len(presets),
                                                 TOLERANCE * 100))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
