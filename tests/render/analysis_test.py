#!/usr/bin/python3
"""The sound analysis of analysis/ir_analysis.py and plot-ir on synthetic
responses whose answers are known.

    analysis_test.py [GROUP...]     VELMORA_PLOT_IR: the plot-ir script
"""
import importlib.machinery
import json
import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

import numpy as np
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "analysis")
sys.path.insert(0, TOOLS)
import ir_analysis as A  # noqa: E402

PLOT_IR = os.environ.get("VELMORA_PLOT_IR", os.path.join(TOOLS, "plot-ir"))
RATE = 48000


def decaying_noise(t60, seconds, seed=1, rate=RATE):
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * rate)) / rate
    return rng.standard_normal(t.size) * 10.0 ** (-3.0 * t / t60)


def spikes(period, seconds, t60=1.0, rate=RATE):
    """Unit spikes every `period` s, decaying with `t60`: as sparse as it gets."""
    h = np.zeros(int(seconds * rate))
    at = np.arange(0, h.size, int(period * rate))
    h[at] = 10.0 ** (-3.0 * at / rate / t60)
    return h


class EchoDensity(unittest.TestCase):
    def test_profile_levels(self):
        cases = [
            ("gaussian noise", decaying_noise(2.0, 1.0), 0.9, 1.1),
            ("spikes every 10 ms", spikes(0.01, 1.0), 0.0, 0.2),
            ("spikes every 1 ms", spikes(0.001, 1.0), 0.0, 0.4),
        ]
        for name, h, low, high in cases:
            with self.subTest(name):
                _, values = A.echo_density(h, RATE)
                middle = values[100:-100]  # away from the ends' half-empty windows
                self.assertGreaterEqual(np.median(middle), low)
                self.assertLessEqual(np.median(middle), high)

    def test_time_to_density(self):
        # Sparse spikes for the first 150 ms, then dense noise.
        sparse = spikes(0.02, 0.15)
        h = np.concatenate([sparse, decaying_noise(2.0, 1.0) * 0.3])
        self.assertAlmostEqual(A.time_to_density(h, RATE), 0.15, delta=0.015)
        self.assertLess(A.time_to_density(decaying_noise(1.0, 1.0), RATE), 0.015)
        self.assertIsNone(A.time_to_density(spikes(0.01, 1.0), RATE))
        self.assertIsNone(A.time_to_density(np.zeros(RATE), RATE))


class Smoothness(unittest.TestCase):
    def test_largest_rise(self):
        t = np.arange(2 * RATE) / RATE
        smooth = decaying_noise(1.0, 2.0)  # 3 dB less every 50 ms block
        # A 100 ms burst from 0.7 s, 12 dB above the decay: 9 dB above the
        # block before it.
        burst = smooth.copy()
        burst[int(0.7 * RATE):int(0.8 * RATE)] *= 10.0 ** (12.0 / 20.0)
        # The same burst inside the first 100 ms does not count.
        early = smooth.copy()
        early[int(0.05 * RATE):int(0.1 * RATE)] *= 10.0 ** (12.0 / 20.0)
        # A swell: from 0.2 to 0.6 s the level grows by 10 dB against the decay
        # (a little less in 50 ms blocks, which average over its ends).
        gain_db = np.interp(t, [0.2, 0.6], [0.0, 10.0 + 60.0 * 0.4])
        swell = smooth * 10.0 ** (gain_db / 20.0)
        cases = [("smooth", smooth, 0.0, 1.0), ("burst", burst, 8.0, 10.0),
                 ("early burst", early, 0.0, 1.0), ("swell", swell, 8.0, 10.5)]
        for name, h, low, high in cases:
            with self.subTest(name):
                rise, _ = A.largest_rise(h, RATE)
                self.assertGreaterEqual(rise, low)
                self.assertLessEqual(rise, high)

    def test_rise_below_the_range_is_not_counted(self):
        # Something 70 dB down after the decay has gone does not count as a surge.
        h = decaying_noise(0.3, 2.0)
        h[int(1.5 * RATE):int(1.6 * RATE)] = 10.0 ** (-70.0 / 20.0)
        rise, _ = A.largest_rise(h, RATE)
        self.assertLess(rise, 1.0)


class Ringing(unittest.TestCase):
    def test_a_tone_in_the_tail_is_found(self):
        t = np.arange(4 * RATE) / RATE
        noise = decaying_noise(1.5, 4.0)
        # A 1 kHz line that decays more slowly than the noise around it.
        tone = 0.2 * np.sin(2 * np.pi * 1000.0 * t) * 10.0 ** (-3.0 * t / 3.0)
        cases = [("noise", noise, None, 0.0, 10.0),
                 ("noise and a 1 kHz line", noise + tone, 1000.0, 15.0, 60.0)]
        for name, h, frequency, low, high in cases:
            with self.subTest(name):
                db, hz = A.ringing(h, RATE)
                self.assertGreaterEqual(db, low)
                self.assertLessEqual(db, high)
                if frequency:
                    self.assertAlmostEqual(hz, frequency, delta=RATE / A.RING_FFT)

    def test_too_short_a_tail(self):
        self.assertIsNone(A.ringing(decaying_noise(0.05, 0.2), RATE))


class Correlation(unittest.TestCase):
    def test_late_correlation(self):
        a = decaying_noise(1.0, 1.5, seed=1)
        b = decaying_noise(1.0, 1.5, seed=2)
        # The first 80 ms identical, independent after: the early part is
        # not what the figure is about.
        early_same = b.copy()
        early_same[:int(0.08 * RATE)] = a[:int(0.08 * RATE)]
        cases = [("identical", a, a, 1.0), ("inverted", a, -a, -1.0),
                 ("independent", a, b, 0.0), ("partly shared", a, 0.6 * a + 0.8 * b, 0.6),
                 ("same only early", a, early_same, 0.0)]
        for name, left, right, expected in cases:
            with self.subTest(name):
                self.assertAlmostEqual(A.late_correlation(left, right, RATE), expected,
                                       delta=0.05)
        self.assertIsNone(A.late_correlation(a, np.zeros_like(a), RATE))


def load_plot_ir():
    # plot-ir has no .py suffix, so it is loaded from its path by hand.
    module = types.ModuleType("plot_ir")
    module.__file__ = PLOT_IR
    importlib.machinery.SourceFileLoader("plot_ir", PLOT_IR).exec_module(module)
    return module


class PlotIr(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-analysis-test.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data, comment=None):
        path = os.path.join(self.dir, name)
        with sf.SoundFile(path, "w", RATE, data.shape[1] if data.ndim > 1 else 1,
                          subtype="FLOAT") as f:
            if comment is not None:
                f.comment = comment
            f.write(data)
        return path

    def plot_ir(self, *args):
        # RuntimeWarnings (divide by zero in log10 and the like) are errors here.
        return subprocess.run([sys.executable, "-W", "error::RuntimeWarning", PLOT_IR]
                              + [str(a) for a in args], capture_output=True, text=True,
                              timeout=120)

    def test_settings_from_the_files_comment(self):
        plot_ir = load_plot_ir()
        stereo = np.stack([decaying_noise(0.3, 0.5, 1), decaying_noise(0.3, 0.5, 2)], axis=1)
        cases = [
            ("velmora size=1.5 tone=1 decay=1.2 density=1 mix=2 rate=48000 ir=1 preset=large-hall",
             "large-hall, size 1.5, tone 1, decay 1.2, density 1, mix 2, 48000 Hz"),
            ("velmora size=0.5 junk =3 mix= tone=1", "size 0.5, tone 1"),
            ("recorded in a church", ""),
            (None, ""),
        ]
        for comment, title in cases:
            with self.subTest(comment=comment):
                path = self.write("ir.wav", stereo, comment)
                self.assertEqual(plot_ir.describe(plot_ir.read_settings(path)), title)
        self.assertEqual(plot_ir.read_settings(os.path.join(self.dir, "missing.wav")), {})

    def test_sparse_and_dense_responses_plot_without_warnings(self):
        dense = np.stack([decaying_noise(0.5, 1.5, 1), decaying_noise(0.5, 1.5, 2)], axis=1)
        sparse = np.stack([spikes(0.08, 1.5)] * 2, axis=1)
        for name, data in [("dense", dense), ("sparse", sparse), ("one spike", sparse[:10])]:
            with self.subTest(name):
                path = self.write(name + ".wav", data)
                proc = self.plot_ir(path, "--json", "-o", os.path.join(self.dir, name + ".png"))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, "")
                figures = json.loads(proc.stdout)
                for key in ("edt", "t30", "c80", "centroid", "density_time", "rise",
                            "ringing", "ringing_hz", "onset"):
                    self.assertIn(key, figures["channels"][0])
                self.assertIn("correlation", figures)
                with open(os.path.join(self.dir, name + ".png"), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_time_axis_ends_after_the_decay(self):
        plot_ir = load_plot_ir()
        # 0.5 s of decay in a 10 s file: the picture shows about the first second.
        h = np.zeros((10 * RATE, 2))
        h[:RATE] = np.stack([decaying_noise(0.5, 1.0, 1), decaying_noise(0.5, 1.0, 2)], axis=1)
        results, _ = A.analyse(h, RATE)
        end = plot_ir.plot_end(h, RATE, results)
        self.assertGreater(end, 0.5)
        self.assertLess(end, 1.0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
