// Renders a short session (an impulse, 8192 frames unless FRAMES is given)
// through the built module
// for each of N+1 settings and prints one hash of the output per setting, so
// two architectures' builds can be compared setting by setting
// (docs/arm.md). The swept value is the Tone control or the sample rate,
// from FROM to TO; the other controls stay at 1 (Tone at TONE when the rate
// is swept), the rate at 48 kHz.
//
//   setting-sweep MODULE.so tone|rate FROM TO N [FRAMES [TONE]]
//
// Build: g++ -O2 -ffp-contract=off analysis/arm/setting-sweep.cpp -ldl -o setting-sweep
// (or with a cross compiler, run under qemu-user).
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 6 || argc > 8) {
        std::fprintf(stderr, "usage: setting-sweep MODULE.so tone|rate FROM TO N [FRAMES [TONE]]\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "setting-sweep: %s\n", dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor"));
    const LV2_Descriptor* d = entry ? entry(0) : nullptr;
    if (!d)
        return 1;
    const bool sweepRate = std::strcmp(argv[2], "rate") == 0;
    const double from = std::atof(argv[3]), to = std::atof(argv[4]);
    const int n = std::atoi(argv[5]);
    if (n < 1)
        return 2;
    const long frames = argc >= 7 ? std::atol(argv[6]) : 8192;
    const float rateTone = argc == 8 ? std::strtof(argv[7], nullptr) : 1.0f;
    if (frames < 1 || frames > 100000000)
        return 2;
    std::vector<float> in(frames, 0.0f), outL(frames), outR(frames);
    in[0] = 1.0f;
    for (int i = 0; i <= n; ++i) {
        const double value = from + (to - from) * i / n;
        const double rate = sweepRate ? static_cast<double>(static_cast<long>(value)) : 48000.0;
        float controls[5] = {1.0f, sweepRate ? rateTone : static_cast<float>(value), 1.0f, 1.0f, 1.0f};
        std::srand(1);
        static const LV2_Feature* const features[] = {nullptr};
        LV2_Handle h = d->instantiate(d, rate, "", features);
        if (!h)
            return 1;
        d->connect_port(h, 0, in.data());
        d->connect_port(h, 1, in.data());
        d->connect_port(h, 2, outL.data());
        d->connect_port(h, 3, outR.data());
        for (uint32_t p = 0; p < 5; ++p)
            d->connect_port(h, 4 + p, &controls[p]);
        d->activate(h);
        // In blocks, as hosts run it.
        for (long done = 0; done < frames; done += 4096) {
            const long n = frames - done < 4096 ? frames - done : 4096;
            d->connect_port(h, 0, in.data() + done);
            d->connect_port(h, 1, in.data() + done);
            d->connect_port(h, 2, outL.data() + done);
            d->connect_port(h, 3, outR.data() + done);
            d->run(h, static_cast<uint32_t>(n));
        }
        d->cleanup(h);
        uint64_t hash = 1469598103934665603ull;
        for (const std::vector<float>* v : {&outL, &outR})
            for (float x : *v) {
                uint32_t b;
                std::memcpy(&b, &x, sizeof(b));
                for (int k = 0; k < 4; ++k) {
                    hash ^= (b >> (8 * k)) & 0xFF;
                    hash *= 1099511628211ull;
                }
            }
        std::printf("%.9g %016llx\n", sweepRate ? rate : static_cast<double>(controls[1]),
                    static_cast<unsigned long long>(hash));
    }
    return 0;
}
