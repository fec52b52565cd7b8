// Benchmarks of the built plug-in, driven the way a host drives it: dlopen the
// bundle's module, take lv2_descriptor(0), instantiate, connect the nine
// ports, activate, run. Nothing of the engine is linked in, so what is timed
// is exactly the code a host loads.
//
// The module defaults to the build tree's bundle; VELMORA_LV2_SO=<path to
// velmora.so> points the benchmark at another build (an installed bundle, an
// older commit) for a before/after comparison.
//
// Times are wall-clock (steady_clock) around the plug-in calls. The counters
// carry the figures that matter: ns per stereo frame, the fraction of one core
// the plug-in needs at 48 kHz, microseconds per block, MiB resident.

#include <benchmark/benchmark.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin_host.h"
#include "ports.h"
#include "studio_ports.h"

namespace {

using Clock = std::chrono::steady_clock;
using VelmoraPorts::Port;
using VelmoraTest::Controls;
using VelmoraTest::Module;

constexpr double kRate = 48000.0;
constexpr uint32_t kMaxBlock = 1024;
// Long enough for the late reverb to be dense and its modulation to have
// gone through its cycles before anything is timed.
constexpr double kWarmupSeconds = 4.0;

double nanosSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// ---- The module, loaded once per process ----

const Module& module() { return Module::Get(); }

// ---- Input ----

// Stereo white noise from a fixed seed, wrapped so that any window of up to
// kMaxBlock frames starting inside the period is contiguous. Blocks walk
// through it, so the input is not one block repeated (which would be a
// periodic tone, not noise).
class Noise {
public:
    static constexpr uint32_t kPeriod = 1u << 17; // 2.7 s at 48 kHz

    Noise() : left(kPeriod + kMaxBlock), right(kPeriod + kMaxBlock)
    {
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return static_cast<float>(state >> 40) / static_cast<float>(1u << 24) - 0.5f;
        };
        for (uint32_t i = 0; i < kPeriod; ++i) {
            left[i] = next();
            right[i] = next();
        }
        std::copy_n(left.begin(), kMaxBlock, left.begin() + kPeriod);
        std::copy_n(right.begin(), kMaxBlock, right.begin() + kPeriod);
    }

    std::vector<float> left, right; // uniform in [-0.5, 0.5): about -11 dBFS RMS
};

const Noise& noise()
{
    static const Noise n;
    return n;
}

// ---- One plug-in instance with its port buffers ----

constexpr Controls kDefault{1, 1, 1, 1, 1};
constexpr Controls kHeaviest{2, 1, 2, 2, 1};
constexpr Controls kLightest{0, 0, 0, 0, 0};

class Instance {
public:
    // rand() is left alone: the modulation phases do not matter here.
    Instance(const Controls& c, double rate = kRate)
        : plugin_(rate, c, VelmoraTest::kConnectControls | VelmoraTest::kActivate), rate_(rate),
          out_(2 * kMaxBlock), silence_(kMaxBlock, 0.0f)
    {
        if (!ok())
            return;
        plugin_.Connect(Port::OutLeft, out_.data());
        plugin_.Connect(Port::OutRight, out_.data() + kMaxBlock);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return plugin_.ok(); }

    // The value behind one of the five control ports.
    float& control(Port p) { return plugin_.controls[p]; }

    // One block of the noise input, scaled (the scale is applied to a copy
    // only when it is not 1, so the common path reads the noise in place).
    void runNoise(uint32_t frames, float gain = 1.0f)
    {
        const Noise& n = noise();
        const float* l = n.left.data() + offset_;
        const float* r = n.right.data() + offset_;
        offset_ = (offset_ + frames) % Noise::kPeriod;
        if (gain != 1.0f) {
            scaled_.resize(2 * kMaxBlock);
            for (uint32_t i = 0; i < frames; ++i) {
                scaled_[i] = gain * l[i];
                scaled_[kMaxBlock + i] = gain * r[i];
            }
            l = scaled_.data();
            r = scaled_.data() + kMaxBlock;
        }
        plugin_.Connect(Port::InLeft, l);
        plugin_.Connect(Port::InRight, r);
        plugin_.Run(frames);
    }

    void runSilence(uint32_t frames)
    {
        plugin_.Connect(Port::InLeft, silence_.data());
        plugin_.Connect(Port::InRight, silence_.data());
        plugin_.Run(frames);
    }

    void warmUp(uint32_t block, double seconds = kWarmupSeconds)
    {
        const auto blocks = static_cast<uint64_t>(seconds * rate_ / block);
        for (uint64_t i = 0; i < blocks; ++i)
            runNoise(block);
    }

    float outputPeak(uint32_t frames) const
    {
        float peak = 0.0f;
        for (uint32_t i = 0; i < frames; ++i)
            peak = std::max({peak, std::fabs(out_[i]), std::fabs(out_[kMaxBlock + i])});
        return peak;
    }

    LV2_Handle handle() const { return plugin_.instance(); }

private:
    VelmoraTest::Plugin plugin_;
    double rate_;
    std::vector<float> out_;
    std::vector<float> silence_;
    std::vector<float> scaled_;
    uint32_t offset_ = 0;
};

// The library calls a benchmark function several times while it settles on
// an iteration count. Keeping the warmed-up instance between those calls
// spares the instantiation and warm-up each time, which also keeps them out
// of a profile of the benchmark. One slot: benchmarks run one after another.
Instance& warmInstance(const std::string& key, const Controls& c, uint32_t block)
{
    static std::string currentKey;
    static std::unique_ptr<Instance> current;
    if (!current || key != currentKey) {
        current.reset(); // the old 64 MiB go before the new are taken
        current = std::make_unique<Instance>(c);
        currentKey = key;
        if (current->ok())
            current->warmUp(block);
    }
    return *current;
}

bool instantiated(benchmark::State& state, const Instance& instance)
{
    if (!instance.ok())
        state.SkipWithError("instantiate returned null");
    return instance.ok();
}

void setFrameCounters(benchmark::State& state, double nanos, double frames)
{
    const double perFrame = nanos / frames;
    state.counters["ns_per_frame"] = perFrame;
    state.counters["core_at_48k"] = perFrame * kRate * 1e-9;
}

// A "Key:   N kB" line of a /proc file, in MiB.
double procMiB(const char* file, const std::string& key)
{
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return std::nan("");
}

double residentMiB() { return procMiB("/proc/self/status", "VmRSS:"); }

// The address space taken, resident or not: the instance's whole mapping.
double mappedMiB() { return procMiB("/proc/self/status", "VmSize:"); }

// How much of the process sits on transparent huge pages: the instance asks
// for them, and whether it gets them changes its speed.
double hugePagesMiB() { return procMiB("/proc/self/smaps_rollup", "AnonHugePages:"); }

// ---- Benchmarks ----

// Steady-state processing of noise, block after block, on a warm instance.
template <class I>
void timeRuns(benchmark::State& state, I& instance, uint32_t block)
{
    double nanos = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        instance.runNoise(block);
        nanos += nanosSince(start);
    }
    setFrameCounters(state, nanos, static_cast<double>(state.iterations()) * block);
}

// At a fixed setting and block length.
void runBlocks(benchmark::State& state, const std::string& key, Controls c, uint32_t block)
{
    Instance& instance = warmInstance(key, c, block);
    if (!instantiated(state, instance))
        return;
    timeRuns(state, instance, block);
}

// One 64-frame run right after a control moved, so run re-applies the
// mapping of the controls onto the engine. port == Count: nothing moves,
// the baseline the others are read against.
void controlChange(benchmark::State& state, const std::string& key, Port port)
{
    constexpr uint32_t kBlock = 64;
    Instance& instance = warmInstance(key, kDefault, kBlock);
    if (!instantiated(state, instance))
        return;
    float unused = 1.0f;
    float& value = port == Port::Count ? unused : instance.control(port);
    bool flip = false;
    double nanos = 0.0;
    for (auto _ : state) {
        flip = !flip;
        value = flip ? 1.5f : 1.0f;
        const auto start = Clock::now();
        instance.runNoise(kBlock);
        nanos += nanosSince(start);
    }
    state.counters["us_per_run"] = nanos / static_cast<double>(state.iterations()) * 1e-3;
}

// What a host pays to bring up an instance of descriptor `index`; cleanup is
// outside the timing.
void instantiateActivate(benchmark::State& state, uint32_t index, double rate)
{
    const LV2_Descriptor* d = module().entry ? module().entry(index) : nullptr;
    if (!d) {
        state.SkipWithError("no such descriptor");
        return;
    }
    const LV2_Feature* const features[] = {nullptr};
    double nanos = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        LV2_Handle h = d->instantiate(d, rate, module().bundle.c_str(), features);
        if (h)
            d->activate(h);
        nanos += nanosSince(start);
        state.PauseTiming();
        if (!h) {
            state.SkipWithError("instantiate returned null");
            break;
        }
        d->cleanup(h);
        state.ResumeTiming();
    }
    state.counters["ms"] = nanos / static_cast<double>(state.iterations()) * 1e-6;
}

// Resident memory one instance (make() builds it) adds: after activate, and
// after some seconds of audio (buffers are only touched by processing).
template <class Make>
void measureResident(benchmark::State& state, Make make, double seconds)
{
    noise(); // built before the baseline: not the instance's
    for (auto _ : state) {
        const double before = residentMiB();
        const double hugeBefore = hugePagesMiB();
        const double mappedBefore = mappedMiB();
        const auto instance = make();
        if (!instantiated(state, *instance))
            return;
        const double activated = residentMiB();
        state.counters["mapped_MiB"] = mappedMiB() - mappedBefore;
        instance->warmUp(256, seconds);
        const double processed = residentMiB();
        state.counters["rss_activated_MiB"] = activated - before;
        state.counters["rss_after_audio_MiB"] = processed - before;
        state.counters["huge_pages_MiB"] = hugePagesMiB() - hugeBefore;
    }
}

void residentMemory(benchmark::State& state, Controls c, double rate, double seconds)
{
    measureResident(
        state, [&] { return std::make_unique<Instance>(c, rate); }, seconds);
}

// A silent block long after a loud burst at Decay 2 (the tail has decayed
// far below audibility: the place where subnormal numbers would show up as
// a slowdown), beside a busy block at the same setting.
constexpr Controls kLongDecay{1, 1, 2, 1, 1};

Instance* tailInstance()
{
    // Built once: the 120 s of silence take a while to render, and every
    // call of the benchmark function only keeps the tail further decayed.
    static std::unique_ptr<Instance> instance = [] {
        auto i = std::make_unique<Instance>(kLongDecay);
        if (!i->ok())
            return i;
        for (int b = 0; b < static_cast<int>(kRate / 256); ++b) // 1 s at full scale
            i->runNoise(256, 2.0f);
        for (int b = 0; b < static_cast<int>(120 * kRate / 256); ++b)
            i->runSilence(256);
        return i;
    }();
    return instance.get();
}

void silentTail(benchmark::State& state)
{
    Instance* instance = tailInstance();
    if (!instantiated(state, *instance))
        return;
    double nanos = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        instance->runSilence(256);
        nanos += nanosSince(start);
    }
    setFrameCounters(state, nanos, static_cast<double>(state.iterations()) * 256);
    state.counters["out_peak"] = instance->outputPeak(256);
}

// 2000 blocks of 64 frames with one control sweeping a triangle over its whole
// range, a new value every block (or, toggled, jumping between its ends every
// block): mean, 99th percentile and worst block. port == Count: no control
// moves (the measurement's own spread).
void automation(benchmark::State& state, Port port, bool toggled)
{
    constexpr uint32_t kBlock = 64;
    constexpr int kBlocks = 2000;
    constexpr int kHalfPeriod = 500;
    Instance instance(kDefault);
    if (!instantiated(state, instance))
        return;
    instance.warmUp(kBlock);
    float unused = 1.0f;
    float& value = port == Port::Count ? unused : instance.control(port);
    std::vector<double> times(kBlocks);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            const int phase = b % (2 * kHalfPeriod);
            value = toggled ? 2.0f * static_cast<float>(b % 2)
                            : 2.0f * static_cast<float>(phase < kHalfPeriod ? phase : 2 * kHalfPeriod - phase)
                                  / kHalfPeriod;
            const auto start = Clock::now();
            instance.runNoise(kBlock);
            times[b] = nanosSince(start);
        }
        double total = 0.0;
        for (double t : times)
            total += t;
        state.SetIterationTime(total * 1e-9);
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        state.counters["mean_us"] = total / kBlocks * 1e-3;
        state.counters["p99_us"] = sorted[kBlocks * 99 / 100] * 1e-3;
        state.counters["max_us"] = sorted.back() * 1e-3;
    }
}

// ---- Velmora Studio (descriptor 1) ----

// A setting of Studio: symbols and values over its defaults.
struct StudioSetting {
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

// The dearest setting found: every line, every tap, the longest lines,
// span, pre-delay and decay, both shelves and the damping in the loop, the
// deepest and fastest modulation. velmora-peers --heaviest is the same.
const StudioSetting kStudioDefault{"default", {}};
const StudioSetting kStudioHeaviest{"heaviest",
                                    {{"predelay", 500.0f},
                                     {"early_span", 500.0f},
                                     {"early_count", 256.0f},
                                     {"decay", 30.0f},
                                     {"size", 400.0f},
                                     {"late_count", 12.0f},
                                     {"mod_depth", 2.5f},
                                     {"mod_rate", 5.0f},
                                     {"low_shelf_gain", -20.0f}}};

class StudioInstance {
public:
    explicit StudioInstance(const StudioSetting& setting, double rate = kRate)
        : d_(module().entry ? module().entry(1) : nullptr), rate_(rate), out_(2 * kMaxBlock)
    {
        for (int i = 0; i < StudioPorts::kControls; ++i) {
            controls_[i] = StudioPorts::kRanges[i].def;
            for (const auto& v : setting.values)
                if (std::strcmp(v.first, StudioPorts::kRanges[i].symbol) == 0)
                    controls_[i] = v.second;
        }
        if (!d_)
            return;
        static const LV2_Feature* const features[] = {nullptr};
        h_ = d_->instantiate(d_, rate, module().bundle.c_str(), features);
        if (!h_)
            return;
        for (int i = 0; i < StudioPorts::kControls; ++i)
            d_->connect_port(h_, StudioPorts::kFirstControl + static_cast<uint32_t>(i), &controls_[i]);
        d_->connect_port(h_, StudioPorts::OutLeft, out_.data());
        d_->connect_port(h_, StudioPorts::OutRight, out_.data() + kMaxBlock);
        d_->activate(h_);
    }
    ~StudioInstance()
    {
        if (h_)
            d_->cleanup(h_);
    }
    StudioInstance(const StudioInstance&) = delete;
    StudioInstance& operator=(const StudioInstance&) = delete;

    bool ok() const { return h_ != nullptr; }

    void runNoise(uint32_t frames)
    {
        const Noise& n = noise();
        d_->connect_port(h_, StudioPorts::InLeft, const_cast<float*>(n.left.data() + offset_));
        d_->connect_port(h_, StudioPorts::InRight, const_cast<float*>(n.right.data() + offset_));
        offset_ = (offset_ + frames) % Noise::kPeriod;
        d_->run(h_, frames);
    }

    void warmUp(uint32_t block, double seconds = kWarmupSeconds)
    {
        const auto blocks = static_cast<uint64_t>(seconds * rate_ / block);
        for (uint64_t i = 0; i < blocks; ++i)
            runNoise(block);
    }

private:
    const LV2_Descriptor* d_;
    LV2_Handle h_ = nullptr;
    double rate_;
    float controls_[StudioPorts::kControls];
    std::vector<float> out_;
    uint32_t offset_ = 0;
};

bool instantiated(benchmark::State& state, const StudioInstance& instance)
{
    if (!instance.ok())
        state.SkipWithError("Studio: instantiate returned null");
    return instance.ok();
}

void studioRun(benchmark::State& state, const StudioSetting* setting, uint32_t block)
{
    StudioInstance instance(*setting);
    if (!instantiated(state, instance))
        return;
    instance.warmUp(block);
    timeRuns(state, instance, block);
}

void studioResidentMemory(benchmark::State& state, const StudioSetting* setting, double rate, double seconds)
{
    measureResident(
        state, [&] { return std::make_unique<StudioInstance>(*setting, rate); }, seconds);
}

void registerStudio()
{
    for (const StudioSetting* s : {&kStudioDefault, &kStudioHeaviest})
        for (uint32_t block : {64u, 256u}) {
            const std::string name = std::string("studio/run/") + s->name + "/" + std::to_string(block);
            benchmark::RegisterBenchmark(name.c_str(), studioRun, s, block);
        }
    // Studio's controls are read at run, so this is at the defaults: the
    // buffers are sized for every control's range.
    for (double rate : {48000.0, 192000.0}) {
        const std::string name = "studio/instantiate_activate/" + std::to_string(static_cast<int>(rate));
        benchmark::RegisterBenchmark(name.c_str(), instantiateActivate, 1u, rate)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("studio/resident_memory/default_2s/48000", studioResidentMemory,
                                 &kStudioDefault, kRate, 2.0)
        ->Iterations(1);
    // Every buffer is written end to end well within 10 s (the longest
    // delay is about a second), so the figure is the instance's whole
    // working set.
    for (double rate : {48000.0, 96000.0, 192000.0}) {
        const std::string name = "studio/resident_memory/heaviest_10s/"
                                 + std::to_string(static_cast<int>(rate));
        benchmark::RegisterBenchmark(name.c_str(), studioResidentMemory, &kStudioHeaviest, rate, 10.0)
            ->Iterations(1);
    }
}

// The cost of one run call as a fixed part plus a part per frame: one
// instance per block length (16 to 512 frames), taking turns block by block
// so that a change of the machine's speed reaches every length alike, and a
// least-squares line through the mean time per call against the frames.
void fixedCost(benchmark::State& state, Controls c)
{
    const uint32_t blocks[] = {16, 32, 64, 128, 256, 512};
    constexpr int kN = 6;
    std::vector<std::unique_ptr<Instance>> instances;
    for (uint32_t b : blocks) {
        instances.push_back(std::make_unique<Instance>(c));
        if (!instantiated(state, *instances.back()))
            return;
        instances.back()->warmUp(b);
    }
    // Each length renders the same 0.1 s of audio per round.
    constexpr int kFrames = 4800;
    double nanos[kN] = {};
    double calls[kN] = {};
    for (auto _ : state) {
        for (int i = 0; i < kN; ++i) {
            const auto start = Clock::now();
            for (uint32_t done = 0; done < kFrames; done += blocks[i])
                instances[i]->runNoise(blocks[i]);
            nanos[i] += nanosSince(start);
            calls[i] += static_cast<double>(kFrames / blocks[i]);
        }
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < kN; ++i) {
        const double x = blocks[i], y = nanos[i] / calls[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (kN * sxy - sx * sy) / (kN * sxx - sx * sx);
    state.counters["fixed_us"] = (sy - slope * sx) / kN * 1e-3;
    state.counters["ns_per_frame"] = slope;
}

// A session with several reverbs: count instances, each run in turn on its
// own noise for every block period, as a host runs its plug-ins. Besides
// the figures of the whole period, the cost per instance against one
// instance alone, measured in alternating rounds of the same length.
void manyInstances(benchmark::State& state, Controls c, uint32_t block, int count)
{
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < count; ++i) {
        instances.push_back(std::make_unique<Instance>(c));
        if (!instantiated(state, *instances.back()))
            return;
        // Different stretches of the noise, as different tracks would be.
        instances.back()->warmUp(block, 1.0 + 0.01 * i);
    }
    auto alone = std::make_unique<Instance>(c);
    if (!instantiated(state, *alone))
        return;
    alone->warmUp(block);
    constexpr int kPeriods = 200;
    std::vector<double> periods;
    double manyNanos = 0.0, aloneNanos = 0.0;
    for (auto _ : state) {
        for (int p = 0; p < kPeriods; ++p) {
            const auto start = Clock::now();
            for (auto& instance : instances)
                instance->runNoise(block);
            periods.push_back(nanosSince(start));
            manyNanos += periods.back();
        }
        const auto start = Clock::now();
        for (int p = 0; p < kPeriods; ++p)
            alone->runNoise(block);
        aloneNanos += nanosSince(start);
    }
    std::sort(periods.begin(), periods.end());
    const double periodNanos = block / kRate * 1e9;
    state.counters["per_instance_vs_one"] = manyNanos / count / aloneNanos;
    state.counters["core_share"] = manyNanos / static_cast<double>(periods.size()) / periodNanos;
    state.counters["p99_of_period"] = periods[periods.size() * 99 / 100] / periodNanos;
}

struct Named {
    const char* name;
    Controls controls;
};
const Named kSettings[] = {{"default", kDefault}, {"heaviest", kHeaviest}, {"lightest", kLightest}};

struct NamedPort {
    const char* name;
    Port port;
};
const NamedPort kControlPorts[] = {{"none", Port::Count},  {"size", Port::Size},       {"tone", Port::Tone},
                                   {"decay", Port::Decay}, {"density", Port::Density}, {"mix", Port::Mix}};

void registerAll()
{
    for (const Named& s : kSettings)
        for (uint32_t block : {64u, 256u, 1024u}) {
            const std::string name = std::string("run/") + s.name + "/" + std::to_string(block);
            benchmark::RegisterBenchmark(name.c_str(), runBlocks, name, s.controls, block);
        }
    for (const NamedPort& p : kControlPorts) {
        const std::string name = std::string("control_change/") + p.name;
        benchmark::RegisterBenchmark(name.c_str(), controlChange, name, p.port);
    }
    benchmark::RegisterBenchmark("instantiate_activate", instantiateActivate, 0u, kRate)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("resident_memory/default_2s/48000", residentMemory, kDefault, kRate, 2.0)
        ->Iterations(1);
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        const std::string name = "resident_memory/heaviest_10s/" + std::to_string(static_cast<int>(rate));
        benchmark::RegisterBenchmark(name.c_str(), residentMemory, kHeaviest, rate, 10.0)->Iterations(1);
    }
    benchmark::RegisterBenchmark("decay2/busy/256", runBlocks, std::string("decay2/busy/256"), kLongDecay,
                                 256u);
    benchmark::RegisterBenchmark("decay2/silent_after_120s/256", silentTail);
    // The lightest setting runs no modulated stages: nothing there to fit.
    for (const Named& s : {kSettings[0], kSettings[1]}) {
        benchmark::RegisterBenchmark((std::string("fixed_cost/") + s.name).c_str(), fixedCost, s.controls);
        for (uint32_t block : {64u, 256u})
            for (int count : {8, 32}) {
                const std::string name = std::string("instances/") + s.name + "/" + std::to_string(block)
                                         + "/" + std::to_string(count);
                benchmark::RegisterBenchmark(name.c_str(), manyInstances, s.controls, block, count)
                    ->Unit(benchmark::kMillisecond);
            }
    }
    registerStudio();
    for (bool toggled : {false, true})
        for (const NamedPort& p : kControlPorts) {
            const std::string name = std::string(toggled ? "automation_toggled/" : "automation/") + p.name;
            benchmark::RegisterBenchmark(name.c_str(), automation, p.port, toggled)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
}

} // namespace

int main(int argc, char** argv)
{
    const Module& m = module();
    if (!m.descriptor) {
        std::fprintf(stderr, "velmora_bench: cannot load the plug-in: %s\n", m.error.c_str());
        return 1;
    }
    std::fprintf(stderr, "velmora_bench: %s (%s)\n", m.path.c_str(), m.descriptor->URI);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
