/*
 * Describes a sound to render as a RenderSetting, built from either front end's clamped controls,
 * and compares two of them. SameResponse, SameDecay and SameSetting each include the one before
 * and add fields, so a caller can tell a change that needs a new render from one that needs a new
 * decay curve or only new levels.
 */
#include "render_setting.h"

namespace VelmoraUi {

namespace {

bool IsOutputLevel(int i) { return i == Velmora::DryOut || i == Velmora::EarlyOut || i == Velmora::LateOut; }

bool IsStudioLevel(int i)
{
    using namespace StudioPorts;
    // The index counts controls from 0, while the names are port numbers starting further up.
    const uint32_t port = kFirstControl + static_cast<uint32_t>(i);
    return port == Dry || port == Early || port == Late;
}

} // namespace

bool SameResponse(const RenderSetting& a, const RenderSetting& b)
{
    // The run length counts as part of the response, so equal controls in other block sizes do not
    // match.
    if (a.block != b.block || a.studio != b.studio)
        return false;
    if (a.studio) {
        for (int i = 0; i < StudioPorts::kControls; ++i)
            if (!IsStudioLevel(i) && !(a.studioControls.v[i] == b.studioControls.v[i]))
                return false;
        return true;
    }
    for (int i = 0; i < Velmora::ParameterCount; ++i)
        if (!IsOutputLevel(i) && a.normalized[i] != b.normalized[i])
            return false;
    return true;
}

bool SameDecay(const RenderSetting& a, const RenderSetting& b)
{
    return SameResponse(a, b) && a.curveEarlyDb == b.curveEarlyDb && a.curveLateDb == b.curveLateDb;
}

bool SameSetting(const RenderSetting& a, const RenderSetting& b)
{
    return SameDecay(a, b) && a.dryDb == b.dryDb && a.earlyDb == b.earlyDb && a.lateDb == b.lateDb
           && a.postGainDb == b.postGainDb && a.levelOffDb == b.levelOffDb;
}

RenderSetting SettingOfControls(const Velmora::Controls& raw)
{
    using namespace Velmora;
    const Controls user = ClampControls(raw);
    RenderSetting s;
    MapControls(user, s.normalized);
    s.dryDb = ScaleParam(s.normalized[DryOut], DryOut);
    s.earlyDb = ScaleParam(s.normalized[EarlyOut], EarlyOut);
    s.lateDb = ScaleParam(s.normalized[LateOut], LateOut);
    Controls wet = user;
    // The curve levels come from a second mapping at Mix 2, whatever the knob says, so they do not
    // follow Mix as dryDb, earlyDb and lateDb do.
    wet.mix = 2.0f;
    double atTwo[ParameterCount];
    MapControls(wet, atTwo);
    s.curveEarlyDb = ScaleParam(atTwo[EarlyOut], EarlyOut);
    s.curveLateDb = ScaleParam(atTwo[LateOut], LateOut);
    return s;
}

RenderSetting SettingOfStudio(const Velmora::StudioControls& raw, int runLength)
{
    using namespace StudioPorts;
    RenderSetting s;
    s.studio = true;
    s.studioControls = Velmora::ClampStudio(raw);
    // Keeps the block within 1..kMaxBlock: a run length of 0 becomes 1.
    s.block = runLength < 1 ? 1 : (runLength > Velmora::kMaxBlock ? Velmora::kMaxBlock : runLength);
    s.levelOffDb = kLevelOff;
    // The levels are read from the clamped copy, not from `raw`.
    const Velmora::StudioControls& c = s.studioControls;
    s.dryDb = c[Dry];
    s.earlyDb = s.curveEarlyDb = c[Early];
    s.lateDb = s.curveLateDb = c[Late];
    return s;
}

} // namespace VelmoraUi
