// velmora-render: renders audio files through the Velmora LV2 plug-in.
#include "lv2_host.h"
#include "options.h"
#include "render.h"
#include "velmora_config.h"

#include <cstdio>
#include <exception>

using namespace VelmoraRender;

// Runs one job per call: the first request set, in the order tested below, wins, and Render is
// reached only when none is. Status 0 means the job returned without throwing.
int main(int argc, char** argv)
{
    try {
        Options options = ParseOptions(argc, argv);
        if (options.help) {
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::printf("velmora-render %s\n", VELMORA_VERSION);
            return 0;
        }
        if (options.listPresets) {
            ListPresets(options);
            return 0;
        }
        if (options.listControls) {
            ListControls(options);
            return 0;
        }
        Render(options);
        return 0;
    } catch (const UsageError& e) {
        // UsageError is a std::exception too, so its handler has to stand first; behind the
        // general one a bad option would exit with 1, not 2.
        std::fprintf(stderr, "velmora-render: error: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-render: error: %s\n", e.what());
        return 1;
    }
}
