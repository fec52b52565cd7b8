// Renders the same noise through two builds of the module, side by side in
// one process, and compares every output sample bit for bit: both plug-ins,
// 44.1 / 48 / 96 kHz, fixed block lengths and seeded random mixes of them,
// at the defaults, the heaviest setting, an automated session and one with
// every control toggled every 64 frames. A change that is meant to leave the
// sound alone (an optimisation) must print no difference against the build
// it started from.
//
// usage: velmora-bit-compare <reference velmora.so> <candidate velmora.so> [seconds]
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ports.h"
#include "studio_ports.h"

namespace {

struct Module {
    void* library = nullptr;
    LV2_Descriptor_Function entry = nullptr;
    std::string bundle;

    explicit Module(const char* path)
    {
        const std::string p = path;
        bundle = p.substr(0, p.rfind('/') + 1);
        // RTLD_LOCAL keeps the two builds' symbols apart.
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library)
            entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        if (!entry)
            std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    }
};

// What one plug-in needs from the host: its port count and control ranges.
struct PluginKind {
    int descriptor;
    const char* name;
    uint32_t firstControl;
    std::vector<StudioPorts::ControlRange> ranges;
    std::vector<std::pair<const char*, float>> heaviest;
};

std::vector<PluginKind> Kinds()
{
    PluginKind velmora{0, "velmora", VelmoraPorts::Size, {}, {}};
    for (const char* s : {"size", "tone", "decay", "density", "mix"})
        velmora.ranges.push_back(
            {s, VelmoraPorts::kControlMin, VelmoraPorts::kControlMax, VelmoraPorts::kControlDefault});
    velmora.heaviest = {{"size", 2.0f}, {"decay", 2.0f}, {"density", 2.0f}};
    PluginKind studio{1, "studio", StudioPorts::kFirstControl, {}, {}};
    studio.ranges.assign(StudioPorts::kRanges, StudioPorts::kRanges + StudioPorts::kControls);
    // The benchmark's heaviest Studio setting.
    studio.heaviest = {{"predelay", 500.0f}, {"early_span", 500.0f}, {"early_count", 256.0f},
                       {"decay", 30.0f},     {"size", 400.0f},       {"late_count", 12.0f},
                       {"mod_depth", 2.5f},  {"mod_rate", 5.0f},     {"low_shelf_gain", -20.0f}};
    return {velmora, studio};
}

class Instance {
public:
    Instance(const Module& m, const PluginKind& kind, double rate, const std::vector<float>& controls)
        : values_(controls)
    {
        d_ = m.entry ? m.entry(static_cast<uint32_t>(kind.descriptor)) : nullptr;
        if (!d_)
            return;
        // The modulation phases come from rand(): both builds draw the same.
        std::srand(1);
        static const LV2_Feature* const features[] = {nullptr};
        h_ = d_->instantiate(d_, rate, m.bundle.c_str(), features);
        if (!h_)
            return;
        for (size_t i = 0; i < values_.size(); ++i)
            d_->connect_port(h_, kind.firstControl + static_cast<uint32_t>(i), &values_[i]);
        d_->activate(h_);
    }
    ~Instance()
    {
        if (h_)
            d_->cleanup(h_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return h_ != nullptr; }
    float& control(size_t i) { return values_[i]; }

    void Run(const float* l, const float* r, float* outL, float* outR, uint32_t frames)
    {
        d_->connect_port(h_, 0, const_cast<float*>(l));
        d_->connect_port(h_, 1, const_cast<float*>(r));
        d_->connect_port(h_, 2, outL);
        d_->connect_port(h_, 3, outR);
        d_->run(h_, frames);
    }

private:
    const LV2_Descriptor* d_ = nullptr;
    LV2_Handle h_ = nullptr;
    std::vector<float> values_;
};

enum class Session { Defaults, Heaviest, Automated, Toggled };

struct Case {
    const PluginKind* kind;
    double rate;
    Session session;
    int block; // 0: a random mix of lengths, seeded by mixSeed
    unsigned mixSeed;
};

std::vector<float> Controls(const PluginKind& kind, Session session)
{
    std::vector<float> v;
    for (const auto& r : kind.ranges)
        v.push_back(r.def);
    if (session == Session::Heaviest)
        for (const auto& [symbol, value] : kind.heaviest)
            for (size_t i = 0; i < kind.ranges.size(); ++i)
                if (std::strcmp(kind.ranges[i].symbol, symbol) == 0)
                    v[i] = value;
    return v;
}

// Block lengths of a random mix: mostly short, now and then long, so that
// pieces start off and on every grid.
uint32_t NextLength(std::mt19937& rng)
{
    const uint32_t kind = static_cast<uint32_t>(rng() % 4), r = static_cast<uint32_t>(rng());
    switch (kind) {
    case 0: return 1 + r % 16;
    case 1: return 1 + r % 300;
    case 2: return 8 * (1 + r % 64);
    default: return 1 + r % 8192;
    }
}

uint32_t Bits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof(u));
    return u;
}

struct Tally {
    uint64_t samples = 0, differing = 0;
};

// Noise for the first two thirds, then silence, so the tails compare too.
// Returns whether the case could run in both builds.
bool RunCase(const Module& ref, const Module& cand, const Case& c, double seconds, Tally& tally)
{
    const PluginKind& kind = *c.kind;
    const std::vector<float> controls = Controls(kind, c.session);
    Instance a(ref, kind, c.rate, controls), b(cand, kind, c.rate, controls);
    if (!a.ok() || !b.ok())
        return false;
    const uint32_t total = static_cast<uint32_t>(seconds * c.rate);
    std::mt19937 noise(12345), lengths(c.mixSeed), automation(777);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> inL(8192), inR(8192), aL(8192), aR(8192), bL(8192), bR(8192);
    uint32_t toggledAt = 0;
    bool top = false;
    for (uint32_t done = 0; done < total;) {
        uint32_t n = c.block > 0 ? static_cast<uint32_t>(c.block) : NextLength(lengths);
        if (n > total - done)
            n = total - done;
        const bool loud = done < total / 3 * 2;
        for (uint32_t i = 0; i < n; ++i) {
            inL[i] = loud ? uniform(noise) : 0.0f;
            inR[i] = loud ? uniform(noise) : 0.0f;
        }
        if (c.session == Session::Automated && automation() % 4 == 0) {
            // One control to a random value in its range, both builds alike.
            const size_t i = automation() % kind.ranges.size();
            const auto& r = kind.ranges[i];
            const float t = static_cast<float>(automation() % 1001) / 1000.0f;
            a.control(i) = b.control(i) = r.min + t * (r.max - r.min);
        }
        if (c.session == Session::Toggled && done >= toggledAt + 64) {
            // Every control between a quarter of its range and its top, at
            // the first block 64 frames on: delays grow every 128 frames or
            // so, long after the engine's allowance for growth is spent.
            const float t = top ? 0.25f : 1.0f;
            top = !top;
            toggledAt = done;
            for (size_t i = 0; i < kind.ranges.size(); ++i) {
                const auto& r = kind.ranges[i];
                a.control(i) = b.control(i) = r.min + t * (r.max - r.min);
            }
        }
        a.Run(inL.data(), inR.data(), aL.data(), aR.data(), n);
        b.Run(inL.data(), inR.data(), bL.data(), bR.data(), n);
        for (uint32_t i = 0; i < n; ++i)
            tally.differing += Bits(aL[i]) != Bits(bL[i]);
        for (uint32_t i = 0; i < n; ++i)
            tally.differing += Bits(aR[i]) != Bits(bR[i]);
        tally.samples += 2 * n;
        done += n;
    }
    return true;
}

const char* SessionName(Session s)
{
    switch (s) {
    case Session::Defaults: return "defaults";
    case Session::Heaviest: return "heaviest";
    case Session::Automated: return "automated";
    default: return "toggled";
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <reference .so> <candidate .so> [seconds]\n", argv[0]);
        return 2;
    }
    const Module ref(argv[1]), cand(argv[2]);
    if (!ref.entry || !cand.entry)
        return 2;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 1.5;
    const std::vector<PluginKind> kinds = Kinds();
    std::vector<Case> cases;
    for (const PluginKind& k : kinds)
        for (double rate : {44100.0, 48000.0, 96000.0})
            for (Session s : {Session::Defaults, Session::Heaviest, Session::Automated, Session::Toggled}) {
                for (int block : {1, 2, 3, 7, 8, 9, 16, 31, 64, 100, 256, 1000, 1024, 4096, 8192})
                    cases.push_back({&k, rate, s, block, 0});
                for (unsigned seed : {1u, 2u, 3u})
                    cases.push_back({&k, rate, s, 0, seed});
            }
    Tally all;
    int failed = 0, differed = 0;
    for (const Case& c : cases) {
        Tally t;
        if (!RunCase(ref, cand, c, seconds, t)) {
            ++failed;
            std::printf("%s %.0f %s block %d mix %u: did not instantiate\n", c.kind->name, c.rate,
                        SessionName(c.session), c.block, c.mixSeed);
            continue;
        }
        if (t.differing) {
            ++differed;
            std::printf("%s %.0f %s block %d mix %u: %" PRIu64 " of %" PRIu64 " samples differ\n",
                        c.kind->name, c.rate, SessionName(c.session), c.block, c.mixSeed, t.differing,
                        t.samples);
        }
        all.samples += t.samples;
        all.differing += t.differing;
    }
    std::printf("%zu cases, %" PRIu64 " output samples compared, %" PRIu64
                " differ; %d cases differ, %d "
                "did not run\n",
                cases.size(), all.samples, all.differing, differed, failed);
    return all.differing || failed ? 1 : 0;
}
