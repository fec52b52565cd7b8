// Studio's controls as its window shows and edits them: which group each
// sits in, its label, how a knob's travel maps onto its range, its value in
// its unit, a typed value read back; and the factory presets, from the
// bundle's own preset file.
#pragma once

#include <string>
#include <vector>

#include "studio_mapping.h"

namespace VelmoraUi {

enum StudioGroup { GroupInput = 0, GroupEarly, GroupLate, GroupTone, GroupOutput, GroupCount };

extern const char* const kStudioGroupNames[GroupCount];

enum class Unit { Ms, Seconds, Hz, Percent, Db, Level, Count };

struct StudioControlInfo {
    const char* label; // short: the group names the rest
    StudioGroup group;
    Unit unit;
    bool logarithmic;
    bool integer;
};

// In port order from StudioPorts::kFirstControl.
const StudioControlInfo& StudioInfo(int control);

// A knob's travel, 0..1, for a value, and back (held to the range; whole
// numbers for the integer controls).
double StudioPosition(int control, double value);
float StudioValueAt(int control, double position);
// One step of the wheel or the keys from `value`: a share of the travel,
// at least one for the integer controls.
float StudioStep(int control, float value, double share);

// The value in its unit: "12 ms", "2.00 s", "14.0 kHz", "40 %", "−3.0 dB",
// "off" at a level's bottom or the damping's top.
std::string FormatStudioValue(int control, float value);
// A typed value in the control's unit ("250", "1.5k", "40 %", "-6"); false
// when it holds no number.
bool ParseStudioValue(int control, const std::string& text, float* value);

struct StudioPreset {
    std::string slug, label;
    int bank = 0;
    Velmora::StudioControls controls; // the defaults where the preset is silent
};

struct StudioBank {
    std::string slug, label;
};

const std::vector<StudioBank>& StudioBanks();
// In bank order, the file's order within a bank.
const std::vector<StudioPreset>& StudioPresets();

} // namespace VelmoraUi
