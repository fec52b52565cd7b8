#include "render_setting.h"

namespace VelmoraUi {

namespace {

bool IsOutputLevel(int i) { return i == Velmora::DryOut || i == Velmora::EarlyOut || i == Velmora::LateOut; }

} // namespace

bool SameResponse(const RenderSetting& a, const RenderSetting& b)
{
    if (a.block != b.block)
        return false;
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
           && a.postGainDb == b.postGainDb;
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
    wet.mix = 2.0f;
    double atTwo[ParameterCount];
    MapControls(wet, atTwo);
    s.curveEarlyDb = ScaleParam(atTwo[EarlyOut], EarlyOut);
    s.curveLateDb = ScaleParam(atTwo[LateOut], LateOut);
    return s;
}

} // namespace VelmoraUi
