#!/usr/bin/python3
"""Every factory preset, rendered as the README's preset table was measured
(48 kHz, impulse on both inputs, the preset's values with Mix 2), keeps the
figures that make it worth shipping, and the T30 the table states.

    preset_test.py      VELMORA_RENDER: the velmora-render binary
"""
import os
import sys
import tempfile
import shutil
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "analysis"))
import ir_analysis  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import velmora_checks  # noqa: E402

RENDER = os.environ.get("VELMORA_RENDER", "velmora-render")
README = os.path.join(ROOT, "README.md")

MAX_CORRELATION = 0.3    # late left/right, either sign
MAX_RISE = 3.0           # dB, 50 ms envelope after the first 100 ms
MAX_RINGING = 15.0       # dB above the tail spectrum's 1/3-octave median
MAX_DENSITY_TIME = 0.1   # s until the echo density reaches 0.9
T30_TOLERANCE = 0.10     # of the value the README states
SHORTEST, LONGEST = 2.0, 12.0   # s: what the set must reach at either end

# Presets that are neither rooms, plates nor halls, so need not be dense at
# once: the wash is meant to bloom over its first second.
BLOOMING = {"ambient-wash"}


def listed_presets():
    return [(name, label) for name, label, _ in velmora_checks.list_presets(RENDER)]


def readme_t30():
    return velmora_checks.readme_t30(README, "## Factory presets")


class FactoryPresets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velmora-preset-test.")
        cls.presets = listed_presets()
        cls.figures = {}
        for name, label in cls.presets:
            data, rate = ir_analysis.render_ir(RENDER, os.path.join(cls.dir, name + ".wav"),
                                               ["--preset", name])
            cls.figures[name] = ir_analysis.summary(*ir_analysis.analyse(data, rate))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_each_preset_is_stereo_smooth_dense_and_free_of_ringing(self):
        for name, label in self.presets:
            f = self.figures[name]
            with self.subTest(preset=label):
                self.assertIsNotNone(f["correlation"])
                self.assertLessEqual(abs(f["correlation"]), MAX_CORRELATION, "near mono")
                self.assertLessEqual(f["rise"], MAX_RISE, "the decay surges")
                self.assertIsNotNone(f["ringing"])
                self.assertLessEqual(f["ringing"], MAX_RINGING, "the tail rings")
                if name not in BLOOMING:
                    self.assertIsNotNone(f["density_time"], "never dense")
                    self.assertLessEqual(f["density_time"], MAX_DENSITY_TIME, "sparse start")

    def test_t30_is_what_the_readme_states(self):
        stated = readme_t30()
        self.assertEqual(sorted(stated), sorted(label for _, label in self.presets),
                         "README table and presets differ")
        for name, label in self.presets:
            with self.subTest(preset=label):
                for side, measured, claim in zip("LR", self.figures[name]["t30"], stated[label]):
                    self.assertIsNotNone(measured, side)
                    self.assertAlmostEqual(measured, claim, delta=claim * T30_TOLERANCE,
                                           msg="T30 " + side)

    def test_the_set_spans_short_rooms_to_long_tails(self):
        self.assertGreaterEqual(len(self.presets), 8)
        t30 = [max(f["t30"]) for f in self.figures.values()]
        self.assertLessEqual(min(t30), SHORTEST)
        self.assertGreaterEqual(max(t30), LONGEST)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
