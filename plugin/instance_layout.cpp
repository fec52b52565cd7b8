#include "instance_layout.h"

#include "control_mapping.h"
#include "ports.h"

namespace Velmora {

namespace {

struct Reach {
    double most[ParameterCount];

    // Every mapped value moves one way with each control, except through
    // Tone's split at its default: the controls' ends and defaults between
    // them hold every extreme. Scaling keeps the order of a parameter's
    // values, so the extremes of the scaled values are among theirs too.
    Reach() noexcept
    {
        for (double& m : most)
            m = -1e300;
        const float points[] = {VelmoraPorts::kControlMin, VelmoraPorts::kControlDefault,
                                VelmoraPorts::kControlMax};
        for (float s : points)
            for (float t : points)
                for (float d : points)
                    for (float n : points)
                        for (float m : points) {
                            double normalized[ParameterCount];
                            MapControls(ClampControls(Controls{s, t, d, n, m}), normalized);
                            for (int p = 0; p < ParameterCount; ++p) {
                                const double v = ScaleParam(normalized[p], p);
                                most[p] = v > most[p] ? v : most[p];
                            }
                        }
    }
};

} // namespace

const double (&ControlsReach())[ParameterCount]
{
    static const Reach reach;
    return reach.most;
}

ChannelLayout ControlsLayout(int samplerate) noexcept
{
    return ChannelLayout::ForReach(samplerate, ControlsReach());
}

} // namespace Velmora
