// The window as a host sees it: loaded from the bundle with dlopen, in a real
// parent window under Xvfb, turned with synthetic input (XTest).
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "ports.h"
#include "ui_host.h"

using VelmoraUi::Layout;

namespace {

constexpr uint32_t kSize = VelmoraPorts::Size;
constexpr uint32_t kTone = VelmoraPorts::Tone;
constexpr uint32_t kDecay = VelmoraPorts::Decay;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(host.display, nullptr) << "no X server in DISPLAY";
        std::string error;
        ASSERT_TRUE(host.Open(1.0, &error)) << error;
        ASSERT_TRUE(host.WaitUpToDate());
        host.writes.clear();
        host.touches.clear();
    }

    void Drag(int knob, double dy, bool fine)
    {
        const auto l = host.CurrentLayout();
        host.Drag(l.dial[knob].Cx(), l.dial[knob].Cy(), dy * l.scale, fine);
    }

    void Pump() { host.Pump(); }

    UiHost host;
};

TEST_F(WindowTest, DragTurnsAKnobAndTellsTheHostWithTouch)
{
    // Full range over 200 px: 50 px up is +0.5, with Shift a tenth of that.
    Drag(VelmoraUi::KnobDecay, 50, false);
    ASSERT_FALSE(host.writes.empty());
    float previous = 1.0f;
    for (const WriteCall& w : host.writes) {
        EXPECT_EQ(w.port, kDecay);
        EXPECT_GT(w.value, previous);
        previous = w.value;
    }
    EXPECT_NEAR(host.writes.back().value, 1.5f, 0.02f);
    ASSERT_EQ(host.touches.size(), 2u);
    EXPECT_EQ(host.touches[0].port, kDecay);
    EXPECT_TRUE(host.touches[0].grabbed);
    EXPECT_FALSE(host.touches[1].grabbed);

    host.writes.clear();
    Drag(VelmoraUi::KnobDecay, -50, true);
    ASSERT_FALSE(host.writes.empty());
    EXPECT_NEAR(host.writes.back().value, 1.45f, 0.005f);

    // Dragging past the end stops at 2.
    host.writes.clear();
    Drag(VelmoraUi::KnobDecay, 400, false);
    EXPECT_EQ(host.writes.back().value, 2.0f);
}

TEST_F(WindowTest, WheelDoubleClickAndKeys)
{
    const Layout l = host.CurrentLayout();
    struct Case {
        const char* what;
        std::function<void()> act;
        uint32_t port;
        float expected;
    };
    auto click = [&](int knob) {
        host.MoveTo(l.dial[knob].Cx(), l.dial[knob].Cy());
        host.Button(1, true);
        host.Button(1, false);
    };
    auto key = [&](unsigned long sym, bool shift) {
        if (shift)
            host.Key(XK_Shift_L, true);
        host.Key(sym, true);
        host.Key(sym, false);
        if (shift)
            host.Key(XK_Shift_L, false);
    };
    const Case cases[] = {
        {"wheel up on Size",
         [&] {
             host.MoveTo(l.dial[0].Cx(), l.dial[0].Cy());
             host.Button(4, true);
             host.Button(4, false);
         },
         kSize, 1.05f},
        {"wheel down with Shift on Size",
         [&] {
             host.Key(XK_Shift_L, true);
             host.Button(5, true);
             host.Button(5, false);
             host.Key(XK_Shift_L, false);
         },
         kSize, 1.045f},
        {"double-click on Size resets it",
         [&] {
             click(0);
             click(0);
         },
         kSize, 1.0f},
        {"click on Tone, then arrow up",
         [&] {
             click(1);
             Pump();
             key(XK_Up, false);
         },
         kTone, 1.05f},
        {"arrow left with Shift", [&] { key(XK_Left, true); }, kTone, 1.045f},
        {"Tab to Decay, Page Up",
         [&] {
             key(XK_Tab, false);
             key(XK_Page_Up, false);
         },
         kDecay, 1.25f},
        {"Home is the default", [&] { key(XK_Home, false); }, kDecay, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.writes.clear();
        host.touches.clear();
        c.act();
        ASSERT_TRUE(host.PumpUntil([&] { return !host.writes.empty(); }, 30.0));
        EXPECT_EQ(host.writes.back().port, c.port);
        EXPECT_NEAR(host.writes.back().value, c.expected, 1e-4f);
        // Every change is inside a touch gesture of its own port.
        ASSERT_GE(host.touches.size(), 2u);
        EXPECT_EQ(host.touches.back().port, c.port);
        EXPECT_FALSE(host.touches.back().grabbed);
    }
}

TEST_F(WindowTest, TheKeyboardStaysWithTheHost)
{
    const Layout l = host.CurrentLayout();
    auto tap = [&](unsigned long sym) {
        host.Key(sym, true);
        host.Key(sym, false);
        Pump();
    };
    host.KeysAtParent();
    // Over the window, before any click: every key goes on to the parent.
    host.MoveTo(l.plot.Cx(), l.plot.Cy());
    Pump();
    tap(XK_space);
    tap(XK_Up);
    EXPECT_EQ(host.KeysAtParent(), 2);
    EXPECT_TRUE(host.writes.empty());
    // A click selects a knob but does not take the focus.
    Window focus;
    int revert;
    XGetInputFocus(host.display, &focus, &revert);
    host.MoveTo(l.dial[VelmoraUi::KnobTone].Cx(), l.dial[VelmoraUi::KnobTone].Cy());
    host.Button(1, true);
    host.Button(1, false);
    Pump();
    Window after;
    XGetInputFocus(host.display, &after, &revert);
    EXPECT_EQ(after, focus);
    EXPECT_NE(after, host.window);
    // The ring marks the knob keys turn (and nothing joins it to the name).
    host.PumpUntil([] { return true; });
    EXPECT_TRUE(host.SavePng(std::string(VELMORA_SCREENSHOT_DIR) + "/velmora-ui-selected.png"));
    // Now arrows turn it, and the rest, Control with an arrow included, still
    // reaches the parent.
    tap(XK_Up);
    ASSERT_FALSE(host.writes.empty());
    EXPECT_EQ(host.writes.back().port, kTone);
    EXPECT_EQ(host.KeysAtParent(), 0);
    tap(XK_space);
    tap(XK_a);
    host.Key(XK_Control_L, true);
    tap(XK_Up);
    host.Key(XK_Control_L, false);
    Pump();
    EXPECT_EQ(host.KeysAtParent(), 4) << "Space, a, Control and Control+Up";
}

TEST_F(WindowTest, PortEventMovesTheKnobWhereItIs)
{
    const Layout l = host.CurrentLayout();
    const auto sizeBefore = host.Grab(l.dial[VelmoraUi::KnobSize]);
    const auto densityBefore = host.Grab(l.dial[VelmoraUi::KnobDensity]);
    host.PortEvent(kSize, 0.0f);
    ASSERT_TRUE(host.WaitUpToDate());
    const auto sizeAfter = host.Grab(l.dial[VelmoraUi::KnobSize]);
    ASSERT_EQ(sizeBefore.size(), sizeAfter.size());
    size_t changed = 0;
    for (size_t i = 0; i < sizeAfter.size(); ++i)
        changed += sizeBefore[i] != sizeAfter[i];
    EXPECT_GT(changed, sizeAfter.size() / 50) << "the Size knob did not move";
    EXPECT_EQ(host.Grab(l.dial[VelmoraUi::KnobDensity]), densityBefore);
    // The host's value is not sent back to it.
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(WindowTest, BadPortEventsAreIgnored)
{
    const VelmoraUi::Rect sizeDial = host.CurrentLayout().dial[VelmoraUi::KnobSize];
    const auto sizeBefore = host.Grab(sizeDial);
    const float nan = std::nanf("");
    const float two = 2.0f;
    const double wide = 2.0;
    host.PortEvent(kSize, nan);
    host.PortEvent(kSize, INFINITY);
    host.PortEvent(99, 2.0f);
    host.PortEvent(VelmoraPorts::InLeft, 2.0f);
    host.PortEventRaw(kSize, sizeof wide, 0, &wide);
    host.PortEventRaw(kSize, sizeof two, 12345, &two);
    host.PortEventRaw(kSize, sizeof two, 0, nullptr);
    // Out-of-range values are shown at the end of the range.
    host.PortEvent(kTone, 7.0f);
    ASSERT_TRUE(host.WaitUpToDate());
    EXPECT_TRUE(host.writes.empty());
    EXPECT_EQ(host.Grab(sizeDial), sizeBefore) << "a bad event moved the Size knob";
}

TEST_F(WindowTest, ScreenshotsAtTwoScalesAndTheSmallestSizeClipNoText)
{
    const std::string dir = VELMORA_SCREENSHOT_DIR;
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        host.Close();
        ASSERT_TRUE(host.Open(scale));
        // The Large Hall preset, so the picture shows a real decay.
        host.PortEvent(kSize, 1.2f);
        host.PortEvent(kDecay, 1.75f);
        host.PortEvent(VelmoraPorts::Tone, 1.25f);
        host.PortEvent(VelmoraPorts::Density, 1.75f);
        host.PortEvent(VelmoraPorts::Mix, 1.1f);
        ASSERT_TRUE(host.WaitUpToDate());
        EXPECT_EQ(host.requestedWidth, static_cast<int>(VelmoraUi::kDefaultWidth * scale));
        EXPECT_EQ(host.ClippedTexts(), 0);
        const std::string tag = scale == 1.0 ? "1x" : "2x";
        EXPECT_TRUE(host.SavePng(dir + "/velmora-ui-" + tag + ".png"));
        if (scale == 1.0) {
            // A tail that still rings where the render stops.
            host.PortEvent(kSize, 0.5f);
            host.PortEvent(kDecay, 2.0f);
            host.PortEvent(VelmoraPorts::Tone, 1.0f);
            ASSERT_TRUE(host.WaitUpToDate());
            EXPECT_EQ(host.ClippedTexts(), 0);
            EXPECT_TRUE(host.SavePng(dir + "/velmora-ui-capped.png"));
        }

        // The window follows its parent down to the smallest size it asks for.
        ASSERT_TRUE(host.Resize(static_cast<int>(VelmoraUi::kMinWidth * scale),
                                static_cast<int>(VelmoraUi::kMinHeight * scale)));
        ASSERT_TRUE(host.UpToDate());
        EXPECT_EQ(host.ClippedTexts(), 0);
        EXPECT_TRUE(host.SavePng(dir + "/velmora-ui-" + tag + "-smallest.png"));
    }
}

} // namespace
