// Velmora Studio as a host discovers it through lilv: its ports against the
// ranges its code clamps to, the port groups and units generic host
// controls show, and its presets.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "studio_ports.h"
#include "velmora_config.h"

namespace {

using namespace StudioPorts;

// Checks that the Studio plug-in's Turtle description, as lilv reads it, agrees with the kRanges
// table in the code. The fixture loads one lilv world for the whole suite, and each test looks the
// plug-in up in it again. The tests then compare ports and their metadata with the table, and
// replay each preset's port values against the same ranges. The preset test also loads resources
// into that shared world, where they stay for later tests.
constexpr const char* kLv2 = "http://lv2plug.in/ns/lv2core#";
constexpr const char* kPg = "http://lv2plug.in/ns/ext/port-groups#";
constexpr const char* kUnits = "http://lv2plug.in/ns/extensions/units#";
constexpr const char* kPset = "http://lv2plug.in/ns/ext/presets#";
constexpr const char* kRdfs = "http://www.w3.org/2000/01/rdf-schema#";

// Frees a node with lilv's own call. unique_ptr skips the deleter for null, so a lookup that finds
// nothing can be wrapped and tested as a bool.
struct NodeDeleter {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

class LilvStudio : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // An LV2_PATH set by the caller wins, and the build directory is only the fallback. This
        // has to happen before the world loads, since lilv searches that path for bundles.
        if (!std::getenv("LV2_PATH"))
            setenv("LV2_PATH", VELMORA_BUILD_DIR, 1);
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
    }
    static void TearDownTestSuite()
    {
        lilv_world_free(world_);
        world_ = nullptr;
    }
    void SetUp() override
    {
        Node u(lilv_new_uri(world_, VELMORA_STUDIO_URI));
        // The plug-in belongs to the world, so the pointer is borrowed: it outlives the URI node
        // used for the lookup and is not freed here.
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), u.get());
        ASSERT_NE(plugin_, nullptr) << VELMORA_STUDIO_URI << " not found";
    }
    Node uri(const char* prefix, const char* local) const
    {
        return Node(lilv_new_uri(world_, (std::string(prefix) + local).c_str()));
    }
    // A URID map for reading presets as states.
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* ids = static_cast<std::map<std::string, LV2_URID>*>(handle);
        auto it = ids->find(uri);
        if (it != ids->end())
            return it->second;
        // Ids start at 1 because LV2 reserves 0 for a failed mapping: the first URI gets 1, the
        // second 2. Entries are not removed, so size plus one is unused, and a repeated URI gets
        // its earlier id back.
        const LV2_URID id = static_cast<LV2_URID>(ids->size() + 1);
        (*ids)[uri] = id;
        return id;
    }

    static LilvWorld* world_;
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_{&ids_, Map};
    const LilvPlugin* plugin_ = nullptr;
};

LilvWorld* LilvStudio::world_ = nullptr;

TEST_F(LilvStudio, BothPluginsShareTheBundle)
{
    Node velmora(lilv_new_uri(world_, VELMORA_URI));
    const LilvPlugin* five = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), velmora.get());
    ASSERT_NE(five, nullptr);
    // Equal library URIs mean that both plug-ins load from the same binary.
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_get_library_uri(five)),
                 lilv_node_as_uri(lilv_plugin_get_library_uri(plugin_)));
}

// Symbols, ranges and defaults as the shell clamps them; every control in
// one of the five groups, explained, with a unit where it has one.
TEST_F(LilvStudio, ControlsMatchTheCodeAndReadWell)
{
    // Must stop the test on a mismatch: lilv writes one float per port into the arrays below,
    // which hold Count entries each.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin_), static_cast<uint32_t>(Count));
    std::vector<float> mins(Count), maxs(Count), defs(Count);
    lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());
    Node control = uri(kLv2, "ControlPort"), input = uri(kLv2, "InputPort");
    Node group = uri(kPg, "group"), unit = uri(kUnits, "unit"), comment = uri(kRdfs, "comment");
    Node integer = uri(kLv2, "integer"), name = uri(kLv2, "name");
    const std::set<std::string> groups = {"input", "early", "late", "tone", "output"};
    // Counts and the variation are plain numbers; everything else has a unit
    // (coefficients included).
    const std::set<std::string> unitless = {"early_count", "late_count", "variation"};
    const std::set<std::string> integers = {"early_count", "late_count", "variation"};
    for (int i = 0; i < kControls; ++i) {
        const ControlRange& r = kRanges[i];
        SCOPED_TRACE(r.symbol);
        const uint32_t index = kFirstControl + static_cast<uint32_t>(i);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, index);
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, port)), r.symbol);
        EXPECT_TRUE(lilv_port_is_a(plugin_, port, control.get())
                    && lilv_port_is_a(plugin_, port, input.get()));
        // Compared exactly, so the decimal in the description must parse to the very float in the
        // table.
        EXPECT_EQ(mins[index], r.min);
        EXPECT_EQ(maxs[index], r.max);
        EXPECT_EQ(defs[index], r.def);
        Node g(lilv_port_get(plugin_, port, group.get()));
        ASSERT_TRUE(g);
        const std::string gs = lilv_node_as_uri(g.get());
        // Keeps the part after the hash, so a URI ending in "#early" gives "early". Without a
        // hash, find returns npos, adding 1 wraps to 0, and the whole URI is compared and fails.
        EXPECT_TRUE(groups.count(gs.substr(gs.find('#') + 1))) << gs;
        // Checked both ways: early_count must have no unit, and a control outside the set fails if
        // its unit is missing.
        EXPECT_EQ(static_cast<bool>(Node(lilv_port_get(plugin_, port, unit.get()))),
                  !unitless.count(r.symbol));
        EXPECT_TRUE(Node(lilv_port_get(plugin_, port, comment.get())));
        EXPECT_TRUE(Node(lilv_port_get(plugin_, port, name.get())));
        EXPECT_EQ(lilv_port_has_property(plugin_, port, integer.get()), integers.count(r.symbol) == 1);
    }
}

// Sixteen presets, each setting every control to a value inside its range.
TEST_F(LilvStudio, PresetsSetEveryControlWithinItsRange)
{
    Node presetClass = uri(kPset, "Preset");
    LilvNodes* presets = lilv_plugin_get_related(plugin_, presetClass.get());
    ASSERT_NE(presets, nullptr);
    EXPECT_GE(lilv_nodes_size(presets), 16u);
    std::map<std::string, const ControlRange*> bySymbol;
    for (const ControlRange& r : kRanges)
        bySymbol[r.symbol] = &r;
    LILV_FOREACH (nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        // Reads the preset's own data into the world first; the state built next takes its port
        // values from there.
        lilv_world_load_resource(world_, preset);
        LilvState* state = lilv_state_new_from_world(world_, &map_, preset);
        ASSERT_NE(state, nullptr) << lilv_node_as_uri(preset);
        // A preset holds port values alone, with no further state properties.
        EXPECT_EQ(lilv_state_get_num_properties(state), 0u);
        std::set<std::string> seen;
        std::vector<std::pair<std::string, float>> values;
        // lilv hands the values to a setter, as it would to a host applying them.
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
                // The lambda captures nothing so that it converts to lilv's C callback; the list
                // to fill arrives through the data pointer.
                auto* out = static_cast<std::vector<std::pair<std::string, float>>*>(data);
                (void)type;
                // A value of another size is dropped here, and then shows up as a missing control
                // in the count below.
                if (size == sizeof(float))
                    out->push_back({symbol, *static_cast<const float*>(value)});
            },
            &values);
        for (const auto& [symbol, value] : values) {
            SCOPED_TRACE(std::string(lilv_node_as_uri(preset)) + " " + symbol);
            // Stops before the lookups below, where operator[] would insert a null range for an
            // unknown symbol and then dereference it.
            ASSERT_TRUE(bySymbol.count(symbol));
            EXPECT_GE(value, bySymbol[symbol]->min);
            EXPECT_LE(value, bySymbol[symbol]->max);
            seen.insert(symbol);
        }
        // A set counts a repeated symbol once, and each symbol is known by now, so equal sizes
        // mean that no control was left out.
        EXPECT_EQ(seen.size(), static_cast<size_t>(kControls)) << lilv_node_as_uri(preset);
        lilv_state_free(state);
    }
    // The preset nodes belong to this collection, so it is freed only after the loop.
    lilv_nodes_free(presets);
}

} // namespace
