#include "decay_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VelmoraUi {

namespace {

double MeanSquare(const std::vector<double>& h, size_t from, size_t to)
{
    to = std::min(to, h.size());
    if (from >= to)
        return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += h[i] * h[i];
    return sum / static_cast<double>(to - from);
}

bool CutShort(const std::vector<double>& h, int rate, size_t index)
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
std::vector<double> OctaveBand(const std::vector<double>& h, int rate, double centre)
{
    const double pi = 3.14159265358979323846;
    const double w0 = 2.0 * pi * centre / rate;
    const double q = std::sqrt(2.0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(h.size());
    // Twice, for a steeper skirt.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<double>& x = pass == 0 ? h : y;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < h.size(); ++i) {
            const double xi = x[i];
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

double T30Of(const std::vector<double>& h, int rate)
{
    if (h.empty())
        return 0.0;
    const size_t start = Onset(h);
    const std::vector<double> tail(h.begin() + static_cast<long>(start), h.end());
    const DecayFit fit = FitDecay(DecayCurve(tail), rate, -5.0, -35.0, tail);
    return fit.valid ? fit.seconds : 0.0;
}

} // namespace

double OutputGain(double db) { return db <= -30.0 ? 0.0 : std::pow(10.0, db / 20.0); }

size_t Onset(const std::vector<double>& h)
{
    double peak = 0.0;
    for (double v : h)
        peak = std::max(peak, std::fabs(v));
    for (size_t i = 0; i < h.size(); ++i)
        if (std::fabs(h[i]) >= peak * 0.1)
            return i;
    return 0;
}

std::vector<double> DecayCurve(const std::vector<double>& h)
{
    std::vector<double> edc(h.size());
    double sum = 0.0;
    for (size_t i = h.size(); i-- > 0;) {
        sum += h[i] * h[i];
        edc[i] = sum;
    }
    const double total = edc.empty() ? 0.0 : edc[0];
    for (double& v : edc)
        v = (total > 0.0 && v > 0.0) ? 10.0 * std::log10(v / total)
                                     : -std::numeric_limits<double>::infinity();
    return edc;
}

DecayFit FitDecay(const std::vector<double>& edc, int rate, double top, double bottom,
                  const std::vector<double>& h)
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
    if (!(slope < 0.0))
        return fit;
    fit.valid = true;
    fit.slopeDbPerS = slope;
    fit.interceptDb = (sy - slope * st) / n;
    fit.seconds = -60.0 / slope;
    fit.fromS = static_cast<double>(start) / rate;
    fit.toS = static_cast<double>(end) / rate;
    return fit;
}

void AnalyseDecay(const ImpulseResponse& ir, DecayAnalysis& out)
{
    const int rate = ir.rate > 0 ? ir.rate : 48000;
    const size_t frames = ir.early[0].size();
    out.lengthS = static_cast<double>(frames) / rate;
    out.tapCount = ir.tapCount;
    std::vector<double> sum(frames, 0.0);
    for (int s = 0; s < 2; ++s) {
        SideDecay& side = out.side[s];
        std::vector<double> h(frames);
        for (size_t i = 0; i < frames; ++i) {
            h[i] = static_cast<double>(ir.early[s][i]) + static_cast<double>(ir.late[s][i]);
            sum[i] += h[i];
        }
        side = SideDecay();
        const size_t onset = Onset(h);
        side.onsetS = static_cast<double>(onset) / rate;
        const std::vector<double> tail(h.begin() + static_cast<long>(onset), h.end());
        const std::vector<double> edc = DecayCurve(tail);
        side.t30 = FitDecay(edc, rate, -5.0, -35.0, tail);
        side.edt = FitDecay(edc, rate, 0.0, -10.0, tail);
        const size_t step = std::max<size_t>(1, static_cast<size_t>(out.curveStepS * rate));
        out.curveStepS = static_cast<double>(step) / rate;
        side.curveDb.clear();
        for (size_t i = 0; i < edc.size(); i += step)
            side.curveDb.push_back(static_cast<float>(std::max(edc[i], -200.0)));
    }
    double earlyTotal = 0.0;
    for (int s = 0; s < 2; ++s)
        for (float v : ir.early[s])
            earlyTotal += static_cast<double>(v) * static_cast<double>(v);
    out.earlyEndS = 0.0;
    if (earlyTotal > 0.0) {
        double arrived = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            const double l = ir.early[0][i], r = ir.early[1][i];
            arrived += l * l + r * r;
            if (arrived >= 0.99 * earlyTotal) {
                out.earlyEndS = static_cast<double>(i) / rate;
                break;
            }
        }
    }
    for (int b = 0; b < 3; ++b)
        out.bandT30[b] = kBandCentresHz[b] < rate * 0.4
                             ? T30Of(OctaveBand(sum, rate, kBandCentresHz[b]), rate)
                             : 0.0;
}

void AnalyseLevels(const ImpulseResponse& ir, const Velmora::Controls& clamped, DecayAnalysis& out)
{
    double dryDb, earlyDb, lateDb;
    OutputGainsDb(clamped, dryDb, earlyDb, lateDb);
    out.controls = clamped;
    out.dryDb = dryDb;
    const double e2 = OutputGain(ir.earlyDb2), l2 = OutputGain(ir.lateDb2);
    const double ge = e2 > 0.0 ? OutputGain(earlyDb) / e2 : 0.0;
    const double gl = l2 > 0.0 ? OutputGain(lateDb) / l2 : 0.0;
    for (int s = 0; s < 2; ++s) {
        double early = 0.0, late = 0.0, wet = 0.0;
        const size_t n = std::min(ir.early[s].size(), ir.late[s].size());
        for (size_t i = 0; i < n; ++i) {
            const double e = ge * static_cast<double>(ir.early[s][i]),
                         l = gl * static_cast<double>(ir.late[s][i]);
            early += e * e;
            late += l * l;
            wet += (e + l) * (e + l);
        }
        SideDecay& side = out.side[s];
        side.earlyLateDb = (early > 0.0 && late > 0.0) ? 10.0 * std::log10(early / late)
                           : early > 0.0               ? 300.0
                           : late > 0.0                ? -300.0
                                                       : std::numeric_limits<double>::quiet_NaN();
        side.wetDb = wet > 0.0 ? 10.0 * std::log10(wet) : -300.0;
    }
}

} // namespace VelmoraUi
