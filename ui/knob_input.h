// How the windows' knobs take the mouse and the keys, the same in each: a
// drag up or down turns a knob (Shift: a tenth as fast), the wheel steps it,
// a double-click resets it, and once one has been clicked the arrows, Page
// Up/Down, Home and Tab work on it while the pointer is over the window.
// Every change is inside a touch gesture of its port. Knobs are seen through
// their travel, 0..1; each window maps that onto its own values.
#pragma once

#include <X11/Xlib.h>

namespace VelmoraUi {

class KnobInput {
public:
    // What a window provides.
    class Knobs {
    public:
        virtual ~Knobs() = default;
        virtual int Count() const = 0;
        // The knob whose area holds the point, or -1.
        virtual int At(double x, double y) const = 0;
        virtual double Travel(int k) const = 0;
        // Sets the knob and tells the host, when the value changes.
        virtual void SetTravel(int k, double travel) = 0;
        // One step of the wheel or the keys: `share` of the travel.
        virtual void Nudge(int k, double share) = 0;
        virtual void Reset(int k) = 0;
        virtual void Touch(int k, bool grabbed) = 0;
        // A double-click at (x, y) on knob k: the default by default.
        virtual void DoubleClick(int k, double, double)
        {
            Step(k, [&] { Reset(k); });
        }

    protected:
        // A single step (wheel, keys, double-click) is its own gesture.
        template <typename F>
        void Step(int k, F change)
        {
            Touch(k, true);
            change();
            Touch(k, false);
        }
        friend class KnobInput;
    };

    explicit KnobInput(Knobs& k) : knobs(k) {}

    void Press(const XButtonEvent& e, double scale);
    void Motion(const XMotionEvent& e, double scale);
    void Release(const XButtonEvent& e);
    // The keys the knobs use once one has been clicked; no modifier but
    // Shift, so the host's shortcuts pass.
    bool UsesKey(const XKeyEvent& e, unsigned long sym) const;
    // A key press UsesKey accepted.
    void Key(const XKeyEvent& e, unsigned long sym);

    int focused = -1;   // the knob clicked last, which keys turn
    int active = -1;    // the knob being dragged
    bool dirty = false; // the selection or the drag changed

private:
    Knobs& knobs;
    double anchorY = 0.0, anchorTravel = 0.0;
    bool fine = false;
    int lastClickKnob = -1;
    Time lastClickTime = 0;
};

} // namespace VelmoraUi
