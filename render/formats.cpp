/*
 * Turns format requests into a libsndfile format code, container bits ORed with sample-subtype
 * bits, for a stereo render. Two name tables feed the lookups and the lists quoted in error
 * messages. ChooseFormat takes the container from the request, else the output path, else the
 * input, and settles the subtype in a similar order. Candidates are tested by Writable, which
 * opens a file on an in-memory sink, so nothing reaches the disk. A bad explicit request throws
 * UsageError, while a fallback away from the input's own format leaves a note.
 */
#include "formats.h"

#include "options.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

namespace VelmoraRender {

namespace {

// A row of either table. In kFormats a subtype of 0 leaves the sample format open; a nonzero one
// is implied by the name, as "opus" implies Opus within Ogg. Names there must be lower case,
// because FormatByName lowers only the wanted text.
struct FormatName {
    const char* name;
    int major;
    int subtype;
};

// Extensions as sox and ffmpeg read them; the first name of a format is the
// one the help lists.
const FormatName kFormats[] = {
    {"wav", SF_FORMAT_WAV, 0},
    {"wave", SF_FORMAT_WAV, 0},
    {"wavex", SF_FORMAT_WAVEX, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"aifc", SF_FORMAT_AIFF, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {"caf", SF_FORMAT_CAF, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"au", SF_FORMAT_AU, 0},
    {"snd", SF_FORMAT_AU, 0},
    {"raw", SF_FORMAT_RAW, 0},
    {"voc", SF_FORMAT_VOC, 0},
    {"paf", SF_FORMAT_PAF, 0},
    {"sd2", SF_FORMAT_SD2, 0},
    {"htk", SF_FORMAT_HTK, 0},
    {"mat", SF_FORMAT_MAT5, 0},
    {"pvf", SF_FORMAT_PVF, 0},
    {"xi", SF_FORMAT_XI, 0},
    {"avr", SF_FORMAT_AVR, 0},
    {"iff", SF_FORMAT_SVX, 0},
    {"svx", SF_FORMAT_SVX, 0},
    {"wve", SF_FORMAT_WVE, 0},
    {"sds", SF_FORMAT_SDS, 0},
    {"mpc", SF_FORMAT_MPC2K, 0},
    {"sf", SF_FORMAT_IRCAM, 0},
};

// The major stays 0 here, since the lookups read just name and subtype. Each subtype is nonzero,
// which lets ChooseFormat use 0 for "not requested".
const FormatName kSubtypes[] = {
    {"PCM_S8", 0, SF_FORMAT_PCM_S8},
    {"PCM_16", 0, SF_FORMAT_PCM_16},
    {"PCM_24", 0, SF_FORMAT_PCM_24},
    {"PCM_32", 0, SF_FORMAT_PCM_32},
    {"PCM_U8", 0, SF_FORMAT_PCM_U8},
    {"FLOAT", 0, SF_FORMAT_FLOAT},
    {"DOUBLE", 0, SF_FORMAT_DOUBLE},
    {"ULAW", 0, SF_FORMAT_ULAW},
    {"ALAW", 0, SF_FORMAT_ALAW},
    {"IMA_ADPCM", 0, SF_FORMAT_IMA_ADPCM},
    {"MS_ADPCM", 0, SF_FORMAT_MS_ADPCM},
    {"GSM610", 0, SF_FORMAT_GSM610},
    {"G721_32", 0, SF_FORMAT_G721_32},
    {"G723_24", 0, SF_FORMAT_G723_24},
    {"G723_40", 0, SF_FORMAT_G723_40},
    {"DWVW_12", 0, SF_FORMAT_DWVW_12},
    {"DWVW_16", 0, SF_FORMAT_DWVW_16},
    {"DWVW_24", 0, SF_FORMAT_DWVW_24},
    {"VOX_ADPCM", 0, SF_FORMAT_VOX_ADPCM},
    {"DPCM_8", 0, SF_FORMAT_DPCM_8},
    {"DPCM_16", 0, SF_FORMAT_DPCM_16},
    {"VORBIS", 0, SF_FORMAT_VORBIS},
    {"OPUS", 0, SF_FORMAT_OPUS},
    {"ALAC_16", 0, SF_FORMAT_ALAC_16},
    {"ALAC_20", 0, SF_FORMAT_ALAC_20},
    {"ALAC_24", 0, SF_FORMAT_ALAC_24},
    {"ALAC_32", 0, SF_FORMAT_ALAC_32},
    {"MPEG_LAYER_I", 0, SF_FORMAT_MPEG_LAYER_I},
    {"MPEG_LAYER_II", 0, SF_FORMAT_MPEG_LAYER_II},
    {"MPEG_LAYER_III", 0, SF_FORMAT_MPEG_LAYER_III},
};

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A sink that takes whatever libsndfile writes, for trial opens.
struct NullFile {
    // Only the position and the furthest extent are kept; the bytes themselves are dropped.
    sf_count_t position = 0, length = 0;
};

sf_count_t NullLength(void* user) { return static_cast<NullFile*>(user)->length; }

sf_count_t NullSeek(sf_count_t offset, int whence, void* user)
{
    auto* f = static_cast<NullFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->length : 0;
    f->position = base + offset;
    return f->position;
}

// Zero frames of data reads as end of file; the sink has nothing to give back.
sf_count_t NullRead(void*, sf_count_t, void*) { return 0; }

sf_count_t NullWrite(const void*, sf_count_t count, void* user)
{
    auto* f = static_cast<NullFile*>(user);
    f->position += count;
    // A write after seeking back must not shrink the file: with length 44 and position 0, writing
    // 4 bytes moves position to 4 and leaves length at 44.
    f->length = std::max(f->length, f->position);
    return count;
}

sf_count_t NullTell(void* user) { return static_cast<NullFile*>(user)->position; }

// sf_format_check passes some pairs that sf_open then refuses (MPEG data in
// WAV, Opus at 44.1 kHz), so a format counts as writable once libsndfile
// has opened a file in it.
bool Writable(int format, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    if (!sf_format_check(&info))
        return false;
    SF_VIRTUAL_IO io{NullLength, NullSeek, NullRead, NullWrite, NullTell};
    // Must outlive the handle, as sf_close may still write through the callbacks.
    NullFile sink;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (!file)
        return false;
    sf_close(file);
    return true;
}

// What to write when the subtype is free: float where the container takes
// it, else the widest PCM, else the first subtype libsndfile accepts.
int DefaultSubtype(int major, int rate)
{
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16})
        if (Writable(major | subtype, rate))
            return subtype;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        // The format field works both ways: it carries the index in and comes back holding the
        // subtype code.
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info);
        if (Writable(major | info.format, rate))
            return info.format;
    }
    // With no subtype bits the caller's combined format fails its own Writable test, which leads
    // to the error or the WAV fallback there.
    return 0;
}

std::string Name(int format, int command)
{
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, command, &info, sizeof info) != 0 || !info.name)
        return "?";
    return info.name;
}

} // namespace

std::optional<NamedFormat> FormatByName(const std::string& name)
{
    std::string wanted = Lower(name);
    for (const FormatName& f : kFormats)
        if (wanted == f.name)
            return NamedFormat{f.major, f.subtype};
    return std::nullopt;
}

std::optional<NamedFormat> FormatOfPath(const std::string& path)
{
    // The dot must lie in the last path component and not begin it: "out.d/mix" and "out/.wav"
    // have no extension, while "out/mix.WAV" gives "WAV", matched regardless of case.
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)
        || dot == (slash == std::string::npos ? 0 : slash + 1))
        return std::nullopt;
    return FormatByName(path.substr(dot + 1));
}

std::optional<int> SubtypeByName(const std::string& name)
{
    std::string wanted = Lower(name);
    for (const FormatName& s : kSubtypes)
        if (wanted == Lower(s.name))
            return s.subtype;
    return std::nullopt;
}

std::string FormatNames()
{
    std::string names;
    // Only the previous row is compared, so aliases must sit next to each other in kFormats or
    // they would be listed again.
    NamedFormat last;
    for (const FormatName& f : kFormats) {
        // Aliases ("aif", "oga") follow the name they stand for.
        if (f.major == last.major && f.subtype == last.subtype)
            continue;
        last = NamedFormat{f.major, f.subtype};
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    }
    return names;
}

std::string SubtypeNames()
{
    std::string names;
    for (const FormatName& s : kSubtypes)
        names += (names.empty() ? "" : ", ") + std::string(s.name);
    return names;
}

std::string Describe(int format)
{
    std::string major = Name(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO);
    // "WAV (Microsoft)" reads better as "WAV".
    size_t paren = major.find(" (");
    if (paren != std::string::npos)
        major.erase(paren);
    return major + ", " + Name(format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
}

ChosenFormat ChooseFormat(const FormatRequest& request, const std::string& outPath, int inputFormat, int rate)
{
    std::optional<NamedFormat> named;
    if (request.format) {
        named = FormatByName(*request.format);
        if (!named)
            throw UsageError("--format must be one of " + FormatNames() + ", got '" + *request.format + "'");
    } else {
        // An unknown extension is no error, unlike an unknown --format: the container then follows
        // the input.
        named = FormatOfPath(outPath);
    }
    int subtype = 0;
    if (request.subtype) {
        std::optional<int> s = SubtypeByName(*request.subtype);
        if (!s)
            throw UsageError("--subtype must be one of " + SubtypeNames() + ", got '" + *request.subtype
                             + "'");
        subtype = *s;
    }

    // The masks drop the byte-order bits, so the input's endianness is not carried over. An input
    // format of 0 leads to WAV.
    const int inMajor = inputFormat & SF_FORMAT_TYPEMASK;
    const int inSubtype = inputFormat & SF_FORMAT_SUBMASK;
    int major = named ? named->major : (inMajor ? inMajor : SF_FORMAT_WAV);

    ChosenFormat chosen;
    // An explicit subtype beats the one a name implies, so "ogg" with OPUS gives Ogg Opus, and it
    // is never swapped for another.
    if (subtype) {
        chosen.format = major | subtype;
        if (!Writable(chosen.format, rate))
            throw UsageError("libsndfile cannot write " + Describe(chosen.format) + " in stereo at "
                             + std::to_string(rate) + " Hz");
        return chosen;
    }
    if (named && named->subtype) {
        chosen.format = major | named->subtype;
    } else if (inSubtype && Writable(major | inSubtype, rate)) {
        chosen.format = major | inSubtype;
    } else {
        chosen.format = major | DefaultSubtype(major, rate);
        // Changing the container is what was asked for; losing the input's
        // sample format within its own container is worth a word.
        if (inputFormat && major == inMajor)
            chosen.note = "cannot write the input's " + Describe(inputFormat) + " in stereo; "
                          "writing " + Describe(chosen.format);
    }
    // The name's implied subtype has not been tried yet, and DefaultSubtype may have returned 0.
    if (!Writable(chosen.format, rate)) {
        if (request.format || named)
            throw UsageError("libsndfile cannot write " + Describe(chosen.format) + " in stereo at "
                             + std::to_string(rate) + " Hz");
        // Reached only when neither option nor extension named a container, so switching to float
        // WAV contradicts no request.
        chosen.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        chosen.note = "cannot write the input's " + Describe(inputFormat) + " in stereo; "
                      "writing " + Describe(chosen.format);
    }
    return chosen;
}

} // namespace VelmoraRender
