// Loads the built bundle through lilv, the way a host discovers plug-ins on
// LV2_PATH, and checks what the Turtle data tells a host against the port
// layout the plug-in's code was written for.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ports.h"
#include "velmora_config.h"

#ifndef VELMORA_URI
#error "VELMORA_URI must be defined"
#endif

namespace {

using VelmoraPorts::Port;

constexpr const char* kLv2 = "http://lv2plug.in/ns/lv2core#";
constexpr const char* kPg = "http://lv2plug.in/ns/ext/port-groups#";
constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kRdfs = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char* kDoap = "http://usefulinc.com/ns/doap#";
constexpr const char* kUi = "http://lv2plug.in/ns/extensions/ui#";
constexpr const char* kUnits = "http://lv2plug.in/ns/extensions/units#";
constexpr const char* kOwl = "http://www.w3.org/2002/07/owl#";

struct NodeDeleter {
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct ExpectedPort {
    Port index;
    const char* symbol;
    bool audio;              // else control
    bool input;              // else output
    const char* designation; // pg:left / pg:right for audio, none for controls
};

// The order and symbols hosts and saved sessions rely on.
const ExpectedPort kExpected[] = {
    {Port::InLeft, "in_l", true, true, "left"},    {Port::InRight, "in_r", true, true, "right"},
    {Port::OutLeft, "out_l", true, false, "left"}, {Port::OutRight, "out_r", true, false, "right"},
    {Port::Size, "size", false, true, nullptr},    {Port::Tone, "tone", false, true, nullptr},
    {Port::Decay, "decay", false, true, nullptr},  {Port::Density, "density", false, true, nullptr},
    {Port::Mix, "mix", false, true, nullptr},
};
static_assert(sizeof(kExpected) / sizeof(kExpected[0]) == Port::Count);

class LilvBundle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Under CTest LV2_PATH points at the build tree's lv2 directory; run
        // by hand, fall back to that of the tree this binary was built in.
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
        Node uri(lilv_new_uri(world_, VELMORA_URI));
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri.get());
        ASSERT_NE(plugin_, nullptr) << VELMORA_URI << " not found on LV2_PATH=" << std::getenv("LV2_PATH");
    }

    Node uri(const char* prefix, const char* local) const
    {
        return Node(lilv_new_uri(world_, (std::string(prefix) + local).c_str()));
    }

    // Through the plug-in rather than the world: lilv reads a plug-in's data
    // file only when the plug-in is first asked about.
    Node pluginValue(const char* prefix, const char* local) const
    {
        Node predicate = uri(prefix, local);
        LilvNodes* values = lilv_plugin_get_value(plugin_, predicate.get());
        Node first(values ? lilv_node_duplicate(lilv_nodes_get_first(values)) : nullptr);
        lilv_nodes_free(values);
        return first;
    }

    static LilvWorld* world_;
    const LilvPlugin* plugin_ = nullptr;
};

LilvWorld* LilvBundle::world_ = nullptr;

TEST_F(LilvBundle, PluginMetadata)
{
    EXPECT_TRUE(lilv_plugin_verify(plugin_));
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_get_uri(plugin_)), VELMORA_URI);

    Node name(lilv_plugin_get_name(plugin_));
    ASSERT_TRUE(name);
    EXPECT_STREQ(lilv_node_as_string(name.get()), "Velmora");

    // Hosts file it under reverbs.
    Node type = uri(kRdf, "type");
    Node reverb = uri(kLv2, "ReverbPlugin");
    LilvNodes* types = lilv_plugin_get_value(plugin_, type.get());
    EXPECT_TRUE(types && lilv_nodes_contains(types, reverb.get()));
    lilv_nodes_free(types);

    // The plug-in must load in any host: nothing is required of it.
    LilvNodes* required = lilv_plugin_get_required_features(plugin_);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);

    // run never allocates, locks or makes a system call, even while the
    // controls move (the real-time tests prove it), so it says so.
    Node hardRt = uri(kLv2, "hardRTCapable");
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin_);
    EXPECT_TRUE(optional && lilv_nodes_contains(optional, hardRt.get()));
    lilv_nodes_free(optional);

    Node author(lilv_plugin_get_author_name(plugin_));
    ASSERT_TRUE(author);
    EXPECT_STREQ(lilv_node_as_string(author.get()), "Velmora developers");

    EXPECT_TRUE(pluginValue(kRdfs, "comment"));

    // Hosts compare these to decide whether a saved session still matches.
    Node minorValue = pluginValue(kLv2, "minorVersion");
    Node microValue = pluginValue(kLv2, "microVersion");
    ASSERT_TRUE(minorValue && microValue);
    EXPECT_EQ(lilv_node_as_int(minorValue.get()), VELMORA_LV2_MINOR);
    EXPECT_EQ(lilv_node_as_int(microValue.get()), VELMORA_LV2_MICRO);
    // Even and non-zero: a stable release, not a development version.
    EXPECT_GT(lilv_node_as_int(minorValue.get()), 0);
    EXPECT_EQ(lilv_node_as_int(minorValue.get()) % 2, 0);

    Node shortdesc = pluginValue(kDoap, "shortdesc");
    ASSERT_TRUE(shortdesc);
    EXPECT_LT(std::string(lilv_node_as_string(shortdesc.get())).size(), 80u);
}

TEST_F(LilvBundle, ControlsHaveUnitsAndDeclaredGroups)
{
    Node group = uri(kPg, "group");
    Node unit = uri(kUnits, "unit");
    Node type = uri(kRdf, "type");
    Node groupClass = uri(kPg, "Group");
    Node symbol = uri(kLv2, "symbol");
    Node name = uri(kLv2, "name");
    for (const ExpectedPort& e : kExpected) {
        if (e.audio)
            continue;
        SCOPED_TRACE(e.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, e.index);
        Node portUnit(lilv_port_get(plugin_, port, unit.get()));
        ASSERT_TRUE(portUnit);
        // A unit the units vocabulary defines.
        EXPECT_TRUE(lilv_world_ask(world_, portUnit.get(), type.get(), nullptr))
            << lilv_node_as_uri(portUnit.get());
        Node portGroup(lilv_port_get(plugin_, port, group.get()));
        ASSERT_TRUE(portGroup);
        EXPECT_TRUE(lilv_world_ask(world_, portGroup.get(), type.get(), groupClass.get()));
        Node groupSymbol(lilv_world_get(world_, portGroup.get(), symbol.get(), nullptr));
        Node groupName(lilv_world_get(world_, portGroup.get(), name.get(), nullptr));
        EXPECT_TRUE(groupSymbol && groupName);
    }
}

// What a host offering only the UI's required features, and the LV2 UI
// vocabulary as installed, need from the window's statements.
TEST_F(LilvBundle, WindowStatementsFollowTheUiVocabulary)
{
    LilvUIs* uis = lilv_plugin_get_uis(plugin_);
    if (!uis || lilv_uis_size(uis) == 0) {
        lilv_uis_free(uis);
        GTEST_SKIP() << "built without the window";
    }
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    const LilvNode* uiUri = lilv_ui_get_uri(ui);
    Node x11 = uri(kUi, "X11UI");
    EXPECT_TRUE(lilv_ui_is_a(ui, x11.get()));
    lilv_world_load_resource(world_, uiUri);

    Node required = uri(kLv2, "requiredFeature");
    Node optional = uri(kLv2, "optionalFeature");
    Node extension = uri(kLv2, "extensionData");
    Node parent = uri(kUi, "parent");
    EXPECT_TRUE(lilv_world_ask(world_, uiUri, required.get(), parent.get()))
        << "the window cannot open without ui:parent, so it must require it";
    // Nothing the installed vocabulary marks deprecated (ui:resize is).
    Node deprecated = uri(kOwl, "deprecated");
    for (const LilvNode* predicate : {required.get(), optional.get(), extension.get()}) {
        LilvNodes* values = lilv_world_find_nodes(world_, uiUri, predicate, nullptr);
        LILV_FOREACH (nodes, i, values) {
            const LilvNode* feature = lilv_nodes_get(values, i);
            Node isDeprecated(lilv_world_get(world_, feature, deprecated.get(), nullptr));
            EXPECT_FALSE(isDeprecated && lilv_node_as_bool(isDeprecated.get())) << lilv_node_as_uri(feature);
        }
        lilv_nodes_free(values);
    }
    // The vocabulary must be loaded for that to mean anything.
    Node resize = uri(kUi, "resize");
    Node resizeDeprecated(lilv_world_get(world_, resize.get(), deprecated.get(), nullptr));
    EXPECT_TRUE(resizeDeprecated) << "the LV2 UI vocabulary is not on LV2_PATH";
    lilv_uis_free(uis);
}

TEST_F(LilvBundle, PortsMatchTheCode)
{
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin_), static_cast<uint32_t>(Port::Count));

    std::vector<float> mins(Port::Count), maxs(Port::Count), defs(Port::Count);
    lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());

    Node audio = uri(kLv2, "AudioPort");
    Node control = uri(kLv2, "ControlPort");
    Node input = uri(kLv2, "InputPort");
    Node output = uri(kLv2, "OutputPort");
    Node designation = uri(kLv2, "designation");
    Node comment = uri(kRdfs, "comment");

    for (const ExpectedPort& e : kExpected) {
        SCOPED_TRACE(e.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, e.index);
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, port)), e.symbol);
        EXPECT_EQ(lilv_port_is_a(plugin_, port, audio.get()), e.audio);
        EXPECT_EQ(lilv_port_is_a(plugin_, port, control.get()), !e.audio);
        EXPECT_EQ(lilv_port_is_a(plugin_, port, input.get()), e.input);
        EXPECT_EQ(lilv_port_is_a(plugin_, port, output.get()), !e.input);

        Node portComment(lilv_port_get(plugin_, port, comment.get()));
        EXPECT_TRUE(portComment) << "every port explains itself to the user";

        if (e.audio) {
            Node role(lilv_port_get(plugin_, port, designation.get()));
            ASSERT_TRUE(role);
            EXPECT_EQ(lilv_node_as_uri(role.get()), std::string(kPg) + e.designation);
            EXPECT_TRUE(std::isnan(mins[e.index]) && std::isnan(maxs[e.index]));
        } else {
            EXPECT_EQ(mins[e.index], VelmoraPorts::kControlMin);
            EXPECT_EQ(maxs[e.index], VelmoraPorts::kControlMax);
            EXPECT_EQ(defs[e.index], VelmoraPorts::kControlDefault);
        }
    }
}

TEST_F(LilvBundle, StereoGroups)
{
    Node group = uri(kPg, "group");
    Node stereo = uri(kPg, "StereoGroup");
    Node type = uri(kRdf, "type");
    Node in = pluginValue(kPg, "mainInput");
    Node out = pluginValue(kPg, "mainOutput");
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(lilv_node_equals(in.get(), out.get()));
    for (const LilvNode* g : {in.get(), out.get()})
        EXPECT_TRUE(lilv_world_ask(world_, g, type.get(), stereo.get())) << lilv_node_as_uri(g);

    for (const ExpectedPort& e : kExpected) {
        if (!e.audio)
            continue;
        SCOPED_TRACE(e.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, e.index);
        Node portGroup(lilv_port_get(plugin_, port, group.get()));
        ASSERT_TRUE(portGroup);
        EXPECT_TRUE(lilv_node_equals(portGroup.get(), e.input ? in.get() : out.get()));
    }
}

// The binary named in the manifest loads and renders through lilv: catches a
// wrong lv2:binary, a missing export or a descriptor with another URI.
TEST_F(LilvBundle, InstantiatesAndRuns)
{
    constexpr uint32_t kBlock = 256;
    constexpr int kBlocks = 96; // about half a second at 48 kHz
    LilvInstance* instance = lilv_plugin_instantiate(plugin_, 48000.0, nullptr);
    ASSERT_NE(instance, nullptr);

    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    float controls[Port::Count] = {};
    std::vector<float> mins(Port::Count), maxs(Port::Count), defs(Port::Count);
    lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());
    lilv_instance_connect_port(instance, Port::InLeft, inL.data());
    lilv_instance_connect_port(instance, Port::InRight, inR.data());
    lilv_instance_connect_port(instance, Port::OutLeft, outL.data());
    lilv_instance_connect_port(instance, Port::OutRight, outR.data());
    for (uint32_t p = Port::Size; p < Port::Count; ++p) {
        controls[p] = defs[p];
        lilv_instance_connect_port(instance, p, &controls[p]);
    }
    lilv_instance_activate(instance);

    bool finite = true;
    double tailEnergy = 0.0;
    for (int b = 0; b < kBlocks; ++b) {
        std::fill(inL.begin(), inL.end(), 0.0f);
        std::fill(inR.begin(), inR.end(), 0.0f);
        if (b == 0) {
            inL[0] = 1.0f;
            inR[0] = 1.0f;
        }
        lilv_instance_run(instance, kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) {
            finite = finite && std::isfinite(outL[i]) && std::isfinite(outR[i]);
            if (b >= kBlocks / 2)
                tailEnergy += double(outL[i]) * outL[i] + double(outR[i]) * outR[i];
        }
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);

    EXPECT_TRUE(finite);
    // At the defaults an impulse still rings a quarter second later.
    EXPECT_GT(tailEnergy, 1e-8);
}

} // namespace
