#!/usr/bin/python3
"""Every factory preset of Velmora Studio, rendered as the README's Studio
preset table was measured (48 kHz, impulse on both inputs after a block of
silence, dry off), keeps the figures that make it worth shipping: late
left/right correlation, a decay without surges, no ringing, dense within
100 ms (the washes may bloom), the T30 the README states, and a decay
control that is the T30 measured.

    studio_preset_test.py      VELMORA_RENDER: the velmora-render binary
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import ir_analysis  # noqa: E402

RENDER = os.environ.get("VELMORA_RENDER", "velmora-render")
README = os.path.join(ROOT, "README.md")
PLUGIN = ["--plugin", "velmora-studio"]

MAX_CORRELATION = 0.3
MAX_RISE = 3.0          # dB, 50 ms envelope after the first 100 ms, blocks and sliding
MAX_RISE_LONG = 4.0     # above 8 s of T30: decaying noise of that colour rises 3.3-3.8 dB by chance
LONG = 8.0
MAX_RINGING = 15.0
MAX_DENSITY_TIME = 0.1
T30_TOLERANCE = 0.10    # of the README's value
DECAY_TOLERANCE = 0.15  # of the preset's own decay control
WASHES = {"ambient-wash", "endless-wash"}


def listed_presets():
    proc = subprocess.run([RENDER] + PLUGIN + ["--list-presets"], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    presets = []
    for line in proc.stdout.splitlines():
        match = re.match(r'(\S+)\s+"([^"]*)"(.*)', line)
        assert match, "unexpected --list-presets line: %r" % line
        decay = re.search(r"\bdecay=([0-9.]+)", match.group(3))
        assert decay, line
        presets.append((match.group(1), match.group(2), float(decay.group(1))))
    return presets


def readme_t30():
    """{label: (left, right)} from the README's Studio presets table."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("### Studio's factory presets", 1)[1].split("\n#", 1)[0]
    header = None
    stated = {}
    for line in section.splitlines():
        if not line.startswith("|") or set(line) <= set("|-: "):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = cells
            continue
        row = dict(zip(header, cells))
        left, right = row["T30 L / R (s)"].split("/")
        stated[row["Preset"]] = (float(left), float(right))
    return stated


class StudioPresets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import soundfile

        cls.dir = tempfile.mkdtemp(prefix="velmora-studio-preset-test.")
        cls.presets = listed_presets()
        cls.figures = {}
        for name, _, _ in cls.presets:
            out = os.path.join(cls.dir, name + ".wav")
            cmd = [RENDER] + PLUGIN + ["--preset", name, "--set", "dry=-60", "--rate", "48000", "--ir", out]
            proc = subprocess.run(cmd, capture_output=True, text=True)
            assert proc.returncode == 0, proc.stderr
            data, rate = soundfile.read(out, dtype="float64", always_2d=True)
            cls.figures[name] = ir_analysis.summary(*ir_analysis.analyse(data, rate))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_each_preset_is_stereo_smooth_dense_and_free_of_ringing(self):
        for name, label, _ in self.presets:
            f = self.figures[name]
            limit = MAX_RISE_LONG if max(f["t30"]) > LONG else MAX_RISE
            with self.subTest(preset=label):
                self.assertLessEqual(abs(f["correlation"]), MAX_CORRELATION, "near mono")
                self.assertLessEqual(f["rise"], limit, "the decay surges")
                self.assertLessEqual(f["sliding_rise"], limit, "the decay surges between blocks")
                self.assertIsNotNone(f["ringing"])
                self.assertLessEqual(f["ringing"], MAX_RINGING, "the tail rings")
                if name not in WASHES:
                    self.assertIsNotNone(f["density_time"], "never dense")
                    self.assertLessEqual(f["density_time"], MAX_DENSITY_TIME, "sparse start")

    def test_decay_is_the_t30_measured(self):
        for name, label, decay in self.presets:
            with self.subTest(preset=label):
                for side, measured in zip("LR", self.figures[name]["t30"]):
                    self.assertAlmostEqual(measured, decay, delta=decay * DECAY_TOLERANCE, msg=side)

    def test_t30_is_what_the_readme_states(self):
        stated = readme_t30()
        self.assertEqual(sorted(stated), sorted(label for _, label, _ in self.presets),
                         "README table and presets differ")
        for name, label, _ in self.presets:
            with self.subTest(preset=label):
                for side, measured, claim in zip("LR", self.figures[name]["t30"], stated[label]):
                    self.assertAlmostEqual(measured, claim, delta=claim * T30_TOLERANCE,
                                           msg="T30 " + side)

    def test_the_set_spans_small_rooms_to_long_washes(self):
        names = [name for name, _, _ in self.presets]
        self.assertGreaterEqual(len(names), 16)
        t30 = [max(self.figures[n]["t30"]) for n in names]
        self.assertLessEqual(min(t30), 0.5)
        self.assertGreaterEqual(max(t30), 20.0)
        self.assertIn("drum-room", names)
        self.assertGreaterEqual(sum(1 for n in names if n.endswith("plate")), 2)
        self.assertGreaterEqual(len(WASHES & set(names)), 2)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
