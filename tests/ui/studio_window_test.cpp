// Studio's window as a host sees it: loaded from the bundle with dlopen, in a
// real parent window under Xvfb, driven with synthetic input (XTest).
// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "studio_controls.h"
#include "studio_ports.h"
#include "ui_host.h"

using VelmoraUi::StudioLayout;

namespace {

// Turns a port number into the index from 0 that the ranges, the layout's arrays and the value
// functions use. PortOf goes the other way.
constexpr int C(StudioPorts::Port p) { return static_cast<int>(p - StudioPorts::kFirstControl); }
constexpr uint32_t PortOf(int c) { return StudioPorts::kFirstControl + static_cast<uint32_t>(c); }
float Default(int c) { return StudioPorts::kRanges[c].def; }

// Finds a preset by its exact label, and gives -1 when none has it.
int PresetIndex(const std::string& label)
{
    const auto& presets = VelmoraUi::StudioPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].label == label)
            return static_cast<int>(i);
    return -1;
}

// gtest makes a new fixture for each test, so each starts with its own host, its own window and
// the controls at their defaults.
class StudioWindow : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test's body from running, so the tests can count on an open
    // window that has drawn. The lists are emptied last, so they hold just what the test itself
    // causes.
    void SetUp() override
    {
        ASSERT_NE(host.display, nullptr) << "no X server in DISPLAY";
        std::string error;
        ASSERT_TRUE(host.Open(1.0, &error)) << error;
        ASSERT_TRUE(host.WaitUpToDate());
        host.writes.clear();
        host.touches.clear();
    }

    // Takes dy in unscaled pixels, upward when positive, and scales it here, so the same number
    // turns a knob equally far at scale 1 and 2.
    void Drag(int c, double dy, bool fine)
    {
        const auto l = host.CurrentStudioLayout();
        host.Drag(l.dial[c].Cx(), l.dial[c].Cy(), dy * l.scale, fine);
    }

    void Pump() { host.Pump(); }

    // Sends the press and the release without an idle call in between, so two clicks in a row come
    // close enough together for a double-click. The window reacts at the next pump.
    void Click(const VelmoraUi::Rect& r)
    {
        host.MoveTo(r.Cx(), r.Cy());
        host.Button(1, true);
        host.Button(1, false);
    }

    // Like Click, this leaves the key waiting for the next pump.
    void Tap(unsigned long sym)
    {
        host.Key(sym, true);
        host.Key(sym, false);
    }

    // The keysym of a plain ASCII character has the character's own number, so the cast is enough.
    // Shift is not pressed, so the text must need none: digits, small letters and the period.
    void Type(const std::string& text)
    {
        for (char ch : text)
            Tap(ch == '.' ? XK_period : static_cast<unsigned long>(ch));
    }

    // Whether the header shows a preset's name: its place holds more than
    // the background.
    bool ShowsPresetName()
    {
        // Lets the window draw what is still pending before its pixels are read.
        Pump();
        const StudioLayout l = host.CurrentStudioLayout();
        // The strip from 170 to 490 units right of the header's left edge, over the header's full
        // height.
        const VelmoraUi::Rect name{l.header.x + 170 * l.scale, l.header.y, 320 * l.scale, l.header.h};
        const std::vector<uint32_t> pixels = host.Grab(name);
        // One colour means bare background; a second one means that something is drawn there.
        return std::set<uint32_t>(pixels.begin(), pixels.end()).size() > 1;
    }

    // Index 1 asks the library for its second UI descriptor.
    UiHost host{1, VELMORA_STUDIO_URI};
};

TEST_F(StudioWindow, DragTurnsAControlThroughItsTravelInsideATouchGesture)
{
    const int decay = C(StudioPorts::Decay);
    // 200 px turn a knob through its travel: 50 px up is a quarter of it.
    Drag(decay, 50, false);
    ASSERT_FALSE(host.writes.empty());
    float previous = Default(decay);
    // The values must rise strictly from the default on, so a repeated value or a step back during
    // the drag fails.
    for (const WriteCall& w : host.writes) {
        EXPECT_EQ(w.port, StudioPorts::Decay);
        EXPECT_GT(w.value, previous);
        previous = w.value;
    }
    // The quarter is one of the knob's travel, not of its value: the default becomes a position
    // from 0 to 1, 0.25 is added, and the sum is turned back into a value.
    const float quarter = VelmoraUi::StudioValueAt(decay,
                                                   VelmoraUi::StudioPosition(decay, Default(decay)) + 0.25);
    EXPECT_NEAR(host.writes.back().value, quarter, quarter * 0.01f);
    // One grab and one release for the whole drag, however many moves and writes it had.
    ASSERT_EQ(host.touches.size(), 2u);
    EXPECT_EQ(host.touches[0].port, StudioPorts::Decay);
    EXPECT_TRUE(host.touches[0].grabbed);
    EXPECT_FALSE(host.touches[1].grabbed);

    // Shift: a tenth as far.
    host.writes.clear();
    // Downward this time: 50 of 200 px is 0.25 of the travel, and a tenth of that is the 0.025
    // subtracted below.
    Drag(decay, -50, true);
    ASSERT_FALSE(host.writes.empty());
    const float back = VelmoraUi::StudioValueAt(decay, VelmoraUi::StudioPosition(decay, quarter) - 0.025);
    EXPECT_NEAR(host.writes.back().value, back, back * 0.01f);

    // A whole-number control only ever sends whole numbers, and stops at its end.
    host.writes.clear();
    // Twice the full travel, so the end is reached wherever the default lies.
    Drag(C(StudioPorts::EarlyCount), 400, false);
    ASSERT_FALSE(host.writes.empty());
    for (const WriteCall& w : host.writes)
        EXPECT_EQ(w.value, std::floor(w.value));
    EXPECT_EQ(host.writes.back().value, StudioPorts::kRanges[C(StudioPorts::EarlyCount)].max);
}

TEST_F(StudioWindow, WheelDoubleClickKeysAndTypedValues)
{
    // One layout serves the whole test because the window is not resized in it.
    const StudioLayout l = host.CurrentStudioLayout();
    const int pre = C(StudioPorts::PreDelay), size = C(StudioPorts::Size), high = C(StudioPorts::HighCut);
    // An action, and the port and value that its last write must have.
    struct Case {
        const char* what;
        std::function<void()> act;
        uint32_t port;
        float expected;
    };
    // The order matters, since the cases share one window. The wheel moves Pre-delay off its
    // default, so the reset after it has something to change. Home and the first typed value act
    // on Size, selected by the click before them, and the last case acts on the High-cut control
    // that the double-click selected.
    const Case cases[] = {
        {"wheel up on Pre-delay",
         [&] {
             host.MoveTo(l.dial[pre].Cx(), l.dial[pre].Cy());
             // X reports a turn of the wheel as a button; 4 is up.
             host.Button(4, true);
             host.Button(4, false);
         },
         StudioPorts::PreDelay, VelmoraUi::StudioStep(pre, Default(pre), 0.025)},
        {"double-click on the dial resets it",
         [&] {
             Click(l.dial[pre]);
             Click(l.dial[pre]);
         },
         StudioPorts::PreDelay, Default(pre)},
        {"click on Size, then arrow up",
         [&] {
             Click(l.dial[size]);
             // The window has to handle the click, and so select Size, before the arrow key is
             // sent.
             Pump();
             Tap(XK_Up);
         },
         StudioPorts::Size, VelmoraUi::StudioStep(size, Default(size), 0.025)},
        {"Home is the default", [&] { Tap(XK_Home); }, StudioPorts::Size, Default(size)},
        {"Enter, a value typed, Enter",
         [&] {
             Tap(XK_Return);
             // Enter must have opened the box before the digits arrive.
             Pump();
             Type("120");
             Tap(XK_Return);
         },
         StudioPorts::Size, 120.0f},
        {"double-click on the value, kHz typed",
         [&] {
             Click(l.value[high]);
             Click(l.value[high]);
             Pump();
             Type("8.5k");
             Tap(XK_Return);
         },
         StudioPorts::HighCut, 8500.0f},
        {"a typed value beyond the range stops at its end",
         [&] {
             Tap(XK_Return);
             Pump();
             Type("99999");
             Tap(XK_Return);
         },
         StudioPorts::HighCut, StudioPorts::kRanges[high].max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the wait below would end at once on the writes of the case before.
        host.writes.clear();
        host.touches.clear();
        c.act();
        ASSERT_TRUE(host.PumpUntil([&] { return !host.writes.empty(); }, 30.0));
        EXPECT_EQ(host.writes.back().port, c.port);
        EXPECT_NEAR(host.writes.back().value, c.expected, 1e-3f);
        // Every change is inside a touch gesture of its own port.
        ASSERT_GE(host.touches.size(), 2u);
        EXPECT_EQ(host.touches.back().port, c.port);
        EXPECT_FALSE(host.touches.back().grabbed);
    }

    // Escape drops what was typed, and so does text with no number in it.
    host.writes.clear();
    // The High-cut control is still selected from the last case, so Enter opens its box.
    Tap(XK_Return);
    Pump();
    Type("5");
    Tap(XK_Escape);
    Pump();
    // Enter opens the box again, which Escape has closed.
    Tap(XK_Return);
    Pump();
    Type("abc");
    Tap(XK_Return);
    Pump();
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(StudioWindow, APresetClickWritesEveryControlAndItsNameStaysUntilAControlMoves)
{
    EXPECT_FALSE(ShowsPresetName()) << "the defaults are no preset";
    const int hall = PresetIndex("Concert Hall");
    // The index is used right below, so a missing preset has to end the test here.
    ASSERT_GE(hall, 0);
    const VelmoraUi::StudioPreset& preset = VelmoraUi::StudioPresets()[hall];
    Click(host.CurrentStudioLayout().presetRow[hall]);
    // Waits until there are enough writes; the exact count after it then catches a control that is
    // written twice.
    ASSERT_TRUE(host.PumpUntil([&] { return host.writes.size() >= StudioPorts::kControls; }, 30.0));
    ASSERT_EQ(host.writes.size(), static_cast<size_t>(StudioPorts::kControls));
    for (int c = 0; c < StudioPorts::kControls; ++c) {
        SCOPED_TRACE(StudioPorts::kRanges[c].symbol);
        // The writes must come in the order of the controls, with exactly the preset's values.
        EXPECT_EQ(host.writes[c].port, PortOf(c));
        EXPECT_EQ(host.writes[c].value, preset.controls.v[c]);
    }
    // A grab and a release for each control.
    EXPECT_EQ(host.touches.size(), 2u * StudioPorts::kControls);
    ASSERT_TRUE(host.WaitUpToDate());
    EXPECT_TRUE(ShowsPresetName());
    // The host echoes the values back: still the preset.
    for (int c = 0; c < StudioPorts::kControls; ++c)
        host.PortEvent(PortOf(c), preset.controls.v[c]);
    EXPECT_TRUE(ShowsPresetName());
    // A control moves: the name goes.
    const StudioLayout l = host.CurrentStudioLayout();
    const int decay = C(StudioPorts::Decay);
    // One notch of the wheel on a single control is enough to leave the preset.
    host.MoveTo(l.dial[decay].Cx(), l.dial[decay].Cy());
    host.Button(4, true);
    host.Button(4, false);
    Pump();
    EXPECT_FALSE(ShowsPresetName());
    // The host loads a preset of its own (its preset menu): the window names it.
    const VelmoraUi::StudioPreset& plate = VelmoraUi::StudioPresets()[PresetIndex("Vocal Plate")];
    // The values arrive one port at a time, so the name is checked after the last one, when the
    // whole set matches.
    for (int c = 0; c < StudioPorts::kControls; ++c)
        host.PortEvent(PortOf(c), plate.controls.v[c]);
    EXPECT_TRUE(ShowsPresetName());
}

TEST_F(StudioWindow, TheKeyboardStaysWithTheHost)
{
    const StudioLayout l = host.CurrentStudioLayout();
    // Pumps after each key, so the window has handled it, or passed it on, before the next one is
    // sent or the parent's keys are counted.
    auto tap = [&](unsigned long sym) {
        Tap(sym);
        Pump();
    };
    // Called for its side effect: it empties the parent's queue, so the next count starts from
    // zero.
    host.KeysAtParent();
    // Over the window, before any click: every key goes on to the parent.
    host.MoveTo(l.decay.plot.Cx(), l.decay.plot.Cy());
    Pump();
    tap(XK_space);
    tap(XK_Up);
    tap(XK_Return);
    EXPECT_EQ(host.KeysAtParent(), 3);
    EXPECT_TRUE(host.writes.empty());
    // A click selects a control but does not take the focus.
    Window focus, after;
    int revert;
    // The focus before the click, to compare with the focus after it.
    XGetInputFocus(host.display, &focus, &revert);
    Click(l.dial[C(StudioPorts::Late)]);
    Pump();
    XGetInputFocus(host.display, &after, &revert);
    EXPECT_EQ(after, focus);
    EXPECT_NE(after, host.window);
    tap(XK_Down);
    ASSERT_FALSE(host.writes.empty());
    EXPECT_EQ(host.writes.back().port, StudioPorts::Late);
    // The count starts after the three keys above, so 0 means that the arrow key was used by the
    // window and not passed on as well.
    EXPECT_EQ(host.KeysAtParent(), 0);
    // Space does nothing for a selected control, so it still belongs to the host.
    tap(XK_space);
    EXPECT_EQ(host.KeysAtParent(), 1);
    // While a value is typed, its keys stay; Control with a key still passes.
    tap(XK_Return);
    tap(XK_space);
    tap(XK_1);
    // The box being typed in, and the ring of the control it is for.
    EXPECT_TRUE(host.SavePng(std::string(VELMORA_SCREENSHOT_DIR) + "/velmora-studio-typing.png"));
    host.Key(XK_Control_L, true);
    tap(XK_s);
    // Control is released first, so that Escape arrives as a plain key and ends the typing.
    host.Key(XK_Control_L, false);
    tap(XK_Escape);
    // Counts the presses since the space above: Enter, space, 1 and Escape stayed in the window,
    // while Control itself and the s reached the parent.
    EXPECT_EQ(host.KeysAtParent(), 2) << "Control and Control+s";
}

TEST_F(StudioWindow, AutomationMovesItsControlAndTheDisplayFollows)
{
    const StudioLayout l = host.CurrentStudioLayout();
    const int decay = C(StudioPorts::Decay), size = C(StudioPorts::Size);
    // Pixels from before the change: the Decay dial must differ afterwards, while the Size dial
    // must stay the same to the last pixel.
    const auto decayBefore = host.Grab(l.dial[decay]);
    const auto sizeBefore = host.Grab(l.dial[size]);
    const unsigned analyses = host.Analyses();
    // Several values in a row, as automation sends them: the display ends on
    // the last one.
    for (float v : {3.0f, 5.0f, 8.0f})
        host.PortEvent(StudioPorts::Decay, v);
    // Waits for a new frame with the display up to date, so the analysis of the last value is
    // finished before the pixels are compared.
    ASSERT_TRUE(host.WaitUpToDate());
    EXPECT_GT(host.Analyses(), analyses);
    EXPECT_NE(host.Grab(l.dial[decay]), decayBefore) << "the Decay knob did not move";
    EXPECT_EQ(host.Grab(l.dial[size]), sizeBefore);
    EXPECT_TRUE(host.writes.empty()) << "the host's value is not sent back to it";

    // What a host must not send changes nothing.
    const float two = 2.0f;
    // A double is eight bytes, so its size does not match a float's.
    const double wide = 2.0;
    // Refused in turn: values that are not finite, ports that are not controls, a wrong size, a
    // format other than 0, and a null buffer.
    host.PortEvent(StudioPorts::Size, std::nanf(""));
    host.PortEvent(StudioPorts::Size, INFINITY);
    host.PortEvent(99, 2.0f);
    host.PortEvent(StudioPorts::InLeft, 2.0f);
    host.PortEventRaw(StudioPorts::Size, sizeof wide, 0, &wide);
    host.PortEventRaw(StudioPorts::Size, sizeof two, 12345, &two);
    host.PortEventRaw(StudioPorts::Size, sizeof two, 0, nullptr);
    Pump();
    EXPECT_TRUE(host.UpToDate());
    EXPECT_EQ(host.Grab(l.dial[size]), sizeBefore);
}

TEST_F(StudioWindow, ScreenshotsAtTwoScalesAndTheSmallestSizeClipNoText)
{
    const std::string dir = VELMORA_SCREENSHOT_DIR;
    const VelmoraUi::StudioPreset& hall = VelmoraUi::StudioPresets()[PresetIndex("Concert Hall")];
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // The fixture has already opened a window, and the host holds one UI at a time, so that
        // one is cleaned up first.
        host.Close();
        ASSERT_TRUE(host.Open(scale));
        // Gives the pictures a preset's values, sent as a host would send them.
        for (int c = 0; c < StudioPorts::kControls; ++c)
            host.PortEvent(PortOf(c), hall.controls.v[c]);
        ASSERT_TRUE(host.WaitUpToDate());
        // The size asked for is in real pixels, so it doubles at scale 2.
        EXPECT_EQ(host.requestedWidth, static_cast<int>(VelmoraUi::kStudioDefaultWidth * scale));
        EXPECT_EQ(host.ClippedTexts(), 0);
        const std::string tag = scale == 1.0 ? "1x" : "2x";
        EXPECT_TRUE(host.SavePng(dir + "/velmora-studio-" + tag + ".png"));
        ASSERT_TRUE(host.Resize(static_cast<int>(VelmoraUi::kStudioMinWidth * scale),
                                static_cast<int>(VelmoraUi::kStudioMinHeight * scale)));
        // Resize returns once a frame of the new size is drawn; this checks that the display in it
        // is current too.
        ASSERT_TRUE(host.UpToDate());
        EXPECT_EQ(host.ClippedTexts(), 0);
        EXPECT_TRUE(host.SavePng(dir + "/velmora-studio-" + tag + "-smallest.png"));
    }
}

} // namespace
