"""Measurements of a stereo impulse response, shared by plot-ir,
measure-presets, control-chart and the tests.

Every function takes the response as float64 arrays at `rate` Hz and
returns plain numbers (None where the response does not allow one), so
that the same figures end up in the table, the JSON, the pictures and the
preset test.

Per channel (time zero at the channel's onset, where it first comes within
20 dB of its peak):

    edt, t30     decay times from a line through the Schroeder curve over
                 0..-10 dB (x6) and -5..-35 dB (x2)
    c80          energy of the first 80 ms over the rest, in dB
    centroid     spectral centroid of the whole response, in Hz
    density_time when the normalized echo density (fraction of samples in
                 a 20 ms window beyond one standard deviation, over that
                 fraction for Gaussian noise) first reaches 0.9
    rise         decay smoothness: the largest rise, in dB, of the 50 ms
                 energy envelope over any earlier point of it, counted from
                 100 ms after the onset to the last block within 60 dB of
                 the loudest (lower blocks count as 60 dB down)
    sliding_rise the same on the 50 ms envelope taken every millisecond,
                 so that a surge straddling two blocks shows in full
    ringing      the strongest narrow peak of the late-tail spectrum above
                 its 1/3-octave running median, in dB, and its frequency;
                 the tail runs from the -10 to the -60 dB point of the decay
                 curve and is divided by its 50 ms RMS envelope first, so a
                 tone that outlasts the rest counts as much as the ear hears
                 it at the end of the tail

Between the channels:

    correlation  the left/right correlation coefficient of the late part,
                 from 80 ms after the onset to where the decay curve is
                 30 dB down
"""
import math

import numpy as np

ONSET_DB = -20.0
DENSITY_WINDOW = 0.020      # s, Hann window of the echo density
DENSITY_HOP = 0.001         # s
DENSITY_TARGET = 0.9
ENVELOPE_BLOCK = 0.050      # s
SMOOTH_FROM = 0.100         # s after the onset
ENVELOPE_RANGE = 60.0       # dB below the envelope's peak that still counts
SLIDING_HOP = 0.001         # s, hop of the sliding 50 ms envelope
LATE_FROM = 0.080           # s after the onset
LATE_TO_DB = -30.0
TAIL_FROM_DB = -10.0        # the late tail for the ringing figure: the part
TAIL_TO_DB = -60.0          # of the decay curve between these levels
TAIL_MIN = 0.100            # s after the onset, at least
RING_FFT = 8192             # Welch segments: about 6 Hz bins at 48 kHz
RING_LOW, RING_HIGH = 100.0, 16000.0    # Hz
RING_RANGE = 40.0           # dB below the spectrum's top that still counts

# Fraction of Gaussian samples beyond one standard deviation, erfc(1/sqrt(2)).
GAUSSIAN_BEYOND_SIGMA = math.erfc(1.0 / math.sqrt(2.0))


def onset(h):
    """Index where `h` first comes within 20 dB of its peak (0 if silent)."""
    level = np.abs(h)
    peak = level.max() if level.size else 0.0
    if peak <= 0.0:
        return 0
    return int(np.argmax(level >= peak * 10.0 ** (ONSET_DB / 20.0)))


def decay_curve(h):
    """Schroeder backward integration in dB, 0 at the start; -inf after the
    last non-zero sample."""
    energy = np.cumsum((h ** 2)[::-1])[::-1]
    if energy.size == 0 or energy[0] <= 0.0:
        return np.full(h.size, -np.inf)
    out = np.full(h.size, -np.inf)
    positive = energy > 0.0
    out[positive] = 10.0 * np.log10(energy[positive] / energy[0])
    return out


def mean_square(x):
    return float(np.mean(x ** 2)) if x.size else 0.0


def cut_short(h, rate, index):
    """True when `h` was cut off too soon after `index` to trust the curve.

    Backward integration of a response cut off while still ringing bends the
    decay curve down towards the cut. A fit is trusted only when the last
    50 ms of the file are at least 10 dB quieter than the 50 ms around the
    bottom of the fit.
    """
    span = max(1, int(round(rate * 0.05)))
    end = mean_square(h[-span:])
    if end <= 0.0:
        return False
    around = mean_square(h[max(0, index - span // 2):index + span // 2 + 1])
    return around < end * 10.0


def fit_decay(edc, rate, top, bottom, h=None):
    """Fits a line to the decay curve between `top` and `bottom` dB.

    Returns (seconds per 60 dB, start index, end index, slope dB/s,
    intercept dB), or None when the curve does not fall to `bottom` (or,
    given the response `h`, only falls there because `h` was cut short).
    """
    below_bottom = np.nonzero(edc <= bottom)[0]
    if below_bottom.size == 0:
        return None
    end = int(below_bottom[0])
    if h is not None and cut_short(h, rate, end):
        return None
    start = int(np.argmax(edc <= top))
    if end - start < 2:
        return None
    t = np.arange(start, end + 1) / rate
    slope, intercept = np.polyfit(t, edc[start:end + 1], 1)
    if slope >= 0:
        return None
    return -60.0 / slope, start, end, slope, intercept


def clarity(h, rate, ms=80.0):
    split = int(round(rate * ms / 1000.0))
    early = float(np.sum(h[:split] ** 2))
    late = float(np.sum(h[split:] ** 2))
    if late <= 0.0:
        return math.inf
    if early <= 0.0:
        return -math.inf
    return 10.0 * math.log10(early / late)


def centroid(h, rate):
    spectrum = np.abs(np.fft.rfft(h)) ** 2
    freqs = np.fft.rfftfreq(h.size, 1.0 / rate)
    total = spectrum.sum()
    return float((freqs * spectrum).sum() / total) if total > 0 else 0.0


def level_index(edc, db):
    """First index where the decay curve is `db` down, or its length."""
    below = np.nonzero(edc <= db)[0]
    return int(below[0]) if below.size else edc.size


def echo_density(h, rate, window=DENSITY_WINDOW, hop=DENSITY_HOP, stop=None):
    """Normalized echo density profile: (window centres in s, values).

    1 for Gaussian noise, near 0 for isolated spikes; 0 where the window
    holds only silence. `stop` limits the profile to its first seconds.
    """
    n = max(8, int(round(window * rate)))
    step = max(1, int(round(hop * rate)))
    length = h.size if stop is None else min(h.size, int(round(stop * rate)) + n)
    padded = np.concatenate([np.zeros(n // 2), h[:length], np.zeros(n - n // 2)])
    starts = np.arange(0, length, step)
    w = np.hanning(n + 2)[1:-1]
    w /= w.sum()
    frames = np.lib.stride_tricks.sliding_window_view(padded, n)[starts]
    sigma = np.sqrt(frames ** 2 @ w)
    beyond = (np.abs(frames) > sigma[:, None]) @ w
    values = np.where(sigma > 0.0, beyond / GAUSSIAN_BEYOND_SIGMA, 0.0)
    return starts / rate, values


def time_to_density(h, rate, target=DENSITY_TARGET, limit=2.0):
    """Seconds from the start of `h` until its echo density first reaches
    `target`, looked for within `limit` s; None if it does not."""
    times, values = echo_density(h, rate, stop=limit)
    reached = np.nonzero(values >= target)[0]
    return float(times[reached[0]]) if reached.size else None


def energy_envelope(h, rate, block=ENVELOPE_BLOCK):
    """Energy of consecutive `block`-second blocks of `h`, in dB (-inf for
    silent blocks), with the blocks' start times."""
    n = max(1, int(round(block * rate)))
    count = h.size // n
    energy = (h[:count * n] ** 2).reshape(count, n).sum(axis=1)
    with np.errstate(divide="ignore"):
        db = 10.0 * np.log10(energy)
    return np.arange(count) * n / rate, db


def largest_rise(h, rate, start=SMOOTH_FROM, span=ENVELOPE_RANGE):
    """Largest rise of the 50 ms energy envelope over any earlier block, in
    dB, among blocks from `start` s on and above the envelope's peak less
    `span` dB. Returns (rise, time of the block it rises to) or (0, None)."""
    times, db = energy_envelope(h, rate)
    if db.size == 0 or not np.isfinite(db.max()):
        return 0.0, None
    first = int(np.searchsorted(times, start - 1e-9))
    alive = np.nonzero(db >= db.max() - span)[0]
    if alive.size == 0 or alive[-1] <= first:
        return 0.0, None
    part = db[first:alive[-1] + 1]
    floor = np.maximum(part, db.max() - span)
    lowest = np.minimum.accumulate(floor)
    rise = floor - lowest
    at = int(np.argmax(rise))
    return float(rise[at]), float(times[first + at]) if rise[at] > 0 else None


def sliding_envelope(h, rate, window=ENVELOPE_BLOCK, hop=SLIDING_HOP):
    """Energy of `window`-second stretches of `h` every `hop` seconds, in dB,
    with their start times."""
    n = max(1, int(round(window * rate)))
    step = max(1, int(round(hop * rate)))
    if h.size < n:
        return np.zeros(0), np.zeros(0)
    total = np.concatenate(([0.0], np.cumsum(h * h)))
    starts = np.arange(0, h.size - n + 1, step)
    energy = np.maximum(total[starts + n] - total[starts], 0.0)
    with np.errstate(divide="ignore"):
        db = 10.0 * np.log10(energy)
    return starts / rate, db


def largest_sliding_rise(h, rate, start=SMOOTH_FROM, span=ENVELOPE_RANGE):
    """largest_rise on the 50 ms envelope taken every millisecond instead of
    in consecutive blocks: a surge that straddles two blocks shows in full.
    Returns (rise, time) as largest_rise does."""
    times, db = sliding_envelope(h, rate)
    if db.size == 0 or not np.isfinite(db.max()):
        return 0.0, None
    first = int(np.searchsorted(times, start - 1e-9))
    alive = np.nonzero(db >= db.max() - span)[0]
    if alive.size == 0 or alive[-1] <= first:
        return 0.0, None
    floor = np.maximum(db[first:alive[-1] + 1], db.max() - span)
    rise = floor - np.minimum.accumulate(floor)
    at = int(np.argmax(rise))
    return float(rise[at]), float(times[first + at]) if rise[at] > 0 else None


def late_tail(h, rate, edc=None):
    """The part of `h` between the tail's -10 and -60 dB decay points, and
    at least 100 ms after its start (slice bounds)."""
    if edc is None:
        edc = decay_curve(h)
    begin = max(int(round(TAIL_MIN * rate)), level_index(edc, TAIL_FROM_DB))
    end = level_index(edc, TAIL_TO_DB)
    return begin, max(begin, end)


def moving_mean(x, n):
    """Mean of `x` over `n` samples centred on each sample (fewer at the
    ends)."""
    sums = np.concatenate([[0.0], np.cumsum(x)])
    i = np.arange(x.size)
    lo = np.maximum(0, i - n // 2)
    hi = np.minimum(x.size, i + n - n // 2)
    return (sums[hi] - sums[lo]) / (hi - lo)


def running_median(values, freqs, fraction=1.0 / 3.0):
    """Median of `values` over a band of `fraction` octave around each
    frequency."""
    half = 2.0 ** (fraction / 2.0)
    lo = np.searchsorted(freqs, freqs / half, side="left")
    hi = np.searchsorted(freqs, freqs * half, side="right")
    out = np.empty_like(values)
    for i in range(values.size):
        out[i] = np.median(values[lo[i]:max(hi[i], lo[i] + 1)])
    return out


def ringing(h, rate, edc=None):
    """(dB, Hz) of the strongest narrow peak in the late tail's spectrum
    above its 1/3-octave running median; None when the tail is too short
    to say (under one FFT segment)."""
    from scipy import signal

    begin, end = late_tail(h, rate, edc)
    tail = h[begin:end]
    nfft = RING_FFT * max(1, int(round(rate / 48000.0)))
    if tail.size < nfft or not np.any(tail):
        return None
    span = max(1, int(round(ENVELOPE_BLOCK * rate)))
    envelope = np.sqrt(moving_mean(tail ** 2, span))
    tail = tail / np.maximum(envelope, np.finfo(float).tiny)
    freqs, power = signal.welch(tail, fs=rate, window="hann", nperseg=nfft,
                                noverlap=nfft // 2, detrend=False)
    keep = (freqs >= RING_LOW) & (freqs <= min(RING_HIGH, 0.45 * rate))
    freqs, power = freqs[keep], power[keep]
    with np.errstate(divide="ignore"):
        db = 10.0 * np.log10(np.maximum(power, 1e-300))
    median = running_median(db, freqs)
    counted = median >= median.max() - RING_RANGE
    excess = np.where(counted, db - median, -np.inf)
    at = int(np.argmax(excess))
    return float(excess[at]), float(freqs[at])


def late_correlation(left, right, rate):
    """Correlation coefficient of the two channels from 80 ms after their
    common onset to where their summed decay curve is 30 dB down; None when
    a side is silent there."""
    start = min(onset(left), onset(right))
    l, r = left[start:], right[start:]
    edc = decay_curve(l + r) if np.any(l + r) else decay_curve(np.abs(l) + np.abs(r))
    begin = int(round(LATE_FROM * rate))
    end = max(begin + 1, level_index(edc, LATE_TO_DB))
    l, r = l[begin:end], r[begin:end]
    norm = math.sqrt(float(np.dot(l, l)) * float(np.dot(r, r)))
    if norm <= 0.0:
        return None
    return float(np.dot(l, r)) / norm


def analyse_channel(h, rate, bands=False):
    """The per-channel figures of one response, or None when it is silent.

    Keys starting with "_" hold arrays for plotting.
    """
    if not np.any(h):
        return None
    first = onset(h)
    h = h[first:]
    edc = decay_curve(h)
    edt = fit_decay(edc, rate, 0.0, -10.0, h)
    t30 = fit_decay(edc, rate, -5.0, -35.0, h)
    rise, rise_at = largest_rise(h, rate)
    sliding, sliding_at = largest_sliding_rise(h, rate)
    ring = ringing(h, rate, edc)
    entry = {
        "onset": first / rate,
        "edt": edt[0] if edt else None,
        "t30": t30[0] if t30 else None,
        "c80": clarity(h, rate),
        "centroid": centroid(h, rate),
        "density_time": time_to_density(h, rate),
        "rise": rise,
        "rise_at": rise_at,
        "sliding_rise": sliding,
        "sliding_rise_at": sliding_at,
        "ringing": ring[0] if ring else None,
        "ringing_hz": ring[1] if ring else None,
        "_edc": edc,
        "_t30fit": t30,
        "_onset": first,
    }
    if bands:
        entry["bands"] = {str(b): band_t30(h, rate, b) for b in BANDS}
    return entry


BANDS = [125, 250, 500, 1000, 2000, 4000, 8000]


def band_t30(h, rate, centre):
    from scipy import signal

    low, high = centre / math.sqrt(2.0), centre * math.sqrt(2.0)
    if high >= rate / 2.0:
        return None
    sos = signal.butter(4, [low, high], btype="bandpass", fs=rate, output="sos")
    filtered = signal.sosfilt(sos, h)
    if not np.any(filtered):
        return None
    fit = fit_decay(decay_curve(filtered), rate, -5.0, -35.0, filtered)
    return fit[0] if fit else None


def analyse(data, rate, bands=False):
    """Figures of every channel of `data` (frames x channels) and, for two
    channels, their late correlation: (channels, {"correlation": ...})."""
    channels = [analyse_channel(data[:, c], rate, bands) for c in range(data.shape[1])]
    both = {}
    if data.shape[1] == 2:
        both["correlation"] = late_correlation(data[:, 0], data[:, 1], rate)
    return channels, both


# How each plug-in of the bundle renders the reverb alone.
WET_ONLY = {"velmora": ["--mix", "2"], "velmora-studio": ["--set", "dry=-60"]}


def render_ir(render, out, args, rate=48000, plugin="velmora"):
    """Has velmora-render (path `render`) write the impulse response of
    `plugin` for the command-line `args` (controls or --preset) to `out`,
    with the dry signal off so that only the reverb enters the figures, and
    returns (data, rate)."""
    import subprocess

    import soundfile

    cmd = ([render, "--plugin", plugin] + [str(a) for a in args] + WET_ONLY[plugin]
           + ["--rate", str(rate), "--ir", out])
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), proc.stderr.strip()))
    return soundfile.read(out, dtype="float64", always_2d=True)


def summary(channels, both):
    """The figures a preset is judged by, over both channels: the T30 and
    EDT of each, and the worst of each other figure."""
    live = [c for c in channels if c]

    def worst(key, pick=max):
        values = [c[key] for c in live]
        if any(v is None for v in values):
            return None
        return pick(values) if values else None

    return {
        "t30": [c["t30"] if c else None for c in channels],
        "edt": [c["edt"] if c else None for c in channels],
        "c80": sum(c["c80"] for c in live) / len(live) if live else None,
        "correlation": both.get("correlation"),
        "density_time": worst("density_time"),
        "rise": worst("rise"),
        "sliding_rise": worst("sliding_rise"),
        "ringing": max((c["ringing"] for c in live if c["ringing"] is not None), default=None),
    }
