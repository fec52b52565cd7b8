// Velmora Studio driven through the module's callbacks the way a careless or
// hostile host might: every rate a host may pass, any run length, outputs
// on the inputs' buffers, ports left unconnected or disconnected again, run
// before activate, and two instances interleaved.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "plugin_host.h"
#include "studio_ports.h"

namespace {

using namespace StudioPorts;
using VelmoraTest::Module;
using VelmoraTest::Noise;

class Studio {
public:
    float controls[kControls];

    explicit Studio(double rate) : d(Module::Get().entry(1))
    {
        for (int i = 0; i < kControls; ++i)
            controls[i] = kRanges[i].def;
        if (!d)
            return;
        static const LV2_Feature* const features[] = {nullptr};
        h = d->instantiate(d, rate, Module::Get().bundle.c_str(), features);
    }
    ~Studio()
    {
        if (h)
            d->cleanup(h);
    }
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    bool ok() const { return h != nullptr; }
    void ConnectControls()
    {
        for (int i = 0; i < kControls; ++i)
            d->connect_port(h, kFirstControl + static_cast<uint32_t>(i), &controls[i]);
    }
    void Connect(uint32_t port, const float* data) { d->connect_port(h, port, const_cast<float*>(data)); }
    void Activate() { d->activate(h); }
    void Run(uint32_t frames) { d->run(h, frames); }

private:
    const LV2_Descriptor* d;
    LV2_Handle h = nullptr;
};

bool Finite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

TEST(StudioHost, RatesOutsideTheSupportedRangeAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {0.0, -48000.0, 7999.0, 384001.0, 768000.0, 1e12, nan, inf, -inf})
        EXPECT_FALSE(Studio(rate).ok()) << rate;
}

// At the edges of the range and at odd rates, in runs from 1 to 8192 frames
// (longer than every buffer's wrap at 8 kHz in total), with the outputs on
// the inputs' buffers: finite output and a tail that dies away.
TEST(StudioHost, AnyRateAndRunLengthInPlace)
{
    const double seconds = VelmoraTest::LightRun() ? 1.0 : 3.0;
    for (double rate : {8000.0, 11025.0, 22050.0, 44100.0, 88200.0, 176400.0, 384000.0, 12345.6}) {
        Studio s(rate);
        ASSERT_TRUE(s.ok()) << rate;
        s.ConnectControls();
        s.controls[Decay - kFirstControl] = 1.0f;
        s.Activate();
        const uint32_t runs[] = {1, 3, 64, 1000, 1024, 1025, 4096, 8192};
        std::vector<float> l(8192), r(8192);
        Noise noise(5);
        const size_t total = static_cast<size_t>(rate * seconds);
        bool finite = true;
        size_t k = 0;
        for (size_t done = 0; done < total; ++k) {
            const uint32_t n = runs[k % 8];
            for (uint32_t i = 0; i < n; ++i) {
                l[i] = done < total / 2 ? noise.Next() : 0.0f;
                r[i] = done < total / 2 ? noise.Next() : 0.0f;
            }
            s.Connect(InLeft, l.data());
            s.Connect(InRight, r.data());
            s.Connect(OutLeft, l.data());
            s.Connect(OutRight, r.data());
            s.Run(n);
            finite = finite && Finite(l) && Finite(r);
            done += n;
        }
        EXPECT_TRUE(finite) << rate;
        // Silence long after: the 1 s tail has gone (the last of three
        // seconds, at least 2.5 s after the input).
        float peak = 0.0f;
        const int blocks = static_cast<int>(rate * 3.0 / 1024);
        for (int i = 0; i < blocks; ++i) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            s.Run(1024);
            if (i >= blocks * 2 / 3)
                for (int j = 0; j < 1024; ++j)
                    peak = std::max(peak, std::max(std::fabs(l[j]), std::fabs(r[j])));
        }
        EXPECT_LT(peak, 1e-3f) << rate;
    }
}

// Ports never connected, a buffer disconnected again, run before activate
// and with no frames: nothing written where nothing is connected, no crash.
TEST(StudioHost, CarelessLifecycle)
{
    Studio s(48000.0);
    ASSERT_TRUE(s.ok());
    s.Run(64); // nothing connected, not activated
    std::vector<float> in(256, 0.25f), out(256, 7.0f);
    s.Connect(InLeft, in.data());
    s.Connect(InRight, in.data()); // both inputs on one buffer
    s.Connect(OutLeft, out.data());
    s.Run(256); // controls unconnected: their defaults; right output missing
    EXPECT_EQ(out[0], 7.0f) << "wrote with an output unconnected";
    s.Connect(OutRight, out.data());
    s.Run(0);
    s.Run(256);
    EXPECT_TRUE(Finite(out));
    s.Connect(InLeft, nullptr);
    std::fill(out.begin(), out.end(), 7.0f);
    s.Run(256);
    EXPECT_EQ(out[0], 7.0f);
    s.Activate();
    s.Activate();
}

// Two instances interleaved run by run give what each gives alone.
TEST(StudioHost, InterleavedInstancesDoNotShareState)
{
    auto render = [](Studio& s, const std::vector<float>& in, std::vector<float>& out, size_t at) {
        s.Connect(InLeft, in.data() + at);
        s.Connect(InRight, in.data() + at);
        s.Connect(OutLeft, out.data() + at);
        s.Connect(OutRight, out.data() + at);
        s.Run(256);
    };
    const std::vector<float> a = VelmoraTest::NoiseBlock(48000, 1), b = VelmoraTest::NoiseBlock(48000, 2);
    std::srand(1);
    Studio alone(48000.0);
    alone.ConnectControls();
    alone.Activate();
    std::vector<float> expected(a.size());
    for (size_t at = 0; at + 256 <= a.size(); at += 256)
        render(alone, a, expected, at);

    std::srand(1);
    Studio first(48000.0);
    Studio second(48000.0);
    first.ConnectControls();
    second.ConnectControls();
    second.controls[Decay - kFirstControl] = 9.0f;
    first.Activate();
    second.Activate();
    std::vector<float> got(a.size()), other(b.size());
    for (size_t at = 0; at + 256 <= a.size(); at += 256) {
        render(first, a, got, at);
        render(second, b, other, at);
    }
    EXPECT_TRUE(VelmoraTest::BitIdentical(got, expected));
}

} // namespace
