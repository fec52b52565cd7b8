// The five-knob plug-in's display in a host's mixer strip: the decay curve
// of each side and their T30, for the setting run applied last. run only
// hands the controls over and asks the host to draw; the impulse response
// renders on a thread of the instance's own, which the host's first draw
// starts and which ends once the curve for the newest setting is shown, so
// an instance holds no render memory while its controls stand still.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "control_mapping.h"
#include "decay_analysis.h"
#include "inline_display_ext.h"
#include "pixel_canvas.h"
#include "render_setting.h"

namespace VelmoraUi {
class RenderWorker;
}

namespace VelmoraDisplay {

class InlineDisplay {
public:
    // Starts nothing. host is the host's feature, valid until cleanup.
    InlineDisplay(int samplerate, const LV2_Inline_Display& host) noexcept;
    // Cancels a render under way and joins its thread.
    ~InlineDisplay();
    InlineDisplay(const InlineDisplay&) = delete;
    InlineDisplay& operator=(const InlineDisplay&) = delete;

    // ---- Audio class: no allocation, no locks ----
    // After each run, with the raw control values run applied.
    void Tick(const Velmora::Controls& applied, uint32_t frames) noexcept;

    // ---- The host's render call, never on the audio thread ----
    // An image width wide and at most maxHeight high; null for a zero size
    // or when memory runs out.
    LV2_Inline_Display_Image_Surface* Render(uint32_t width, uint32_t maxHeight);

private:
    void Ask() noexcept;
    bool ReadControls(Velmora::Controls& out) const noexcept;
    void Follow(const Velmora::Controls& controls);
    void Collect();
    void Draw(int width, int height);

    // Written by run alone; a sequence lock, odd while run writes.
    std::atomic<bool> ready{false};
    std::atomic<uint32_t> sequence{0};
    std::atomic<float> published[5];
    // run's own.
    Velmora::Controls lastApplied;
    bool haveApplied = false;
    bool askPending = false;
    uint32_t framesSinceAsk;
    // The render side waits for a curve: run keeps asking for draws, which
    // is how render learns that the curve is done.
    std::atomic<bool> awaiting{false};

    const int rate;
    const uint32_t askInterval; // frames between two requests to draw
    const LV2_Inline_Display host;

    // The render side's own.
    std::unique_ptr<VelmoraUi::RenderWorker> worker;
    bool haveRequested = false;
    VelmoraUi::RenderSetting requested;
    std::shared_ptr<const VelmoraUi::DecayAnalysis> shown;
    bool failed = false;
    PixelCanvas canvas;
    LV2_Inline_Display_Image_Surface surface{};
};

} // namespace VelmoraDisplay
