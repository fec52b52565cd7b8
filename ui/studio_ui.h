// Velmora Studio's window, in the same library as Velmora's.
#pragma once

#include <lv2/ui/ui.h>

namespace VelmoraUi {

const LV2UI_Descriptor& StudioUiDescriptor();

} // namespace VelmoraUi
