/*
 * Finds one LV2 plug-in through lilv, copies its control ports and presets into plain structs, and
 * drives a single stereo instance of it. The constructor does the whole search: it loads plug-in
 * data, resolves the wanted name to a URI, checks the channel count and scans the controls.
 * Presets can be read from then on, with no instance. Instantiate has to come before SetControls,
 * Run and the audio outputs, which all go through the instance, and it also sizes the input
 * buffers. The lilv world must outlive everything taken from it, the instance included.
 */
#include "lv2_host.h"

#include "options.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace VelmoraRender {

namespace {

const char* const kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

// Follows symbolic links, so a link to a regular file counts. A failed stat of whatever cause
// reads as "no file".
bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Resolves links and ".." parts. The path has to exist; on failure the result is empty, which
// callers test for.
std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Relies on Linux's /proc link to the running binary, so a link in some bin directory leads to the
// real place. The result has no trailing slash, and is empty when the link cannot be read.
std::string ExecutableDir()
{
    std::string exe = RealPath("/proc/self/exe");
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Bundles to try, in order, when LV2_PATH is unset. All are found from
// where the binary is, so no build or home directory is compiled into it.
std::vector<std::string> CandidateBundles()
{
    std::vector<std::string> bundles;
    std::string exeDir = ExecutableDir();
    // With an empty directory the relative paths below would start at the file system's root. No
    // candidates means the constructor goes on to the standard path.
    if (exeDir.empty())
        return bundles;
    // The build tree: <build>/render, <build>/lv2/velmora.lv2.
    if (IsFile(exeDir + "/../CMakeCache.txt"))
        bundles.push_back(exeDir + "/../" VELMORA_RENDER_BUILD_BUNDLE);
    // <prefix>/bin next to <prefix>/lib/lv2, as a package installs it...
    bundles.push_back(exeDir + "/../lib/lv2/" VELMORA_RENDER_BUNDLE_NAME);
    // ...and where this build installs it (~/.local/bin and ~/.lv2 for a
    // user install).
    bundles.push_back(exeDir + "/" VELMORA_RENDER_LV2_DIR "/" VELMORA_RENDER_BUNDLE_NAME);
    return bundles;
}

// Folds a preset name for comparison: "Big_Hall 2" becomes "big-hall-2". Runs of separators are
// kept, so two spaces give two dashes and do not match one.
std::string Normalise(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '_')
            c = '-';
        // The cast to unsigned char matters: tolower is undefined for negative values, which plain
        // char can have for bytes outside ASCII.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Trailing slashes go first, else "a/b/" would give an empty name instead of "b". A '#' also
// separates, so "units#db" gives "db"; text without a separator comes back whole.
std::string LastSegment(const std::string& uri)
{
    std::string trimmed = uri;
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    size_t cut = trimmed.find_last_of("/#");
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// What the units vocabulary calls its common units, for when it is not
// loaded; others go by their URI's last part.
std::string UnitSymbol(const std::string& name)
{
    // The match is case-sensitive. "coef" maps to an empty symbol, so a plain factor is shown
    // without a unit.
    static const std::pair<const char*, const char*> kSymbols[] = {{"db", "dB"},   {"hz", "Hz"},
                                                                   {"khz", "kHz"}, {"mhz", "MHz"},
                                                                   {"pc", "%"},    {"frame", "frames"},
                                                                   {"cent", "ct"}, {"semitone12TET", "semi"},
                                                                   {"bpm", "BPM"}, {"coef", ""},
                                                                   {"oct", "oct"}};
    for (const auto& entry : kSymbols)
        if (name == entry.first)
            return entry.second;
    return name;
}

// Carries two pointers through the single user-data argument of lilv's callback. Both are borrowed
// and need to last only for the restore call.
struct PresetValues {
    lv2host::UridMap* urids;
    std::map<std::string, float>* values;
};

// Preset literals arrive as atoms of whatever type the Turtle literal had.
void CollectPortValue(const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
{
    auto* target = static_cast<PresetValues*>(userData);
    lv2host::UridMap& u = *target->urids;
    // NaN stands for "not convertible": an unknown type or a size that doesn't fit its type leaves
    // it in place, and the finite check at the end then drops the value.
    double v = NAN;
    if (type == u.map(LV2_ATOM__Float) && size == sizeof(float))
        v = *static_cast<const float*>(value);
    else if (type == u.map(LV2_ATOM__Double) && size == sizeof(double))
        v = *static_cast<const double*>(value);
    else if (type == u.map(LV2_ATOM__Int) && size == sizeof(int32_t))
        v = *static_cast<const int32_t*>(value);
    else if (type == u.map(LV2_ATOM__Long) && size == sizeof(int64_t))
        v = static_cast<double>(*static_cast<const int64_t*>(value));
    else if (type == u.map(LV2_ATOM__Bool) && size == sizeof(int32_t))
        v = *static_cast<const int32_t*>(value) ? 1.0 : 0.0;
    if (std::isfinite(v))
        (*target->values)[symbol] = static_cast<float>(v);
}

} // namespace

Lv2Host::Lv2Host(const std::string& wanted, const std::string& family)
{
    world = lilv_world_new();
    if (!world)
        throw RenderError("cannot create the LV2 world");

    // An empty LV2_PATH counts as unset. One with content rules out the candidate bundles, so the
    // user's choice is not mixed with what lies near the binary.
    const char* lv2Path = std::getenv("LV2_PATH");
    std::vector<std::string> tried;
    bool loaded = false;
    if (!lv2Path || !*lv2Path) {
        for (const std::string& bundle : CandidateBundles()) {
            tried.push_back(bundle);
            // An LV2 bundle has a manifest.ttl at its top, so its presence is enough to tell a
            // bundle from a missing or unrelated directory.
            if (!IsFile(bundle + "/manifest.ttl"))
                continue;
            std::string real = RealPath(bundle);
            // The slash is needed: lilv takes a bundle's URI as a directory, and relative
            // references in its data resolve against it.
            LilvNode* bundleUri = lilv_new_file_uri(world, nullptr, (real + "/").c_str());
            lilv_world_load_specifications(world);
            lilv_world_load_plugin_classes(world);
            lilv_world_load_bundle(world, bundleUri);
            lilv_node_free(bundleUri);
            where = real;
            loaded = true;
            // The first bundle with a manifest wins, even if the plug-in then turns out not to be
            // in it; later candidates are not tried.
            break;
        }
        if (!loaded)
            tried.push_back("the standard LV2 path");
    } else {
        tried.push_back("LV2_PATH=" + std::string(lv2Path));
    }
    if (!loaded) {
        lilv_world_load_all(world);
        where = lv2Path && *lv2Path ? "LV2_PATH" : "the standard LV2 path";
    }

    // Only "://" marks a whole URI. Anything else is appended to `family`, which must therefore
    // end in its separator.
    uri = wanted.find("://") == std::string::npos ? family + wanted : wanted;
    name = LastSegment(uri);
    // The family's plug-ins that were found, for the messages below.
    std::string known;
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    LILV_FOREACH (plugins, i, all) {
        std::string candidate = lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(all, i)));
        // A prefix test: rfind from position 0 can match only at the start. The exact match sits
        // inside it, so a URI outside the family is not picked even if lilv knows it.
        if (candidate.rfind(family, 0) == 0) {
            known += (known.empty() ? "" : ", ") + LastSegment(candidate);
            if (candidate == uri)
                plugin = lilv_plugins_get(all, i);
        }
    }
    if (!plugin) {
        // A destructor does not run for an object whose constructor throws, so the world is freed
        // by hand before each throw from here on. The messages use copied strings and stay valid.
        lilv_world_free(world);
        world = nullptr;
        if (!known.empty())
            throw UsageError("unknown plug-in '" + wanted + "' (known: " + known + ")");
        std::string searched;
        for (const std::string& t : tried)
            searched += (searched.empty() ? "" : ", ") + t;
        throw RenderError("plug-in <" + uri + "> not found (searched " + searched + ")");
    }
    // Replaces the search description with the bundle the plug-in really came from. The parsed
    // path is allocated by lilv and goes back through lilv_free.
    if (const LilvNode* bundle = lilv_plugin_get_bundle_uri(plugin)) {
        if (char* path = lilv_file_uri_parse(lilv_node_as_uri(bundle), nullptr)) {
            where = path;
            lilv_free(path);
        }
    }

    lv2host::PortScan ports = lv2host::scanPorts(world, plugin);
    // Exactly two each way, so a plug-in with a side chain is refused here although HostedPlugin
    // could keep the extra inputs silent.
    if (ports.audioInputs.size() != 2 || ports.audioOutputs.size() != 2) {
        lilv_world_free(world);
        world = nullptr;
        throw RenderError("the plug-in at " + where + " is not stereo in, stereo out");
    }
    ScanControls();
}

// Fills `controls` once, from the constructor. Nodes that lilv returns as new are freed here,
// while the port's symbol belongs to the plug-in's data and is not.
void Lv2Host::ScanControls()
{
    lv2host::Node controlClass(world, LV2_CORE__ControlPort);
    lv2host::Node inputClass(world, LV2_CORE__InputPort);
    lv2host::Node integer(world, LV2_CORE__integer);
    lv2host::Node enumeration(world, LV2_CORE__enumeration);
    lv2host::Node toggled(world, LV2_CORE__toggled);
    lv2host::Node unitPredicate(world, LV2_UNITS__unit);
    lv2host::Node unitSymbol(world, LV2_UNITS__symbol);
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Indexed by port number, with a slot for non-control ports too. lilv writes NaN where the
    // data gives no value, hence the isnan tests below.
    std::vector<float> mins(count), maxs(count), defs(count);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    for (uint32_t p = 0; p < count; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        if (!lilv_port_is_a(plugin, port, controlClass) || !lilv_port_is_a(plugin, port, inputClass))
            continue;
        ControlPort c;
        c.index = p;
        c.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        if (LilvNode* n = lilv_port_get_name(plugin, port)) {
            c.name = lilv_node_as_string(n);
            lilv_node_free(n);
        }
        c.integer = lilv_port_has_property(plugin, port, integer);
        c.enumeration = lilv_port_has_property(plugin, port, enumeration);
        c.toggled = lilv_port_has_property(plugin, port, toggled);
        // Comes before the general fallback so that a switch without a range gets 0 to 1 rather
        // than the whole float range.
        if (c.toggled) {
            mins[p] = std::isnan(mins[p]) ? 0.0f : mins[p];
            maxs[p] = std::isnan(maxs[p]) ? 1.0f : maxs[p];
        }
        // A port without a range takes any value a float holds.
        c.minimum = std::isnan(mins[p]) ? -std::numeric_limits<float>::max() : mins[p];
        c.maximum = std::isnan(maxs[p]) ? std::numeric_limits<float>::max() : maxs[p];
        // With no default and a minimum of 20 this gives 20; with neither it gives 0. The instance
        // picks its starting values by the same rule, so the two must change together.
        c.value = !std::isnan(defs[p]) ? defs[p] : !std::isnan(mins[p]) ? mins[p] : 0.0f;
        if (LilvNodes* units = lilv_port_get_value(plugin, port, unitPredicate)) {
            if (const LilvNode* unit = lilv_nodes_get_first(units)) {
                // The units vocabulary, when it is loaded, has the symbol;
                // else the URI's last part ("ms", "db") says as much.
                if (LilvNode* symbol = lilv_world_get(world, unit, unitSymbol, nullptr)) {
                    c.unit = lilv_node_as_string(symbol);
                    lilv_node_free(symbol);
                } else if (lilv_node_is_uri(unit)) {
                    c.unit = UnitSymbol(LastSegment(lilv_node_as_uri(unit)));
                }
            }
            lilv_nodes_free(units);
        }
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH (scale_points, i, points) {
                const LilvScalePoint* point = lilv_scale_points_get(points, i);
                c.scalePoints.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(point)),
                                           lilv_node_as_string(lilv_scale_point_get_label(point)));
            }
            lilv_scale_points_free(points);
            // lilv promises no useful order. Pairs compare by value first, then by label where
            // values are equal.
            std::sort(c.scalePoints.begin(), c.scalePoints.end());
        }
        // Skipped ports make the position in `controls` differ from the port number, which is why
        // `index` is stored.
        controls.push_back(std::move(c));
    }
}

// The pointer leads into `controls`, which does not change after construction, so it holds for the
// host's lifetime. Symbols must match exactly; an unknown one gives null.
const ControlPort* Lv2Host::Control(const std::string& symbol) const
{
    for (const ControlPort& c : controls)
        if (c.symbol == symbol)
            return &c;
    return nullptr;
}

Lv2Host::~Lv2Host()
{
    // Members are destroyed only after this body, which would be after the world is freed.
    // Resetting by hand gets the instance out first.
    instance.reset();
    if (world)
        lilv_world_free(world);
}

Preset Lv2Host::ReadPreset(const LilvNode* node)
{
    Preset preset;
    preset.uri = lilv_node_as_uri(node);
    preset.name = LastSegment(preset.uri);
    // A bundle's manifest often only names a preset and points to another file for the rest.
    // Without this load the label and port values could be missing.
    lilv_world_load_resource(world, node);

    LilvNode* labelPredicate = lilv_new_uri(world, kRdfsLabel);
    if (LilvNode* label = lilv_world_get(world, node, labelPredicate, nullptr)) {
        preset.label = lilv_node_as_string(label);
        lilv_node_free(label);
    }
    lilv_node_free(labelPredicate);

    // The state is built and read back with the same URID map; with another, the type ids in the
    // callback would not compare. If no state can be made, the preset is still returned, without
    // values.
    if (LilvState* state = lilv_state_new_from_world(world, urids.mapFeature(), node)) {
        PresetValues collect{&urids, &preset.values};
        // No instance: only the port values are wanted here; they reach the
        // plug-in through its control ports like any other value.
        lilv_state_restore(state, nullptr, &CollectPortValue, &collect, 0, nullptr);
        lilv_state_free(state);
    }
    return preset;
}

// Reads everything again from the world on each call and returns copies, so no lilv node escapes.
std::vector<Preset> Lv2Host::Presets()
{
    std::vector<Preset> presets;
    LilvNode* type = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNodes* related = lilv_plugin_get_related(plugin, type);
    LILV_FOREACH (nodes, i, related)
        presets.push_back(ReadPreset(lilv_nodes_get(related, i)));
    lilv_nodes_free(related);
    lilv_node_free(type);
    // Sorting by URI gives a stable order for listings, and decides which preset FindPreset
    // returns when two share a label.
    std::sort(presets.begin(), presets.end(), [](const Preset& a, const Preset& b) { return a.uri < b.uri; });
    return presets;
}

std::optional<Preset> Lv2Host::FindPreset(const std::string& label)
{
    std::string wanted = Normalise(label);
    for (const Preset& preset : Presets())
        if (Normalise(preset.label) == wanted || Normalise(preset.name) == wanted)
            return preset;
    return std::nullopt;
}

std::string Lv2Host::PresetNames()
{
    std::string known;
    for (const Preset& preset : Presets())
        known += (known.empty() ? "" : ", ") + (preset.label.empty() ? preset.name : preset.label);
    return known.empty() ? std::string("none") : known;
}

// Can be called again: the old instance is replaced and the buffers are connected anew. On refusal
// no instance is left.
void Lv2Host::Instantiate(double rate, int block)
{
    std::string error;
    instance = lv2host::HostedPlugin::create(world, plugin, name, rate, static_cast<uint32_t>(block), &error);
    if (!instance) {
        // It needs no host features, so a refusal is about the rate.
        char hz[32];
        std::snprintf(hz, sizeof hz, "%g", rate);
        throw RenderError(std::string("the plug-in refused to run at ") + hz + " Hz");
    }
    // Sized before connecting, because the plug-in is given the raw addresses. Resizing these
    // vectors later without reconnecting would leave it with dangling pointers.
    for (auto& buffer : audioIn)
        buffer.assign(static_cast<size_t>(block), 0.0f);
    instance->connectInput(audioIn[0].data(), audioIn[1].data());
}

// Values are passed on unclamped and take effect with the next Run. setControl's result is not
// looked at, so a symbol the plug-in lacks is skipped silently.
void Lv2Host::SetControls(const std::map<std::string, float>& values)
{
    for (const auto& entry : values)
        instance->setControl(entry.first, entry.second);
}

// A count above the block size given to Instantiate is cut to it. The time that run returns is
// dropped.
void Lv2Host::Run(int frames) { instance->run(static_cast<uint32_t>(frames)); }

} // namespace VelmoraRender
