// How long the window takes to show a setting once its knob stops: one
// render and analysis (the worker drops the superseded ones at once), at
// every factory preset and at the slowest settings, at 48 and 192 kHz.
//
//   velmora_ui_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>

#include "decay_analysis.h"
#include "ir_render.h"

namespace {

struct Case {
    const char* name;
    Velmora::Controls controls;
};

// Size, Tone, Decay, Density, Mix, as the bundle's presets have them.
const Case kCases[] = {
    {"defaults", {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    {"small-room", {0.8f, 1.0f, 0.75f, 1.5f, 0.7f}},
    {"chamber", {0.9f, 1.0f, 1.25f, 1.0f, 0.8f}},
    {"vocal-plate", {0.8f, 1.0f, 1.25f, 2.0f, 0.9f}},
    {"medium-hall", {1.0f, 1.25f, 1.5f, 1.5f, 1.0f}},
    {"large-hall", {1.2f, 1.25f, 1.75f, 1.75f, 1.1f}},
    {"dark-cathedral", {1.0f, 1.5f, 1.8f, 2.0f, 1.2f}},
    {"ambient-wash", {1.0f, 1.0f, 2.0f, 1.25f, 1.5f}},
    {"mix-thickener", {0.9f, 0.5f, 0.9f, 1.5f, 0.45f}},
    // The slowest: tails that still ring at the 30 s cap, dense starts.
    {"size0.25-decay2-density2", {0.25f, 1.0f, 2.0f, 2.0f, 1.0f}},
    {"size0.5-tone2-decay2-density2", {0.5f, 2.0f, 2.0f, 2.0f, 1.0f}},
};

void RenderAndAnalyse(benchmark::State& state, Velmora::Controls controls, int rate)
{
    VelmoraUi::IrRenderer renderer(rate);
    const VelmoraUi::RenderSetting setting = VelmoraUi::SettingOfControls(controls);
    std::atomic<bool> cancel{false};
    for (auto _ : state) {
        VelmoraUi::ImpulseResponse ir;
        VelmoraUi::DecayAnalysis a;
        if (!renderer.Render(setting, ir, cancel)) {
            state.SkipWithError("render failed");
            return;
        }
        VelmoraUi::AnalyseDecay(ir, setting, a);
        VelmoraUi::AnalyseLevels(ir, setting, a);
        benchmark::DoNotOptimize(a.side[0].t30.seconds);
        state.counters["seconds_rendered"] = a.lengthS;
    }
}

[[maybe_unused]] const bool kRegistered = [] {
    for (const Case& c : kCases)
        benchmark::RegisterBenchmark((std::string("window/48k/") + c.name).c_str(), RenderAndAnalyse,
                                     c.controls, 48000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (const Case& c : {kCases[0], kCases[5], kCases[9]})
        benchmark::RegisterBenchmark((std::string("window/192k/") + c.name).c_str(), RenderAndAnalyse,
                                     c.controls, 192000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

} // namespace

BENCHMARK_MAIN();
