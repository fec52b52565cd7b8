#!/usr/bin/python3
"""End-to-end tests of velmora-render and plot-ir on files made at test time.

    render_tests.py GROUP...     GROUP: a TestCase class below, e.g. Files

The build passes the paths in the environment: VELMORA_RENDER (the binary),
VELMORA_PLOT_IR (the script), VELMORA_BUNDLE (the built bundle).
"""
import hashlib
import math
import os
import re
import shutil
import signal
import subprocess
import stat
import sys
import tempfile
import threading
import time
import unittest

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import velmora_checks  # noqa: E402

RENDER = os.environ.get("VELMORA_RENDER", "velmora-render")
PLOT_IR = os.environ.get("VELMORA_PLOT_IR", "plot-ir")
BUNDLE = os.environ.get("VELMORA_BUNDLE", "")

QUIET = 10.0 ** (-90.0 / 20.0)
CONTROLS = ("size", "tone", "decay", "density", "mix")


def run(args, env=None, **kwargs):
    # The binary finds the build-tree bundle by itself; an LV2_PATH from the
    # caller's shell would point it somewhere else.
    return velmora_checks.run(args, env=env, timeout=120, clear_lv2_path=True, **kwargs)


def render(*args, env=None):
    return run([RENDER] + [str(a) for a in args], env=env)


def checksum(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def burst(rate, seconds=0.2, channels=2, level=0.5, silence=0.0, seed=1):
    """Noise burst followed by `silence` seconds of zeros."""
    rng = np.random.default_rng(seed)
    loud = rng.uniform(-level, level, (int(round(seconds * rate)), channels))
    quiet = np.zeros((int(round(silence * rate)), channels))
    return np.vstack([loud, quiet])


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-render-test.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, rate, **kwargs):
        path = self.path(name)
        sf.write(path, data, rate, **kwargs)
        return path

    def assertRenders(self, *args, env=None):
        proc = render(*args, env=env)
        self.assertEqual(proc.returncode, 0, "velmora-render %s failed:\n%s"
                         % (" ".join(map(str, args)), proc.stderr))
        return proc

    def read(self, path):
        return sf.read(path, dtype="float64", always_2d=True)

    def leftovers(self):
        """Temporary files the renderer left in the test directory."""
        return [n for n in os.listdir(self.dir) if n.startswith(".")]


class Files(TempDirTest):
    """Input formats, rates and channel counts; frame counts of the output."""

    def test_rate_format_and_length_follow_the_input(self):
        cases = [
            # channels, rate, container, subtype, tail seconds
            (1, 44100, "WAV", "PCM_16", 0.5),
            (2, 44100, "WAV", "FLOAT", 0.0),
            (2, 96000, "WAV", "PCM_24", 0.25),
            (1, 96000, "FLAC", "PCM_16", 0.1),
            (2, 48000, "AIFF", "PCM_24", 1.0),
            (2, 22050, "OGG", "VORBIS", 0.2),
        ]
        for channels, rate, container, subtype, tail in cases:
            with self.subTest(channels=channels, rate=rate, format=container, subtype=subtype):
                ext = {"WAV": "wav", "FLAC": "flac", "AIFF": "aiff", "OGG": "ogg"}[container]
                data = burst(rate, 0.3, channels)
                src = self.write("in.%s" % ext, data, rate, format=container, subtype=subtype)
                frames = sf.info(src).frames
                out = self.path("out.%s" % ext)
                self.assertRenders("--tail", tail, src, out)
                info = sf.info(out)
                self.assertEqual(info.samplerate, rate)
                self.assertEqual(info.channels, 2)
                self.assertEqual(info.format, container)
                self.assertEqual(info.subtype, subtype)
                self.assertEqual(info.frames, frames + int(round(tail * rate)))

    def test_mono_feeds_both_inputs(self):
        rate = 44100
        mono = burst(rate, 0.2, 1)
        mono_path = self.write("mono.wav", mono, rate, subtype="FLOAT")
        stereo_path = self.write("stereo.wav", np.hstack([mono, mono]), rate, subtype="FLOAT")
        self.assertRenders("--tail", 0.5, mono_path, self.path("a.wav"))
        self.assertRenders("--tail", 0.5, stereo_path, self.path("b.wav"))
        a, _ = self.read(self.path("a.wav"))
        b, _ = self.read(self.path("b.wav"))
        np.testing.assert_array_equal(a, b)
        self.assertGreater(np.abs(a[len(mono):]).max(), 0.0, "no reverb after the input")

    def test_block_sizes(self):
        # Whole blocks, a partial last block and single frames all give the
        # requested length and a reverb tail.
        rate = 48000
        src = self.write("in.wav", burst(rate, 0.05), rate, subtype="FLOAT")
        for block in (1, 7, 512, 8192):
            with self.subTest(block=block):
                out = self.path("out%d.wav" % block)
                self.assertRenders("--block", block, "--tail", 0.3, src, out)
                data, _ = self.read(out)
                self.assertEqual(len(data), 2400 + 14400)
                self.assertGreater(np.abs(data[2400:]).max(), 0.0)

    def test_default_block_equals_long_buffers(self):
        # The plug-in hands its late lines' feedback over once per block of
        # up to 1024 frames, so any multiple of 1024 gives the same output
        # and the default is one of them. Shorter buffers give a different
        # tail: not a slight change, but a waveform whose difference from
        # the default's is within a few dB of the tail itself.
        rate = 48000
        data_in = burst(rate, 0.3)
        src = self.write("in.wav", data_in, rate, subtype="FLOAT")
        renders = {}
        for block in (None, 1024, 2048, 8192, 512, 256, 64):
            args = [] if block is None else ["--block", block]
            out = self.path("out%s.wav" % block)
            self.assertRenders(*args, "--mix", 2, "--tail", 1, src, out)
            renders[block] = self.read(out)[0]
        for block in (1024, 2048, 8192):
            with self.subTest(block=block):
                np.testing.assert_array_equal(renders[None], renders[block])
        tail = renders[None][len(data_in):]
        for block in (512, 256, 64):
            with self.subTest(block=block):
                difference = renders[block][len(data_in):] - tail
                db = 10 * math.log10(np.sum(difference ** 2) / np.sum(tail ** 2))
                self.assertGreater(db, -10.0, "the tail at %d frames is nearly the default's" % block)

    def test_unwritable_subtype_falls_back_to_float_wav(self):
        # GSM 6.10 is mono only, so a stereo output cannot keep it.
        rate = 8000
        src = self.write("in.wav", burst(rate, 0.5, 1, level=0.3), rate, subtype="GSM610")
        proc = self.assertRenders("--tail", 0, src, self.path("out.wav"))
        info = sf.info(self.path("out.wav"))
        self.assertEqual((info.format, info.subtype, info.channels), ("WAV", "FLOAT", 2))
        self.assertIn("writing WAV, 32 bit float", proc.stderr)

    def test_format_follows_the_output_name(self):
        rate = 48000
        data = burst(rate, 0.2)
        inputs = {
            "pcm16.wav": ("WAV", "PCM_16"), "pcm24.flac": ("FLAC", "PCM_24"),
            "float.wav": ("WAV", "FLOAT"), "song.mp3": ("MP3", "MPEG_LAYER_III"),
        }
        for name, (container, subtype) in inputs.items():
            self.write(name, data, rate, format=container, subtype=subtype)
        cases = [
            # input, output name, options, expected format and subtype
            ("pcm16.wav", "x.flac", [], ("FLAC", "PCM_16")),
            ("pcm24.flac", "x.wav", [], ("WAV", "PCM_24")),
            ("float.wav", "x.flac", [], ("FLAC", "PCM_24")),    # FLAC has no float
            ("float.wav", "x.AIFF", [], ("AIFF", "FLOAT")),
            ("song.mp3", "x.wav", [], ("WAV", "FLOAT")),
            ("pcm16.wav", "x.mp3", [], ("MP3", "MPEG_LAYER_III")),
            ("pcm16.wav", "x.ogg", [], ("OGG", "VORBIS")),
            ("pcm16.wav", "x.opus", [], ("OGG", "OPUS")),
            ("pcm24.flac", "x.keep", [], ("FLAC", "PCM_24")),  # no known extension
            ("pcm16.wav", "x.keep", ["--format", "caf"], ("CAF", "PCM_16")),
            ("pcm16.wav", "x.wav", ["--subtype", "float"], ("WAV", "FLOAT")),
            ("pcm16.wav", "x.flac", ["--format", "WAV", "--subtype", "PCM_24"], ("WAV", "PCM_24")),
            (None, "ir.wav", [], ("WAV", "FLOAT")),
            (None, "ir.flac", [], ("FLAC", "PCM_24")),
            (None, "ir.w64", ["--subtype", "DOUBLE"], ("W64", "DOUBLE")),
            (None, "ir.keep", [], ("WAV", "FLOAT")),
        ]
        for src, out_name, options, expected in cases:
            with self.subTest(input=src, output=out_name, options=options):
                out = self.path(out_name)
                if src is None:
                    self.assertRenders(*options, "--tail", 0.1, "--ir", out)
                else:
                    self.assertRenders(*options, "--tail", 0.1, self.path(src), out)
                info = sf.info(out)
                self.assertEqual((info.format, info.subtype), expected)
                self.assertEqual((info.samplerate, info.channels), (rate, 2))
                os.unlink(out)

    def test_float_wav_reads_cleanly_in_sox(self):
        # sox wants a non-PCM fmt chunk to carry its extension size; the
        # samples must read the same after the header is mended.
        rate = 44100
        src = self.write("in.wav", burst(rate, 0.2), rate, subtype="FLOAT")
        for args, subtype in [([src, self.path("out.wav")], "FLOAT"),
                              (["--subtype", "DOUBLE", src, self.path("out.wav")], "DOUBLE"),
                              (["--rate", rate, "--ir", self.path("out.wav")], "FLOAT")]:
            with self.subTest(args=args):
                self.assertRenders("--tail", 0.2, *args)
                out = self.path("out.wav")
                self.assertEqual(sf.info(out).subtype, subtype)
                proc = run(["sox", "-V2", out, "-t", "f64", "-"], text=False)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, b"")
                decoded = np.frombuffer(proc.stdout, dtype="<f8").reshape(-1, 2)
                # sox carries samples as 32-bit integers.
                np.testing.assert_allclose(decoded, self.read(out)[0], rtol=0, atol=1e-8)

    def test_settings_are_stored_in_the_file(self):
        rate = 48000
        src = self.write("in.wav", burst(rate, 0.1), rate, subtype="PCM_16")
        cases = [
            (["--mix", 2, "--tail", 0.1, "--ir", self.path("ir.wav")], "ir.wav",
             "velmora size=1 tone=1 decay=1 density=1 mix=2 rate=48000 block=1024 ir=1"),
            (["--size", 0.25, "--block", 512, "--tail", 0, src, self.path("o.flac")], "o.flac",
             "velmora size=0.25 tone=1 decay=1 density=1 mix=1 rate=48000 block=512 ir=0"),
        ]
        for args, name, comment in cases:
            with self.subTest(output=name):
                self.assertRenders(*args)
                with sf.SoundFile(self.path(name)) as f:
                    self.assertEqual(f.comment, comment)
                    self.assertTrue(f.software.startswith("velmora-render "), f.software)
        # A preset's values, and its name.
        name, _, values = list_presets()[0]
        self.assertRenders("--preset", name, "--tail", 0, src, self.path("p.wav"))
        with sf.SoundFile(self.path("p.wav")) as f:
            fields = dict(kv.split("=") for kv in f.comment.split()[1:])
        self.assertEqual(fields["preset"], name)
        for control in CONTROLS:
            self.assertAlmostEqual(float(fields[control]), values[control], places=5)

    def test_existing_output_keeps_its_mode_and_links(self):
        rate = 48000
        src = self.write("in.wav", burst(rate, 0.1), rate, subtype="PCM_16")
        out = self.write("old.wav", burst(rate, 0.02), rate)
        os.chmod(out, 0o444)
        self.assertRenders("--tail", 0, src, out)
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o444)
        self.assertEqual(sf.info(out).frames, 4800)
        # Through a link the linked file is replaced and the link stays.
        os.symlink("old.wav", self.path("link.wav"))
        self.assertRenders("--tail", 0.1, src, self.path("link.wav"))
        self.assertTrue(os.path.islink(self.path("link.wav")))
        self.assertEqual(sf.info(out).frames, 9600)
        self.assertEqual(self.leftovers(), [])

    def test_levels_above_full_scale_are_reported_with_their_peak(self):
        # A float file keeps what is above full scale; integer and coded
        # formats cut it off, which is clipping.
        rate = 48000
        loud = self.write("loud.wav", burst(rate, 0.5, level=1.0) * 4.0, rate, subtype="FLOAT")
        quiet = self.write("quiet.wav", burst(rate, 0.5, level=0.1), rate, subtype="FLOAT")
        above = r"warning: output above full scale, kept in the float file \(peak ([+-][0-9.]+) dBFS\)"
        clips = r"warning: output clips \(peak ([+-][0-9.]+) dBFS\)"
        cases = [
            # input, output, options, warning (None: no word at all)
            (loud, "out.wav", [], above),
            (loud, "out.w64", ["--subtype", "DOUBLE"], above),
            (loud, "out.wav", ["--subtype", "PCM_16"], clips),
            (loud, "out.flac", [], clips),
            (loud, "out.ogg", [], clips),
            (quiet, "out.wav", [], None),
            (quiet, "out.flac", [], None),
        ]
        for src, name, options, warning in cases:
            with self.subTest(input=os.path.basename(src), output=name, options=options):
                out = self.path(name)
                proc = self.assertRenders("--mix", 0, "--tail", 0, *options, src, out)
                if warning is None:
                    self.assertNotIn("full scale", proc.stderr)
                    self.assertNotIn("clips", proc.stderr)
                    continue
                match = re.search(warning, proc.stderr)
                self.assertIsNotNone(match, proc.stderr)
                # The peak is the rendered one, before any format cuts it.
                self.assertAlmostEqual(float(match.group(1)), 20 * math.log10(4.0), delta=0.1)


class Inputs(TempDirTest):
    """IN from a pipe, and inputs shorter than their header says."""

    def test_standard_input_and_pipes_carry_every_format(self):
        # A pipe is copied whole to TMPDIR first, so formats that must seek
        # (FLAC) read from it as from a file.
        rate = 48000
        data = burst(rate, 0.2)
        direct = {}
        for container, subtype, ext in [("WAV", "PCM_16", "wav"), ("FLAC", "PCM_24", "flac"),
                                        ("OGG", "VORBIS", "ogg"), ("AU", "FLOAT", "au"),
                                        ("AIFF", "PCM_16", "aiff")]:
            src = self.write("in." + ext, data, rate, format=container, subtype=subtype)
            self.assertRenders("--tail", 0.1, src, self.path("direct.wav"))
            direct[ext] = (src, self.read(self.path("direct.wav"))[0])
        for ext, (src, expected) in direct.items():
            for name, how in [("-", "pipe"), ("/dev/stdin", "pipe"), ("-", "file")]:
                with self.subTest(format=ext, input=name, stdin=how):
                    out = self.path("piped.wav")
                    with open(src, "rb") as f:
                        if how == "file":
                            proc = run([RENDER, "--tail", "0.1", name, out], stdin=f)
                        else:
                            proc = run([RENDER, "--tail", "0.1", name, out], input=f.read(),
                                       text=False)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    np.testing.assert_array_equal(self.read(out)[0], expected)
                    os.unlink(out)

    def test_truncated_input_is_rendered_with_a_warning(self):
        # Cut short: what is there is rendered, the shortfall is said on
        # standard error, and the exit status stays 0.
        rate = 44100
        data = burst(rate, 2.0)
        cases = [
            # container, subtype, bytes kept
            ("WAV", "PCM_16", 30000),
            ("AIFF", "PCM_16", 30000),
            ("WAV", "FLOAT", 100000),
        ]
        for container, subtype, kept in cases:
            with self.subTest(format=container, subtype=subtype):
                whole = self.write("whole", data, rate, format=container, subtype=subtype)
                with open(whole, "rb") as f:
                    head = f.read(kept)
                cut = self.path("cut")
                with open(cut, "wb") as f:
                    f.write(head)
                present = sf.info(cut).frames
                self.assertLess(present, len(data))
                out = self.path("out.wav")
                proc = self.assertRenders("--tail", 0, cut, out)
                self.assertRegex(proc.stderr, r"velmora-render: warning: premature end of '.*cut': "
                                 r"%d of %d frames" % (present, len(data)))
                self.assertEqual(proc.stdout, "")
                self.assertEqual(sf.info(out).frames, present)
        # A whole file says nothing of the kind.
        proc = self.assertRenders("--tail", 0, whole, self.path("out.wav"))
        self.assertNotIn("premature", proc.stderr)


class Messages(TempDirTest):
    """What velmora-render says, and how often."""

    def test_progress_bar_redraws_at_most_ten_times_a_second(self):
        # The render runs many times faster than real time; the bar must
        # not redraw for every tenth of a second of audio.
        import pty

        rate = 48000
        src = self.write("long.wav", np.zeros((rate * 120, 2)), rate, subtype="PCM_16")
        master, slave = pty.openpty()
        started = time.monotonic()
        child = subprocess.Popen([RENDER, "--block", "64", "--tail", "0", src, self.path("out.wav")],
                                 stderr=slave, stdout=subprocess.DEVNULL)
        os.close(slave)
        output = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the child has closed the terminal
                break
            if not chunk:
                break
            output += chunk
        child.wait(120)
        elapsed = time.monotonic() - started
        os.close(master)
        self.assertEqual(child.returncode, 0, output)
        redraws = output.count(b"%")
        self.assertGreaterEqual(redraws, 1, "no progress bar on a terminal")
        self.assertLessEqual(redraws, 10 * elapsed + 3,
                             "%d redraws in %.2f s" % (redraws, elapsed))

    def test_help_states_the_limits_and_the_staging(self):
        proc = self.assertRenders("--help")
        text = " ".join(proc.stdout.split())
        for pattern in [r"--tail S\|auto keep rendering S seconds \(0\.\.3600\)",
                        r"1 s after the input's last sound",
                        r"OUT '-' is standard output; .* TMPDIR first \(it needs space for the "
                        r"whole output",
                        r"IN '-' is standard input",
                        r"below 1024 the tail is a different waveform",
                        r"--plugin NAME", r"--set SYM=X", r"--list-controls"]:
            with self.subTest(pattern=pattern):
                self.assertRegex(text, pattern)


class Tail(TempDirTest):
    """--tail auto stops where the outputs have stayed quiet for 100 ms."""

    def check_auto_stop(self, data, rate, input_frames, floor_db=90.0):
        window = int(round(0.1 * rate))
        quiet = min(QUIET, np.abs(data).max() * 10.0 ** (-floor_db / 20.0))
        self.assertGreaterEqual(len(data), input_frames + 0)
        self.assertLess(len(data), input_frames + 60 * rate, "ran into the 60 s cap")
        last = np.abs(data[-window:]).max()
        self.assertLess(last, quiet, "the last 100 ms are not quiet")
        # And not a frame later than needed: the frame before that window is
        # loud, unless the input itself ended in silence.
        if len(data) - window - 1 >= input_frames:
            self.assertGreaterEqual(np.abs(data[-window - 1]).max(), quiet)

    def test_auto_tail_stops_at_the_threshold(self):
        for rate, settings in [(48000, []), (44100, ["--decay", "1.5", "--size", "1.5"]),
                               (96000, ["--decay", "0.3", "--density", "0.5"])]:
            with self.subTest(rate=rate, settings=settings):
                data_in = burst(rate, 0.3)
                src = self.write("in.wav", data_in, rate, subtype="FLOAT")
                out = self.path("out.wav")
                self.assertRenders(*settings, src, out)  # auto is the default
                data, out_rate = self.read(out)
                self.assertEqual(out_rate, rate)
                self.assertGreater(len(data), len(data_in) + 0.1 * rate, "no tail at all")
                self.check_auto_stop(data, rate, len(data_in))

    def test_auto_tail_of_a_quiet_reverb(self):
        # The reverb alone peaks far below full scale: the tail runs until it
        # is 90 dB (or --tail-floor) below that peak, not a fixed level.
        rate = 48000
        ends = {}
        for floor in (None, 40, 120):
            with self.subTest(floor=floor):
                args = [] if floor is None else ["--tail-floor", floor]
                out = self.path("ir%s.wav" % floor)
                self.assertRenders("--mix", 2, *args, "--ir", out)
                ir, _ = self.read(out)
                self.assertLess(np.abs(ir).max(), 10.0 ** (-40 / 20.0))
                self.check_auto_stop(ir, rate, 1, 90.0 if floor is None else floor)
                ends[floor] = len(ir)
        self.assertLess(ends[40], ends[None])
        self.assertLess(ends[None], ends[120])

    def test_auto_tail_waits_for_a_late_first_sound(self):
        # At Density 0 nothing comes out for 0.9 s after the impulse; the
        # silence before it must not end the render.
        out = self.path("late.wav")
        self.assertRenders("--density", 0, "--mix", 2, "--ir", out)
        ir, _ = self.read(out)
        self.assertGreater(len(ir), 48000)
        self.assertGreater(np.abs(ir).max(), 0.0)

    def test_auto_tail_counts_from_the_last_sound(self):
        # The minimum second of tail counts from the input's last sound, a
        # sample at -90 dBFS or above (below it the plug-in gives no
        # reverb): hiss under that at the end of a file is not sound. After
        # a long quiet ending the reverb has died away before the input
        # ends, so nothing is added.
        rate = 48000
        rng = np.random.default_rng(5)
        cases = [
            # level of the 8 s ending (None: digital silence), least frames added
            (None, 0),
            (-110.0, 0),
            (-80.0, rate),
        ]
        for level, least in cases:
            with self.subTest(ending_dbfs=level):
                ending = np.zeros((8 * rate, 2))
                if level is not None:
                    ending = rng.uniform(-1, 1, ending.shape) * 10.0 ** (level / 20.0)
                data_in = np.vstack([burst(rate, 0.05), ending])
                src = self.write("in.wav", data_in, rate, subtype="FLOAT")
                self.assertRenders("--decay", 0.5, "--tail", "auto", src, self.path("out.wav"))
                added = sf.info(self.path("out.wav")).frames - len(data_in)
                if least == 0:
                    self.assertEqual(added, 0)
                else:
                    self.assertGreaterEqual(added, least)
                    self.assertLess(added, least + rate)

    def test_fixed_tail_lengths(self):
        rate = 44100
        src = self.write("in.wav", burst(rate, 0.1), rate, subtype="FLOAT")
        for tail, extra in [("0", 0), ("0.5", 22050), ("2", 88200), ("1e-3", 44)]:
            with self.subTest(tail=tail):
                self.assertRenders("--tail", tail, src, self.path("out.wav"))
                self.assertEqual(sf.info(self.path("out.wav")).frames, 4410 + extra)


class ImpulseResponse(TempDirTest):
    def test_ir_length_rate_and_format(self):
        for rate, tail, frames in [(48000, "1", 48000), (44100, "0.5", 22050),
                                   (96000, "0.25", 24000), (48000, "0", 1)]:
            with self.subTest(rate=rate, tail=tail):
                out = self.path("ir.wav")
                self.assertRenders("--rate", rate, "--tail", tail, "--ir", out)
                info = sf.info(out)
                self.assertEqual((info.format, info.subtype, info.channels, info.samplerate),
                                 ("WAV", "FLOAT", 2, rate))
                self.assertEqual(info.frames, frames)

    def test_ir_equals_an_impulse_inside_a_render(self):
        # --ir gives, sample for sample, what an ordinary render with the same
        # block size gives for an impulse on the first run() boundary after
        # 1024 frames of silence; the file starts at the impulse.
        rate = 48000
        for block, offset in [(None, 1024), (7, 1029), (1024, 1024), (2048, 2048)]:
            with self.subTest(block=block):
                args = [] if block is None else ["--block", block]
                self.assertRenders(*args, "--tail", 0.5, "--ir", self.path("ir.wav"))
                ir, _ = self.read(self.path("ir.wav"))
                self.assertEqual(len(ir), 24000)
                self.assertGreater(np.abs(ir[1:]).max(), 0.0, "no reverb in the IR")
                click = np.zeros((offset + 24000, 2))
                click[offset] = 1.0
                src = self.write("click.wav", click, rate, subtype="FLOAT")
                self.assertRenders(*args, "--tail", 0, src, self.path("out.wav"))
                out, _ = self.read(self.path("out.wav"))
                self.assertFalse(np.any(out[:offset]))
                np.testing.assert_array_equal(out[offset:], ir)

    def test_auto_ir_stops_at_the_threshold(self):
        self.assertRenders("--rate", 44100, "--ir", self.path("ir.wav"))
        ir, rate = self.read(self.path("ir.wav"))
        Tail.check_auto_stop(self, ir, rate, 1)


class Targets(TempDirTest):
    """OUT that is not a regular file: written into, never replaced."""

    def setUp(self):
        super().setUp()
        self.rate = 48000
        self.src = self.write("in.wav", burst(self.rate, 0.1), self.rate, subtype="PCM_16")
        self.assertRenders("--tail", 0.2, self.src, self.path("regular.wav"))
        with open(self.path("regular.wav"), "rb") as f:
            self.expected = f.read()

    def test_dash_writes_standard_output(self):
        proc = run([RENDER, "--tail", "0.2", self.src, "-"], text=False, cwd=self.dir)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, self.expected)
        self.assertFalse(os.path.exists(self.path("-")))
        # --format says what the name can't.
        proc = run([RENDER, "--format", "flac", "--tail", "0.2", self.src, "-"], text=False)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout[:4], b"fLaC")

    def test_dev_stdout_stays_a_link(self):
        before = os.readlink("/dev/stdout")
        proc = run([RENDER, "--tail", "0.2", self.src, "/dev/stdout"], text=False)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, self.expected)
        self.assertEqual(os.readlink("/dev/stdout"), before)

    def test_character_device(self):
        self.assertRenders("--tail", 0.2, self.src, "/dev/null")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

    def test_fifo_is_written_into(self):
        fifo = self.path("pipe.wav")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()))
        reader.start()
        proc = render("--tail", 0.2, self.src, fifo)
        reader.join(60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode), "the FIFO was replaced")
        self.assertEqual(received, [self.expected])

    def test_reader_going_away_is_an_error(self):
        proc = subprocess.Popen([RENDER, "--tail", "5", self.src, "-"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        proc.stdout.close()
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 1, err)
        self.assertIn(b"cannot write 'standard output'", err)


def list_presets():
    return velmora_checks.list_presets(RENDER)


class Presets(TempDirTest):
    def setUp(self):
        super().setUp()
        self.presets = list_presets()

    def ir(self, name, *args):
        out = self.path(name + ".wav")
        self.assertRenders(*args, "--tail", 0.5, "--ir", out)
        return self.read(out)[0]

    def test_factory_presets_are_listed_with_all_controls(self):
        self.assertGreaterEqual(len(self.presets), 8)
        for name, label, values in self.presets:
            with self.subTest(preset=name):
                self.assertTrue(label)
                self.assertEqual(sorted(values), sorted(CONTROLS))
                for v in values.values():
                    self.assertTrue(0.0 <= v <= 2.0)
        labels = [label.lower() for _, label, _ in self.presets]
        self.assertEqual(len(set(labels)), len(labels), "duplicate labels")

    def test_each_preset_loads_by_name_and_sets_its_values(self):
        default = self.ir("default")
        seen = []
        for name, label, values in self.presets:
            with self.subTest(preset=label):
                by_label = self.ir("label", "--preset", label.upper())
                by_name = self.ir("name", "--preset", name)
                explicit = self.ir("explicit", *sum([["--" + k, v] for k, v in values.items()], []))
                np.testing.assert_array_equal(by_label, by_name)
                np.testing.assert_array_equal(by_label, explicit)
                self.assertFalse(np.array_equal(by_label, default), "same as the defaults")
                for other_label, other in seen:
                    self.assertFalse(np.array_equal(by_label, other), "same as " + other_label)
                seen.append((label, by_label))

    def test_explicit_values_override_the_preset(self):
        name, label, values = self.presets[0]
        for control in CONTROLS:
            with self.subTest(control=control):
                changed = dict(values)
                changed[control] = 2.0 if values[control] < 1.0 else 0.0
                mixed = self.ir("mixed", "--preset", name, "--" + control, changed[control])
                explicit = self.ir("explicit", *sum([["--" + k, v] for k, v in changed.items()],
                                                    []))
                np.testing.assert_array_equal(mixed, explicit)
                # Order on the command line does not matter.
                before = self.ir("before", "--" + control, changed[control], "--preset", name)
                np.testing.assert_array_equal(before, explicit)

    def test_presets_validate_and_hosts_see_them(self):
        files = sorted(f for f in os.listdir(BUNDLE) if f.endswith(".ttl"))
        presets = [f for f in files if f.startswith("preset-")]
        self.assertEqual(len(presets), len(self.presets))
        proc = run(["lv2_validate"] + [os.path.join(BUNDLE, f) for f in files])
        output = proc.stdout + proc.stderr
        self.assertEqual(proc.returncode, 0, output)
        self.assertNotRegex(output, r"(?i)\berror\b|warning", output)

        # lv2info, like any lilv host, lists them from the manifest.
        lv2_dir = os.path.dirname(os.path.abspath(BUNDLE))
        proc = run(["lv2info", "https://velmora.dev/plugins/velmora"], env={"LV2_PATH": lv2_dir})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        listed = proc.stdout.split("Presets:", 1)
        self.assertEqual(len(listed), 2, "lv2info shows no presets:\n" + proc.stdout)
        for _, label, _ in self.presets:
            self.assertIn(label, listed[1])


class BadInput(TempDirTest):
    """Every bad input: one clear error line, non-zero exit, OUT untouched."""

    def setUp(self):
        super().setUp()
        rate = 48000
        self.good = self.write("good.wav", burst(rate, 0.1), rate, subtype="PCM_16")
        self.out = self.write("existing.wav", burst(rate, 0.05, seed=7), rate)
        self.before = checksum(self.out)
        with open(self.path("text.wav"), "w") as f:
            f.write("not audio\n")
        self.write("quad.wav", np.zeros((4800, 4)), rate)
        self.write("4k.wav", np.zeros((400, 2)), 4000)  # below what the plug-in runs at
        self.write("empty.wav", np.zeros((0, 2)), rate, subtype="PCM_16")
        os.symlink("existing.wav", self.path("soft-link.wav"))
        os.link(self.out, self.path("hard-link.wav"))
        os.mkdir(self.path("adir"))
        os.mkdir(self.path("empty-lv2"))
        self.files = sorted(os.listdir(self.dir) + ["long.wav"])

    def check_failure(self, args, message, status, env=None):
        proc = render(*args, env=env)
        lines = proc.stderr.strip().splitlines()
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual(proc.returncode, status, proc.stderr)
        self.assertEqual(len(lines), 1, "not one line:\n" + proc.stderr)
        self.assertTrue(lines[0].startswith("velmora-render: error: "), lines[0])
        self.assertRegex(lines[0], message)
        self.assertEqual(checksum(self.out), self.before, "existing output changed")
        self.assertEqual(self.leftovers(), [], "temporary file left behind")

    def test_bad_input_cases(self):
        good, out, p = self.good, self.out, self.path
        cases = [
            # arguments, message pattern, exit status
            ([p("missing.wav"), out], r"cannot read .*missing\.wav.*No such file", 1),
            ([p("adir"), out], r"cannot read .*adir.*directory", 1),
            ([p("text.wav"), out], r"not in an audio format", 1),
            ([p("quad.wav"), out], r"4 channels; only mono and stereo", 1),
            ([p("4k.wav"), out], r"plug-in refused to run at 4000 Hz", 1),
            (["--size", "2.5", good, out], r"--size 2\.5 is outside 0\.\.2", 2),
            (["--tone", "-0.1", good, out], r"--tone -0\.1 is outside 0\.\.2", 2),
            (["--decay", "abc", good, out], r"--decay must be a number", 2),
            (["--density", "nan", good, out], r"--density must be a number", 2),
            (["--mix", "inf", good, out], r"--mix must be a number", 2),
            (["--mix=", good, out], r"--mix must be a number", 2),
            (["--size", "1x", good, out], r"--size must be a number", 2),
            (["--preset", "Nowhere Hall", good, out],
             r"unknown preset 'Nowhere Hall' of velmora \(known: .*Large Hall.*\)", 2),
            (["--size", "0x1", good, out], r"--size must be a number", 2),
            (["--size", " 1", good, out], r"--size must be a number", 2),
            (["--decay", "1e", good, out], r"--decay must be a number", 2),
            (["--tail", "0x10", good, out], r"--tail must be", 2),
            (["--block", "0x10", good, out], r"--block must be", 2),
            (["--block", "+64", good, out], r"--block must be", 2),
            (["--tail-floor", "0", good, out], r"--tail-floor must be", 2),
            (["--tail-floor", "-6", good, out], r"--tail-floor must be", 2),
            (["--list-presets", "extra"], r"unexpected argument 'extra'", 2),
            (["--version", "extra"], r"unexpected argument 'extra'", 2),
            (["--format", "nope", good, out], r"--format must be one of wav, .*flac", 2),
            (["--subtype", "PCM_12", good, out], r"--subtype must be one of .*PCM_16", 2),
            (["--subtype", "FLOAT", good, p("x.flac")],
             r"libsndfile cannot write FLAC, 32 bit float in stereo", 2),
            (["--rate", "44100", "--format", "opus", "--ir", out],
             r"cannot write OGG, Opus in stereo at 44100 Hz", 2),
            (["--ir", p("x.xi")], r"cannot write XI, .* in stereo", 2),
            (["--bogus", good, out], r"unknown option '--bogus'", 2),
            (["-x", good, out], r"unknown option '-x'", 2),
            (["--block", "0", good, out], r"--block must be .* 1\.\.8192", 2),
            (["--block", "8193", good, out], r"--block must be", 2),
            (["--block", "1.5", good, out], r"--block must be", 2),
            (["--tail", "-1", good, out], r"--tail must be 'auto' or seconds", 2),
            (["--tail", "soon", good, out], r"--tail must be", 2),
            (["--tail", "nan", good, out], r"--tail must be", 2),
            (["--rate", "44100", good, out], r"--rate applies to --ir only", 2),
            (["--ir", out, good], r"takes no input file", 2),
            (["--rate", "10", "--ir", out], r"--rate must be .* 8000\.\.384000", 2),
            (["--rate", "4000", "--ir", out], r"--rate must be .* 8000\.\.384000", 2),
            (["--rate", "400000", "--ir", out], r"--rate must be", 2),
            (["--size"], r"'--size' needs a value", 2),
            ([good], r"missing output file", 2),
            ([], r"missing input and output files", 2),
            ([good, out, "extra"], r"unexpected argument 'extra'", 2),
            ([good, p("nodir/out.wav")], r"cannot write .*nodir/out\.wav", 1),
            # IN and OUT one file, by any name: the render would replace
            # its own source.
            ([out, out], r"existing\.wav' is the input file itself", 2),
            ([p("soft-link.wav"), out], r"is the input file itself", 2),
            ([out, p("soft-link.wav")], r"is the input file itself", 2),
            ([p("hard-link.wav"), out], r"is the input file itself", 2),
            ([good, ""], r"the output file name is empty", 2),
            (["", out], r"the input file name is empty", 2),
            # No audio at all: refused rather than rendered as silence.
            ([p("empty.wav"), out], r"empty\.wav' holds no audio \(0 frames\)", 1),
            ([good, p("adir")], r"cannot write .*adir.*directory", 1),
        ]
        for args, message, status in cases:
            with self.subTest(args=args):
                self.check_failure(args, message, status)

    def test_standard_input_from_the_output_file(self):
        # `velmora-render - out.wav < out.wav` is the same file by another
        # route.
        with open(self.out, "rb") as f:
            proc = run([RENDER, "-", self.out], stdin=f)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertRegex(proc.stderr, r"^velmora-render: error: .*existing\.wav' is the input file "
                         r"itself; write the render to another file\n$")
        self.assertEqual(checksum(self.out), self.before)
        self.assertEqual(self.leftovers(), [])

    def test_plugin_not_found(self):
        self.check_failure([self.good, self.out], r"plug-in <https://velmora\.dev/plugins/velmora> "
                           r"not found \(searched LV2_PATH=", 1,
                           env={"LV2_PATH": self.path("empty-lv2")})

    def test_plugin_found_through_lv2_path(self):
        # With LV2_PATH set the bundle is looked up there, as hosts do.
        os.symlink(os.path.abspath(BUNDLE), self.path("empty-lv2/velmora.lv2"))
        proc = render("--tail", 0, self.good, self.path("new.wav"),
                      env={"LV2_PATH": self.path("empty-lv2")})
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_interrupted_or_killed_render_leaves_nothing(self):
        # The output is written to a file with no name in OUT's directory, so
        # even SIGKILL leaves OUT as it was and nothing beside it.
        rate = 48000
        long_in = self.write("long.wav", np.zeros((rate * 120, 2)), rate, subtype="PCM_16")
        for sig in (signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                child = subprocess.Popen([RENDER, "--block", "16", long_in, self.out],
                                         stderr=subprocess.PIPE, text=True)
                try:
                    self.wait_for_output_file(child)
                    child.send_signal(sig)
                    _, err = child.communicate(timeout=60)
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                self.assertNotEqual(child.returncode, 0)
                if sig == signal.SIGINT:
                    self.assertIn("interrupted", err)
                self.assertEqual(checksum(self.out), self.before)
                self.assertEqual(sorted(os.listdir(self.dir)), self.files)

    def wait_for_output_file(self, child):
        """Until the child has a file open in the test directory, or ends."""
        fds = "/proc/%d/fd" % child.pid
        deadline = time.monotonic() + 60
        while child.poll() is None and time.monotonic() < deadline:
            for fd in os.listdir(fds) if os.path.isdir(fds) else []:
                try:
                    target = os.readlink(os.path.join(fds, fd))
                except OSError:
                    continue
                if target.startswith(self.dir + "/") and "long.wav" not in target:
                    return
            time.sleep(0.01)
        self.fail("the render never opened its output")


PROBE_BUNDLE = os.environ.get("VELMORA_PROBE_BUNDLE", "")
PROBE_URI = "https://velmora.dev/plugins/velmora-probe"
VELMORA_URI = "https://velmora.dev/plugins/velmora"


class Plugins(TempDirTest):
    """--plugin, --set and --list-controls, on the five-knob plug-in and on
    a test-only one of the family with other ranges and kinds of control
    (gain -60..12 dB, a whole-number delay 0..63, an enumerated mode)."""

    def setUp(self):
        super().setUp()
        lv2 = self.path("lv2")
        os.mkdir(lv2)
        os.symlink(os.path.abspath(BUNDLE), os.path.join(lv2, "velmora.lv2"))
        os.symlink(os.path.abspath(PROBE_BUNDLE), os.path.join(lv2, "velmora-probe.lv2"))
        self.env = {"LV2_PATH": lv2}
        self.rate = 48000
        # Left only, so a swap of the channels shows.
        data = burst(self.rate, 0.05)
        data[:, 1] = 0.0
        self.src = self.write("in.wav", data, self.rate, subtype="FLOAT")
        self.data = data.astype(np.float32)

    def render(self, *args):
        proc = render(*args, env=self.env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc

    def comment(self, path):
        with sf.SoundFile(path) as f:
            return f.comment

    def test_plugin_by_name_or_uri(self):
        cases = [
            # --plugin arguments, the comment's first word
            ([], "velmora"),
            (["--plugin", "velmora"], "velmora"),
            (["--plugin", VELMORA_URI], "velmora"),
            (["--plugin", "velmora-probe"], "velmora-probe"),
            (["--plugin=" + PROBE_URI], "velmora-probe"),
        ]
        outputs = {}
        for args, name in cases:
            with self.subTest(args=args):
                out = self.path("out.wav")
                self.render(*args, "--tail", 0.2, self.src, out)
                self.assertEqual(self.comment(out).split()[0], name)
                outputs.setdefault(name, []).append(self.read(out)[0])
        for name, renders in outputs.items():
            for other in renders[1:]:
                np.testing.assert_array_equal(renders[0], other)
        self.assertFalse(np.array_equal(outputs["velmora"][0], outputs["velmora-probe"][0]))

    def test_set_reaches_the_port(self):
        # The probe's output is exact, so each value can be checked.
        x = self.data
        gain = lambda db: np.float32(10.0) ** np.float32(db / 20.0)  # noqa: E731
        cases = [
            # settings, expected output from the left-only input
            ([], np.stack([x[:, 0] * gain(-6), x[:, 1]], axis=1)),
            (["--set", "gain=-20"], np.stack([x[:, 0] * gain(-20), x[:, 1]], axis=1)),
            (["--set", "gain=0", "--set", "mode=1"], x[:, ::-1]),
            (["--set", "gain=0", "--set=mode=2"], np.repeat(x[:, :1] * np.float32(0.5), 2, axis=1)),
            (["--set", "gain=0", "--set", "delay=5"], np.vstack([np.zeros((5, 2)), x[:-5]])),
            (["--preset", "Quiet Swap"], x[:, ::-1] * gain(-20)),
            (["--preset", "quiet-swap", "--set", "gain=0"], x[:, ::-1]),
            (["--set", "gain=0", "--preset", "quiet-swap"], x[:, ::-1]),  # order does not matter
        ]
        for settings, expected in cases:
            with self.subTest(settings=settings):
                out = self.path("out.wav")
                self.render("--plugin", "velmora-probe", *settings, "--tail", 0, self.src, out)
                np.testing.assert_allclose(self.read(out)[0], expected, rtol=1e-6, atol=1e-9)

    def test_every_control_and_the_preset_go_into_the_comment(self):
        cases = [
            (["--plugin", "velmora-probe", "--preset", "quiet-swap", "--set", "delay=3"],
             "velmora-probe gain=-20 delay=3 mode=1 rate=48000 block=1024 ir=1 preset=quiet-swap"),
            (["--plugin", "velmora-probe", "--set", "gain=1.5"],
             "velmora-probe gain=1.5 delay=0 mode=0 rate=48000 block=1024 ir=1"),
            (["--set", "size=0.5", "--mix", "2"],
             "velmora size=0.5 tone=1 decay=1 density=1 mix=2 rate=48000 block=1024 ir=1"),
        ]
        for args, comment in cases:
            with self.subTest(args=args):
                out = self.path("ir.wav")
                self.render(*args, "--tail", 0.01, "--ir", out)
                self.assertEqual(self.comment(out), comment)

    def test_shorthands_equal_set(self):
        a, b = self.path("a.wav"), self.path("b.wav")
        self.render("--size", 0.5, "--decay", 1.5, "--tail", 0.5, "--ir", a)
        self.render("--set", "size=0.5", "--set", "decay=1.5", "--tail", 0.5, "--ir", b)
        np.testing.assert_array_equal(self.read(a)[0], self.read(b)[0])

    def test_listings_follow_the_plugin(self):
        proc = self.render("--list-controls")
        for symbol in CONTROLS:
            self.assertRegex(proc.stdout, r"\n  %s +0\.\.2 +default 1 " % symbol)
        proc = self.render("--plugin", "velmora-probe", "--list-controls")
        self.assertRegex(proc.stdout, r"gain +-60\.\.12 dB +default -6 +Gain")
        self.assertRegex(proc.stdout, r"delay +0\.\.63 frames, whole numbers +default 0")
        self.assertRegex(proc.stdout, r"1 = swap")
        proc = self.render("--plugin", "velmora-probe", "--list-presets")
        self.assertEqual(proc.stdout.split(), ["quiet-swap", '"Quiet', 'Swap"', "gain=-20", "mode=1"])

    def test_bad_plugins_and_controls(self):
        src, out = self.src, self.path("never.wav")
        probe = ["--plugin", "velmora-probe"]
        cases = [
            # arguments, message; all exit 2 and write nothing
            (["--plugin", "nowhere", src, out],
             r"unknown plug-in 'nowhere' \(known: velmora, velmora-probe, velmora-studio\)"),
            (["--plugin", "https://example.org/plugins/velmora", src, out],
             r"unknown plug-in 'https://example\.org/plugins/velmora' \(known: velmora, "),
            (["--plugin", "", src, out], r"--plugin needs a name or URI"),
            (probe + ["--set", "gain=13", src, out], r"--set gain=13 is outside -60\.\.12 dB"),
            (probe + ["--set", "gain=-60.5", src, out], r"--set gain=-60\.5 is outside"),
            (probe + ["--set", "gain=loud", src, out],
             r"--set gain must be a number in -60\.\.12 dB, got 'loud'"),
            (probe + ["--set", "gain=nan", src, out], r"--set gain must be a number"),
            (probe + ["--set", "delay=1.5", src, out],
             r"--set delay must be a whole number in 0\.\.63 frames, got '1\.5'"),
            (probe + ["--set", "delay=64", src, out], r"--set delay=64 is outside 0\.\.63 frames"),
            (probe + ["--set", "mode=3", src, out],
             r"--set mode must be one of 0 \(pass\), 1 \(swap\), 2 \(mono\), got '3'"),
            (probe + ["--set", "volume=1", src, out],
             r"unknown control 'volume' of velmora-probe \(controls: gain, delay, mode\)"),
            (probe + ["--size", "1", src, out], r"unknown control 'size' of velmora-probe"),
            (probe + ["--preset", "large-hall", src, out],
             r"unknown preset 'large-hall' of velmora-probe \(known: Quiet Swap\)"),
            (["--set", "size", src, out], r"--set needs SYMBOL=VALUE, got 'size'"),
            (["--set", "=1", src, out], r"--set needs SYMBOL=VALUE"),
            (["--set", "size=2.5", src, out], r"--set size=2\.5 is outside 0\.\.2"),
            (["--set", "room=1", src, out],
             r"unknown control 'room' of velmora \(controls: size, tone, decay, density, mix\)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                proc = render(*args, env=self.env)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                lines = proc.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertRegex(lines[0], "^velmora-render: error: " + message)
                self.assertFalse(os.path.exists(out))


class Failures(TempDirTest):
    """A write that fails, in any format and at any point, fails the run
    (exit 1, the system's reason on standard error only) and leaves an
    existing OUT as it was and nothing beside it."""

    FORMATS = ("mp3", "flac", "ogg", "wav")

    def setUp(self):
        super().setUp()
        rate = 48000
        # 10 s of noise: more than the room left in every format.
        self.src = self.write("in.wav", burst(rate, 10.0, level=0.3), rate, subtype="PCM_16")

    def tiny_filesystem(self, free):
        """A tmpfs with about `free` bytes left, or None where mounting is
        not allowed."""
        if os.geteuid() != 0 or not shutil.which("mount"):
            return None
        mount = self.path("tiny")
        os.mkdir(mount)
        proc = run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount])
        if proc.returncode != 0:
            return None
        self.addCleanup(run, ["umount", "-l", mount])
        with open(os.path.join(mount, "filler"), "wb") as f:
            f.write(b"\0" * (os.statvfs(mount).f_bavail * os.statvfs(mount).f_frsize - free))
        return mount

    def existing(self, directory, ext):
        """An OUT from an earlier run, and its checksum."""
        path = os.path.join(directory, "exist." + ext)
        sf.write(path, burst(48000, 0.05), 48000, format={"mp3": "MP3", "flac": "FLAC",
                                                          "ogg": "OGG", "wav": "WAV"}[ext])
        return path, checksum(path)

    def check_failed(self, proc, message, directory, before):
        self.assertEqual(proc.returncode, 1, proc.stderr)
        lines = proc.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, proc.stderr)
        self.assertRegex(lines[0], "^velmora-render: error: cannot write .*: " + message + "$")
        self.assertFalse(proc.stdout, "output on standard output")
        after = {n: checksum(os.path.join(directory, n)) for n in os.listdir(directory)
                 if n != "filler"}
        self.assertEqual(after, before)

    def test_full_disk(self):
        mount = self.tiny_filesystem(48 * 1024)
        if mount is None:
            self.skipTest("cannot mount a tmpfs here (needs root)")
        for ext in self.FORMATS:
            for existing in (False, True):
                with self.subTest(format=ext, existing=existing):
                    before = {}
                    if existing:
                        path, digest = self.existing(mount, ext)
                        before = {os.path.basename(path): digest}
                    out = os.path.join(mount, ("exist." if existing else "new.") + ext)
                    proc = render("--tail", 0, self.src, out)
                    self.check_failed(proc, "No space left on device", mount, before)
                    for name in list(before):
                        os.unlink(os.path.join(mount, name))
        # Standard output is staged in TMPDIR: a full one fails before any
        # byte is sent.
        for ext in self.FORMATS:
            with self.subTest(format=ext, output="-"):
                proc = run([RENDER, "--format", ext, "--tail", "0", self.src, "-"],
                           env={"TMPDIR": mount}, text=False)
                proc.stderr, proc.stdout = proc.stderr.decode(), proc.stdout
                self.check_failed(proc, r"No space left on device", mount, {})
                self.assertIn("(staged in %s)" % mount, proc.stderr)

    def test_file_size_limit(self):
        # RLIMIT_FSIZE fails a write at any size, root or not.
        import resource

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))

        for ext in self.FORMATS:
            for existing in (False, True):
                with self.subTest(format=ext, existing=existing):
                    sub = self.path("%s-%d" % (ext, existing))
                    os.mkdir(sub)
                    before = {}
                    if existing:
                        path, digest = self.existing(sub, ext)
                        before = {os.path.basename(path): digest}
                    out = os.path.join(sub, ("exist." if existing else "new.") + ext)
                    proc = run([RENDER, "--tail", "0", self.src, out], preexec_fn=limited)
                    self.check_failed(proc, "File too large", sub, before)
        staging = self.path("staging")
        os.mkdir(staging)
        for ext in self.FORMATS:
            with self.subTest(format=ext, output="-"):
                proc = run([RENDER, "--format", ext, "--tail", "0", self.src, "-"],
                           env={"TMPDIR": staging}, preexec_fn=limited, text=False)
                proc.stderr = proc.stderr.decode()
                self.check_failed(proc, "File too large", staging, {})


def decaying_noise(t60, rate, seconds, channels=2, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * rate)) / rate
    envelope = 10.0 ** (-3.0 * t / t60)  # -60 dB at t60
    return rng.standard_normal((t.size, channels)) * envelope[:, None] * 0.5


class PlotIr(TempDirTest):
    def plot_ir(self, *args):
        return run([sys.executable, PLOT_IR] + [str(a) for a in args])

    def measured(self, path):
        """{channel: (EDT, T30)} as plot-ir prints them in its table."""
        proc = self.plot_ir(path, "--no-plot")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = {}
        for line in proc.stdout.splitlines()[1:]:
            if line.startswith("late L/R correlation"):
                continue
            match = re.match(r"(\w+)\s+(n/a|[0-9.]+ s)\s+(n/a|[0-9.]+ s)\s", line)
            self.assertIsNotNone(match, line)
            times = [None if m == "n/a" else float(m[:-2]) for m in match.groups()[1:]]
            rows[match.group(1)] = tuple(times)
        return rows

    def test_known_decay_times(self):
        for t60, rate in [(0.3, 48000), (1.0, 48000), (1.0, 44100), (2.5, 96000)]:
            with self.subTest(t60=t60, rate=rate):
                path = self.write("ir.wav", decaying_noise(t60, rate, 2.5 * t60), rate,
                                  subtype="FLOAT")
                rows = self.measured(path)
                self.assertEqual(sorted(rows), ["left", "right"])
                for channel, (edt, t30) in rows.items():
                    self.assertAlmostEqual(t30, t60, delta=0.03 * t60, msg=channel)
                    self.assertAlmostEqual(edt, t60, delta=0.08 * t60, msg=channel)

    def test_decay_that_does_not_reach_minus_35_db(self):
        # T60 of 10 s cut after 1 s: 6 dB of decay in the file.
        path = self.write("short.wav", decaying_noise(10.0, 48000, 1.0, channels=1), 48000,
                          subtype="FLOAT")
        self.assertEqual(self.measured(path), {"mono": (None, None)})
        # Cut after 25 dB: EDT is there, T30 is not.
        path = self.write("half.wav", decaying_noise(1.0, 48000, 0.42, channels=1), 48000,
                          subtype="FLOAT")
        edt, t30 = self.measured(path)["mono"]
        self.assertAlmostEqual(edt, 1.0, delta=0.08)
        self.assertIsNone(t30)

    def test_png_is_written(self):
        path = self.write("ir.wav", decaying_noise(0.5, 48000, 1.5), 48000, subtype="FLOAT")
        for args, png in [([], self.path("ir.png")), (["-o", self.path("x.png")], self.path("x.png"))]:
            with self.subTest(args=args):
                proc = self.plot_ir(path, *args)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(png, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                self.assertGreater(os.path.getsize(png), 10000)

    def test_rendered_ir(self):
        # The whole chain: an IR from velmora-render has a measurable decay.
        ir = self.path("velmora.wav")
        self.assertEqual(render("--mix", 2, "--tail", 8, "--ir", ir).returncode, 0)
        for channel, (edt, t30) in self.measured(ir).items():
            self.assertIsNotNone(t30, channel)
            self.assertGreater(t30, 0.1)

    def test_closed_pipe_and_missing_modules(self):
        path = self.write("ir.wav", decaying_noise(0.5, 48000, 1.5), 48000, subtype="FLOAT")
        # A reader that stops early ends it quietly, as it does sort or cat.
        for args in (["--no-plot"], ["--json", "--no-plot"]):
            with self.subTest(args=args):
                child = subprocess.Popen([sys.executable, PLOT_IR, path] + args,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                child.stdout.close()
                _, err = child.communicate(timeout=120)
                self.assertIn(child.returncode, (0, -signal.SIGPIPE), err)
                self.assertNotIn(b"Traceback", err)
                self.assertNotIn(b"BrokenPipe", err)
        # Under a python without numpy (here Debian's without its
        # site-packages) it names what it needs.
        proc = run(["/usr/bin/python3", "-S", PLOT_IR, path, "--no-plot"])
        self.assertEqual(proc.returncode, 1)
        self.assertRegex(proc.stderr, r"^plot-ir: error: /usr/bin/python3 lacks the Python modules "
                         r"numpy, scipy, soundfile; on Debian: apt-get install python3-numpy "
                         r"python3-scipy python3-soundfile\n$")

    def test_bad_files(self):
        with open(self.path("text.wav"), "w") as f:
            f.write("hello\n")
        self.write("silent.wav", np.zeros((4800, 2)), 48000)
        cases = [("missing.wav", "cannot read"), ("text.wav", "cannot read"),
                 ("silent.wav", "silent")]
        for name, message in cases:
            with self.subTest(file=name):
                proc = self.plot_ir(self.path(name))
                self.assertEqual(proc.returncode, 1)
                self.assertIn("plot-ir: error: ", proc.stderr)
                self.assertIn(message, proc.stderr)


SOURCE = os.environ.get("VELMORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def package_list(name):
    with open(os.path.join(SOURCE, "scripts", name)) as f:
        return [line.split("#")[0].strip() for line in f if line.split("#")[0].strip()]


class Setup(TempDirTest):
    """What a user meets before the first render: the packages, the
    configure step, the demo's last words."""

    def test_demo_installs_only_what_building_and_the_demo_need(self):
        build = package_list("deps-build.txt")
        everything = package_list("deps.txt")
        self.assertEqual(sorted(set(build) - set(everything)), [],
                         "the test command must install what the build needs too")
        for test_only in ("googletest", "libgtest-dev", "libbenchmark-dev", "qemu-user", "clang-14",
                          "linux-perf", "gdb", "jackd2", "g++-aarch64-linux-gnu"):
            self.assertNotIn(test_only, build)
        with open(os.path.join(SOURCE, "scripts", "demo.sh")) as f:
            self.assertIn("install-deps.sh scripts/deps-build.txt", f.read())
        # What the build and the demo use comes from a listed package or
        # from one that a listed package pulls in (pkg-config is pkgconf's).
        allowed, todo = set(), list(build)
        for _ in range(3):
            todo = [p for p in todo if p not in allowed]
            allowed.update(todo)
            if not todo:
                break
            proc = run(["dpkg-query", "-W", "-f=${Depends},${Pre-Depends}\\n"] + todo)
            todo = re.findall(r"(?:^|[,|\n]\s*)([a-z0-9][a-z0-9+.-]+)", proc.stdout)
        used = [shutil.which(c) for c in ("cmake", "g++", "pkg-config", "sox", "soxi", "espeak-ng",
                                          "lv2info", "help2man")]
        for module in ("lilv-0", "sndfile", "lv2", "cairo", "x11"):
            proc = run(["pkg-config", "--variable=pcfiledir", module])
            used.append(os.path.join(proc.stdout.strip(), module + ".pc"))
        proc = run(["/usr/bin/python3", "-c", "import numpy, scipy, soundfile, matplotlib as m; "
                    "print('\\n'.join(x.__file__ for x in (numpy, scipy, soundfile, m)))"])
        used += proc.stdout.split()
        for path in used:
            with self.subTest(path=path):
                self.assertTrue(path and os.path.exists(path), path)
                proc = run(["dpkg-query", "-S", os.path.realpath(path)])
                if proc.returncode != 0:  # usr-merge: owned under its /bin or /lib name
                    proc = run(["dpkg-query", "-S", path])
                owners = [o.strip().split(":")[0] for o in proc.stdout.split(":", 1)[0].split(",")]
                self.assertTrue(set(owners) & allowed, "%s is from %s, not in deps-build.txt"
                                % (path, owners))

    def test_configure_without_googletest(self):
        # Installing for a DAW needs no test framework: with the tests off
        # GoogleTest is never asked for; with them on its absence is one
        # clear message.
        cmake = os.environ.get("VELMORA_CMAKE", "cmake")
        base = [cmake, "-S", SOURCE, "-DCMAKE_BUILD_TYPE=Release",
                "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]
        proc = run(base + ["-B", self.path("off"), "-DVELMORA_BUILD_TESTS=OFF"])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        proc = run(base + ["-B", self.path("on"), "-DVELMORA_BUILD_TESTS=ON"])
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("-DVELMORA_BUILD_TESTS=OFF", " ".join(proc.stderr.split()))

    def test_demo_ends_with_how_to_call_and_listen(self):
        build = os.environ.get("VELMORA_BUILD_DIR", "")
        if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
            self.skipTest("no build tree given")
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            prefix = re.search(r"^CMAKE_INSTALL_PREFIX:[A-Z]*=(.*)$", f.read(), re.M).group(1)
        tool = os.path.join(prefix, "bin", "velmora-render")
        demo = os.path.join(SOURCE, "scripts", "demo.sh")
        for on_path in (False, True):
            with self.subTest(on_path=on_path):
                path = "/usr/bin:/bin" + (":" + os.path.dirname(tool) if on_path else "")
                proc = run(["bash", "-c", 'source "$0" && PATH="$1" step_report', demo, path],
                           env={"VELMORA_BUILD_DIR": build})
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertRegex(proc.stdout, r"Listen: +play .*/out/demo/wet\.wav")
                if on_path:
                    self.assertRegex(proc.stdout, r"Render: +velmora-render --preset")
                else:
                    self.assertIn("Render:    %s --preset" % tool, proc.stdout)
                    self.assertIn("is not on PATH", proc.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
