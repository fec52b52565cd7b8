// Command line of velmora-render.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace VelmoraRender {

// A bad command line: printed as a one-line error, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A control value as given: checked against the port once the plug-in is
// loaded, since only its data knows the range.
struct ControlSetting {
    std::string symbol;
    std::string text;
    std::string option; // as written, for messages: "--size", "--set size="
};

struct Options {
    // The plug-in: a URI, or the last segment of one of this bundle's.
    std::string plugin = "velmora";
    // Explicit control values in command-line order (the last for a
    // symbol wins); they override a preset's.
    std::vector<ControlSetting> controls;
    std::optional<std::string> preset;
    bool tailAuto = true;
    double tailSeconds = 0.0;
    // --tail auto stops this far below the output's peak.
    double tailFloorDb = 90.0;
    // 1024 is the plug-in's own processing block: any multiple of it gives
    // the same output, as a host with long buffers hears it.
    int block = 1024;
    bool impulse = false; // --ir: render the impulse response
    int rate = 48000;     // sample rate of --ir
    bool rateGiven = false;
    std::string input;                  // empty with --ir
    std::string output;                 // "-" is standard output
    std::optional<std::string> format;  // --format, else from OUT's name
    std::optional<std::string> subtype; // --subtype
    bool help = false;
    bool version = false;
    bool listPresets = false;
    bool listControls = false;
    bool verbose = false; // say which bundle and values are used
};

// Shorthands for the five-knob plug-in's controls: --size X is
// --set size=X.
extern const char* const kShorthandControls[5];

Options ParseOptions(int argc, char** argv);

// Strict number parsing: the whole text must be a plain decimal number
// ("-1", "0.5", "2e-3"); no hex, no infinities, no spaces.
std::optional<double> ParseNumber(const std::string& text);

std::string HelpText();

} // namespace VelmoraRender
