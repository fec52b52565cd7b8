// Command line of velmora-render.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace VelmoraRender {

// A bad command line: printed as a one-line error, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    // Explicit control values by port symbol; they override a preset's.
    std::map<std::string, float> controls;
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
    bool verbose = false; // say which bundle and values are used
};

// The controls settable from the command line, in port order.
extern const char* const kControlSymbols[5];

Options ParseOptions(int argc, char** argv);

// Strict number parsing: the whole text must be a plain decimal number
// ("-1", "0.5", "2e-3"); no hex, no infinities, no spaces.
std::optional<double> ParseNumber(const std::string& text);

std::string HelpText();

} // namespace VelmoraRender
