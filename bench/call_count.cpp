// Instructions per run call, for valgrind's callgrind: a minimal host that
// warms one instance up on 4 s of noise at 48 kHz, then counts only the
// measured calls (instrumentation starts there).
//
// usage, on one line: valgrind --tool=callgrind --instr-atstart=no
//     velmora-call-count <velmora.so> <descriptor 0|1> <frames per call> <calls> [heaviest 0|1]
// then read the dump "measured" (callgrind_annotate, or its "summary:" line).
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ports.h"
#include "studio_ports.h"

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <velmora.so> <descriptor> <frames> <calls> [heaviest]\n", argv[0]);
        return 2;
    }
    const uint32_t descriptor = static_cast<uint32_t>(std::atoi(argv[2]));
    const uint32_t frames = static_cast<uint32_t>(std::atoi(argv[3]));
    const int calls = std::atoi(argv[4]);
    const bool heaviest = argc > 5 && std::atoi(argv[5]) != 0;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto entry = library ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"))
                               : nullptr;
    const LV2_Descriptor* d = entry ? entry(descriptor) : nullptr;
    if (!d || frames < 1 || frames > 8192) {
        std::fprintf(stderr, "cannot load %s or bad arguments\n", argv[1]);
        return 2;
    }
    std::srand(1);
    static const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, "", features);
    if (!h)
        return 2;

    // The defaults; the five-knob plug-in's heaviest setting on request.
    std::vector<float> controls;
    uint32_t first = 0;
    if (descriptor == 0) {
        controls.assign(5, VelmoraPorts::kControlDefault);
        if (heaviest)
            controls[0] = controls[2] = controls[3] = VelmoraPorts::kControlMax; // size, decay, density
        first = VelmoraPorts::Size;
    } else {
        for (const auto& r : StudioPorts::kRanges)
            controls.push_back(r.def);
        first = StudioPorts::kFirstControl;
    }
    for (size_t i = 0; i < controls.size(); ++i)
        d->connect_port(h, first + static_cast<uint32_t>(i), &controls[i]);
    d->activate(h);

    constexpr uint32_t kPeriod = 1u << 18;
    std::vector<float> left(kPeriod + 8192), right(kPeriod + 8192), outL(8192), outR(8192);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (float& x : left)
        x = uniform(rng);
    for (float& x : right)
        x = uniform(rng);
    d->connect_port(h, 2, outL.data());
    d->connect_port(h, 3, outR.data());
    uint32_t offset = 0;
    const auto run = [&] {
        d->connect_port(h, 0, left.data() + offset);
        d->connect_port(h, 1, right.data() + offset);
        d->run(h, frames);
        offset = (offset + frames) % kPeriod;
    };
    for (uint32_t done = 0; done < 4 * 48000; done += frames)
        run();
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < calls; ++i)
        run();
    CALLGRIND_DUMP_STATS_AT("measured");
    CALLGRIND_STOP_INSTRUMENTATION;
    d->cleanup(h);
    return 0;
}
