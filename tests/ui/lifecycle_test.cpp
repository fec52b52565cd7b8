// Opening and closing the window: what a host may pass (a parent that does
// not exist or goes away included), that a hundred open/close cycles leave
// no window, thread or (under AddressSanitizer) memory behind, and that a
// window leaves the plug-in's sound alone.
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "plugin_host.h"
#include "studio_ports.h"
#include "ui_host.h"

namespace {

int Children(Display* display, Window window)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return -1;
    if (children)
        XFree(children);
    return static_cast<int>(count);
}

// Both plug-ins' windows, from the one library.
struct WindowKind {
    const char* name;
    uint32_t index;
    const char* pluginUri;
    int width, height, minWidth, minHeight;
    uint32_t decayPort;
};

const WindowKind kWindows[] = {
    {"Velmora", 0, VELMORA_URI, VelmoraUi::kDefaultWidth, VelmoraUi::kDefaultHeight, VelmoraUi::kMinWidth,
     VelmoraUi::kMinHeight, VelmoraPorts::Decay},
    {"Studio", 1, VELMORA_STUDIO_URI, VelmoraUi::kStudioDefaultWidth, VelmoraUi::kStudioDefaultHeight,
     VelmoraUi::kStudioMinWidth, VelmoraUi::kStudioMinHeight, StudioPorts::Decay},
};

TEST(WindowLifecycle, HundredOpenCloseCyclesLeaveNothingBehind)
{
    // Studio's window shares the code that opens and closes; fewer suffice.
    for (const WindowKind& kind : kWindows) {
        SCOPED_TRACE(kind.name);
        UiHost host(kind.index, kind.pluginUri);
        ASSERT_NE(host.display, nullptr);
        const int threads = ThreadCount();
        const int cycles = kind.index == 0 ? 100 : 30;
        for (int i = 0; i < cycles; ++i) {
            SCOPED_TRACE(i);
            // Alternately without a scale option, at 1 and at 2.
            ASSERT_TRUE(host.Open(i % 3 == 0 ? 0.0 : (i % 3 == 1 ? 1.0 : 2.0)));
            if (i % 10 == 0) {
                // Now and then the render finishes before the close...
                ASSERT_TRUE(host.WaitUpToDate());
            } else if (i % 2 == 0) {
                // ...else it is usually still running, or not yet started.
                host.PumpUntil([] { return true; });
                host.PortEvent(kind.decayPort, 0.1f * (i % 20));
                host.PumpUntil([] { return true; });
            }
            host.Close();
            XSync(host.display, False);
            ASSERT_EQ(Children(host.display, host.parent), 0);
            // A joined thread can linger in /proc for a moment after the join.
            ASSERT_TRUE(host.PumpUntil([&] { return ThreadCount() == threads; }, 30.0))
                << ThreadCount() << " threads, " << threads << " before";
        }
    }
}

TEST(WindowLifecycle, OpensWithoutOptionalFeaturesAndRefusesWithoutAParent)
{
    for (const WindowKind& kind : kWindows) {
        SCOPED_TRACE(kind.name);
        UiHost host(kind.index, kind.pluginUri);
        ASSERT_NE(host.display, nullptr);
        ASSERT_TRUE(host.Open(0.0));
        ASSERT_TRUE(host.WaitUpToDate());
        // Sizes come as size hints: preferred and minimum.
        EXPECT_EQ(host.requestedWidth, kind.width);
        EXPECT_EQ(host.requestedHeight, kind.height);
        EXPECT_EQ(host.minWidth, kind.minWidth);
        EXPECT_EQ(host.minHeight, kind.minHeight);
        host.Close();
        EXPECT_FALSE(host.OpenWithout(LV2_UI__parent));
        EXPECT_FALSE(host.OpenForPlugin("urn:another:plugin"));
        // Each window is for its own plug-in only.
        EXPECT_FALSE(host.OpenForPlugin(kind.index == 0 ? VELMORA_STUDIO_URI : VELMORA_URI));
    }
}

TEST(WindowLifecycle, ABadOrVanishedParentFailsWithoutEndingTheProcess)
{
    for (const WindowKind& kind : kWindows) {
        SCOPED_TRACE(kind.name);
        UiHost host(kind.index, kind.pluginUri);
        ASSERT_NE(host.display, nullptr);
        const int threads = ThreadCount();
        // An id that names no window: Xlib's default handler would exit here.
        const Window unused = host.parent + 0x1000;
        XWindowAttributes attrs;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        ASSERT_FALSE(XGetWindowAttributes(host.display, unused, &attrs));
        XSetErrorHandler(nullptr);
        EXPECT_FALSE(host.OpenInParent(unused));
        EXPECT_FALSE(host.OpenInParent(static_cast<Window>(0x7fffffff)));
        EXPECT_TRUE(host.PumpUntil([&] { return ThreadCount() == threads; }, 30.0));

        // A parent the host destroys while the window is open: idle asks to
        // close the UI instead of ending the process, and cleanup still works.
        const int screen = DefaultScreen(host.display);
        const Window doomed = XCreateSimpleWindow(host.display, RootWindow(host.display, screen), 0, 0, 300,
                                                  200, 0, 0, 0);
        XMapWindow(host.display, doomed);
        XSync(host.display, False);
        ASSERT_TRUE(host.OpenInParent(doomed));
        host.PumpUntil([] { return true; });
        XDestroyWindow(host.display, doomed);
        XSync(host.display, False);
        host.PortEvent(kind.decayPort, 1.5f);
        for (int i = 0; i < 20; ++i)
            host.PumpUntil([] { return true; });
        host.Close();
        // The window still works afterwards, in a parent that exists.
        ASSERT_TRUE(host.Open(1.0));
        EXPECT_TRUE(host.WaitUpToDate());
    }
}

TEST(WindowLifecycle, OpeningAWindowLeavesALaterInstanceBitIdentical)
{
    // The plug-in's phases come from the process's rand() at instantiation;
    // a window (either) rendering in between must not have drawn from it.
    const VelmoraTest::Stereo in = VelmoraTest::NoiseBurst(48000 * 2, 9);
    auto output = [&] {
        VelmoraTest::Plugin plugin(48000, {}, VelmoraTest::kConnectControls | VelmoraTest::kActivate);
        EXPECT_TRUE(plugin.ok());
        return plugin.Process(in, 256);
    };
    std::srand(5);
    const VelmoraTest::Stereo alone = output();
    std::srand(5);
    for (const WindowKind& kind : kWindows) {
        UiHost host(kind.index, kind.pluginUri);
        ASSERT_NE(host.display, nullptr);
        ASSERT_TRUE(host.Open(1.0));
        ASSERT_TRUE(host.WaitUpToDate());
        host.PortEvent(kind.decayPort, 1.5f);
        ASSERT_TRUE(host.WaitUpToDate());
        host.Close();
    }
    const VelmoraTest::Stereo afterWindow = output();
    EXPECT_TRUE(VelmoraTest::BitIdentical(afterWindow, alone));
}

} // namespace
