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
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "analysis"))
import ir_analysis  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import velmora_checks  # noqa: E402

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
    """[(name, label, decay)]"""
    return [(name, label, values["decay"])
            for name, label, values in velmora_checks.list_presets(RENDER, *PLUGIN)]


def readme_t30():
    return velmora_checks.readme_t30(README, "### Studio's factory presets")


class StudioPresets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velmora-studio-preset-test.")
        cls.presets = listed_presets()
        cls.figures = {}
        for name, _, _ in cls.presets:
            data, rate = ir_analysis.render_ir(RENDER, os.path.join(cls.dir, name + ".wav"),
                                               ["--preset", name], plugin="velmora-studio")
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
