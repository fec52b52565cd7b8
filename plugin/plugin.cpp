// The LV2 entry point and callbacks, in the order a host calls them.
#include <lv2/core/lv2.h>

#include <sys/mman.h>

#include <cstddef>
#include <new>

#include "velmora_box.h"

namespace {

// Instantiation class: allocates the 64 MiB instance; null when it can't, or
// for a sample rate the buffers are not laid out for.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*)
{
    if (!velmoraBox::SupportsSamplerate(rate))
        return nullptr;
    // Its own mapping, so the instance can sit on huge pages: the reverb
    // touches dozens of buffers per block and would otherwise spend much of
    // its time on TLB misses.
    void* memory = mmap(nullptr, sizeof(velmoraBox), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(memory, sizeof(velmoraBox), MADV_HUGEPAGE);
#endif
    return new (memory) velmoraBox(rate);
}

// Audio class: only stores the pointer.
void connect_port(LV2_Handle instance, uint32_t port, void* data)
{
    if (instance)
        static_cast<velmoraBox*>(instance)->connectPort(port, data);
}

// Instantiation class: clears tens of megabytes; hosts call it outside processing.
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
    box->~velmoraBox();
    munmap(box, sizeof(velmoraBox));
}

// Discovery class: no extensions.
const void* extension_data(const char*)
{
    return nullptr;
}

const LV2_Descriptor descriptor = {
    VELMORA_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
