// Prints Studio's window's decay figures for one setting as JSON, from the
// renderer and analysis its render thread uses:
// {"channels": [{"t30": s, "edt": s}, ...]} (null where not measured).
//
//   velmora-ui-studio-decay [--set SYMBOL=VALUE]... [--seconds S]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decay_analysis.h"
#include "studio_render.h"

// Reads the arguments as option and value pairs over a default set of controls, then renders one
// response at 48 kHz and analyses it under the same setting. JSON reaches stdout only after a
// successful render; errors go to stderr, with exit code 2 for a bad argument and 1 for a failed
// render.
int main(int argc, char** argv)
{
    Velmora::StudioControls c;
    double seconds = 30.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) {
            seconds = std::strtod(argv[i + 1], nullptr);
            continue;
        }
        const std::string arg = argv[i + 1];
        const size_t eq = arg.find('=');
        // Stays -1 when the argument has no '=' or its symbol matches no control, which the check
        // below rejects.
        int index = -1;
        for (int k = 0; k < StudioPorts::kControls && eq != std::string::npos; ++k)
            if (arg.compare(0, eq, StudioPorts::kRanges[k].symbol) == 0
                && std::strlen(StudioPorts::kRanges[k].symbol) == eq)
                index = k;
        if (std::strcmp(argv[i], "--set") != 0 || index < 0) {
            std::fprintf(stderr, "velmora-ui-studio-decay: cannot use %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
        // For "X=0.5", eq is 1 and the number is read from offset 2. A later pair for the same
        // symbol overwrites an earlier one.
        c.v[index] = std::strtof(arg.c_str() + eq + 1, nullptr);
    }
    VelmoraUi::StudioIrRenderer renderer(48000);
    VelmoraUi::ImpulseResponse ir;
    // Nothing here sets it, so the render is never cancelled.
    std::atomic<bool> cancel{false};
    const VelmoraUi::RenderSetting setting = VelmoraUi::SettingOfStudio(c);
    if (!renderer.Render(setting, ir, cancel, seconds)) {
        std::fprintf(stderr, "velmora-ui-studio-decay: render failed\n");
        return 1;
    }
    VelmoraUi::DecayAnalysis a;
    VelmoraUi::AnalyseDecay(ir, setting, a);
    std::printf("{\"channels\": [");
    for (int s = 0; s < 2; ++s) {
        const VelmoraUi::SideDecay& d = a.side[s];
        std::printf("%s{\"t30\": ", s ? ", " : "");
        // A fit that isn't valid prints null, keeping both keys present for each channel.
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
