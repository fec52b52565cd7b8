/*
 * Turns X11 button, motion and key events into calls on a window's Knobs, in units of travel. A
 * left press on a knob sets `focused` and `active` and stores an anchor; Motion works out each
 * position from that anchor, and Release closes the gesture Press opened with Touch. Wheel and key
 * changes go through Knobs::Step, which opens and closes a gesture of its own. `dirty` is set here
 * but not cleared.
 */
#include "knob_input.h"

#include <X11/keysym.h>

namespace VelmoraUi {

namespace {

// Drag distance, in logical pixels, that turns a knob through its travel.
constexpr double kDragRange = 200.0;
constexpr double kFineFactor = 0.1;
constexpr double kStep = 0.025; // wheel and arrow keys
constexpr double kPageStep = 0.125;
constexpr unsigned long kDoubleClickMs = 400;

} // namespace

void KnobInput::Press(const XButtonEvent& e, double)
{
    const int k = knobs.At(e.x, e.y);
    const bool shift = (e.state & ShiftMask) != 0;
    if (e.button == Button4 || e.button == Button5) {
        if (k < 0)
            return;
        const double step = (shift ? kStep * kFineFactor : kStep) * (e.button == Button4 ? 1.0 : -1.0);
        knobs.Step(k, [&] { knobs.Nudge(k, step); });
        return;
    }
    if (e.button != Button1 || k < 0)
        return;
    // The knob clicked is the one keys turn; the focus stays with the host.
    focused = k;
    dirty = true;
    // Event times are in milliseconds: presses on one knob at 1000 and 1300 make a double-click.
    // Forgetting the knob keeps a third press from counting as another, and returning before
    // `active` is set keeps the second press from starting a drag.
    if (k == lastClickKnob && e.time - lastClickTime < kDoubleClickMs) {
        lastClickKnob = -1;
        knobs.DoubleClick(k, e.x, e.y);
        return;
    }
    lastClickKnob = k;
    lastClickTime = e.time;
    active = k;
    anchorY = e.y;
    anchorTravel = knobs.Travel(k);
    fine = shift;
    knobs.Touch(k, true);
}

void KnobInput::Motion(const XMotionEvent& e, double scale)
{
    if (active < 0)
        return;
    const bool shift = (e.state & ShiftMask) != 0;
    if (shift != fine) {
        // Pressing or releasing Shift mid-drag continues from where the knob is.
        fine = shift;
        anchorY = e.y;
        anchorTravel = knobs.Travel(active);
    }
    // A press that turned the knob does not count towards a double-click.
    lastClickKnob = -1;
    // At scale 1, 50 pixels are 0.25 of the travel, or 0.025 with Shift; at scale 2 it takes 100
    // pixels.
    const double perPixel = 1.0 / (kDragRange * scale) * (fine ? kFineFactor : 1.0);
    double travel = anchorTravel + (anchorY - e.y) * perPixel;
    travel = travel < 0.0 ? 0.0 : (travel > 1.0 ? 1.0 : travel);
    knobs.SetTravel(active, travel);
}

void KnobInput::Release(const XButtonEvent& e)
{
    if (e.button != Button1 || active < 0)
        return;
    knobs.Touch(active, false);
    active = -1;
    dirty = true;
}

bool KnobInput::UsesKey(const XKeyEvent& e, unsigned long sym) const
{
    // Caps Lock and Mod2, usually Num Lock, are let through, or the keys would go dead while a
    // lock is on.
    if (focused < 0 || (e.state & ~(ShiftMask | LockMask | Mod2Mask)) != 0)
        return false;
    switch (sym) {
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_Escape:
    case XK_Up:
    case XK_Right:
    case XK_KP_Up:
    case XK_KP_Right:
    case XK_Down:
    case XK_Left:
    case XK_KP_Down:
    case XK_KP_Left:
    case XK_Page_Up:
    case XK_Page_Down:
    case XK_Home: return true;
    default: return false;
    }
}

void KnobInput::Key(const XKeyEvent& e, unsigned long sym)
{
    if (sym == XK_Escape) {
        focused = -1;
        dirty = true;
        return;
    }
    const int count = knobs.Count();
    if (sym == XK_Tab || sym == XK_ISO_Left_Tab) {
        const bool back = (e.state & ShiftMask) != 0 || sym == XK_ISO_Left_Tab;
        // Adding count - 1 steps back without a negative remainder: with five knobs, 0 goes to 4 %
        // 5 = 4.
        focused = (focused + (back ? count - 1 : 1)) % count;
        dirty = true;
        return;
    }
    const int k = focused;
    const double step = (e.state & ShiftMask) ? kStep * kFineFactor : kStep;
    double share = 0.0;
    switch (sym) {
    case XK_Up:
    case XK_Right:
    case XK_KP_Up:
    case XK_KP_Right: share = step; break;
    case XK_Down:
    case XK_Left:
    case XK_KP_Down:
    case XK_KP_Left: share = -step; break;
    case XK_Page_Up: share = kPageStep; break;
    case XK_Page_Down: share = -kPageStep; break;
    // Home is the only accepted key without a case above, so it lands here; a key added to UsesKey
    // alone would reset the knob too.
    default: knobs.Step(k, [&] { knobs.Reset(k); }); return;
    }
    knobs.Step(k, [&] { knobs.Nudge(k, share); });
}

} // namespace VelmoraUi
