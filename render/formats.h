// Choosing the output's libsndfile format: from --format/--subtype, OUT's
// extension or the input, in that order.
#pragma once

#include <optional>
#include <string>

namespace VelmoraRender {

// A major format (container) by an extension-style name: "wav", "flac",
// "mp3", ... Case is ignored. With a subtype when the name implies one
// ("opus" is Ogg with Opus, "mp3" MPEG layer III); else the subtype is 0.
struct NamedFormat {
    int major = 0;
    int subtype = 0;
};
std::optional<NamedFormat> FormatByName(const std::string& name);
// The format OUT's extension names, if libsndfile writes it.
std::optional<NamedFormat> FormatOfPath(const std::string& path);
std::optional<int> SubtypeByName(const std::string& name);

// The names accepted by --format and --subtype, comma-separated.
std::string FormatNames();
std::string SubtypeNames();

struct FormatRequest {
    std::optional<std::string> format;  // --format
    std::optional<std::string> subtype; // --subtype
};

struct ChosenFormat {
    int format = 0;   // major | subtype, writable in stereo
    std::string note; // why the input's sample format was not kept, if so
};

// `inputFormat` is 0 when there is no input file (--ir). Throws UsageError
// for names it doesn't know or a combination libsndfile cannot write.
ChosenFormat ChooseFormat(const FormatRequest& request, const std::string& outPath, int inputFormat,
                          int rate);

// "WAV, 32 bit float" and the like.
std::string Describe(int format);

} // namespace VelmoraRender
