// Velmora Studio's window: an LV2 X11 UI on its own Xlib connection, as
// Velmora's (x11_window.h), with the same knobs (knob_input.h), its presets
// in the window and the decay display of what is set, rendered through
// Studio's own mapping on the render thread.
//
// Threads: every callback here runs on the host's GUI thread; only the
// RenderWorker's thread renders, and it never touches X.
//
// The keyboard stays with the host: keys reach the window only while the
// pointer is over it, and it uses them only once a control has been
// clicked, or while a typed value is being entered (Enter on the control
// clicked, or a double-click on its value); every other key goes on to the
// parent.

#include "studio_ui.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "knob_input.h"
#include "probe.h"
#include "render_worker.h"
#include "studio_controls.h"
#include "studio_layout.h"
#include "studio_view.h"
#include "ui_instance.h"
#include "velmora_config.h"
#include "x11_window.h"

namespace VelmoraUi {

namespace {

// As many as the value box holds (the layout test measures it).
constexpr size_t kMaxEditChars = 8;

struct Instance : UiInstance, KnobInput::Knobs {
    RenderSetting Setting() const override { return SettingOfStudio(controls); }
    void Relayout() override;
    void HandleEvent(XEvent& e) override;
    int Paint(cairo_t* cr) override;

    KnobInput input{*this};

    StudioLayout layout;
    Velmora::StudioControls controls;

    int preset = -1; // the preset the controls are set to
    int hover = -1;
    int editing = -1;
    std::string editText;

    static uint32_t PortOf(int c) { return StudioPorts::kFirstControl + static_cast<uint32_t>(c); }

    // Which preset, if any, the controls are set to: its name stays up
    // until a control moves, however it moved (here, the host's own preset
    // menu, automation).
    void MatchPreset()
    {
        const std::vector<StudioPreset>& presets = StudioPresets();
        const Velmora::StudioControls now = Velmora::ClampStudio(controls);
        preset = -1;
        for (size_t i = 0; i < presets.size() && preset < 0; ++i) {
            bool same = true;
            for (int c = 0; c < StudioPorts::kControls && same; ++c) {
                const float want = presets[i].controls.v[c];
                same = std::fabs(now.v[c] - want) <= 1e-4f * std::max(1.0f, std::fabs(want));
            }
            if (same)
                preset = static_cast<int>(i);
        }
    }

    void Changed()
    {
        MatchPreset();
        requestDue = true;
        dirty = true;
    }

    // Sets a control from the user's side and tells the host.
    void SetValue(int c, float value)
    {
        if (!(value == value))
            return;
        Velmora::StudioControls next = controls;
        next.v[c] = value;
        value = Velmora::ClampStudio(next).v[c];
        if (controls.v[c] == value)
            return;
        controls.v[c] = value;
        WritePort(PortOf(c), value);
        Changed();
    }

    // Every control of the preset goes to the host, each in a gesture of
    // its own, whether it differs from what is set or not.
    void LoadPreset(int p)
    {
        const StudioPreset& chosen = StudioPresets()[static_cast<size_t>(p)];
        for (int c = 0; c < StudioPorts::kControls; ++c) {
            float value = chosen.controls.v[c];
            Touch(c, true);
            controls.v[c] = value;
            WritePort(PortOf(c), value);
            Touch(c, false);
        }
        Changed();
    }

    void BeginEdit(int c)
    {
        editing = c;
        editText.clear();
        dirty = true;
    }

    void EndEdit(bool commit)
    {
        const int c = editing;
        editing = -1;
        dirty = true;
        float value;
        if (commit && ParseStudioValue(c, editText, &value))
            Step(c, [&] { SetValue(c, value); });
    }

    int Count() const override { return StudioPorts::kControls; }
    int At(double x, double y) const override
    {
        for (int c = 0; c < StudioPorts::kControls; ++c)
            if (layout.cell[c].Contains(x, y))
                return c;
        return -1;
    }
    double Travel(int c) const override { return StudioPosition(c, controls.v[c]); }
    void SetTravel(int c, double travel) override { SetValue(c, StudioValueAt(c, travel)); }
    void Nudge(int c, double share) override { SetValue(c, StudioStep(c, controls.v[c], share)); }
    void Reset(int c) override { SetValue(c, StudioPorts::kRanges[c].def); }
    void Touch(int c, bool grabbed) override { TouchPort(PortOf(c), grabbed); }
    // On the value: type one; elsewhere: the default.
    void DoubleClick(int c, double x, double y) override
    {
        if (layout.value[c].Contains(x, y))
            BeginEdit(c);
        else
            Step(c, [&] { Reset(c); });
    }
};

int PresetAt(const Instance* ui, double x, double y)
{
    for (size_t i = 0; i < ui->layout.presetRow.size(); ++i)
        if (ui->layout.presetRow[i].Contains(x, y))
            return static_cast<int>(i);
    return -1;
}

void Instance::Relayout()
{
    layout = ComputeStudioLayout(win.width, win.height, win.scale);
    dirty = true;
}

int Instance::Paint(cairo_t* cr)
{
    StudioViewState state;
    state.controls = controls;
    state.display.analysis = analysis.get();
    state.display.rendering = !UpToDate();
    state.display.renderFailed = worker->Failed();
    state.focused = pointerInside || editing >= 0 ? input.focused : -1;
    state.active = input.active;
    state.editing = editing;
    state.editText = editText;
    state.preset = preset;
    state.hover = hover;
    return DrawStudioView(cr, layout, state);
}

void OnButtonPress(Instance* ui, const XButtonEvent& e)
{
    // A click anywhere ends typing; what was typed counts.
    if (ui->editing >= 0 && (e.button == Button1 || e.button == Button3))
        ui->EndEdit(true);
    if (e.button == Button1) {
        const int p = PresetAt(ui, e.x, e.y);
        if (p >= 0) {
            ui->LoadPreset(p);
            return;
        }
    }
    ui->input.Press(e, ui->win.scale);
}

// While a value is typed, every key without Control or Alt is the window's.
bool OnEditKey(Instance* ui, XKeyEvent& e, KeySym sym)
{
    if ((e.state & ~(ShiftMask | LockMask | Mod2Mask)) != 0
        || (IsModifierKey(sym) && sym != XK_Shift_L && sym != XK_Shift_R))
        return false;
    if (e.type != KeyPress)
        return true;
    switch (sym) {
    case XK_Return:
    case XK_KP_Enter: ui->EndEdit(true); return true;
    case XK_Escape: ui->EndEdit(false); return true;
    case XK_BackSpace:
        if (!ui->editText.empty())
            ui->editText.pop_back();
        ui->dirty = true;
        return true;
    default: break;
    }
    char text[8];
    KeySym typed;
    const int n = XLookupString(&e, text, sizeof text, &typed, nullptr);
    if (n == 1 && text[0] >= ' ' && text[0] < 0x7f && ui->editText.size() < kMaxEditChars) {
        ui->editText += text[0];
        ui->dirty = true;
    }
    return true;
}

void OnKey(Instance* ui, XKeyEvent& e)
{
    const KeySym sym = XLookupKeysym(&e, 0);
    if (ui->editing >= 0 && OnEditKey(ui, e, sym))
        return;
    const bool plain = (e.state & ~(LockMask | Mod2Mask)) == 0;
    if (ui->input.focused >= 0 && plain && (sym == XK_Return || sym == XK_KP_Enter)) {
        if (e.type == KeyPress)
            ui->BeginEdit(ui->input.focused);
        return;
    }
    if (!ui->input.UsesKey(e, sym)) {
        ui->win.PassKey(e);
        return;
    }
    if (e.type == KeyPress)
        ui->input.Key(e, sym);
}

void Instance::HandleEvent(XEvent& e)
{
    switch (e.type) {
    case ButtonPress: OnButtonPress(this, e.xbutton); break;
    case ButtonRelease: input.Release(e.xbutton); break;
    case MotionNotify: {
        // Only the newest position matters.
        while (XCheckTypedWindowEvent(win.display, win.window, MotionNotify, &e)) {
        }
        input.Motion(e.xmotion, win.scale);
        const int under = input.active < 0 ? PresetAt(this, e.xmotion.x, e.xmotion.y) : -1;
        if (under != hover) {
            hover = under;
            dirty = true;
        }
        break;
    }
    case KeyPress:
    case KeyRelease: OnKey(this, e.xkey); break;
    case EnterNotify:
    case LeaveNotify:
        pointerInside = e.type == EnterNotify;
        if (!pointerInside)
            hover = -1;
        dirty = true;
        break;
    default: break;
    }
    if (input.dirty) {
        input.dirty = false;
        dirty = true;
    }
}

// ---- LV2 UI callbacks (GUI thread) ----

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features)
{
    if (!pluginUri || std::strcmp(pluginUri, VELMORA_STUDIO_URI) != 0)
        return nullptr;
    try {
        // The presets' table is built on first use; better here than in a draw.
        StudioPresets();
    } catch (...) {
        return nullptr;
    }
    Instance* ui = new (std::nothrow) Instance;
    if (ui)
        ui->MatchPreset();
    return OpenInstance(ui, write, controller, widget, features,
                        {"velmora-studio-ui", kStudioDefaultWidth, kStudioDefaultHeight, kStudioMinWidth,
                         kStudioMinHeight});
}

void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    Instance* ui = static_cast<Instance*>(handle);
    if (!ui || format != 0 || size != sizeof(float) || !buffer)
        return;
    if (port < StudioPorts::kFirstControl || port >= StudioPorts::Count)
        return;
    float v;
    std::memcpy(&v, buffer, sizeof v);
    if (!std::isfinite(v))
        return;
    const int c = static_cast<int>(port - StudioPorts::kFirstControl);
    if (ui->controls.v[c] == v)
        return;
    ui->controls.v[c] = v;
    ui->Changed();
}

} // namespace

const LV2UI_Descriptor& StudioUiDescriptor()
{
    static const LV2UI_Descriptor descriptor = {VELMORA_STUDIO_UI_URI, Instantiate, CleanupInstance,
                                                PortEvent, InstanceExtensionData};
    return descriptor;
}

} // namespace VelmoraUi
