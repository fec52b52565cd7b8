#include "inline_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "decay_axes.h"
#include "knob_text.h"
#include "render_worker.h"

namespace VelmoraDisplay {

using VelmoraUi::DecayAnalysis;
using VelmoraUi::DecaySpanSeconds;
using VelmoraUi::kDecayFloorDb;
using VelmoraUi::NiceStep;
using VelmoraUi::SideDecay;

namespace {

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "run hands the controls over without locks");

// The window's colours.
constexpr Rgb kPanel{0.153, 0.165, 0.188};
constexpr Rgb kGrid{0.235, 0.251, 0.282};
constexpr Rgb kText{0.86, 0.88, 0.90};
constexpr Rgb kCaption{0.66, 0.69, 0.73};
constexpr Rgb kAccent{0.52, 0.80, 0.74};
constexpr Rgb kSide[2] = {{0.40, 0.72, 0.90}, {0.93, 0.66, 0.36}};

// Hosts give a strip's width; wider than this is not a strip.
constexpr uint32_t kMaxWidth = 1024;

void Store(std::atomic<float> (&to)[5], const Velmora::Controls& c) noexcept
{
    to[0].store(c.size, std::memory_order_relaxed);
    to[1].store(c.tone, std::memory_order_relaxed);
    to[2].store(c.decay, std::memory_order_relaxed);
    to[3].store(c.density, std::memory_order_relaxed);
    to[4].store(c.mix, std::memory_order_relaxed);
}

Velmora::Controls Load(const std::atomic<float> (&from)[5]) noexcept
{
    Velmora::Controls c;
    c.size = from[0].load(std::memory_order_relaxed);
    c.tone = from[1].load(std::memory_order_relaxed);
    c.decay = from[2].load(std::memory_order_relaxed);
    c.density = from[3].load(std::memory_order_relaxed);
    c.mix = from[4].load(std::memory_order_relaxed);
    return c;
}

} // namespace

InlineDisplay::InlineDisplay(int samplerate, const LV2_Inline_Display& h) noexcept
    : rate(samplerate), askInterval(static_cast<uint32_t>(std::max(1, samplerate / 20))), host(h)
{
    for (std::atomic<float>& p : published)
        p.store(1.0f, std::memory_order_relaxed);
    // The first change asks at once.
    framesSinceAsk = askInterval;
}

InlineDisplay::~InlineDisplay() = default;

void InlineDisplay::Ask() noexcept
{
    askPending = false;
    framesSinceAsk = 0;
    if (host.queue_draw)
        host.queue_draw(host.handle);
}

void InlineDisplay::Tick(const Velmora::Controls& applied, uint32_t frames) noexcept
{
    // Bitwise, so that a NaN the host keeps sending is no change.
    if (!haveApplied || std::memcmp(&applied, &lastApplied, sizeof applied) != 0) {
        lastApplied = applied;
        haveApplied = true;
        const uint32_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        Store(published, Velmora::ClampControls(applied));
        sequence.store(s + 2, std::memory_order_release);
        ready.store(true, std::memory_order_release);
        askPending = true;
    }
    // At most one request per interval, however fast the controls move.
    if (framesSinceAsk < askInterval)
        framesSinceAsk += frames;
    if ((askPending || awaiting.load(std::memory_order_relaxed)) && framesSinceAsk >= askInterval)
        Ask();
}

bool InlineDisplay::ReadControls(Velmora::Controls& out) const noexcept
{
    if (!ready.load(std::memory_order_acquire))
        return false;
    // run writes five values in a few nanoseconds; a reader that keeps
    // meeting writes takes the setting at its next draw.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint32_t before = sequence.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        const Velmora::Controls c = Load(published);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before) {
            out = c;
            return true;
        }
    }
    return false;
}

void InlineDisplay::Follow(const Velmora::Controls& controls)
{
    const VelmoraUi::RenderSetting setting = VelmoraUi::SettingOfControls(controls);
    if (haveRequested && VelmoraUi::SameDecay(setting, requested))
        return;
    requested = setting;
    haveRequested = true;
    failed = false;
    // A worker whose last render failed says so until one succeeds; a new
    // one speaks for this setting alone.
    if (worker && worker->Failed())
        worker.reset();
    try {
        if (!worker)
            worker = std::make_unique<VelmoraUi::RenderWorker>(rate);
        // Cancels a render of an older setting.
        worker->Request(setting);
        awaiting.store(true, std::memory_order_relaxed);
    } catch (...) {
        worker.reset();
        failed = true;
        awaiting.store(false, std::memory_order_relaxed);
    }
}

void InlineDisplay::Collect()
{
    if (!worker)
        return;
    if (std::shared_ptr<const DecayAnalysis> a = worker->Take())
        shown = std::move(a);
    const bool current = shown && VelmoraUi::SameDecay(shown->setting, requested);
    if (current || worker->Failed()) {
        // The worker waits idle now: ending it gives its memory back.
        failed = !current;
        worker.reset();
        awaiting.store(false, std::memory_order_relaxed);
    }
}

LV2_Inline_Display_Image_Surface* InlineDisplay::Render(uint32_t width, uint32_t maxHeight)
{
    if (width == 0 || maxHeight == 0)
        return nullptr;
    const int w = static_cast<int>(std::min(width, kMaxWidth));
    // Twice as wide as high where the host allows.
    const int h = static_cast<int>(std::min<uint32_t>(maxHeight, static_cast<uint32_t>(std::max(12, w / 2))));
    try {
        Velmora::Controls controls;
        if (ReadControls(controls))
            Follow(controls);
        Collect();
        Draw(w, h);
    } catch (...) {
        return nullptr;
    }
    surface.data = reinterpret_cast<unsigned char*>(canvas.Data());
    surface.width = w;
    surface.height = h;
    surface.stride = w * 4;
    return &surface;
}

void InlineDisplay::Draw(int w, int h)
{
    canvas.Resize(w, h);
    canvas.Fill(kPanel);
    // Too small for a plot.
    if (w < 8 || h < 8)
        return;
    const DecayAnalysis* a = shown.get();
    const bool stale = !a || !haveRequested || !VelmoraUi::SameDecay(a->setting, requested);
    const double fade = stale ? 0.5 : 1.0;

    // The plot fills the image but for a pixel all round.
    const double px = 1.0, py = 1.0, pw = w - 2.0, ph = h - 2.0;
    const double span = DecaySpanSeconds(a);
    auto X = [&](double t) { return px + pw * std::min(1.0, t / span) - 0.5; };
    auto Y = [&](double db) { return py + ph * std::min(1.0, std::max(0.0, db / kDecayFloorDb)) - 0.5; };

    for (int db = -20; db > kDecayFloorDb; db -= 20)
        canvas.FillRect(1, static_cast<int>(std::lround(Y(db))), w - 2, 1, kGrid);
    if (a) {
        const double step = NiceStep(span / 4.0);
        for (double t = step; t < span; t += step)
            canvas.FillRect(static_cast<int>(std::lround(X(t))), 1, 1, h - 2, kGrid);
        if (a->capped)
            canvas.FillRect(static_cast<int>(std::lround(X(a->capS))), 1, 1, h - 2, kAccent, 0.8);
        // A response cut while it rings bends its integral down towards the
        // cut; the last stretch before it says nothing.
        const double end = a->capped ? 0.85 * a->capS : span;
        for (int side = 0; side < 2; ++side) {
            const SideDecay& sd = a->side[side];
            // About one point per pixel column.
            const size_t stride = std::max<size_t>(1, static_cast<size_t>(span / (pw * a->curveStepS)));
            bool started = false;
            double lastX = 0.0, lastY = 0.0;
            for (size_t i = 0; i < sd.curveDb.size(); i += stride) {
                const double t = sd.onsetS + static_cast<double>(i) * a->curveStepS;
                if (t > end)
                    break;
                const double x = X(t), y = Y(sd.curveDb[i]);
                if (started)
                    canvas.Line(lastX, lastY, x, y, kSide[side], fade);
                started = true;
                lastX = x;
                lastY = y;
                if (static_cast<double>(sd.curveDb[i]) <= kDecayFloorDb)
                    break;
            }
        }
    }

    // Larger images take the font at twice the size.
    const int scale = h >= 100 && w >= 200 ? 2 : 1;
    const int textH = PixelCanvas::TextHeight(scale);
    if (h < textH + 4)
        return;
    std::string text;
    if (!a) {
        text = failed ? "n/a" : "\xe2\x80\xa6";
    } else {
        const SideDecay& l = a->side[0];
        const SideDecay& r = a->side[1];
        const double capS = a->capped ? a->capS : 0.0;
        const double t30[2] = {l.t30.seconds, r.t30.seconds};
        const bool valid[2] = {l.t30.valid, r.t30.valid};
        text = "T30 " + VelmoraUi::FormatSecondsList(t30, valid, 2, capS);
        // Narrow strips get the mean of the sides.
        if (canvas.TextWidth(text, scale) > w - 4 * scale)
            text = VelmoraUi::FormatSeconds(0.5 * (t30[0] + t30[1]), valid[0] && valid[1], capS);
        if (failed)
            text = "n/a";
    }
    const int tw = canvas.TextWidth(text, scale);
    if (tw > w - 2 * scale)
        return;
    // Bottom left, below the curves, which fall from the top left; alone,
    // in the middle.
    const int tx = a ? 2 * scale : (w - tw) / 2;
    const int ty = a ? h - textH - 2 * scale : (h - textH) / 2;
    canvas.Text(tx, ty, text, scale, stale ? kCaption : kText);

    // The last time line's time, beside it at the top, where the curves
    // have long fallen away: the scale of the others.
    if (a && h >= 2 * textH + 8) {
        const double step = NiceStep(span / 4.0);
        const double last = step * (std::ceil(span / step) - 1.0);
        char tick[32];
        std::snprintf(tick, sizeof tick, "%g s", last);
        const int right = static_cast<int>(std::lround(X(last))) - 2 * scale;
        const int left = right - canvas.TextWidth(tick, scale);
        if (last > 0.0 && left > w / 2)
            canvas.Text(left, 2 * scale, tick, scale, kCaption);
    }
}

} // namespace VelmoraDisplay
