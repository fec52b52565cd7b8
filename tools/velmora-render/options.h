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
    int block = 512;
    bool impulse = false;      // --ir: render the impulse response
    int rate = 48000;          // sample rate of --ir
    bool rateGiven = false;
    std::string input;         // empty with --ir
    std::string output;
    bool help = false;
    bool version = false;
    bool listPresets = false;
    bool verbose = false;      // say which bundle and values are used
};

// The controls settable from the command line, in port order.
extern const char* const kControlSymbols[5];

Options ParseOptions(int argc, char** argv);

// Strict number parsing: the whole text must be a finite number.
std::optional<double> ParseNumber(const std::string& text);

std::string HelpText();

} // namespace VelmoraRender
