// A small offline LV2 host on lilv, shared by velmora-render and
// velmora-peers: the host features common plug-ins require (URID map/unmap,
// options with the block lengths and sample rate, bounded/fixed block
// length, a synchronous worker, log), and a buffer for every port they
// declare.
#pragma once

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2host {

// URIs to integers for the lifetime of the host; ids start at 1 (0 means
// "unmapped" to plug-ins).
class UridMap {
public:
    UridMap();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id) const;
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    std::map<std::string, LV2_URID> ids_;
    std::vector<const std::string*> uris_; // index id - 1
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

// Owns a node made from a URI for the length of a scope.
class Node {
public:
    Node(LilvWorld* world, const char* uri) : node_(lilv_new_uri(world, uri)) {}
    ~Node() { lilv_node_free(node_); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    operator const LilvNode*() const { return node_; }

private:
    LilvNode* node_;
};

// The plug-in's port layout, read from its data without instantiating it.
struct PortScan {
    std::vector<uint32_t> audioInputs, audioOutputs;
    // Input controls by symbol: their default (or minimum, or 0).
    std::map<std::string, float> controlDefaults;
};
PortScan scanPorts(LilvWorld* world, const LilvPlugin* plugin);

// One instantiated, activated plug-in with all of its ports connected.
class HostedPlugin {
public:
    // Instantiates and activates; null with *error set when the plug-in needs
    // a feature this host lacks or refuses to instantiate. `label` prefixes
    // what the plug-in logs.
    static std::unique_ptr<HostedPlugin> create(LilvWorld* world, const LilvPlugin* plugin,
                                                const std::string& label, double rate, uint32_t block,
                                                std::string* error);
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // Sets an input control by its symbol; false if there is no such port.
    bool setControl(const std::string& symbol, float value);

    // Points the audio inputs at the host's input for the next run. A plug-in
    // with one audio input gets the left channel only.
    void connectInput(const float* left, const float* right);

    // Runs one block of at most the block length given to create. Returns the
    // nanoseconds spent in the plug-in's run alone: resetting the atom output
    // and handing worker responses back happen outside the timed span.
    double run(uint32_t frames);

    const float* outLeft() const { return outLeft_; }
    const float* outRight() const { return outRight_; }
    bool monoInput() const { return audioInputs_.size() == 1; }
    std::string libraryPath() const { return libraryPath_; }

private:
    HostedPlugin() = default;
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
    static int logVprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
    // create's steps, in order.
    void provideFeatures(double rate, uint32_t block);
    std::string missingFeatures(const LilvPlugin* plugin) const; // comma-separated URIs
    void connectPorts(LilvWorld* world, const LilvPlugin* plugin, uint32_t block);
    void connectAudio(const PortScan& scan, uint32_t block);

    struct AtomPort {
        uint32_t index;
        bool output;
        std::vector<uint64_t> buffer; // 8-byte aligned, as atoms must be
    };

    UridMap urids_;
    std::string label_;
    std::string libraryPath_;
    uint32_t maxBlock_ = 0;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_URID chunkType_ = 0;
    std::deque<std::vector<uint8_t>> responses_;

    std::vector<LV2_Options_Option> options_;
    int32_t blockLength_ = 0;
    float sampleRate_ = 0.0f;
    int32_t sequenceSize_ = 0;
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log log_{};
    std::vector<LV2_Feature> features_;
    std::vector<const LV2_Feature*> featureList_;

    std::map<std::string, uint32_t> controlBySymbol_;
    std::vector<float> controls_; // one slot per port index
    std::vector<uint32_t> audioInputs_;
    std::vector<std::vector<float>> scratch_; // audio/CV buffers nobody reads
    std::vector<AtomPort> atomPorts_;
    float* outLeft_ = nullptr;
    float* outRight_ = nullptr;
};

} // namespace lv2host
