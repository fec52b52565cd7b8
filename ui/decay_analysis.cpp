/*
 * Turns a rendered impulse response into decay figures, in two stages that share one
 * DecayAnalysis. AnalyseDecay weights the early and late parts into one signal per side; each is
 * trimmed at its onset, integrated backwards into a dB curve and fitted with a line, while a
 * second thread filters the sum of the sides into octaves and fits those. AnalyseLevels adds the
 * figures that follow the heard levels and can be repeated alone when just those change. It has to
 * come after AnalyseDecay, which resets both SideDecay entries, level fields included.
 */
#include "decay_analysis.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

namespace VelmoraUi {

namespace {

// Mean energy per sample over [from, to). Callers may let `to` run past the end; an empty range
// gives 0, not a division by zero.
template <typename Sample>
double MeanSquare(const std::vector<Sample>& h, size_t from, size_t to)
{
    to = std::min(to, h.size());
    if (from >= to)
        return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(h[i]) * static_cast<double>(h[i]);
    return sum / static_cast<double>(to - from);
}

// Compares the energy of the last 50 ms with that of about 50 ms centred on `index`, the frame
// where a fit ends. At 48000 Hz span is 2400, so index 10000 looks at frames 8800 to 11200. The
// factor 10 is 10 dB, as these are energies.
template <typename Sample>
bool CutShort(const std::vector<Sample>& h, int rate, size_t index)
{
    const size_t span = std::max<size_t>(1, static_cast<size_t>(std::lround(rate * 0.05)));
    const size_t n = h.size();
    const double end = MeanSquare(h, n > span ? n - span : 0, n);
    if (end <= 0.0)
        return false;
    const size_t from = index > span / 2 ? index - span / 2 : 0;
    const double around = MeanSquare(h, from, index + span / 2 + 1);
    return around < end * 10.0;
}

// Second-order band-pass of one octave (bilinear, constant peak gain).
std::vector<double> OctaveBand(const std::vector<float>& h, int rate, double centre)
{
    const double pi = 3.14159265358979323846;
    const double w0 = 2.0 * pi * centre / rate;
    // This Q puts the band edges about one octave apart, at centre / sqrt(2) and centre * sqrt(2).
    const double q = std::sqrt(2.0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(h.size());
    // Twice, for a steeper skirt.
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < h.size(); ++i) {
            // The second pass reads y[i] before overwriting it and keeps its older inputs in x1
            // and x2, so one buffer serves both.
            const double xi = pass == 0 ? static_cast<double>(h[i]) : y[i];
            const double yi = b0 * xi + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = xi;
            y2 = y1;
            y1 = yi;
            y[i] = yi;
        }
    }
    return y;
}

// Takes h's storage: the tail is cut from it in place.
double T30Of(std::vector<double>&& h, int rate)
{
    if (h.empty())
        return 0.0;
    h.erase(h.begin(), h.begin() + static_cast<long>(Onset(h)));
    const DecayFit fit = FitDecay(DecayCurve(h), rate, -5.0, -35.0, h);
    return fit.valid ? fit.seconds : 0.0;
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

} // namespace

// Amplitude gain, hence the 20: -20 dB gives 0.1. At offDb or below it is exactly 0, so a part
// that is off adds nothing.
double OutputGain(double db, double offDb) { return db <= offDb ? 0.0 : std::pow(10.0, db / 20.0); }

// One scan finds the peak, a second the first sample at a tenth of it: a peak of 0.5 sets the
// threshold at 0.05. All-zero and empty input both give 0.
template <typename Sample>
size_t Onset(const std::vector<Sample>& h)
{
    double peak = 0.0;
    for (Sample v : h)
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    for (size_t i = 0; i < h.size(); ++i)
        if (std::fabs(static_cast<double>(h[i])) >= peak * 0.1)
            return i;
    return 0;
}

// Sums squares from the last sample back, so edc[i] holds the energy still to come, then divides
// by the total. Samples 3, 1 give sums 10, 1 and a curve of 0, -10 dB. The curve never rises, so
// FitDecay can take the first crossing of a level.
template <typename Sample>
std::vector<double> DecayCurve(const std::vector<Sample>& h)
{
    std::vector<double> edc(h.size());
    double sum = 0.0;
    for (size_t i = h.size(); i-- > 0;) {
        sum += static_cast<double>(h[i]) * static_cast<double>(h[i]);
        edc[i] = sum;
    }
    const double total = edc.empty() ? 0.0 : edc[0];
    for (double& v : edc)
        v = (total > 0.0 && v > 0.0) ? 10.0 * std::log10(v / total)
                                     : -std::numeric_limits<double>::infinity();
    return edc;
}

// Fits the points from the first at or below `top` to the first at or below `bottom`, both
// included. Early returns hand back a default DecayFit, which is not valid. `edc` must be the
// curve of `h`, since CutShort applies its index to the samples.
template <typename Sample>
DecayFit FitDecay(const std::vector<double>& edc, int rate, double top, double bottom,
                  const std::vector<Sample>& h)
{
    DecayFit fit;
    size_t end = edc.size();
    for (size_t i = 0; i < edc.size(); ++i)
        if (edc[i] <= bottom) {
            end = i;
            break;
        }
    if (end == edc.size() || CutShort(h, rate, end))
        return fit;
    size_t start = 0;
    for (size_t i = 0; i < edc.size(); ++i)
        if (edc[i] <= top) {
            start = i;
            break;
        }
    if (end < start + 2)
        return fit;
    // Least squares on (t, edc) with t in seconds.
    double st = 0, sy = 0, stt = 0, sty = 0;
    const double n = static_cast<double>(end - start + 1);
    for (size_t i = start; i <= end; ++i) {
        const double t = static_cast<double>(i) / rate;
        st += t;
        sy += edc[i];
        stt += t * t;
        sty += t * edc[i];
    }
    const double denom = n * stt - st * st;
    if (denom <= 0.0)
        return fit;
    const double slope = (n * sty - st * sy) / denom;
    // Negated so that NaN fails too: if the curve has dropped to -inf at the end of the span, the
    // sums make the slope NaN.
    if (!(slope < 0.0))
        return fit;
    fit.valid = true;
    fit.slopeDbPerS = slope;
    fit.interceptDb = (sy - slope * st) / n;
    // Extrapolated to 60 dB whatever range was fitted: -30 dB/s gives 2 s.
    fit.seconds = -60.0 / slope;
    fit.fromS = static_cast<double>(start) / rate;
    fit.toS = static_cast<double>(end) / rate;
    return fit;
}

// The template bodies are in this source file, so the sample types other sources use must be
// instantiated here.
template size_t Onset(const std::vector<float>&);
template size_t Onset(const std::vector<double>&);
template std::vector<double> DecayCurve(const std::vector<float>&);
template std::vector<double> DecayCurve(const std::vector<double>&);
template DecayFit FitDecay(const std::vector<double>&, int, double, double, const std::vector<float>&);
template DecayFit FitDecay(const std::vector<double>&, int, double, double, const std::vector<double>&);

namespace {

// Everything but the bands, on the two sides as the curve's balance sums them.
void AnalyseSides(const ImpulseResponse& ir, const std::vector<float> (&h)[2], DecayAnalysis& out)
{
    const int rate = ir.rate > 0 ? ir.rate : 48000;
    const size_t frames = h[0].size();
    size_t onset[2] = {0, 0};
    size_t down30[2] = {frames, frames};
    for (int s = 0; s < 2; ++s) {
        SideDecay& side = out.side[s];
        side = SideDecay();
        onset[s] = Onset(h[s]);
        side.onsetS = static_cast<double>(onset[s]) / rate;
        const std::vector<float> tail(h[s].begin() + static_cast<long>(onset[s]), h[s].end());
        const std::vector<double> edc = DecayCurve(tail);
        side.t30 = FitDecay(edc, rate, -5.0, -35.0, tail);
        side.edt = FitDecay(edc, rate, 0.0, -10.0, tail);
        // The step is a whole number of frames, and the spacing is written back for placing the
        // points: at 44100 Hz the default 2 ms is 88.2 frames, cut to 88.
        const size_t step = std::max<size_t>(1, static_cast<size_t>(out.curveStepS * rate));
        out.curveStepS = static_cast<double>(step) / rate;
        side.curveDb.clear();
        for (size_t i = 0; i < edc.size(); i += step)
            side.curveDb.push_back(static_cast<float>(std::max(edc[i], -200.0)));
        for (size_t i = 0; i < edc.size(); ++i)
            if (edc[i] <= -30.0) {
                down30[s] = onset[s] + i;
                break;
            }
    }

    // Late correlation, from 80 ms after the onset to -30 dB.
    const size_t first = std::min(onset[0], onset[1]);
    {
        const size_t from = first + static_cast<size_t>(0.08 * rate);
        // Stops where the first of the two sides is 30 dB down. If that is not after `from`, the
        // energies stay zero and the result is NaN.
        const size_t to = std::min(down30[0], down30[1]);
        double lr = 0.0, ll = 0.0, rr = 0.0;
        for (size_t i = from; i < to; ++i) {
            lr += static_cast<double>(h[0][i]) * static_cast<double>(h[1][i]);
            ll += static_cast<double>(h[0][i]) * static_cast<double>(h[0][i]);
            rr += static_cast<double>(h[1][i]) * static_cast<double>(h[1][i]);
        }
        out.correlation = ll > 0.0 && rr > 0.0 ? lr / std::sqrt(ll * rr)
                                               : std::numeric_limits<double>::quiet_NaN();
    }
    // Rise of the 50 ms envelope (both sides' energy).
    {
        const size_t span = std::max<size_t>(1, static_cast<size_t>(0.05 * rate));
        std::vector<double> blocks;
        for (size_t i = first; i + span <= frames; i += span) {
            double e = 0.0;
            for (size_t k = i; k < i + span; ++k)
                e += static_cast<double>(h[0][k]) * static_cast<double>(h[0][k])
                     + static_cast<double>(h[1][k]) * static_cast<double>(h[1][k]);
            blocks.push_back(e);
        }
        double loudest = 0.0;
        for (double e : blocks)
            loudest = std::max(loudest, e);
        size_t last = 0;
        for (size_t k = 0; k < blocks.size(); ++k)
            if (blocks[k] >= loudest * 1e-6)
                last = k;
        out.riseDb = 0.0;
        double lowest = std::numeric_limits<double>::infinity();
        // Blocks 0 and 1, the first 100 ms, are neither measured nor used as the low point.
        // Energies 8, 2, 4 from block 2 on give 4 / 2, about 3 dB. A low point of zero allows no
        // ratio and is passed over.
        for (size_t k = 2; k <= last && k < blocks.size(); ++k) {
            if (lowest > 0.0 && std::isfinite(lowest) && blocks[k] > lowest)
                out.riseDb = std::max(out.riseDb, Db(blocks[k] / lowest));
            lowest = std::min(lowest, blocks[k]);
        }
    }

    // The total comes first, then a second run stops at the frame where 99 % has arrived. Indexing
    // both sides up to `frames` needs parts of equal length.
    double earlyTotal = 0.0;
    for (int s = 0; s < 2; ++s)
        for (size_t i = 0; i < frames; ++i)
            earlyTotal += static_cast<double>(ir.early[s][i]) * static_cast<double>(ir.early[s][i]);
    out.earlyEndS = 0.0;
    if (earlyTotal > 0.0) {
        double arrived = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            arrived += static_cast<double>(ir.early[0][i]) * static_cast<double>(ir.early[0][i])
                       + static_cast<double>(ir.early[1][i]) * static_cast<double>(ir.early[1][i]);
            if (arrived >= 0.99 * earlyTotal) {
                out.earlyEndS = static_cast<double>(i) / rate;
                break;
            }
        }
    }
}

// The vectors first hold linear peaks, then the same entries are turned into dB. One reference for
// both sides and both parts keeps the four traces comparable.
void AnalyseOpening(const ImpulseResponse& ir, float ge, float gl, DecayAnalysis& out)
{
    const int rate = ir.rate > 0 ? ir.rate : 48000;
    // Adding 0.5 rounds to the nearest frame. At 48000 Hz the default step is 24 frames, and 0.2 s
    // gives 9600 / 24 = 400 bins.
    const size_t step = std::max<size_t>(1, static_cast<size_t>(out.openingStepS * rate + 0.5));
    const size_t bins = static_cast<size_t>(kOpeningS * rate) / step;
    out.openingStepS = static_cast<double>(step) / rate;
    double loudest = 0.0;
    for (int s = 0; s < 2; ++s) {
        const size_t n = std::min(ir.early[s].size(), ir.late[s].size());
        out.openingEarlyDb[s].assign(bins, 0.0f);
        out.openingLateDb[s].assign(bins, 0.0f);
        for (size_t b = 0; b < bins; ++b)
            for (size_t i = b * step; i < (b + 1) * step && i < n; ++i) {
                const float e = std::fabs(ge * ir.early[s][i]), l = std::fabs(gl * ir.late[s][i]);
                out.openingEarlyDb[s][b] = std::max(out.openingEarlyDb[s][b], e);
                out.openingLateDb[s][b] = std::max(out.openingLateDb[s][b], l);
            }
        for (size_t b = 0; b < bins; ++b)
            loudest = std::max(loudest, static_cast<double>(
                                            std::max(out.openingEarlyDb[s][b], out.openingLateDb[s][b])));
    }
    for (int s = 0; s < 2; ++s)
        for (std::vector<float>* part : {&out.openingEarlyDb[s], &out.openingLateDb[s]})
            for (float& v : *part)
                v = v > 0.0f && loudest > 0.0
                        ? static_cast<float>(20.0 * std::log10(static_cast<double>(v) / loudest))
                        : -200.0f;
}

} // namespace

void AnalyseDecay(const ImpulseResponse& ir, const RenderSetting& setting, DecayAnalysis& out)
{
    const int rate = ir.rate > 0 ? ir.rate : 48000;
    const size_t frames = std::min(ir.early[0].size(), ir.late[0].size());
    out.lengthS = static_cast<double>(frames) / rate;
    out.tapCount = ir.tapCount;
    out.capped = ir.capped;
    out.capS = ir.capS;
    const float ge = static_cast<float>(OutputGain(setting.curveEarlyDb, setting.levelOffDb));
    const float gl = static_cast<float>(OutputGain(setting.curveLateDb, setting.levelOffDb));
    // The two sides as the curve's balance sums them, in the engine's order,
    // and their sum for the bands.
    std::vector<float> h[2];
    for (int s = 0; s < 2; ++s) {
        h[s].resize(frames);
        for (size_t i = 0; i < frames; ++i)
            h[s][i] = gl * ir.late[s][i] + ge * ir.early[s][i];
    }
    std::vector<float> sum(frames);
    for (size_t i = 0; i < frames; ++i)
        sum[i] = h[0][i] + h[1][i];
    AnalyseOpening(ir, ge, gl, out);
    // The bands on a thread of their own while the sides are measured here.
    std::exception_ptr error[2];
    // Writes only bandT30 in `out`, which AnalyseSides leaves alone, and shares `sum` for reading,
    // so no lock is needed.
    std::thread bands([&] {
        try {
            // The centre must stay clear of half the rate: at 8000 Hz the bound is 3200, so the
            // 4000 Hz band is set to 0.
            for (int b = 0; b < 3; ++b)
                out.bandT30[b] = kBandCentresHz[b] < rate * 0.4
                                     ? T30Of(OctaveBand(sum, rate, kBandCentresHz[b]), rate)
                                     : 0.0;
        } catch (...) {
            error[1] = std::current_exception();
        }
    });
    // Caught so that the join below is reached: destroying a joinable thread ends the program, and
    // `bands` still uses locals by reference. Its own errors are carried over the same way.
    try {
        AnalyseSides(ir, h, out);
    } catch (...) {
        error[0] = std::current_exception();
    }
    bands.join();
    for (const std::exception_ptr& e : error)
        if (e)
            std::rethrow_exception(e);
}

void AnalyseLevels(const ImpulseResponse& ir, const RenderSetting& setting, DecayAnalysis& out)
{
    out.setting = setting;
    const double post = setting.postGainDb;
    // An off level is passed on unshifted, or a positive post gain could make it read as on: with
    // off at -30, dry at -30 and post at 6, it stays -30, not -24.
    out.dryDb = setting.dryDb > setting.levelOffDb ? setting.dryDb + post : setting.dryDb;
    const double ge = OutputGain(setting.earlyDb, setting.levelOffDb);
    const double gl = OutputGain(setting.lateDb, setting.levelOffDb);
    for (int s = 0; s < 2; ++s) {
        double early = 0.0, late = 0.0, wet = 0.0;
        const size_t n = std::min(ir.early[s].size(), ir.late[s].size());
        for (size_t i = 0; i < n; ++i) {
            const double e = ge * static_cast<double>(ir.early[s][i]),
                         l = gl * static_cast<double>(ir.late[s][i]);
            early += e * e;
            late += l * l;
            // Added before squaring, as the parts sum in the output, so this differs from early +
            // late wherever they overlap.
            wet += (e + l) * (e + l);
        }
        SideDecay& side = out.side[s];
        // Post gain would cancel in this ratio. The values 300 and -300 are finite marks for one
        // part being silent.
        side.earlyLateDb = (early > 0.0 && late > 0.0) ? Db(early / late)
                           : early > 0.0               ? 300.0
                           : late > 0.0                ? -300.0
                                                       : std::numeric_limits<double>::quiet_NaN();
        side.wetDb = wet > 0.0 ? Db(wet) + post : -300.0;
    }
}

} // namespace VelmoraUi
