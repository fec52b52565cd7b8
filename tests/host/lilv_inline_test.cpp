// The mixer strip's display as a host that offers it meets it through lilv:
// the extension data, the image render returns, the curve arriving from the
// instance's own render thread and following the controls, that thread
// ending with cleanup; and a host that does not offer it gets no thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inline_display_ext.h"
#include "ports.h"
#include "velmora_config.h"

namespace {

using VelmoraPorts::Port;

// Threads of this process: the display's render thread shows here.
int ThreadCount()
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

// Waits until at most n threads are left: a joined thread may still be
// listed for a moment while it exits. Generous for sanitizer builds.
bool WaitForThreads(int n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (ThreadCount() > n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Image& o) const
    {
        return width == o.width && height == o.height && pixels == o.pixels;
    }
    bool operator!=(const Image& o) const { return !(*this == o); }
};

// One instance as a host with (or without) the display drives it.
class Host {
public:
    Host(const LilvPlugin* plugin, bool offerDisplay)
    {
        queueDraw.handle = this;
        queueDraw.queue_draw = [](void* h) { static_cast<Host*>(h)->drawRequests.fetch_add(1); };
        feature = {VELMORA_INLINEDISPLAY__queue_draw, &queueDraw};
        features[0] = offerDisplay ? &feature : nullptr;
        instance = lilv_plugin_instantiate(plugin, 48000.0, features);
        if (!instance)
            return;
        std::vector<float> mins(Port::Count), maxs(Port::Count), defs(Port::Count);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        for (uint32_t p = Port::Size; p < Port::Count; ++p) {
            controls[p] = defs[p];
            lilv_instance_connect_port(instance, p, &controls[p]);
        }
        lilv_instance_connect_port(instance, Port::InLeft, in.data());
        lilv_instance_connect_port(instance, Port::InRight, in.data());
        lilv_instance_connect_port(instance, Port::OutLeft, outL.data());
        lilv_instance_connect_port(instance, Port::OutRight, outR.data());
        lilv_instance_activate(instance);
        display = static_cast<const LV2_Inline_Display_Interface*>(
            lilv_instance_get_extension_data(instance, VELMORA_INLINEDISPLAY__interface));
    }
    ~Host() { Free(); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void Free()
    {
        if (!instance)
            return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        instance = nullptr;
    }

    void Run() { lilv_instance_run(instance, kBlock); }

    // What render returned, copied as a host copies it; null surface: empty.
    Image Render(uint32_t width, uint32_t maxHeight)
    {
        Image image;
        LV2_Inline_Display_Image_Surface* s = display->render(lilv_instance_get_handle(instance), width,
                                                              maxHeight);
        if (!s)
            return image;
        image.width = s->width;
        image.height = s->height;
        for (int y = 0; y < s->height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(s->data
                                                                    + static_cast<size_t>(y) * s->stride);
            image.pixels.insert(image.pixels.end(), row, row + s->width);
        }
        stride = s->stride;
        return image;
    }

    // Runs and draws as a host does until the display is done: its thread
    // gone, the curve for the controls shown. Generous for sanitizer builds.
    Image Settle(int baselineThreads)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        Image image;
        do {
            Run();
            image = Render(kWidth, kHeight);
            if (ThreadCount() <= baselineThreads)
                return image;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "the display's render did not finish";
        return image;
    }

    static constexpr uint32_t kBlock = 256;
    static constexpr uint32_t kWidth = 160, kHeight = 80;

    LilvInstance* instance = nullptr;
    const LV2_Inline_Display_Interface* display = nullptr;
    float controls[Port::Count] = {};
    std::atomic<int> drawRequests{0};
    int stride = 0;

private:
    std::vector<float> in = std::vector<float>(kBlock), outL = std::vector<float>(kBlock),
                       outR = std::vector<float>(kBlock);
    LV2_Inline_Display queueDraw{};
    LV2_Feature feature{};
    const LV2_Feature* features[2] = {nullptr, nullptr};
};

class InlineDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("LV2_PATH"))
            setenv("LV2_PATH", VELMORA_BUILD_DIR, 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
    }
    static void TearDownTestSuite()
    {
        lilv_world_free(world);
        world = nullptr;
    }

    static const LilvPlugin* Plugin(const char* uri)
    {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        return p;
    }

    void SetUp() override
    {
        plugin = Plugin(VELMORA_URI);
        ASSERT_NE(plugin, nullptr);
        baseline = ThreadCount();
        ASSERT_GT(baseline, 0);
    }

    // The next test counts from a process without this one's threads.
    void TearDown() override { EXPECT_TRUE(WaitForThreads(baseline)); }

    static LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    int baseline = 0;
};

LilvWorld* InlineDisplay::world = nullptr;

// Hosts see both as optional, so every other host loads the plug-in as before.
TEST_F(InlineDisplay, DeclaredOptional)
{
    LilvNode* queueDraw = lilv_new_uri(world, VELMORA_INLINEDISPLAY__queue_draw);
    LilvNode* interface = lilv_new_uri(world, VELMORA_INLINEDISPLAY__interface);
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_TRUE(optional && lilv_nodes_contains(optional, queueDraw));
    EXPECT_FALSE(required && lilv_nodes_contains(required, queueDraw));
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, interface));
    lilv_nodes_free(optional);
    lilv_nodes_free(required);
    lilv_node_free(queueDraw);
    lilv_node_free(interface);
}

TEST_F(InlineDisplay, WithoutTheFeatureNothingStartsAndRenderGivesNothing)
{
    Host host(plugin, false);
    ASSERT_NE(host.instance, nullptr);
    ASSERT_NE(host.display, nullptr) << "the interface is the plug-in's, whatever the host offered";
    for (float decay : {1.0f, 0.2f, 2.0f}) {
        host.controls[Port::Decay] = decay;
        host.Run();
        EXPECT_TRUE(host.Render(Host::kWidth, Host::kHeight).pixels.empty());
    }
    EXPECT_LE(ThreadCount(), baseline);

    // Studio has no display.
    const LilvPlugin* studio = Plugin(VELMORA_STUDIO_URI);
    ASSERT_NE(studio, nullptr);
    LilvInstance* s = lilv_plugin_instantiate(studio, 48000.0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(lilv_instance_get_extension_data(s, VELMORA_INLINEDISPLAY__interface), nullptr);
    lilv_instance_free(s);
}

// The size the host asks for, before the first run (a placeholder, drawn
// without starting anything) and with a curve.
TEST_F(InlineDisplay, SurfaceOfTheWidthWithinTheHeight)
{
    Host host(plugin, true);
    ASSERT_NE(host.instance, nullptr);
    ASSERT_NE(host.display, nullptr);
    struct Case {
        uint32_t width, maxHeight;
        int height; // expected
    };
    const Case cases[] = {{160, 80, 80}, {160, 30, 30}, {64, 500, 32}, {300, 400, 150},
                          {20, 10, 10},  {9, 9, 9},     {3, 2, 2},     {1, 1, 1}};
    auto check = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.maxHeight);
            const Image image = host.Render(c.width, c.maxHeight);
            ASSERT_EQ(image.width, static_cast<int>(c.width));
            EXPECT_EQ(image.height, c.height);
            EXPECT_GE(host.stride, 4 * image.width);
            // Opaque, so premultiplying is moot.
            EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(),
                                    [](uint32_t p) { return (p >> 24) == 0xff; }));
        }
        EXPECT_TRUE(host.Render(0, 80).pixels.empty());
        EXPECT_TRUE(host.Render(160, 0).pixels.empty());
    };
    check();
    EXPECT_LE(ThreadCount(), baseline) << "nothing to render before the first run";
    host.Settle(baseline);
    check();
}

TEST_F(InlineDisplay, CurveArrivesAndFollowsTheSetting)
{
    Host host(plugin, true);
    ASSERT_NE(host.instance, nullptr);
    host.Run();
    EXPECT_GT(host.drawRequests.load(), 0) << "a new setting asks for a draw";
    const Image placeholder = host.Render(Host::kWidth, Host::kHeight);
    EXPECT_GT(ThreadCount(), baseline) << "the first draw starts the render";

    const Image first = host.Settle(baseline);
    EXPECT_NE(first, placeholder);
    EXPECT_EQ(host.Render(Host::kWidth, Host::kHeight), first) << "a finished curve stays as it is";
    if (const char* path = std::getenv("VELMORA_INLINE_IMAGE")) {
        // For the documentation: the raw pixels, row by row.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(first.pixels.data()), first.pixels.size() * 4);
    }

    // Mix leaves the reverb's own decay as it is: nothing to render.
    host.controls[Port::Mix] = 0.4f;
    host.Run();
    EXPECT_EQ(host.Render(Host::kWidth, Host::kHeight), first);
    EXPECT_LE(ThreadCount(), baseline);

    host.controls[Port::Decay] = 0.3f;
    host.controls[Port::Size] = 0.2f;
    host.Run();
    const Image stale = host.Render(Host::kWidth, Host::kHeight);
    EXPECT_NE(stale, first) << "the old curve fades while the new one renders";
    const Image second = host.Settle(baseline);
    EXPECT_NE(second, first);
    EXPECT_NE(second, stale);
}

// Cleanup cancels the render under way and joins its thread; the sanitizer
// build's leak check sees what it leaves.
TEST_F(InlineDisplay, CleanupDuringARenderJoinsItsThread)
{
    Host host(plugin, true);
    ASSERT_NE(host.instance, nullptr);
    host.controls[Port::Decay] = 2.0f; // the longest render there is
    host.Run();
    host.Render(Host::kWidth, Host::kHeight);
    EXPECT_GT(ThreadCount(), baseline);
    host.Free();
    EXPECT_TRUE(WaitForThreads(baseline));
}

} // namespace
