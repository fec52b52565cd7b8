// What the window shows about an impulse response: the energy decay curve of
// each side (Schroeder backward integration) with its T30 and EDT, measured
// as analysis/plot-ir measures them, plus the levels of the early and late
// parts as the listener hears them, T30 in three octave bands, the late
// stereo correlation and the surge (rise) as analysis/ir_analysis.py measures
// them.
#pragma once

#include <vector>

#include "ir_render.h"
#include "render_setting.h"

namespace VelmoraUi {

struct DecayFit {
    bool valid = false;
    double seconds = 0.0; // time for 60 dB at the fitted slope
    double slopeDbPerS = 0.0;
    double interceptDb = 0.0;      // at the onset
    double fromS = 0.0, toS = 0.0; // fitted span, from the onset
};

// Least-squares line through `edc` (dB, one value per frame) between `top`
// and `bottom` dB. Not valid when the curve never reaches `bottom`, or only
// reaches it because `h` stops while it still rings: its last 50 ms must be
// 10 dB quieter than the 50 ms around the bottom of the fit.
template <typename Sample>
DecayFit FitDecay(const std::vector<double>& edc, int rate, double top, double bottom,
                  const std::vector<Sample>& h);

// Index where |h| first comes within 20 dB of its peak.
template <typename Sample>
size_t Onset(const std::vector<Sample>& h);

// Schroeder integral in dB, 0 at its start; -inf after the last non-zero
// sample.
template <typename Sample>
std::vector<double> DecayCurve(const std::vector<Sample>& h);

struct SideDecay {
    DecayFit t30;               // -5..-35 dB, times 2
    DecayFit edt;               // 0..-10 dB, times 6
    double onsetS = 0.0;        // from the impulse
    std::vector<float> curveDb; // the decay curve from the onset, every curveStepS
    double earlyLateDb = 0.0;   // early over late energy at the user's Mix; NaN when both are off
    double wetDb = -300.0;      // early + late energy against the dry impulse
};

struct DecayAnalysis {
    RenderSetting setting; // as analysed
    SideDecay side[2];
    double curveStepS = 0.002;
    double lengthS = 0.0; // of the rendered response
    bool capped = false;  // the render stopped at capS while the tail still rang
    double capS = 0.0;
    // When all but 1 % of the early reflections' energy has arrived (both
    // sides, from the impulse): the span in which they shape the decay.
    double earlyEndS = 0.0;
    double dryDb = 0.0; // dry gain at the user's Mix (-30 or below: off)
    int tapCount = 0;
    // T30 of both sides summed, in the octave bands around 250 Hz, 1 kHz and
    // 4 kHz; <= 0 where it cannot be measured.
    double bandT30[3] = {0.0, 0.0, 0.0};
    // Left/right correlation from 80 ms after the onset to where the decay
    // is 30 dB down (1: mono); NaN where it cannot be said.
    double correlation = 0.0;
    // The largest rise of the energy in 50 ms blocks over any earlier block,
    // from 100 ms after the onset to the last block within 60 dB of the
    // loudest: a surge shows here; a smooth decay gives 0 to 3 dB.
    double riseDb = 0.0;
    // The opening of each side at the curve's balance, early and late apart:
    // the loudest |h| in each step of openingStepS over the first
    // kOpeningS, in dB against the loudest of all (-200: silence). The
    // early taps and the pre-delay show here, in time.
    double openingStepS = 0.0005;
    std::vector<float> openingEarlyDb[2], openingLateDb[2];
};

constexpr double kOpeningS = 0.2;

constexpr double kBandCentresHz[3] = {250.0, 1000.0, 4000.0};

// The decay part, at the setting's curve balance: everything that does not
// depend on the levels heard. Throws std::bad_alloc when memory runs out.
void AnalyseDecay(const ImpulseResponse& ir, const RenderSetting& setting, DecayAnalysis& out);
// The level part; cheap next to a render. Stores the setting as analysed.
void AnalyseLevels(const ImpulseResponse& ir, const RenderSetting& setting, DecayAnalysis& out);

// dB to gain as the engine converts output levels: -30 dB (or offDb) or
// less is silence.
double OutputGain(double db, double offDb = -30.0);

} // namespace VelmoraUi
