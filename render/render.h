// Rendering a file (or the impulse response) through the plug-in.
#pragma once

#include "options.h"

namespace VelmoraRender {

// Throws UsageError or RenderError (lv2_host.h) on failure.
void Render(const Options& options);

void ListPresets(const Options& options);
void ListControls(const Options& options);

} // namespace VelmoraRender
