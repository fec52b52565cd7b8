/*
 * Hosts one LV2 plug-in outside real time: it numbers URIs, offers host features, gives the ports
 * their storage and runs the plug-in in blocks. HostedPlugin::create builds the features first,
 * checks them against what the plug-in requires, then instantiates, connects and activates. The
 * plug-in keeps raw pointers into the object, so its options, control values and buffers must stay
 * where they are. The first two audio inputs are left for connectInput, which has to be called
 * before the first run. Work the plug-in schedules is done at once, and its responses wait in a
 * queue until run hands them back.
 */
#include "lv2host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/resize-port/resize-port.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace lv2host {

// ---- URID map ----

UridMap::UridMap()
{
    // The C callbacks get back to this object through the handle, so a UridMap must stay at its
    // address once a feature has been handed out.
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); };
}

// Gives the same id for equal strings for as long as the map lives. Ids count up from 1, because
// LV2 reserves 0 for "no id"; a null URI gets that 0.
LV2_URID UridMap::map(const char* uri)
{
    if (!uri)
        return 0;
    auto found = ids_.find(uri);
    if (found != ids_.end())
        return found->second;
    const LV2_URID id = static_cast<LV2_URID>(uris_.size() + 1);
    auto inserted = ids_.emplace(uri, id).first;
    // Points at the key inside ids_ instead of keeping a second copy. This holds only while ids_
    // keeps its keys in place when it grows and no entry is erased.
    uris_.push_back(&inserted->first);
    return id;
}

// The reverse of map: id 1 is uris_[0]. Zero and ids not handed out yet give null. The string
// belongs to the map.
const char* UridMap::unmap(LV2_URID id) const
{
    if (id == 0 || id > uris_.size())
        return nullptr;
    return uris_[id - 1]->c_str();
}

// ---- Small lilv helpers ----

namespace {

// A lower limit: a port that asks for more through its minimum size gets it, one that asks for
// less still gets this.
constexpr size_t kAtomCapacity = 8192; // bytes, per atom port

// A control's starting value: its default, else its minimum, else 0.
float startValue(float def, float min)
{
    if (!std::isnan(def))
        return def;
    return std::isnan(min) ? 0.0f : min;
}

} // namespace

// Sorts the ports by kind, each list in port order, so the first two audio entries serve as left
// and right. Control outputs, atom and CV ports are left out.
PortScan scanPorts(LilvWorld* world, const LilvPlugin* plugin)
{
    Node audioClass(world, LV2_CORE__AudioPort);
    Node controlClass(world, LV2_CORE__ControlPort);
    Node inputClass(world, LV2_CORE__InputPort);
    Node outputClass(world, LV2_CORE__OutputPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(ports), maxs(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    PortScan scan;
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        const bool output = lilv_port_is_a(plugin, port, outputClass);
        if (lilv_port_is_a(plugin, port, audioClass)) {
            if (input)
                scan.audioInputs.push_back(p);
            else if (output)
                scan.audioOutputs.push_back(p);
        } else if (lilv_port_is_a(plugin, port, controlClass) && input) {
            const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            // Keyed by symbol, not by index. A default of 0.5 gives 0.5; with no default and a
            // minimum of 20 it is 20.
            scan.controlDefaults[symbol] = startValue(defaults[p], mins[p]);
        }
    }
    return scan;
}

// ---- Host callbacks ----

LV2_Worker_Status HostedPlugin::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                             const void* data)
{
    // Offline host: the work is done at once, in the calling thread, as the
    // worker extension allows when not running in real time. Responses are
    // queued and handed back after run returns.
    auto* self = static_cast<HostedPlugin*>(handle);
    // worker_ is set only after instantiation, so a plug-in that schedules work from its
    // instantiate function gets this error, as does one without a worker interface.
    if (!self->worker_ || !self->worker_->work)
        return LV2_WORKER_ERR_UNKNOWN;
    // Work scheduled during the plug-in's run is executed inside that call, so the time run
    // measures includes it.
    return self->worker_->work(lilv_instance_get_handle(self->instance_), respond, self, size, data);
}

LV2_Worker_Status HostedPlugin::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto* self = static_cast<HostedPlugin*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied because the plug-in's data need not outlive this call, while delivery
    // waits until the block is done.
    self->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// The message type is ignored, so errors and traces go to stderr alike. The returned count leaves
// out the label prefix.
int HostedPlugin::logVprintf(LV2_Log_Handle handle, LV2_URID, const char* fmt, va_list ap)
{
    auto* self = static_cast<HostedPlugin*>(handle);
    std::fprintf(stderr, "[%s] ", self->label_.c_str());
    return std::vfprintf(stderr, fmt, ap);
}

// The variadic form only packs its arguments and forwards them, so both log entry points print
// alike.
int HostedPlugin::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = logVprintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}

// ---- Instantiation ----

std::unique_ptr<HostedPlugin> HostedPlugin::create(LilvWorld* world, const LilvPlugin* plugin,
                                                   const std::string& label, double rate, uint32_t block,
                                                   std::string* error)
{
    // Owned from the start, so each early return below also destroys what was built so far, the
    // plug-in instance included.
    std::unique_ptr<HostedPlugin> self(new HostedPlugin);
    self->label_ = label;
    self->maxBlock_ = block;
    if (const LilvNode* lib = lilv_plugin_get_library_uri(plugin)) {
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lib), nullptr);
        if (path)
            self->libraryPath_ = path;
        lilv_free(path);
    }
    // Must precede both the check, which reads features_, and the instantiation, which passes
    // featureList_.
    self->provideFeatures(rate, block);

    // Refuse clearly rather than letting the plug-in fail obscurely.
    const std::string missing = self->missingFeatures(plugin);
    if (!missing.empty()) {
        *error = "requires host features this tool lacks: " + missing;
        return nullptr;
    }

    self->instance_ = lilv_plugin_instantiate(plugin, rate, self->featureList_.data());
    // lilv returns null both when the library cannot be loaded and when the plug-in itself
    // declines, so the message cannot tell which.
    if (!self->instance_) {
        *error = "instantiate returned null";
        return nullptr;
    }
    // Extension data can be asked for only once an instance exists. Null means no worker, and run
    // then skips the delivery of responses.
    self->worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(self->instance_, LV2_WORKER__interface));

    self->connectPorts(world, plugin, block);
    self->connectAudio(scanPorts(world, plugin), block);
    // connectInput uses audioInputs_[0] unchecked and the readers use outLeft_, so a plug-in
    // lacking either must not get past here.
    if (self->audioInputs_.empty() || !self->outLeft_) {
        *error = "has no audio input or no audio output";
        return nullptr;
    }

    // Comes last, so that activation finds the ports connected, apart from the main audio inputs.
    lilv_instance_activate(self->instance_);
    return self;
}

// Options, as a host with a fixed period would give them, and the features
// that point at them (hence at this object, which never moves).
void HostedPlugin::provideFeatures(double rate, uint32_t block)
{
    UridMap& u = urids_;
    // Kept in members because the options below store addresses, not values. Locals would be gone
    // by the time the plug-in reads them.
    blockLength_ = static_cast<int32_t>(block);
    sampleRate_ = static_cast<float>(rate);
    sequenceSize_ = static_cast<int32_t>(kAtomCapacity);
    const LV2_URID atomInt = u.map(LV2_ATOM__Int);
    auto intOption = [&](const char* key, const int32_t* value) {
        return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, u.map(key), sizeof(int32_t), atomInt, value};
    };
    // The three block lengths share one variable, so they cannot disagree. The entry with key 0
    // ends the list, which carries no count.
    options_ = {
        intOption(LV2_BUF_SIZE__minBlockLength, &blockLength_),
        intOption(LV2_BUF_SIZE__maxBlockLength, &blockLength_),
        intOption(LV2_BUF_SIZE__nominalBlockLength, &blockLength_),
        intOption(LV2_BUF_SIZE__sequenceSize, &sequenceSize_),
        {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_PARAMETERS__sampleRate), sizeof(float), u.map(LV2_ATOM__Float),
         &sampleRate_},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    schedule_ = {this, scheduleWork};
    log_ = {this, logPrintf, logVprintf};

    // An entry with null data only states a property of this host; the others point at a structure
    // the plug-in uses.
    features_ = {
        {LV2_URID__map, u.mapFeature()},
        {LV2_URID__unmap, u.unmapFeature()},
        {LV2_OPTIONS__options, options_.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_BUF_SIZE__fixedBlockLength, nullptr},
        {LV2_WORKER__schedule, &schedule_},
        {LV2_LOG__log, &log_},
    };
    // A power of two has a single bit set: 256 & 255 is 0, while 480 & 479 is 448. Zero would pass
    // the bit test and is excluded first.
    if (block != 0 && (block & (block - 1)) == 0)
        features_.push_back({LV2_BUF_SIZE__powerOf2BlockLength, nullptr});
    // Takes addresses of elements in features_, so it has to follow the last push_back there;
    // growth could move them.
    for (const LV2_Feature& f : features_)
        featureList_.push_back(&f);
    // LV2 passes features as a null-terminated array of pointers.
    featureList_.push_back(nullptr);
}

// Compares only the required features; optional ones are not reported. An empty result means that
// all are provided.
std::string HostedPlugin::missingFeatures(const LilvPlugin* plugin) const
{
    std::set<std::string> provided;
    for (const LV2_Feature& f : features_)
        provided.insert(f.URI);
    provided.insert(LV2_CORE__hardRTCapable); // a property of the plug-in, not a host service
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    std::string missing;
    LILV_FOREACH (nodes, i, required) {
        const char* uri = lilv_node_as_uri(lilv_nodes_get(required, i));
        if (!provided.count(uri))
            missing += std::string(missing.empty() ? "" : ", ") + uri;
    }
    lilv_nodes_free(required);
    return missing;
}

// Every port but audio: controls at their start values, atom ports with
// their buffers (connected once all exist), CV and the unknown to silence.
void HostedPlugin::connectPorts(LilvWorld* world, const LilvPlugin* plugin, uint32_t block)
{
    Node audioClass(world, LV2_CORE__AudioPort);
    Node controlClass(world, LV2_CORE__ControlPort);
    Node atomClass(world, LV2_ATOM__AtomPort);
    Node inputClass(world, LV2_CORE__InputPort);
    Node minimumSize(world, LV2_RESIZE_PORT__minimumSize);

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(ports), maxs(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    // Sized once, before any address is taken, since the plug-in keeps a pointer to its element.
    // Ports that are not controls leave their slot unused, so the port number serves as the index.
    controls_.assign(ports, 0.0f);
    const LV2_URID sequenceType = urids_.map(LV2_ATOM__Sequence);
    chunkType_ = urids_.map(LV2_ATOM__Chunk);
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        if (lilv_port_is_a(plugin, port, audioClass))
            continue; // connectAudio's
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, controlClass)) {
            controls_[p] = startValue(defaults[p], mins[p]);
            if (input) {
                const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
                // Only inputs are entered, so setControl cannot reach an output, though outputs
                // also need a connected float to write to.
                controlBySymbol_[symbol] = p;
            }
            lilv_instance_connect_port(instance_, p, &controls_[p]);
        } else if (lilv_port_is_a(plugin, port, atomClass)) {
            size_t capacity = kAtomCapacity;
            if (LilvNode* size = lilv_port_get(plugin, port, minimumSize)) {
                if (lilv_node_is_int(size))
                    capacity = std::max(capacity, static_cast<size_t>(lilv_node_as_int(size)));
                lilv_node_free(size);
            }
            // Rounds up to whole 64-bit words: 8192 bytes take 1024 words, 8193 take 1025. The
            // word type also gives the 8-byte alignment that atoms need.
            AtomPort atom{p, !input, std::vector<uint64_t>((capacity + 7) / 8, 0)};
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atom.buffer.data());
            if (input) {
                // An empty sequence, in audio frames.
                seq->atom.type = sequenceType;
                // An atom's size leaves out its own header, so the bare body means no events. run
                // does not touch input atoms, so this is what the plug-in finds there on each
                // block.
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->body.unit = 0;
            }
            atomPorts_.push_back(std::move(atom));
        } else {
            // CV and anything unknown: a silent buffer of the block length.
            scratch_.emplace_back(std::max<uint32_t>(block, 1), 0.0f);
            // The plug-in keeps this address, so the buffer must not be resized. At least one
            // element is allocated because an empty vector may have a null data pointer.
            lilv_instance_connect_port(instance_, p, scratch_.back().data());
        }
    }
    for (AtomPort& atom : atomPorts_)
        lilv_instance_connect_port(instance_, atom.index, atom.buffer.data());
}

// The first two outputs are the ones read (a mono output feeds both); the
// inputs are connected on each run, but those past the stereo pair (side
// chains) stay silent.
void HostedPlugin::connectAudio(const PortScan& scan, uint32_t block)
{
    audioInputs_ = scan.audioInputs;
    for (size_t i = 0; i < scan.audioOutputs.size(); ++i) {
        scratch_.emplace_back(std::max<uint32_t>(block, 1), 0.0f);
        float* buffer = scratch_.back().data();
        if (i == 0)
            outLeft_ = buffer;
        if (i == 1)
            outRight_ = buffer;
        // Outputs past the second are connected as well, as the plug-in may write to every port,
        // but nothing here reads them.
        lilv_instance_connect_port(instance_, scan.audioOutputs[i], buffer);
    }
    // With no output at all both stay null, which create turns into an error.
    if (!outRight_)
        outRight_ = outLeft_;
    // Starts after the stereo pair, which connectInput connects to the caller's memory.
    for (size_t i = 2; i < audioInputs_.size(); ++i) {
        scratch_.emplace_back(std::max<uint32_t>(block, 1), 0.0f);
        lilv_instance_connect_port(instance_, audioInputs_[i], scratch_.back().data());
    }
}

// Frees the plug-in before the members are destroyed, so it can still use its buffers and features
// while shutting down.
HostedPlugin::~HostedPlugin()
{
    if (instance_) {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
}

bool HostedPlugin::setControl(const std::string& symbol, float value)
{
    auto found = controlBySymbol_.find(symbol);
    if (found == controlBySymbol_.end())
        return false;
    // The port is already connected to this float, so a plain store is enough and the next run
    // sees it. The port's range is not enforced.
    controls_[found->second] = value;
    return true;
}

// Stores no copy: both arrays must stay valid, with room for a full block, until other ones are
// connected. With a mono input only the left one is used.
void HostedPlugin::connectInput(const float* left, const float* right)
{
    // lilv takes a non-const pointer for every port, whatever its direction; the cast serves only
    // that signature.
    lilv_instance_connect_port(instance_, audioInputs_[0], const_cast<float*>(left));
    if (audioInputs_.size() > 1)
        lilv_instance_connect_port(instance_, audioInputs_[1], const_cast<float*>(right));
}

// Returns the nanoseconds spent in the plug-in's own run call; the responses handed back
// afterwards are not counted.
double HostedPlugin::run(uint32_t frames)
{
    // The buffers hold maxBlock_ frames, so more would overrun them. Asking for 512 with a block
    // of 256 processes 256, and the rest is left to the caller.
    frames = std::min(frames, maxBlock_);
    for (AtomPort& atom : atomPorts_) {
        if (!atom.output)
            continue;
        // The plug-in may write up to the capacity given in atom.size.
        auto* out = reinterpret_cast<LV2_Atom*>(atom.buffer.data());
        // Set again before each block, because the plug-in overwrites type and size with what it
        // wrote. Otherwise the last block's output size would be taken as the capacity.
        out->type = chunkType_;
        // Capacity without the header: 1024 words are 8192 bytes, less 8 for the atom header is
        // 8184.
        out->size = static_cast<uint32_t>(atom.buffer.size() * 8 - sizeof(LV2_Atom));
    }
    const auto start = std::chrono::steady_clock::now();
    lilv_instance_run(instance_, frames);
    const double nanos =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (worker_) {
        LV2_Handle handle = lilv_instance_get_handle(instance_);
        while (!responses_.empty()) {
            // Taken out of the queue before the call, since a response handler may schedule more
            // work and so append to it. The loop then delivers those responses too, in order.
            std::vector<uint8_t> response = std::move(responses_.front());
            responses_.pop_front();
            if (worker_->work_response)
                worker_->work_response(handle, static_cast<uint32_t>(response.size()), response.data());
        }
        // Optional in the worker interface. It marks the end of the block's responses, so it has
        // to follow the loop, and it is called even when there were none.
        if (worker_->end_run)
            worker_->end_run(handle);
    }
    return nanos;
}

} // namespace lv2host
