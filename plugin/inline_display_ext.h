// The host side of a mixer strip's small display: the inline-display
// extension, http://harrisonconsoles.com/lv2/inlinedisplay. Its header ships
// with the host, not with LV2, so its declarations are repeated here with the
// same layout.
#pragma once

#include <lv2/core/lv2.h>

#include <stdint.h>

#define VELMORA_INLINEDISPLAY_URI "http://harrisonconsoles.com/lv2/inlinedisplay"
#define VELMORA_INLINEDISPLAY__interface VELMORA_INLINEDISPLAY_URI "#interface"
#define VELMORA_INLINEDISPLAY__queue_draw VELMORA_INLINEDISPLAY_URI "#queue_draw"

extern "C" {

// The image render returns: cairo's ARGB32, premultiplied, in native byte
// order. The plug-in owns data; it stays valid until cleanup.
typedef struct {
    unsigned char* data;
    int width;
    int height;
    int stride; // bytes per row
} LV2_Inline_Display_Image_Surface;

// The feature (#queue_draw): queue_draw may be called from run and asks the
// host to call render later.
typedef struct {
    void* handle;
    void (*queue_draw)(void* handle);
} LV2_Inline_Display;

// The extension data (#interface). The host calls render outside the audio
// thread, usually on its GUI thread, with the width it has and the most
// height it allows.
typedef struct {
    LV2_Inline_Display_Image_Surface* (*render)(LV2_Handle instance, uint32_t width, uint32_t max_height);
} LV2_Inline_Display_Interface;

} // extern "C"
