/*
 * Turns argv into a checked Options record, throwing UsageError at the first thing it cannot
 * accept, and builds the help text. ParseOptions walks the words once: file names are collected,
 * while words with a dash go to TakeOption, which looks them up among the flags, the shorthand
 * controls and a table of valued options whose entries check and store the value. Rules that span
 * several options, such as --rate needing --ir, wait until that loop has ended. Control values
 * leave here as unchecked text for ResolveControls to judge.
 */
#include "options.h"

#include "formats.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace VelmoraRender {

// TakeOption tests these names before kValued, so a name added here would hide a valued option
// with the same key. The bound of 5 is repeated in options.h and has to change with it.
const char* const kShorthandControls[5] = {"size", "tone", "decay", "density", "mix"};

namespace {

// The --block, --tail and --tail-floor messages and HelpText spell their limits out as digits, so
// a change here has to be made there too; the --rate message is built from its constants.
constexpr int kMaxBlock = 8192;
constexpr double kMaxTailSeconds = 3600.0;
// What the plug-in instantiates at.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 384000;
constexpr double kMaxTailFloorDb = 200.0;

bool IsControl(const std::string& name)
{
    for (const char* symbol : kShorthandControls)
        if (name == symbol)
            return true;
    return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only, at most nine of them.
std::optional<long> ParseInteger(const std::string& text)
{
    // Nine digits reach 999999999 at most, which fits even a 32-bit long, so strtol cannot
    // overflow. Empty text has to be refused here: the loop below would pass it and strtol would
    // give 0.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    for (char c : text)
        if (!IsDigit(c))
            return std::nullopt;
    // Base 10 is fixed, so leading zeros do no harm: "0512" is 512, not octal.
    return std::strtol(text.c_str(), nullptr, 10);
}

} // namespace

// Checks the shape by hand and lets strtod convert only what passed. "2e-3" has one digit before
// the e and one in the exponent, ends at i = 4 = n and gives 0.002; "0x10" stops at the x with i =
// 1 and is refused.
std::optional<double> ParseNumber(const std::string& text)
{
    // [+-] digits [. digits] [e [+-] digits], with a digit on one side of
    // the point; strtod alone would take hex, "inf" and leading spaces.
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && IsDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i]))
            ++i, ++digits;
    }
    // Digits on both sides of the point share one count, so "5." and ".5" pass while ".", "-" and
    // empty text fail.
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exponent = 0;
        while (i < n && IsDigit(text[i]))
            ++i, ++exponent;
        if (exponent == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    // strtod sets errno on a range error but never clears it, so a leftover value would reject a
    // good number. "1e999" has a valid shape and is caught only by the check after the conversion.
    errno = 0;
    double value = std::strtod(text.c_str(), nullptr);
    if (errno != 0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {

struct Parsed {
    Options options;
    // Kept apart from options.impulse, which ParseOptions sets only after the help and listing
    // exits.
    bool sawIr = false;
};

// Options that take no value, under each of their spellings.
struct Flag {
    const char* shortName; // or null
    const char* longName;
    // A pointer to member, so that one assignment in TakeOption serves every entry of the table.
    bool Options::*field;
};
const Flag kFlags[] = {
    {"-h", "--help", &Options::help},
    {nullptr, "--version", &Options::version},
    {"-v", "--verbose", &Options::verbose},
    {nullptr, "--list-presets", &Options::listPresets},
    {nullptr, "--list-controls", &Options::listControls},
};

// Options with a value (--name VALUE or --name=VALUE), by name without the
// dashes; the shorthand controls come before these.
struct Valued {
    const char* key;
    // A plain function pointer: the lambdas below convert to it because they capture nothing, so
    // whatever they learn has to go into parsed.
    void (*take)(Parsed& parsed, const std::string& value);
};
const Valued kValued[] = {
    {"set",
     [](Parsed& p, const std::string& value) {
         // Splits at the first '=' only: "size=1=2" gives the symbol "size" and the text "1=2",
         // which CheckedValue refuses later, as it does the empty text of "size=".
         size_t eq = value.find('=');
         if (eq == std::string::npos || eq == 0)
             throw UsageError("--set needs SYMBOL=VALUE, got '" + value + "'");
         std::string symbol = value.substr(0, eq);
         p.options.controls.push_back({symbol, value.substr(eq + 1), "--set " + symbol + "="});
     }},
    {"plugin",
     [](Parsed& p, const std::string& value) {
         if (value.empty())
             throw UsageError("--plugin needs a name or URI");
         p.options.plugin = value;
     }},
    {"preset",
     [](Parsed& p, const std::string& value) {
         if (value.empty())
             throw UsageError("--preset needs a name (see --list-presets)");
         p.options.preset = value;
     }},
    {"tail",
     [](Parsed& p, const std::string& value) {
         if (value == "auto") {
             // Set again so that a later "auto" undoes an earlier number. tailSeconds may keep the
             // old figure, since RunThrough reads it only when tailAuto is false.
             p.options.tailAuto = true;
             return;
         }
         std::optional<double> seconds = ParseNumber(value);
         if (!seconds || *seconds < 0.0 || *seconds > kMaxTailSeconds)
             throw UsageError("--tail must be 'auto' or seconds in 0..3600, got '" + value + "'");
         p.options.tailAuto = false;
         p.options.tailSeconds = *seconds;
     }},
    {"block",
     [](Parsed& p, const std::string& value) {
         std::optional<long> block = ParseInteger(value);
         if (!block || *block < 1 || *block > kMaxBlock)
             throw UsageError("--block must be a whole number in 1..8192, got '" + value + "'");
         p.options.block = static_cast<int>(*block);
     }},
    {"rate",
     [](Parsed& p, const std::string& value) {
         std::optional<long> rate = ParseInteger(value);
         if (!rate || *rate < kMinRate || *rate > kMaxRate)
             throw UsageError("--rate must be a whole number of Hz in " + std::to_string(kMinRate) + ".."
                              + std::to_string(kMaxRate) + ", got '" + value + "'");
         p.options.rate = static_cast<int>(*rate);
         // The default of 48000 cannot show whether the option was used; with this, even "--rate
         // 48000" is refused without --ir.
         p.options.rateGiven = true;
     }},
    {"tail-floor",
     [](Parsed& p, const std::string& value) {
         std::optional<double> db = ParseNumber(value);
         if (!db || *db <= 0.0 || *db > kMaxTailFloorDb)
             throw UsageError("--tail-floor must be dB in 0..200 (above 0), got '" + value + "'");
         p.options.tailFloorDb = *db;
     }},
    {"format", [](Parsed& p, const std::string& value) { p.options.format = value; }},
    {"subtype", [](Parsed& p, const std::string& value) { p.options.subtype = value; }},
    {"ir",
     [](Parsed& p, const std::string& value) {
         if (value.empty())
             throw UsageError("--ir needs an output file");
         p.sawIr = true;
         p.options.output = value;
     }},
};

const Flag* FindFlag(const std::string& arg)
{
    // Compares the whole word, so "--help=1" is no flag and ends up as an unknown option. The null
    // test has to come first, because a std::string must not be compared with a null pointer.
    for (const Flag& flag : kFlags)
        if ((flag.shortName && arg == flag.shortName) || arg == flag.longName)
            return &flag;
    return nullptr;
}

const Valued* FindValued(const std::string& key)
{
    for (const Valued& option : kValued)
        if (key == option.key)
            return &option;
    return nullptr;
}

// arg (a word starting with '-') and, unless it has =VALUE, the word after it.
void TakeOption(Parsed& parsed, const std::string& arg, int& i, int argc, char** argv)
{
    if (const Flag* flag = FindFlag(arg)) {
        parsed.options.*flag->field = true;
        return;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (arg.rfind("--", 0) == 0) {
        // The first '=' ends the name: "--set=size=1" becomes "--set" and "size=1", leaving the
        // second '=' to the set entry.
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
    }
    // A word with a single dash keeps it in the key, so "-size" matches nothing and is reported as
    // unknown.
    std::string key = name.rfind("--", 0) == 0 ? name.substr(2) : name;
    const Valued* option = FindValued(key);
    if (!(IsControl(key) || option) || name.rfind("--", 0) != 0)
        throw UsageError("unknown option '" + name + "' (see --help)");
    // Tests for an absent value, not an empty one: "--plugin=" must reach its own error instead of
    // swallowing the next word.
    if (!value) {
        if (i + 1 >= argc)
            throw UsageError("option '" + name + "' needs a value");
        // The next word is taken whatever it looks like, so "--ir -" names standard output and
        // "--tail -1" fails on its range. i is the caller's loop counter; advancing it keeps the
        // value from being read again as a file name.
        value = argv[++i];
    }
    if (IsControl(key))
        parsed.options.controls.push_back({key, *value, "--" + key});
    else
        option->take(parsed, *value);
}

} // namespace

Options ParseOptions(int argc, char** argv)
{
    Parsed parsed;
    Options& options = parsed.options;
    bool endOfOptions = false;
    std::string positional[2];
    int positionals = 0;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty word are too short to be options and count as file names; after
        // "--" so does "-take.wav".
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            if (positionals == 2)
                throw UsageError("unexpected argument '" + arg + "'");
            positional[positionals++] = arg;
        } else if (arg == "--") {
            endOfOptions = true;
        } else {
            TakeOption(parsed, arg, i, argc, argv);
        }
    }

    // Tested after the loop, so "--help --bogus" is still an error, while missing file names are
    // not.
    if (options.help)
        return options;
    // Other options stay allowed here, as the listings use --plugin to choose what they load.
    if (options.version || options.listPresets || options.listControls) {
        if (positionals != 0)
            throw UsageError("unexpected argument '" + positional[0] + "'");
        return options;
    }

    // The --ir entry has already stored the output name, and input stays empty.
    if (parsed.sawIr) {
        options.impulse = true;
        if (positionals != 0)
            throw UsageError("--ir renders the impulse response and takes no input file, got '"
                             + positional[0] + "'");
    } else {
        if (options.rateGiven)
            throw UsageError("--rate applies to --ir only; files render at their own rate");
        // The loop refused a third name, so the count is 0, 1 or 2 here.
        if (positionals != 2)
            throw UsageError(positionals == 0 ? "missing input and output files (see --help)"
                                              : "missing output file (see --help)");
        options.input = positional[0];
        options.output = positional[1];
        // Caught here, not after a whole render has been spent on it.
        if (options.input.empty())
            throw UsageError("the input file name is empty");
        if (options.output.empty())
            throw UsageError("the output file name is empty");
    }
    return options;
}

namespace {

// A comma-separated list, continued on lines indented like the help's
// option descriptions.
std::string Wrapped(const std::string& list, size_t firstColumn)
{
    std::string out;
    size_t column = firstColumn;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(", ", start);
        // Each word with its comma, the last without.
        std::string word = list.substr(start, end == std::string::npos ? end : end + 1 - start);
        // The 1 is the joining space: at column 72 the five characters of "flac," make 78 and
        // stay, at 73 they make 79 and move down. The first word is never moved, and an overlong
        // word is kept whole.
        if (!out.empty() && column + 1 + word.size() > 78) {
            out += "\n                  ";
            // Has to equal the number of spaces just written after the line break.
            column = 18;
        } else if (!out.empty()) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps over the comma and the space: in "wav, flac" start goes from 0 to 5. After the
        // last word it becomes the list's size, which ends the loop.
        start = end == std::string::npos ? list.size() : end + 2;
    }
    return out;
}

} // namespace

// Joins raw literals with the two name lists, which are fetched on each call and so follow
// formats.h. Ranges and defaults are typed in by hand and have to be kept in step with the
// constants above and the initial values in Options.
std::string HelpText()
{
    return R"(Usage: velmora-render [OPTIONS] IN OUT
  or:  velmora-render [OPTIONS] --ir OUT
  or:  velmora-render [--plugin NAME] --list-presets | --list-controls

Renders an audio file through a Velmora reverb plug-in, loaded as an LV2
host loads it. IN may be any mono or stereo file libsndfile reads, at any
sample rate the plug-in accepts (8000..384000 Hz); it runs at the file's
rate and OUT is stereo at that rate. Mono input feeds both inputs. IN '-'
is standard input; it, or any other pipe, is first copied whole to TMPDIR
(needing as much space as the file), so a pipe carries every format a file
does. IN must not be OUT: write the render to another file.

Output:
  OUT's format comes from its extension when libsndfile writes that format
  (.wav .flac .ogg .opus .mp3 .aiff .caf .w64 .rf64 ...), else from the
  input; the input's sample format is kept where the format allows it,
  else 32-bit float (or the format's widest PCM, Vorbis for Ogg).
  --format NAME   the format, by extension: )"
           + Wrapped(FormatNames(), 42) + R"(
  --subtype NAME  the sample format: )"
           + Wrapped(SubtypeNames(), 36) + R"(
  A regular OUT is replaced only once rendering has succeeded: a failed
  run leaves it as it was. OUT '-' is standard output; it, a FIFO or a
  device is written into only at the end, the file being made in TMPDIR
  first (it needs space for the whole output: 23 MB a minute of 48 kHz
  float WAV). The settings go into the file's comment ("velmora size=1
  ... ir=0") where the format stores one.

Plug-in and controls:
  --plugin NAME   the plug-in: velmora (the default, five controls) or
                  another of the bundle's, by the last part of its URI or
                  the whole URI
  --set SYM=X     set any control of the plug-in by its port symbol, in
                  the range its data declares (--list-controls shows them)
  --preset NAME   start from a factory preset of the plug-in, by label
                  ("Large Hall") or URI name ("large-hall"),
                  case-insensitive; explicit controls override its values
  Shorthands for velmora's controls (each 0..2, default 1):
  --size X        room size
  --tone X        colour: 1 neutral, lower thinner, higher darker
  --decay X       reverb time
  --density X     reflection density
  --mix X         0 dry only, 2 reverb only; raising it lowers the dry

Rendering:
  --tail S|auto   keep rendering S seconds (0..3600) after the input ends;
                  'auto' (default) stops once both outputs have stayed 90 dB
                  below their peak and below -90 dBFS for 100 ms, but not
                  before 1 s after the input's last sound (its last sample
                  above -90 dBFS), and at most 60 s after the input's end
  --tail-floor DB how far below the peak 'auto' waits for (0..200,
                  default 90)
  --block N       frames per run() call, 1..8192 (default 1024, the
                  plug-in's own block). Multiples of 1024 all give the same
                  output; below 1024 the tail is a different waveform, as
                  hosts with short buffers give it (it differs from the
                  default's by a signal only about 6 dB below the tail)
  --ir OUT        write the impulse response (a unit impulse into both
                  inputs) instead; no IN. 32-bit float WAV unless OUT's
                  name or --format says otherwise. The impulse follows
                  1024 frames of silence (rounded up to whole blocks),
                  which the file leaves out
  --rate HZ       sample rate of --ir, 8000..384000 (default 48000)

Other:
  --list-presets  print the plug-in's factory presets and their values
  --list-controls print the plug-in's controls: symbol, range, default
  -v, --verbose   print the bundle used, the control values and the format
  -h, --help      this text
  --version       print the version

Finding the plug-in:
  If LV2_PATH is set, the plug-in is looked up there only, as every LV2
  host does. Otherwise the first of these that holds the bundle is used:
    1. the build tree's bundle, when this binary runs from the build tree
    2. the installed bundle next to this binary (<prefix>/lib/lv2, or the
       user directory the build was configured to install into)
    3. the standard LV2 path: ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2

Exit status: 0 on success, 1 when reading, rendering or writing fails, 2
on a bad command line (unknown option, plug-in, control or preset; a value
out of range; IN the same file as OUT). Warnings (output above full scale,
an input shorter than its header says) go to standard error and leave the
status 0.
)";
}

} // namespace VelmoraRender
