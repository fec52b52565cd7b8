// The LV2 entry point and callbacks, in the order a host calls them, for
// both plug-ins of the bundle: index 0 the five-knob Velmora, index 1
// Velmora Studio.
#include <lv2/core/lv2.h>

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "inline_display.h"
#include "inline_display_ext.h"
#include "instance_layout.h"
#include "studio_box.h"
#include "velmora_box.h"
#include "velmora_config.h"

namespace {

Velmora::ChannelLayout LayoutFor(const velmoraBox*, int rate) noexcept
{
    return Velmora::ControlsLayout(rate);
}
Velmora::ChannelLayout LayoutFor(const studioBox*, int rate) noexcept { return Velmora::StudioLayout(rate); }

// The mixer strip's display: the five-knob plug-in's alone.
using VelmoraDisplay::InlineDisplay;

const LV2_Inline_Display* OfferedQueueDraw(const LV2_Feature* const* features) noexcept
{
    for (; features && *features; ++features)
        if ((*features)->URI && std::strcmp((*features)->URI, VELMORA_INLINEDISPLAY__queue_draw) == 0)
            return static_cast<const LV2_Inline_Display*>((*features)->data);
    return nullptr;
}

void AttachDisplay(velmoraBox* box, double rate, const LV2_Feature* const* features) noexcept
{
    const LV2_Inline_Display* queueDraw = OfferedQueueDraw(features);
    // Without memory for it the plug-in runs as in any other host.
    if (queueDraw)
        box->display = new (std::nothrow) InlineDisplay(static_cast<int>(rate), *queueDraw);
}
void AttachDisplay(studioBox*, double, const LV2_Feature* const*) noexcept {}

void TickDisplay(velmoraBox* box, uint32_t frames) noexcept
{
    if (box->display)
        box->display->Tick(box->applied, frames);
}
void TickDisplay(studioBox*, uint32_t) noexcept {}

void DetachDisplay(velmoraBox* box) noexcept
{
    delete box->display;
    box->display = nullptr;
}
void DetachDisplay(studioBox*) noexcept {}

// Interface class of the display: the host's GUI thread, any time between
// instantiate and cleanup.
LV2_Inline_Display_Image_Surface* RenderDisplay(LV2_Handle instance, uint32_t width, uint32_t maxHeight)
{
    velmoraBox* box = static_cast<velmoraBox*>(instance);
    return box && box->display ? box->display->Render(width, maxHeight) : nullptr;
}

const LV2_Inline_Display_Interface displayInterface = {RenderDisplay};

const void* ExtensionFor(const velmoraBox*, const char* uri) noexcept
{
    return uri && std::strcmp(uri, VELMORA_INLINEDISPLAY__interface) == 0 ? &displayInterface : nullptr;
}
const void* ExtensionFor(const studioBox*, const char*) noexcept { return nullptr; }

template <class Box>
struct Callbacks {
    static Velmora::ChannelLayout Layout(int rate) noexcept
    {
        return LayoutFor(static_cast<const Box*>(nullptr), rate);
    }

    // The instance and both channels' buffers share one mapping: the
    // buffers start on a cache line after the instance.
    static size_t BufferOffset() noexcept { return (sizeof(Box) + 63) & ~static_cast<size_t>(63); }

    static size_t MappingBytes(const Velmora::ChannelLayout& layout) noexcept
    {
        return BufferOffset() + 2 * layout.Samples() * sizeof(float);
    }

    // Instantiation class: maps the instance with its buffers, sized for the
    // rate; null when that fails, or for a rate outside the supported range.
    static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                                  const LV2_Feature* const* features)
    {
        if (!Box::SupportsSamplerate(rate))
            return nullptr;
        const Velmora::ChannelLayout layout = Layout(static_cast<int>(rate));
        const size_t bytes = MappingBytes(layout);
        // Fresh anonymous pages read as zero, which is all the buffers need;
        // a page costs memory only once the reverb writes to it.
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return nullptr;
#if defined(MADV_HUGEPAGE) && !defined(VELMORA_FUZZING)
        // The reverb touches dozens of buffers per block and would otherwise
        // spend much of its time on TLB misses. (The fuzzer makes thousands
        // of short-lived instances a minute; for it the kernel's zeroing of
        // whole 2 MiB pages would cost more than all the audio.)
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
        float* samples = reinterpret_cast<float*>(static_cast<char*>(memory) + BufferOffset());
        Box* box = new (memory) Box(rate, layout, samples);
        AttachDisplay(box, rate, features);
        return box;
    }

    // Audio class: only stores the pointer.
    static void connect_port(LV2_Handle instance, uint32_t port, void* data)
    {
        if (instance)
            static_cast<Box*>(instance)->connectPort(port, data);
    }

    // Instantiation class: clears what the reverb wrote; hosts call it
    // outside processing.
    static void activate(LV2_Handle instance)
    {
        if (instance)
            static_cast<Box*>(instance)->activate();
    }

    // Audio class: no allocation, no locks, no system calls.
    static void run(LV2_Handle instance, uint32_t frames)
    {
        if (!instance)
            return;
        Box* box = static_cast<Box*>(instance);
        box->run(frames);
        TickDisplay(box, frames);
    }

    // Instantiation class: nothing to do; the next activate clears the tail.
    static void deactivate(LV2_Handle) {}

    // Instantiation class.
    static void cleanup(LV2_Handle instance)
    {
        if (!instance)
            return;
        Box* box = static_cast<Box*>(instance);
        const size_t bytes = MappingBytes(Layout(box->samplerate));
        DetachDisplay(box);
        box->~Box();
        munmap(box, bytes);
    }

    // Discovery class: the five-knob plug-in's display, for hosts that
    // offered queue_draw.
    static const void* extension_data(const char* uri)
    {
        return ExtensionFor(static_cast<const Box*>(nullptr), uri);
    }

    static constexpr LV2_Descriptor Describe(const char* uri)
    {
        return {uri, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data};
    }
};

const LV2_Descriptor descriptors[] = {
    Callbacks<velmoraBox>::Describe(VELMORA_URI),
    Callbacks<studioBox>::Describe(VELMORA_STUDIO_URI),
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < sizeof(descriptors) / sizeof(descriptors[0]) ? &descriptors[index] : nullptr;
}
