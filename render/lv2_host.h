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
#include <utility>
#include <vector>

namespace VelmoraRender {

// Anything that stops a render: printed as a one-line error, exit status 1.
struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An input control port as the plug-in's data describes it.
struct ControlPort {
    uint32_t index = 0;
    std::string symbol;
    std::string name;
    float minimum = 0.0f, maximum = 0.0f, value = 0.0f; // value: the default
    bool integer = false;
    bool enumeration = false;
    bool toggled = false;
    std::string unit; // a unit's symbol ("ms", "dB"), or empty
    std::vector<std::pair<float, std::string>> scalePoints;
};

struct Preset {
    std::string uri;
    std::string label;
    std::string name; // last path segment of the URI
    std::map<std::string, float> values;
};

class Lv2Host {
public:
    // Loads the world per the search order of --help and picks the
    // plug-in `wanted` names: a whole URI or the last segment of one under
    // `family` (the URIs of this bundle's plug-ins, ending in '/'). Throws
    // RenderError when none of the family is found at all, UsageError
    // when the name is not one of them.
    Lv2Host(const std::string& wanted, const std::string& family);
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    // The control inputs in port order, with their defaults.
    const std::vector<ControlPort>& Controls() const { return controls; }
    const ControlPort* Control(const std::string& symbol) const;
    std::string Uri() const { return uri; }
    // The last segment of the URI: "velmora", "velmora-studio".
    std::string Name() const { return name; }

    std::vector<Preset> Presets();
    // Matches a label or URI name, ignoring case and treating ' ', '_', '-'
    // alike.
    std::optional<Preset> FindPreset(const std::string& label);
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
    void ScanControls();

    lv2host::UridMap urids; // for reading presets; the instance has its own
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::unique_ptr<lv2host::HostedPlugin> instance;
    std::string where;
    std::string uri, name;
    std::vector<ControlPort> controls;
    std::vector<float> audioIn[2];
};

} // namespace VelmoraRender
