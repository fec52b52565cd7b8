// The plug-in as a host sees it: found and loaded through lilv, its presets
// read with lilv's state API, one instance run block by block.
#pragma once

#include "lv2host.h"

#include <lilv/lilv.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace VelmoraRender {

// Anything that stops a render: printed as a one-line error, exit status 1.
struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Preset {
    std::string uri;
    std::string label;
    std::string name; // last path segment of the URI
    std::map<std::string, float> values;
};

class Lv2Host {
public:
    // Loads the world per the search order of --help; throws when the
    // plug-in is nowhere to be found.
    explicit Lv2Host(const std::string& pluginUri);
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    // Default values of the control inputs, by symbol.
    const std::map<std::string, float>& Defaults() const { return defaults; }

    std::vector<Preset> Presets();
    // Matches a label or URI name, ignoring case and treating ' ', '_', '-'
    // alike.
    std::optional<Preset> FindPreset(const std::string& name);
    // The presets' labels, comma-separated, or "none".
    std::string PresetNames();

    // Instantiates at `rate` and connects buffers of `block` frames.
    void Instantiate(double rate, int block);
    void SetControls(const std::map<std::string, float>& values);
    // Inputs and outputs: two channels each, `block` frames.
    float* Input(int channel) { return audioIn[channel].data(); }
    const float* Output(int channel) const
    {
        return channel == 0 ? instance->outLeft() : instance->outRight();
    }
    void Run(int frames);

    std::string Where() const { return where; }

private:
    Preset ReadPreset(const LilvNode* node);

    lv2host::UridMap urids; // for reading presets; the instance has its own
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::unique_ptr<lv2host::HostedPlugin> instance;
    std::string where;
    std::map<std::string, float> defaults;
    std::vector<float> audioIn[2];
};

} // namespace VelmoraRender
