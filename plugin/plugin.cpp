// The LV2 entry point and callbacks, in the order a host calls them.
#include <lv2/core/lv2.h>

#include <sys/mman.h>

#include <cstddef>
#include <new>

#include "instance_layout.h"
#include "velmora_box.h"

namespace {

// The instance and both channels' buffers share one mapping: the buffers
// start on a cache line after the instance.
size_t BufferOffset() noexcept { return (sizeof(velmoraBox) + 63) & ~static_cast<size_t>(63); }

size_t MappingBytes(const Velmora::ChannelLayout& layout) noexcept
{
    return BufferOffset() + 2 * layout.Samples() * sizeof(float);
}

// Instantiation class: maps the instance with its buffers, sized for the
// rate; null when that fails, or for a rate outside the supported range.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*)
{
    if (!velmoraBox::SupportsSamplerate(rate))
        return nullptr;
    const Velmora::ChannelLayout layout = Velmora::ControlsLayout(static_cast<int>(rate));
    const size_t bytes = MappingBytes(layout);
    // Fresh anonymous pages read as zero, which is all the buffers need; a
    // page costs memory only once the reverb writes to it.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
#if defined(MADV_HUGEPAGE) && !defined(VELMORA_FUZZING)
    // The reverb touches dozens of buffers per block and would otherwise
    // spend much of its time on TLB misses. (The fuzzer makes thousands of
    // short-lived instances a minute; for it the kernel's zeroing of whole
    // 2 MiB pages would cost more than all the audio.)
    madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    float* samples = reinterpret_cast<float*>(static_cast<char*>(memory) + BufferOffset());
    return new (memory) velmoraBox(rate, layout, samples);
}

// Audio class: only stores the pointer.
void connect_port(LV2_Handle instance, uint32_t port, void* data)
{
    if (instance)
        static_cast<velmoraBox*>(instance)->connectPort(port, data);
}

// Instantiation class: clears what the reverb wrote; hosts call it outside processing.
void activate(LV2_Handle instance)
{
    if (instance)
        static_cast<velmoraBox*>(instance)->activate();
}

// Audio class: no allocation, no locks, no system calls.
void run(LV2_Handle instance, uint32_t frames)
{
    if (instance)
        static_cast<velmoraBox*>(instance)->run(frames);
}

// Instantiation class: nothing to do; the next activate clears the tail.
void deactivate(LV2_Handle) {}

// Instantiation class.
void cleanup(LV2_Handle instance)
{
    if (!instance)
        return;
    velmoraBox* box = static_cast<velmoraBox*>(instance);
    const size_t bytes = MappingBytes(Velmora::ControlsLayout(box->samplerate));
    box->~velmoraBox();
    munmap(box, bytes);
}

// Discovery class: no extensions.
const void* extension_data(const char*) { return nullptr; }

const LV2_Descriptor descriptor = {
    VELMORA_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
