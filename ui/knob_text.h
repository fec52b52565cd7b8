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
    std::string meaning2; // a second line (Mix: the reverb's level)
    bool stale = false;   // from an analysis of other settings, still rendering
};

// `analysis` may be null (nothing rendered yet) or for other settings.
KnobText DescribeKnob(Knob knob, const Velmora::Controls& controls, const DecayAnalysis* analysis);

// "2.29 s", "480 ms", "n/a"
std::string FormatSeconds(double s, bool valid);
// "1.70 · 1.72 s", in one unit for all; "n/a" for invalid entries.
std::string FormatSecondsList(const double* seconds, const bool* valid, int count);
// "−3.0 dB", "off" at -30 dB or below
std::string FormatGainDb(double db);

float ControlOf(const Velmora::Controls& c, Knob knob);
void SetControl(Velmora::Controls& c, Knob knob, float value);

} // namespace VelmoraUi
