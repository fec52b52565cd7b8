// The axes of a decay plot, shared by the window and the mixer strip's
// display: dB down to the floor against seconds, fitted to the curves.
#pragma once

#include "decay_analysis.h"

namespace VelmoraUi {

constexpr double kDecayFloorDb = -60.0;

// The time span shown: to where the slower side falls to the floor (or the
// render ends), with a little room, not rounded up to a tick; 2 s without
// an analysis.
double DecaySpanSeconds(const DecayAnalysis* a);

// A step for axis ticks: 1, 2 or 5 times a power of ten, about `target`.
double NiceStep(double target);

} // namespace VelmoraUi
