// The plug-in as a host sees it: found and loaded through lilv, its presets
// read with lilv's state API, one instance run block by block.
#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace VelmoraRender {

// Anything that stops a render: printed as a one-line error, exit status 1.
struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Preset {
    std::string uri;
    std::string label;
    std::string name;  // last path segment of the URI
    std::map<std::string, float> values;
};

class UridMap {
public:
    UridMap();
    LV2_URID Map(const char* uri);
    LV2_URID_Map* Feature() { return &map; }

private:
    static LV2_URID MapCallback(LV2_URID_Map_Handle handle, const char* uri);
    LV2_URID_Map map;
    std::unordered_map<std::string, LV2_URID> ids;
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
    // alike; throws listing the known presets.
    Preset FindPreset(const std::string& name);

    // Instantiates at `rate` and connects buffers of `block` frames.
    void Instantiate(double rate, int block);
    void SetControls(const std::map<std::string, float>& values);
    // Inputs and outputs: two channels each, `block` frames.
    float* Input(int channel) { return audioIn[channel].data(); }
    const float* Output(int channel) const { return audioOut[channel].data(); }
    void Run(int frames);

    std::string Where() const { return where; }

private:
    struct ControlPort {
        uint32_t index;
        float value;
    };

    Preset ReadPreset(const LilvNode* node);

    UridMap urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::string where;
    std::map<std::string, float> defaults;
    std::vector<uint32_t> audioInIndex, audioOutIndex;
    std::map<std::string, ControlPort> controls;  // control inputs by symbol
    std::vector<float> otherPorts;                // anything else gets a scratch value
    std::vector<float> audioIn[2], audioOut[2];
    bool active = false;
};

} // namespace VelmoraRender
