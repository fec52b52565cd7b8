// The words under each knob: the 0..2 setting and what it means.
#pragma once

#include <string>

#include "control_mapping.h"
#include "decay_analysis.h"
#include "layout.h"

namespace VelmoraUi {

struct KnobText {
    std::string value;    // the setting, "1.00"
    std::string meaning;  // what it means, where that can be said
    std::string meaning2; // a second line (Mix: the reverb's level; Tone: the corner)
    bool stale = false;   // from an analysis of other settings, still rendering
};

// `analysis` may be null (nothing rendered yet) or for other settings.
KnobText DescribeKnob(Knob knob, const Velmora::Controls& controls, const DecayAnalysis* analysis);

// "2.3 s", "480 ms", "n/a"; "> 30 s" for an invalid one when the render
// stopped at capS (> 0) while the tail still rang.
std::string FormatSeconds(double s, bool valid, double capS = 0.0);
// "1.7 · 1.8 s", in one unit for all; "n/a" (or ">30") for invalid entries.
std::string FormatSecondsList(const double* seconds, const bool* valid, int count, double capS = 0.0);
// One number by printf's `fmt`, with a typographic minus.
std::string FormatNumber(const char* fmt, double v);
// "−3.0 dB", "off" at -30 dB or below
std::string FormatGainDb(double db);

float ControlOf(const Velmora::Controls& c, Knob knob);
void SetControl(Velmora::Controls& c, Knob knob, float value);

} // namespace VelmoraUi
