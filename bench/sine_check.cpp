// velmora-sine-check: the engine's four-lane sine against the C library's
// sinf on every input it can be given, bit for bit:
//   - Sin4 on every float of its vector domain, -0 and [0, 8), against sinf,
//     once for each vector kernel this processor can run (SSE2, AVX);
//   - SinOfPhases4 on every phase in [0, 1] (the modulation's range), with
//     the kernel the engine picks, against SineCache::SinOfPhase, which
//     calls sinf one value at a time.
// About a billion values a pass, some seconds per pass and thread. glibc picks its sinf by
// processor; GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA selects the SSE2
// variant on a machine that would use the FMA one, so both can be checked.
//
// usage: velmora-sine-check [--threads N]   exit status 0 when all agree.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sine4.h"
#include "sine_cache.h"

namespace {

using Velmora::Float4;

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

float FromBits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof(x));
    return x;
}

struct Pass {
    std::string name;
    uint32_t first, end; // bit patterns [first, end)
    bool phases;         // SinOfPhases4 against SineCache, else Sin4 against sinf
    Velmora::SineKernel kernel;
};

struct Tally {
    std::atomic<uint64_t> checked{0}, differ{0};
    std::atomic<uint32_t> firstBad{0xffffffffu};
};

// One chunk of bit patterns, four at a time; the tail lanes repeat the last.
void CheckRange(const Pass& pass, uint32_t first, uint32_t end, Tally& tally)
{
    uint64_t checked = 0, differ = 0;
    Velmora::SineCache cache;
    for (uint32_t b = first; b < end; b += 4) {
        Float4 x;
        for (uint32_t k = 0; k < 4; ++k)
            x[k] = FromBits(b + k < end ? b + k : end - 1);
        const Float4 got = pass.phases ? Velmora::SinOfPhases4(x) : Velmora::Sin4(x, pass.kernel);
        for (uint32_t k = 0; k < 4 && b + k < end; ++k) {
            const float want = pass.phases ? cache.SinOfPhase(x[k]) : std::sin(x[k]);
            ++checked;
            if (Bits(want) != Bits(got[k])) {
                ++differ;
                uint32_t seen = tally.firstBad.load();
                while (b + k < seen && !tally.firstBad.compare_exchange_weak(seen, b + k)) {
                }
            }
        }
    }
    tally.checked += checked;
    tally.differ += differ;
}

bool Run(const Pass& pass, unsigned threads)
{
    Tally tally;
    std::vector<std::thread> workers;
    const uint64_t span = pass.end - pass.first;
    for (unsigned t = 0; t < threads; ++t) {
        // Chunks start on multiples of four so that each vector is whole.
        const uint32_t a = pass.first + static_cast<uint32_t>(span * t / threads / 4 * 4);
        const uint32_t z = t + 1 == threads
                               ? pass.end
                               : pass.first + static_cast<uint32_t>(span * (t + 1) / threads / 4 * 4);
        workers.emplace_back([&pass, a, z, &tally] { CheckRange(pass, a, z, tally); });
    }
    for (auto& w : workers)
        w.join();
    std::printf("%-52s %llu checked, %llu differ", pass.name.c_str(),
                static_cast<unsigned long long>(tally.checked),
                static_cast<unsigned long long>(tally.differ));
    if (tally.differ > 0) {
        const float x = FromBits(tally.firstBad);
        std::printf(" (first at %a)", static_cast<double>(x));
    }
    std::printf("\n");
    return tally.differ == 0;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned threads = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::atoi(argv[++i]));
            if (threads < 1 || threads > 256)
                threads = 1;
        } else {
            std::fprintf(stderr, "usage: velmora-sine-check [--threads N]\n");
            return 2;
        }
    }
    if (!Velmora::kVectorSine)
        std::printf("this processor uses the library's sinf lane by lane; checking that path\n");
    using Velmora::SineKernel;
    std::vector<Pass> passes;
    std::vector<std::pair<SineKernel, const char*>> kernels = {{SineKernel::Sse2, "SSE2"}};
    if (Velmora::BestSineKernel() == SineKernel::Avx)
        kernels.push_back({SineKernel::Avx, "AVX"});
    if (!Velmora::kVectorSine)
        kernels = {{SineKernel::Library, "library"}};
    for (const auto& [kernel, label] : kernels) {
        const std::string sin4 = std::string("Sin4 (") + label + ") vs sinf";
        passes.push_back({sin4 + ", -0", Bits(-0.0f), Bits(-0.0f) + 1, false, kernel});
        passes.push_back(
            {sin4 + ", every float in [0, 8)", 0, Bits(Velmora::kVectorSineLimit), false, kernel});
    }
    passes.push_back({"SinOfPhases4 vs SineCache, every phase in [0, 1]", 0, Bits(1.0f) + 1, true,
                      Velmora::BestSineKernel()});
    bool ok = true;
    for (const Pass& pass : passes)
        ok = Run(pass, threads) && ok;
    std::printf(ok ? "all equal\n" : "DIFFERENT\n");
    return ok ? 0 : 1;
}
