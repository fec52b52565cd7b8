// Hosts run instances on several threads at once. Instances share nothing,
// so each one's output must not depend on what the others do meanwhile.
//
// The modulation phases are drawn from rand() while an instance is built,
// so instance k's sound depends on the instances built before it. Both
// passes therefore build all eight in the same order after srand(1): the
// first runs them one after another, the second on eight threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "inline_display_ext.h"
#include "plugin_host.h"
#include "studio_ports.h"

namespace {

using namespace VelmoraTest;

constexpr int kInstances = 8;

Controls StartControls(int k)
{
    return Controls{0.25f * k, 2.0f - 0.25f * k, 0.9f * (k % 3), 0.5f * (k % 5), 0.5f + (k % 2)};
}

// Noise, a control move half-way, then silence; block size differs per
// instance so the threads interleave differently.
Stereo Work(Plugin& inst, int k)
{
    const size_t frames = LightRun() ? 12000 : 24000;
    const uint32_t block = 64u << (k % 4);
    Stereo out = inst.Process(NoiseBurst(frames / 2, 100 + k), block);
    inst.controls = Controls{2.0f - 0.25f * k, 0.25f * k, 2.0f, 2.0f, 1.0f};
    out.Append(inst.Process(Stereo(frames / 2), block));
    return out;
}

// work(k) for every k on threads of its own, started together.
template <typename Fn>
void OnEightThreads(Fn work)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kInstances; ++k)
        threads.emplace_back([&, k] {
            ready.fetch_add(1);
            while (ready.load() < kInstances)
                std::this_thread::yield();
            work(k);
        });
    for (std::thread& t : threads)
        t.join();
}

std::vector<std::unique_ptr<Plugin>> BuildAll()
{
    std::srand(1);
    std::vector<std::unique_ptr<Plugin>> all;
    for (int k = 0; k < kInstances; ++k) {
        all.push_back(Plugin::Create(48000.0, StartControls(k), kConnectControls | kActivate));
        if (!all.back())
            return {};
    }
    return all;
}

TEST(Concurrency, EightThreadsGiveTheSameOutputAsOneAtATime)
{
    std::vector<Stereo> alone(kInstances);
    {
        auto all = BuildAll();
        ASSERT_EQ(all.size(), static_cast<size_t>(kInstances));
        for (int k = 0; k < kInstances; ++k)
            alone[k] = Work(*all[k], k);
    }

    std::vector<Stereo> together(kInstances);
    auto all = BuildAll();
    ASSERT_EQ(all.size(), static_cast<size_t>(kInstances));
    OnEightThreads([&](int k) { together[k] = Work(*all[k], k); });

    for (int k = 0; k < kInstances; ++k) {
        EXPECT_TRUE(AllFinite(together[k])) << "instance " << k;
        EXPECT_TRUE(BitIdentical(together[k], alone[k]))
            << "instance " << k << ": first difference at frame " << FirstDifference(together[k], alone[k]);
    }
}

// Hosts also build and tear down instances on several threads at once (a
// project loading in parallel). Which phases each gets then depends on the
// scheduling, so only soundness is checked here; the thread-sanitizer build
// is what finds shared state touched without synchronisation.
TEST(Concurrency, InstancesBuiltAndRunOnEightThreadsAtOnce)
{
    std::atomic<int> failures{0};
    OnEightThreads([&](int k) {
        for (int round = 0; round < 2; ++round) {
            auto inst = Plugin::Create(k % 2 ? 44100.0 : 96000.0, StartControls(k),
                                       kConnectControls | kActivate);
            if (!inst || !AllFinite(inst->Process(NoiseBurst(4096, 200 + k), 256)))
                failures.fetch_add(1);
        }
    });
    EXPECT_EQ(failures.load(), 0);
}

// The same for Velmora Studio, mixed with five-knob instances: the two
// plug-ins' first instances also race to build their layouts.
TEST(Concurrency, StudioAndVelmoraBuiltAndRunOnEightThreadsAtOnce)
{
    std::atomic<int> failures{0};
    OnEightThreads([&](int k) {
        if (k % 2) {
            auto inst = Plugin::Create(48000.0, StartControls(k), kConnectControls | kActivate);
            if (!inst || !AllFinite(inst->Process(NoiseBurst(4096, 300 + k), 256)))
                failures.fetch_add(1);
            return;
        }
        const LV2_Descriptor* d = Module::Get().entry(1);
        static const LV2_Feature* const features[] = {nullptr};
        LV2_Handle h = d ? d->instantiate(d, 48000.0, Module::Get().bundle.c_str(), features) : nullptr;
        if (!h) {
            failures.fetch_add(1);
            return;
        }
        std::vector<float> l = NoiseBlock(4096, 400 + k), r = NoiseBlock(4096, 500 + k);
        std::vector<float> outL(4096), outR(4096);
        float decay = 1.0f + k;
        d->connect_port(h, StudioPorts::Decay, &decay);
        d->connect_port(h, 0, l.data());
        d->connect_port(h, 1, r.data());
        d->connect_port(h, 2, outL.data());
        d->connect_port(h, 3, outR.data());
        d->activate(h);
        d->run(h, 4096);
        if (!AllFinite(Stereo(outL, outR)))
            failures.fetch_add(1);
        d->cleanup(h);
    });
    EXPECT_EQ(failures.load(), 0);
}

// The mixer-strip display: run on the audio thread hands each setting over
// while the host's GUI thread draws and the instance's render thread
// renders; cleanup then cancels whatever still renders.
TEST(Concurrency, DisplayDrawsWhileRunMovesTheControls)
{
    const LV2_Descriptor* d = Descriptor();
    ASSERT_NE(d, nullptr);
    std::atomic<int> draws{0};
    LV2_Inline_Display queueDraw{&draws, [](void* h) { static_cast<std::atomic<int>*>(h)->fetch_add(1); }};
    const LV2_Feature feature{VELMORA_INLINEDISPLAY__queue_draw, &queueDraw};
    const LV2_Feature* const features[] = {&feature, nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, Module::Get().bundle.c_str(), features);
    ASSERT_NE(h, nullptr);
    const auto* display = static_cast<const LV2_Inline_Display_Interface*>(
        d->extension_data(VELMORA_INLINEDISPLAY__interface));
    ASSERT_NE(display, nullptr);
    Controls controls;
    for (Port p : kControlPorts)
        d->connect_port(h, p, &controls[p]);
    std::vector<float> in(64), outL(64), outR(64);
    d->connect_port(h, InLeft, in.data());
    d->connect_port(h, InRight, in.data());
    d->connect_port(h, OutLeft, outL.data());
    d->connect_port(h, OutRight, outR.data());
    d->activate(h);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int block = 0; block < 400; ++block) {
            if (block % 20 == 0)
                controls.decay = 0.1f * (block / 20 % 20);
            d->run(h, 64);
        }
        done = true;
    });
    int drawn = 0;
    while (!done)
        drawn += display->render(h, 120, 60) != nullptr;
    audio.join();
    d->deactivate(h);
    d->cleanup(h);
    EXPECT_GT(drawn, 0);
    EXPECT_GT(draws.load(), 0);
}

} // namespace
