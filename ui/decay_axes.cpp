/*
 * Fits the time axis to where the slower side's stored curve reaches the floor, and picks round
 * tick steps.
 */
#include "decay_axes.h"

#include <algorithm>
#include <cmath>

namespace VelmoraUi {

double DecaySpanSeconds(const DecayAnalysis* a)
{
    if (!a)
        return 2.0;
    double end = 0.0;
    for (const SideDecay& s : a->side) {
        double sideEnd = s.onsetS + static_cast<double>(s.curveDb.size()) * a->curveStepS;
        for (size_t i = 0; i < s.curveDb.size(); ++i)
            if (static_cast<double>(s.curveDb[i]) <= kDecayFloorDb) {
                sideEnd = s.onsetS + static_cast<double>(i) * a->curveStepS;
                break;
            }
        end = std::max(end, sideEnd);
    }
    if (end <= 0.0)
        end = a->lengthS;
    return std::max(0.2, end * 1.03);
}

// The target must be above zero for the logarithm. For 30, p is 10 and the result 50, the first of
// 10, 20, 50, 100 not below it.
double NiceStep(double target)
{
    const double p = std::pow(10.0, std::floor(std::log10(target)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= target)
            return m * p;
    return 10.0 * p;
}

} // namespace VelmoraUi
