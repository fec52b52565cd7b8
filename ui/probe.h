// A private extension the window's tests read through extension_data: what
// the window last drew. Hosts never ask for it.
#pragma once

#include <lv2/ui/ui.h>

#define VELMORA_UI_PROBE_URI "https://velmora.dev/ns/ui#probe"

struct VelmoraUiProbe {
    // Analyses the window has received from its render thread.
    unsigned (*analyses)(LV2UI_Handle ui);
    // Frames drawn so far, and how many texts the last one had to clip.
    unsigned (*frames)(LV2UI_Handle ui);
    int (*clipped_texts)(LV2UI_Handle ui);
    // Whether the display shows the knobs' current values (no render due).
    bool (*up_to_date)(LV2UI_Handle ui);
    // The window's size in pixels and scale factor as it lays itself out.
    void (*geometry)(LV2UI_Handle ui, int* width, int* height, double* scale);
};
