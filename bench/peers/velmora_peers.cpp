// velmora-peers: the CPU cost of Velmora, or of Velmora Studio, beside other
// LV2 reverbs, measured in one run on one machine. Every plug-in is loaded through lilv from the
// LV2 path, as a host loads it, and renders the same stereo noise with the
// same block length. Only the plug-in's run call is timed, and Velmora and
// the peer take turns (V P V P ...) so that a machine getting faster or
// slower mid-run affects both; the ratio of each pair is what to read.
//
// Each peer is measured in a child process: a peer that crashes or hangs
// costs its own row, not the table.

#include <lilv/lilv.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lv2host.h"
#include "velmora_config.h"

namespace {

// A peer is looked up by its exact URI. The label is what the table prints, what --only searches
// and the name handed to HostedPlugin::create.
struct PeerSpec {
    const char* label;
    const char* uri;
};

// The peers; their URIs as lv2ls lists them.
const PeerSpec kPeers[] = {
    {"Dragonfly Hall", "https://github.com/michaelwillis/dragonfly-reverb"},
    {"Dragonfly Room", "urn:dragonfly:room"},
    {"Dragonfly Plate", "urn:dragonfly:plate"},
    {"Calf Reverb", "http://calf.sourceforge.net/plugins/Reverb"},
    {"SWH GVerb", "http://plugin.org.uk/swh-plugins/gverb"},
    {"SWH Plate", "http://plugin.org.uk/swh-plugins/plate"},
    {"mda Ambience", "http://drobilla.net/plugins/mda/Ambience"},
    {"ZamVerb", "urn:zamaudio:ZamVerb"},
};

// The order matters: oursControls pairs these symbols by index with Options::controls, which
// --velmora-controls fills from left to right.
const char* const kVelmoraControls[] = {"size", "tone", "decay", "density", "mix"};

// The bundle's plug-ins: the name --plugin takes (the URI's last part), the
// URI, and the heaviest setting --heaviest applies.
struct OursEntry {
    const char* name;
    const char* uri;
    // Port symbols and values, applied in this order. main checks each against the port's range
    // before anything is measured.
    std::vector<std::pair<std::string, float>> heaviest;
};

// velmora has to stay first: Options starts out pointing at kOurs[0], and parseArgs and
// oursControls compare against that address to tell whether the five knobs apply.
const OursEntry kOurs[] = {
    {"velmora", VELMORA_URI, {{"size", 2}, {"tone", 1}, {"decay", 2}, {"density", 2}, {"mix", 1}}},
    {"velmora-studio",
     VELMORA_STUDIO_URI,
     {{"predelay", 500},
      {"early_span", 500},
      {"early_count", 256},
      {"decay", 30},
      {"size", 400},
      {"late_count", 12},
      {"mod_depth", 2.5f},
      {"mod_rate", 5},
      {"low_shelf_gain", -20}}},
};

// The defaults here are repeated in the usage text, so change both together.
struct Options {
    uint32_t block = 256;
    double rate = 48000.0;
    double seconds = 4.0;
    double warmup = 2.0;
    int reps = 7;
    float controls[5] = {1, 1, 1, 1, 1};
    // Tells knobs the user typed from the all-ones default. oursControls needs the difference
    // under --heaviest, and parseArgs needs it to refuse the knobs for the other plug-in.
    bool fiveKnobsGiven = false;
    const OursEntry* ours = &kOurs[0];
    bool heaviest = false;
    std::vector<std::pair<std::string, float>> sets; // --set, in order
    std::string only;
    std::string bundle = VELMORA_BUNDLE_DIR;
    bool fork = true;
};

// The ranges restate the limits in parseArgs, and the --heaviest lines restate the values in
// kOurs; nothing ties them together but care.
void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: velmora-peers [options]\n"
                 "  --block N          frames per run call (default 256, 1..8192)\n"
                 "  --rate R           sample rate in Hz (default 48000, 8000..384000)\n"
                 "  --seconds S        audio rendered per repetition (default 4, 0.1..600)\n"
                 "  --warmup S         audio rendered before timing (default 2, 0..600)\n"
                 "  --reps N           repetitions per plug-in, median taken (default 7, 1..1000)\n"
                 "  --plugin NAME      ours to measure: velmora (default) or velmora-studio, by\n"
                 "                     the last part of its URI or the whole URI\n"
                 "  --velmora-controls size,tone,decay,density,mix\n"
                 "                     Velmora's controls, each 0..2 (default 1,1,1,1,1)\n"
                 "  --heaviest         ours at its heaviest setting (velmora: 2,1,2,2,1;\n"
                 "                     velmora-studio: predelay 500, early_span 500,\n"
                 "                     early_count 256, decay 30, size 400, late_count 12,\n"
                 "                     mod_depth 2.5, mod_rate 5, low_shelf_gain -20)\n"
                 "  --set SYM=VALUE    one control of ours by port symbol, after the above;\n"
                 "                     may repeat\n"
                 "  --velmora-bundle DIR\n"
                 "                     the velmora.lv2 bundle to measure (default: the build tree's)\n"
                 "  --only TEXT        measure only the peers whose name contains TEXT\n"
                 "  --no-fork          measure in this process (for a debugger or profiler)\n"
                 "Peers are looked up on LV2_PATH, or in /usr/local/lib/lv2:/usr/lib/lv2 when it\n"
                 "is unset. Exit status: 0 when the table was printed (a peer that is missing or\n"
                 "fails is a row saying so), 1 when Velmora cannot be loaded, 2 bad options.\n");
}

// Accepts the text only if all of it is one number within lo..hi, both ends included. On failure
// *out keeps its old value, so callers must look at the return value.
bool parseNumber(const char* text, double lo, double hi, double* out)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // "12x" fails because end stops at the x, and an empty string because end never moves. The
    // range test is written as a negation so that "nan", which compares false with everything, is
    // refused too.
    if (end == text || *end != '\0' || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

// Returns 0 to go on, otherwise the exit status.
int parseArgs(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            // Help needs a status other than 0, which means go on; main turns a negative one into
            // exit status 0.
            return -1;
        }
        if (arg == "--no-fork") {
            o->fork = false;
            continue;
        }
        if (arg == "--heaviest") {
            o->heaviest = true;
            continue;
        }
        // From here on every option takes a value, so an unknown word in last place ends up here
        // as well, hence the wording of the message.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "velmora-peers: %s needs a value (or is unknown)\n", arg.c_str());
            return 2;
        }
        const char* value = argv[++i];
        double v = 0.0;
        bool ok = true;
        if (arg == "--block") {
            // parseNumber lets fractions through, so the floor comparison refuses 256.5. If
            // parsing fails, v is still 0 and the cast below is harmless, as the bad value is
            // reported after the chain.
            ok = parseNumber(value, 1, 8192, &v) && v == std::floor(v);
            o->block = static_cast<uint32_t>(v);
        } else if (arg == "--rate") {
            ok = parseNumber(value, 8000, 384000, &o->rate);
        } else if (arg == "--seconds") {
            ok = parseNumber(value, 0.1, 600, &o->seconds);
        } else if (arg == "--warmup") {
            ok = parseNumber(value, 0, 600, &o->warmup);
        } else if (arg == "--reps") {
            ok = parseNumber(value, 1, 1000, &v) && v == std::floor(v);
            o->reps = static_cast<int>(v);
        } else if (arg == "--velmora-controls") {
            std::string list = value;
            int n = 0;
            size_t start = 0;
            // Stops after five items, which also keeps n inside o->controls. An empty item, as in
            // "1,,1", fails in parseNumber.
            while (ok && n < 5) {
                const size_t comma = list.find(',', start);
                // For the last item comma is npos, and substr cuts the oversized length at the end
                // of the string.
                const std::string item = list.substr(start, comma - start);
                ok = parseNumber(item.c_str(), 0, 2, &v);
                o->controls[n++] = static_cast<float>(v);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            // Both tests are needed: "1,1,1" stops with n at 3, while "1,1,1,1,1,1" reaches n = 5
            // with its sixth value unread and is caught by its five commas.
            ok = ok && n == 5 && std::count(list.begin(), list.end(), ',') == 4;
            o->fiveKnobsGiven = true;
        } else if (arg == "--plugin") {
            const std::string name = value;
            ok = false;
            for (const OursEntry& entry : kOurs)
                if (name == entry.name || name == entry.uri) {
                    o->ours = &entry;
                    ok = true;
                }
        } else if (arg == "--set") {
            const std::string item = value;
            const size_t eq = item.find('=');
            // The text before the first '=' is the symbol and may not be empty. The limits are
            // only coarse here, because the port's real range is known once lilv has loaded the
            // plug-in; main checks it then.
            ok = eq != std::string::npos && eq > 0 && parseNumber(item.c_str() + eq + 1, -1e9, 1e9, &v);
            if (ok)
                o->sets.emplace_back(item.substr(0, eq), static_cast<float>(v));
        } else if (arg == "--velmora-bundle") {
            o->bundle = value;
        } else if (arg == "--only") {
            o->only = value;
        } else {
            std::fprintf(stderr, "velmora-peers: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "velmora-peers: bad value for %s: %s\n", arg.c_str(), value);
            return 2;
        }
    }
    // Tested after the loop so that it holds whichever of --plugin and --velmora-controls comes
    // first.
    if (o->fiveKnobsGiven && o->ours != &kOurs[0]) {
        std::fprintf(stderr, "velmora-peers: --velmora-controls is for velmora; use --set for %s\n",
                     o->ours->name);
        return 2;
    }
    return 0;
}

// The controls of ours, in the order they are applied: the five knobs
// (velmora only, unless --heaviest stands for them), the heaviest setting,
// then each --set.
std::vector<std::pair<std::string, float>> oursControls(const Options& o)
{
    // Order is the rule here: measure calls setControl from front to back, so with --heaviest
    // --set size=1 velmora gets size 2 and then 1. main checks and prints this same list,
    // including entries that a later one repeats.
    std::vector<std::pair<std::string, float>> list;
    if (o.ours == &kOurs[0] && (!o.heaviest || o.fiveKnobsGiven))
        for (int i = 0; i < 5; ++i)
            list.emplace_back(kVelmoraControls[i], o.controls[i]);
    if (o.heaviest)
        list.insert(list.end(), o.ours->heaviest.begin(), o.ours->heaviest.end());
    list.insert(list.end(), o.sets.begin(), o.sets.end());
    return list;
}

// Stereo white noise, fixed seed, uniform in [-0.5, 0.5).
struct Input {
    std::vector<float> left, right;
    explicit Input(size_t frames) : left(frames), right(frames)
    {
        // The generator is a xorshift, which would stay at zero forever if seeded with zero. The
        // fixed start gives each run the same noise.
        uint64_t state = 0x2545F4914F6CDD1Dull;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // Keeps the top 24 bits, as many as a float holds exactly. Top bits of 0xC00000 give
            // 12582912 / 16777216 - 0.5 = 0.25.
            return static_cast<float>(state >> 40) / static_cast<float>(1u << 24) - 0.5f;
        };
        // The channels take turns drawing from one sequence, so left and right carry different
        // noise.
        for (size_t i = 0; i < frames; ++i) {
            left[i] = next();
            right[i] = next();
        }
    }
};

struct Render {
    double nanosPerFrame;
    double rms;       // of both output channels: a silent peer would be a wrong setup
    bool passThrough; // output identical to the input: the plug-in did not process
};

// Renders frames [from, from + count) of the input in whole blocks.
Render render(lv2host::HostedPlugin& p, const Input& in, size_t from, size_t count, uint32_t block)
{
    double nanos = 0.0, energy = 0.0;
    size_t frames = 0;
    bool same = true;
    // A remainder shorter than a block is left out, so input past from + count is never read. At
    // 44100 Hz, 4 s are 176400 frames: 689 blocks of 256 cover 176384 and the last 16 are skipped.
    for (size_t f = from; f + block <= from + count; f += block) {
        const float* l = in.left.data() + f;
        // With a mono input r is the left channel too, so the comparison further down checks the
        // right output against what the plug-in was really given.
        const float* r = p.monoInput() ? l : in.right.data() + f;
        p.connectInput(l, r);
        // Only what run returns is added up; the energy and comparison loop comes after it and
        // stays out of the figure.
        nanos += p.run(block);
        for (uint32_t i = 0; i < block; ++i) {
            const float ol = p.outLeft()[i], or_ = p.outRight()[i];
            energy += double(ol) * ol + double(or_) * or_;
            // One differing sample in either channel settles it for the whole stretch. The
            // comparison is exact, so a plug-in that merely scales its input does not count as
            // passing it through.
            same = same && ol == l[i] && or_ == r[i];
        }
        frames += block;
    }
    // Happens when the stretch is shorter than one block, as with --warmup 0, or 0.1 s at 8000 Hz
    // (800 frames) with --block 8192. It avoids dividing by zero and keeps same, still true from
    // its start value, from being reported.
    if (frames == 0)
        return {0.0, 0.0, false};
    // The energy sums both channels, hence twice the frames in the mean.
    return {nanos / frames, std::sqrt(energy / (2.0 * frames)), same};
}

// Works on a copy, so the caller's values keep their order. The list must not be empty, which
// --reps of at least 1 ensures. An even count averages the middle two: 3, 1, 2, 10 gives 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// What a child sends back: plain data, written in one piece to a pipe.
struct Result {
    // Failed is the starting value, so a Result counts as a measurement only once measure has
    // reached its end and said so.
    enum Status : int { Ok, Failed } status = Failed;
    // An array inside the struct, not a std::string: the bytes go to another process, where a
    // pointer would mean nothing. Keep every member free of pointers.
    char message[512] = {};
    double velmoraNs = 0, peerNs = 0;             // medians, ns per stereo frame
    // ratio is the median of the per-pair ratios, not velmoraNs / peerNs. With ours at 10, 20, 30
    // and the peer at 10, 10, 40 the pairs give 1, 2, 0.75 and so a ratio of 1, while the medians
    // would give 20 / 10 = 2.
    double ratio = 0, ratioMin = 0, ratioMax = 0; // Velmora / peer, per pair
    double velmoraRms = 0, peerRms = 0;
    int monoInput = 0;
    int peerPassThrough = 0;
};

// A message too long for the array is cut short and still terminated.
void fail(Result* r, const std::string& what)
{
    r->status = Result::Failed;
    std::snprintf(r->message, sizeof r->message, "%s", what.c_str());
}

// Keeps one instance of each plug-in for the whole measurement: sets the controls of ours, warms
// both up on the first part of the noise, then times them in turn on the part after it. The
// instances are not recreated between repetitions, so each one starts from the state the last left
// behind.
Result measure(LilvWorld* world, const LilvPlugin* velmora, const LilvPlugin* peer, const char* label,
               const Options& o, const Input& in)
{
    Result r;
    std::string error;
    auto v = lv2host::HostedPlugin::create(world, velmora, o.ours->name, o.rate, o.block, &error);
    if (!v) {
        fail(&r, std::string(o.ours->name) + ": " + error);
        return r;
    }
    // Set before the warm-up, so that the warm-up already runs at the setting to be timed. The
    // peer gets no controls and stays at its defaults.
    for (const auto& c : oursControls(o))
        v->setControl(c.first, c.second);
    auto p = lv2host::HostedPlugin::create(world, peer, label, o.rate, o.block, &error);
    if (!p) {
        fail(&r, error);
        return r;
    }
    r.monoInput = p->monoInput();

    // main sizes the input with these same two expressions. Change them in one place only and
    // render could read past the end of the noise.
    const size_t warm = static_cast<size_t>(o.warmup * o.rate);
    const size_t count = static_cast<size_t>(o.seconds * o.rate);
    render(*v, in, 0, warm, o.block);
    render(*p, in, 0, warm, o.block);

    std::vector<double> vt, pt, ratios;
    for (int rep = 0; rep < o.reps; ++rep) {
        // Ours and the peer render the same frames directly after one another; that closeness in
        // time is what makes their ratio meaningful on a machine whose speed drifts.
        const Render a = render(*v, in, warm, count, o.block);
        const Render b = render(*p, in, warm, count, o.block);
        vt.push_back(a.nanosPerFrame);
        pt.push_back(b.nanosPerFrame);
        ratios.push_back(b.nanosPerFrame > 0 ? a.nanosPerFrame / b.nanosPerFrame : NAN);
        // Overwritten each time round, so the RMS values and the pass-through flag are those of
        // the last repetition.
        r.velmoraRms = a.rms;
        r.peerRms = b.rms;
        r.peerPassThrough = b.passThrough;
    }
    r.status = Result::Ok;
    r.velmoraNs = median(vt);
    r.peerNs = median(pt);
    r.ratio = median(ratios);
    r.ratioMin = *std::min_element(ratios.begin(), ratios.end());
    r.ratioMax = *std::max_element(ratios.begin(), ratios.end());
    return r;
}

// Runs measure in a forked child and takes the Result back through a pipe. The child inherits the
// loaded world, the options and the noise, so nothing has to be passed to it. The parent judges
// success by whether a complete Result arrived, not by the exit status.
Result measureInChild(LilvWorld* world, const LilvPlugin* velmora, const LilvPlugin* peer, const char* label,
                      const Options& o, const Input& in)
{
    Result r;
    int fds[2];
    if (pipe(fds) != 0) {
        fail(&r, "pipe failed");
        return r;
    }
    // Empties the stdio buffers before the fork; otherwise the child would hold a copy of pending
    // output and might print it a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        fail(&r, "fork failed");
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        // A hung peer is ended rather than waited on forever.
        alarm(static_cast<unsigned>(120 + 4 * o.reps * (o.seconds + o.warmup)));
        // The alarm allows 120 s plus four times the repetitions' audio: 120 + 4 * 7 * (4 + 2) =
        // 288 s with the defaults. When it goes off, SIGALRM ends the child and the parent's row
        // names that signal.
        const Result mine = measure(world, velmora, peer, label, o, in);
        const char* bytes = reinterpret_cast<const char*>(&mine);
        size_t done = 0;
        // write may take only part of the bytes, so it is repeated. Giving up on an error leaves
        // the parent with a short Result, which it treats as a failure.
        while (done < sizeof mine) {
            const ssize_t n = write(fds[1], bytes + done, sizeof mine - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // Leaves without running exit handlers or flushing stdio, which belong to the parent's
        // copy of the program.
        _exit(0);
    }
    // The parent must drop its own write end: while it stays open, read would never report end of
    // file and a child that died early would leave the parent waiting forever.
    close(fds[1]);
    size_t got = 0;
    char* bytes = reinterpret_cast<char*>(&r);
    // Ends with a full Result or, when the child is gone, at end of file. Both processes are the
    // same program, so the layout of the bytes agrees.
    while (got < sizeof r) {
        const ssize_t n = read(fds[0], bytes + got, sizeof r - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    // Comes after the reading: it collects the finished child, so none is left as a zombie, and
    // tells how it ended.
    waitpid(pid, &status, 0);
    if (got != sizeof r) {
        // Part of a Result may already have been written over r, so it is cleared before the
        // failure is filled in.
        r = Result{};
        if (WIFSIGNALED(status))
            fail(&r, std::string("crashed (") + strsignal(WTERMSIG(status)) + ")");
        else
            fail(&r, "ended without a result");
    }
    // A complete Result can still say Failed, with measure's own message, for instance when the
    // peer could not be created.
    return r;
}

// Takes the text after the colon of the first "model name" line, without leading blanks. Where
// /proc/cpuinfo is absent or has no such line, the fallback is returned.
std::string cpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    return "unknown CPU";
}

// The node is needed just for the lookup. The plug-in returned belongs to the world: don't free
// it, and don't use it after lilv_world_free. It is null when no loaded bundle has the URI.
const LilvPlugin* findPlugin(LilvWorld* world, const char* uri)
{
    LilvNode* node = lilv_new_uri(world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return plugin;
}

std::string libraryPath(const LilvPlugin* plugin)
{
    const LilvNode* lib = lilv_plugin_get_library_uri(plugin);
    if (!lib)
        return "?";
    // The path is allocated by lilv and goes back through lilv_free once copied; the library node
    // above belongs to the plug-in and is not freed. A "?" result makes main's bundle check fail.
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lib), nullptr);
    std::string s = path ? path : "?";
    lilv_free(path);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (const int status = parseArgs(argc, argv, &o))
        return status < 0 ? 0 : status;

    // Velmora from the bundle given (the build tree's by default), the peers
    // from LV2_PATH. Without LV2_PATH only the system directories are
    // searched: a user-installed velmora.lv2 in ~/.lv2 would otherwise be
    // a second bundle with the same URI, and lilv may take its binary.
    if (!std::getenv("LV2_PATH"))
        setenv("LV2_PATH", "/usr/local/lib/lv2:/usr/lib/lv2", 1);
    LilvWorld* world = lilv_world_new();
    // Gives an absolute path with symbolic links resolved, which the file URI and the later
    // comparison with the library path both rely on. It is null if the directory does not exist.
    char* resolved = realpath(o.bundle.c_str(), nullptr);
    if (!resolved) {
        std::fprintf(stderr, "velmora-peers: no bundle directory %s (build velmora_lv2 first)\n",
                     o.bundle.c_str());
        lilv_world_free(world);
        return 1;
    }
    // The slash marks the URI as a directory, as lilv expects of a bundle, and makes the prefix
    // check below exact: "/x/velmora.lv2/" does not match "/x/velmora.lv2-old/".
    const std::string bundle = std::string(resolved) + "/";
    std::free(resolved);
    LilvNode* bundleNode = lilv_new_file_uri(world, nullptr, bundle.c_str());
    lilv_world_load_bundle(world, bundleNode);
    lilv_node_free(bundleNode);
    lilv_world_load_all(world);
    const LilvPlugin* velmora = findPlugin(world, o.ours->uri);
    if (!velmora) {
        std::fprintf(stderr, "velmora-peers: %s not found in %s (build velmora_lv2 first)\n", o.ours->uri,
                     bundle.c_str());
        lilv_world_free(world);
        return 1;
    }
    // Every control named is one of the plug-in's, inside its range.
    const auto controls = oursControls(o);
    // Done before any rendering, so a mistyped --set ends the program with status 2 instead of
    // costing a whole run. A port without a stated minimum or maximum is refused as well.
    for (const auto& c : controls) {
        LilvNode* symbol = lilv_new_string(world, c.first.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(velmora, symbol);
        lilv_node_free(symbol);
        // These stay null if the port is missing; lilv_node_free accepts that, so one clean-up
        // serves both cases.
        LilvNode *def = nullptr, *lo = nullptr, *hi = nullptr;
        if (port)
            lilv_port_get_range(velmora, port, &def, &lo, &hi);
        const bool inside = port && lo && hi && c.second >= lilv_node_as_float(lo)
                            && c.second <= lilv_node_as_float(hi);
        lilv_node_free(def);
        lilv_node_free(lo);
        lilv_node_free(hi);
        if (!inside) {
            std::fprintf(stderr, "velmora-peers: %s has no control %s taking %g\n", o.ours->name,
                         c.first.c_str(), c.second);
            lilv_world_free(world);
            return 2;
        }
    }
    const std::string velmoraLibrary = libraryPath(velmora);
    // Finding the URI is not enough, as another bundle may offer it too. The binary must lie
    // inside the requested directory, or the table would describe a different build.
    if (velmoraLibrary.rfind(bundle, 0) != 0) {
        std::fprintf(stderr,
                     "velmora-peers: ours resolves to %s, not to the bundle in %s: another "
                     "velmora.lv2 on LV2_PATH (%s) shadows it; take that directory off LV2_PATH\n",
                     velmoraLibrary.c_str(), bundle.c_str(), std::getenv("LV2_PATH"));
        lilv_world_free(world);
        return 1;
    }

    const size_t warm = static_cast<size_t>(o.warmup * o.rate);
    const size_t count = static_cast<size_t>(o.seconds * o.rate);
    // Made once and shared by every pair, so all peers get identical noise. With the defaults it
    // holds 96000 + 192000 frames.
    const Input input(warm + count);

    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("# velmora-peers, %s\n", date);
    std::printf("# machine: %s, %ld cores online\n", cpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "# %g Hz, %u-frame blocks, stereo white noise (fixed seed), %g s warm-up, then "
        "%d x %g s per plug-in, ours and peer alternating; medians\n",
        o.rate, o.block, o.warmup, o.reps, o.seconds);
    // Built from the list that was checked above and that measure applies, so the header shows the
    // settings in the order they take effect.
    std::string set;
    for (const auto& c : controls) {
        char item[96];
        std::snprintf(item, sizeof item, "%s%s=%g", set.empty() ? "" : " ", c.first.c_str(), c.second);
        set += item;
    }
    std::printf("# %s (%s) controls: %s; peers at their defaults\n", o.ours->name, o.ours->uri,
                set.empty() ? "defaults" : set.c_str());
    std::printf("# %s binary: %s\n\n", o.ours->name, velmoraLibrary.c_str());
    std::printf(
        "| peer | %s ns/frame | peer ns/frame | %s/peer (min..max) | output RMS ours / peer | note "
        "|\n",
        o.ours->name, o.ours->name);
    std::printf("|---|---:|---:|---:|---:|---|\n");
    std::fflush(stdout);

    int measured = 0;
    for (const PeerSpec& entry : kPeers) {
        // A case-sensitive substring match: --only Dragonfly keeps three peers, --only dragonfly
        // none.
        if (!o.only.empty() && std::string(entry.label).find(o.only) == std::string::npos)
            continue;
        const LilvPlugin* peer = findPlugin(world, entry.uri);
        if (!peer) {
            std::printf("| %s | | | | | not installed (%s) |\n", entry.label, entry.uri);
            std::fflush(stdout);
            continue;
        }
        // Without the fork there is neither the time limit nor the protection: a peer that crashes
        // takes the whole program with it.
        const Result r = o.fork ? measureInChild(world, velmora, peer, entry.label, o, input)
                                : measure(world, velmora, peer, entry.label, o, input);
        if (r.status != Result::Ok) {
            std::printf("| %s | | | | | not measured: %s |\n", entry.label, r.message);
        } else {
            ++measured;
            std::string note = r.monoInput ? "mono in: left only" : "";
            if (r.peerPassThrough)
                note += std::string(note.empty() ? "" : "; ")
                        + "output equals input: the peer did not process, its time means nothing";
            std::printf("| %s | %.1f | %.1f | %.2f (%.2f..%.2f) | %.3f / %.3f | %s |\n", entry.label,
                        r.velmoraNs, r.peerNs, r.ratio, r.ratioMin, r.ratioMax, r.velmoraRms, r.peerRms,
                        note.c_str());
        }
        // Shows each row as soon as its peer is done, even when the output goes to a file or a
        // pipe.
        std::fflush(stdout);
    }
    // Freed only now because velmora and every peer pointer used in the loop belong to the world.
    lilv_world_free(world);
    std::printf("\n# %d peer(s) measured. Ratios are only comparable within one run.\n", measured);
    return 0;
}
