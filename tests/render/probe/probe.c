/* A test-only plug-in of the velmora family for velmora-render's tests:
 * stereo in and out, a gain in dB, a whole-number delay and a channel
 * mode, so that controls with other ranges, kinds and units than the
 * five-knob plug-in's can be set and their effect checked exactly. */
#include <lv2/core/lv2.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { IN_L, IN_R, OUT_L, OUT_R, GAIN, DELAY, MODE, PORT_COUNT };
enum { MAX_DELAY = 64 };

typedef struct {
    const float* port[PORT_COUNT];
    float history[2][MAX_DELAY];
    int at;
} Probe;

static LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char* path,
                              const LV2_Feature* const* features)
{
    (void)d, (void)rate, (void)path, (void)features;
    return calloc(1, sizeof(Probe));
}

static void connect_port(LV2_Handle h, uint32_t port, void* data)
{
    if (port < PORT_COUNT)
        ((Probe*)h)->port[port] = data;
}

static void activate(LV2_Handle h)
{
    Probe* p = h;
    memset(p->history, 0, sizeof p->history);
    p->at = 0;
}

static float clampf(float v, float lo, float hi) { return v != v ? lo : v < lo ? lo : v > hi ? hi : v; }

static void run(LV2_Handle h, uint32_t frames)
{
    Probe* p = h;
    const float gain = powf(10.0f, clampf(*p->port[GAIN], -60.0f, 12.0f) / 20.0f);
    const int delay = (int)clampf(*p->port[DELAY], 0.0f, MAX_DELAY - 1);
    const int mode = (int)clampf(*p->port[MODE], 0.0f, 2.0f);
    float* out[2] = {(float*)p->port[OUT_L], (float*)p->port[OUT_R]};
    for (uint32_t i = 0; i < frames; ++i) {
        float l = p->port[IN_L][i], r = p->port[IN_R][i];
        if (mode == 1) {
            float t = l;
            l = r;
            r = t;
        } else if (mode == 2) {
            l = r = 0.5f * (l + r);
        }
        p->history[0][p->at] = l;
        p->history[1][p->at] = r;
        int from = (p->at - delay + MAX_DELAY) % MAX_DELAY;
        out[0][i] = gain * p->history[0][from];
        out[1][i] = gain * p->history[1][from];
        p->at = (p->at + 1) % MAX_DELAY;
    }
}

static void cleanup(LV2_Handle h) { free(h); }

static const LV2_Descriptor descriptor = {
    "https://velmora.dev/plugins/velmora-probe",
    instantiate,
    connect_port,
    activate,
    run,
    NULL,
    cleanup,
    NULL,
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}
