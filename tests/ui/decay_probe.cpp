// Prints the window's decay figures for one setting of the controls as JSON,
// computed by the same renderer and analysis the window's render thread
// uses: {"channels": [{"t30": s, "edt": s}, ...]} (null where not measured).
//
//   velmora-ui-decay [--size X] [--tone X] [--decay X] [--density X] [--mix X]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decay_analysis.h"
#include "ir_render.h"

int main(int argc, char** argv)
{
    Velmora::Controls c;
    for (int i = 1; i + 1 < argc; i += 2) {
        const float v = std::strtof(argv[i + 1], nullptr);
        if (!std::strcmp(argv[i], "--size"))
            c.size = v;
        else if (!std::strcmp(argv[i], "--tone"))
            c.tone = v;
        else if (!std::strcmp(argv[i], "--decay"))
            c.decay = v;
        else if (!std::strcmp(argv[i], "--density"))
            c.density = v;
        else if (!std::strcmp(argv[i], "--mix"))
            c.mix = v;
        else {
            std::fprintf(stderr, "velmora-ui-decay: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    VelmoraUi::IrRenderer renderer(48000);
    VelmoraUi::ImpulseResponse ir;
    std::atomic<bool> cancel{false};
    const VelmoraUi::RenderSetting setting = VelmoraUi::SettingOfControls(c);
    if (!renderer.Render(setting, ir, cancel)) {
        std::fprintf(stderr, "velmora-ui-decay: render failed\n");
        return 1;
    }
    VelmoraUi::DecayAnalysis a;
    VelmoraUi::AnalyseDecay(ir, setting, a);
    std::printf("{\"channels\": [");
    for (int s = 0; s < 2; ++s) {
        const VelmoraUi::SideDecay& d = a.side[s];
        std::printf("%s{\"t30\": ", s ? ", " : "");
        if (d.t30.valid)
            std::printf("%.6f", d.t30.seconds);
        else
            std::printf("null");
        std::printf(", \"edt\": ");
        if (d.edt.valid)
            std::printf("%.6f", d.edt.seconds);
        else
            std::printf("null");
        std::printf("}");
    }
    std::printf("]}\n");
    return 0;
}
