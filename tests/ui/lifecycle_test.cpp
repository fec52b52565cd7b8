// Opening and closing the window: what a host may pass, and that a hundred
// open/close cycles leave no window, thread or (under AddressSanitizer)
// memory behind.
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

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

TEST(WindowLifecycle, HundredOpenCloseCyclesLeaveNothingBehind)
{
    UiHost host;
    ASSERT_NE(host.display, nullptr);
    const int threads = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // Alternately without a scale option, at 1 and at 2.
        ASSERT_TRUE(host.Open(i % 3 == 0 ? 0.0 : (i % 3 == 1 ? 1.0 : 2.0)));
        if (i % 10 == 0) {
            // Now and then the render finishes before the close...
            ASSERT_TRUE(host.WaitUpToDate());
        } else if (i % 2 == 0) {
            // ...else it is usually still running, or not yet started.
            host.PumpUntil([] { return true; });
            host.PortEvent(6, 0.1f * (i % 20));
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

TEST(WindowLifecycle, OpensWithoutOptionalFeaturesAndRefusesWithoutAParent)
{
    UiHost host;
    ASSERT_NE(host.display, nullptr);
    ASSERT_TRUE(host.Open(0.0));
    ASSERT_TRUE(host.WaitUpToDate());
    EXPECT_EQ(host.requestedWidth, VelmoraUi::kDefaultWidth);
    host.Close();
    EXPECT_FALSE(host.OpenWithout(LV2_UI__parent));
    EXPECT_FALSE(host.OpenForPlugin("urn:another:plugin"));
}

} // namespace
