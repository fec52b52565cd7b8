/*
 * Runs the plug-in offline over a sound file or a single impulse, writes the result as a stereo
 * sound file, and prints presets. Render opens the input first because its sample rate is the one
 * the plug-in is instantiated at, then sets the controls and, for an impulse, runs silence ahead
 * of it. The loop moves one block at a time from InputFile through the host's buffers to
 * TempOutput, while working out where the tail ends. Failures and interrupts are thrown as
 * RenderError; unwinding then removes the temporary file, and only Commit puts the result under
 * its final name.
 */
#include "render.h"

#include "lv2_host.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VelmoraRender {

namespace {

constexpr double kQuietDbfs = -90.0;
// The quiet has to last this long, 4800 frames at 48 kHz, so a zero crossing or a short gap
// between echoes does not end the tail.
constexpr double kQuietSeconds = 0.1;
// Bounds the render when the tail does not fall quiet: 2,880,000 frames after the input's end at
// 48 kHz.
constexpr double kMaxAutoTailSeconds = 60.0;
// The plug-in processes at most this many frames at a time; its late lines
// take their feedback once per such block.
constexpr int kPluginBlock = 1024;
// Jobs shorter than this much audio finish before a bar would be useful.
constexpr double kProgressMinSeconds = 5.0;

// Set by the signal handler and polled once per block in Render, so cleanup happens through normal
// unwinding and not inside the handler.
volatile std::sig_atomic_t gInterrupted = 0;

void OnSignal(int) { gInterrupted = 1; }

// Call it straight after the failing call, before another one can overwrite errno.
std::string SystemError() { return std::strerror(errno); }

// "a.wav" gives ".", "/a.wav" gives "/" and "out/a.wav" gives "out".
std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The output file is written under a temporary name next to OUT and renamed
// over it only once complete, so a failed run leaves OUT as it was.
class TempOutput {
public:
    TempOutput(const std::string& out, SF_INFO info, bool fallbackToFloatWav) : target(out)
    {
        // Through a symbolic link the file it points to is replaced.
        struct stat st;
        if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(target.c_str(), resolved))
                target = resolved;
        }
        if (stat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                throw RenderError("cannot write '" + target + "': it is a directory");
            // An existing file passes its permission bits on to the one that replaces it.
            mode = st.st_mode & 07777;
        } else {
            // umask can only be read by setting it, so it is set to 0 and put back at once. With a
            // mask of 022 a new file gets 0644.
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }

        std::string base = target.substr(target.rfind('/') == std::string::npos
                                             ? 0
                                             : target.rfind('/') + 1);
        // The same directory means the same file system, which rename needs to replace the target
        // in one step. "out/a.wav" is written as "out/.a.wav.XXXXXX", with the X's filled in by
        // mkstemp, which needs a writable buffer.
        std::string pattern = DirectoryOf(target) + "/." + base + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0)
            throw RenderError("cannot write '" + target + "': " + SystemError());
        path = name.data();
        // Only the unique name is needed; libsndfile opens the file again by path.
        close(fd);

        file = sf_open(path.c_str(), SFM_WRITE, &info);
        // A format can pass sf_format_check and still fail to open for writing. The retry changes
        // this constructor's own copy of info, so the caller's format stays as it was.
        if (!file && fallbackToFloatWav) {
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            file = sf_open(path.c_str(), SFM_WRITE, &info);
            if (file)
                std::fprintf(stderr,
                             "velmora-render: note: cannot write the input's format; "
                             "writing 32-bit float WAV\n");
        }
        if (!file) {
            std::string why = sf_strerror(nullptr);
            // The destructor does not run when a constructor throws, so the temporary file is
            // removed here.
            unlink(path.c_str());
            throw RenderError("cannot write '" + target + "': " + why);
        }
        // Integer formats need clipping switched on, or samples beyond full scale could wrap round
        // to the opposite sign. Float and double files keep such samples as they are.
        if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT
            && (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE)
            sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }

    ~TempOutput()
    {
        if (file)
            sf_close(file);
        // Reached without a successful Commit, for instance while an exception unwinds: the
        // partial file goes and the target is not touched.
        if (!committed && !path.empty())
            unlink(path.c_str());
    }

    void Write(const float* interleaved, sf_count_t frames)
    {
        if (sf_writef_float(file, interleaved, frames) != frames)
            throw RenderError("cannot write '" + target + "': " + sf_strerror(file));
    }

    void Commit()
    {
        // Closing can still report a write error, so its status is checked before the rename.
        // Clearing the pointer keeps the destructor from closing the file a second time.
        sf_write_sync(file);
        int status = sf_close(file);
        file = nullptr;
        if (status != 0)
            throw RenderError("cannot write '" + target + "': " + sf_error_number(status));
        // The final mode only now: OUT may have been read-only.
        chmod(path.c_str(), mode);
        if (rename(path.c_str(), target.c_str()) != 0)
            throw RenderError("cannot replace '" + target + "': " + SystemError());
        // Set only after the rename, so a failure in any earlier step still has the destructor
        // remove the temporary file.
        committed = true;
    }

private:
    std::string target;
    std::string path;
    mode_t mode = 0;
    SNDFILE* file = nullptr;
    bool committed = false;
};

// Owns an open mono or stereo file. The constructor either leaves a valid handle or throws,
// closing the file itself if it was already open, so the destructor can close without a check.
class InputFile {
public:
    explicit InputFile(const std::string& path)
    {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            throw RenderError("cannot read '" + path + "': " + SystemError());
        if (S_ISDIR(st.st_mode))
            throw RenderError("cannot read '" + path + "': it is a directory");
        info = SF_INFO{};
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) {
            if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
                throw RenderError("cannot read '" + path
                                  + "': not in an audio format libsndfile reads");
            throw RenderError("cannot read '" + path + "': " + sf_strerror(nullptr));
        }
        if (info.channels < 1 || info.channels > 2) {
            sf_close(file);
            throw RenderError("'" + path + "' has " + std::to_string(info.channels)
                              + " channels; only mono and stereo are supported");
        }
        if (info.samplerate <= 0) {
            sf_close(file);
            throw RenderError("'" + path + "' has no valid sample rate");
        }
    }
    ~InputFile() { sf_close(file); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to `frames` frames de-interleaved into left/right.
    sf_count_t Read(float* left, float* right, sf_count_t frames)
    {
        scratch.resize(static_cast<size_t>(frames * info.channels));
        sf_count_t got = sf_readf_float(file, scratch.data(), frames);
        if (got < 0)
            got = 0;
        for (sf_count_t i = 0; i < got; ++i) {
            left[i] = scratch[static_cast<size_t>(i * info.channels)];
            // The last channel of the frame: for stereo index 2i + 1, for mono index i again, so
            // both sides get the same signal.
            right[i] = scratch[static_cast<size_t>(i * info.channels + info.channels - 1)];
        }
        return got;
    }

    SF_INFO info;

private:
    SNDFILE* file = nullptr;
    // Kept between calls so that reading block after block does not allocate each time.
    std::vector<float> scratch;
};

// A one-line bar on stderr, for terminals only.
class Progress {
public:
    Progress(double rate, sf_count_t expectedFrames)
        : rate(rate), expected(expectedFrames)
    {
        // The length test also guarantees that Update does not divide by an expected length of
        // zero.
        enabled = isatty(STDERR_FILENO) && expectedFrames > kProgressMinSeconds * rate;
    }

    void Update(sf_count_t done, bool inTail)
    {
        if (!enabled)
            return;
        // Held at 100 because an auto tail is not part of the expected length; during it only the
        // seconds go on counting.
        int percent = static_cast<int>(std::min<sf_count_t>(100, done * 100 / expected));
        int tenths = static_cast<int>(done * 10 / static_cast<sf_count_t>(rate));
        // Redraws only when a printed figure changes, not for each block.
        if (percent == lastPercent && tenths == lastTenths)
            return;
        lastPercent = percent;
        lastTenths = tenths;
        constexpr int kWidth = 30;
        int filled = percent * kWidth / 100;
        // The precision cuts the row of 30 marks to the filled part and the padded empty string
        // fills the rest: 50% gives 15 marks and 15 blanks.
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %7.1f s%s", filled,
                     "##############################", kWidth - filled, "", percent,
                     tenths / 10.0, inTail ? " (tail)" : "       ");
        shown = true;
    }

    // Blanks the bar so the next message starts on a clean line. It does nothing if no bar is
    // showing, so the explicit call and the destructor's can both happen.
    void Finish()
    {
        if (shown)
            std::fprintf(stderr, "\r%60s\r", "");
        shown = false;
    }

    ~Progress() { Finish(); }

private:
    double rate;
    sf_count_t expected;
    bool enabled = false;
    bool shown = false;
    int lastPercent = -1;
    int lastTenths = -1;
};

// Later layers win: the plug-in's defaults, then the preset, then the command line. A control with
// default 1.0, preset value 1.2 and 0.8 on the command line ends at 0.8.
std::map<std::string, float> ResolveControls(Lv2Host& host, const Options& options)
{
    std::map<std::string, float> values = host.Defaults();
    if (options.preset) {
        Preset preset = host.FindPreset(*options.preset);
        for (const auto& entry : preset.values)
            values[entry.first] = entry.second;
    }
    for (const auto& entry : options.controls)
        values[entry.first] = entry.second;
    return values;
}

// Where --ir's impulse falls in an ordinary render with the same block size:
// the first run() boundary after one full plug-in block of silence.
int ImpulseOffset(int block)
{
    // Rounds kPluginBlock up to a multiple of `block`: 256 gives 1024, 1000 gives 2000 and 2048
    // gives 2048.
    return (kPluginBlock + block - 1) / block * block;
}

void PreRoll(Lv2Host& host, int block)
{
    // Straight after activate the modulators have not run their first
    // segment and an impulse there comes out much weaker than anywhere
    // later. Run silence until a whole plug-in block has passed, and end
    // on a run() boundary so the impulse starts a block, as it would in a
    // render; the output of this stretch is silence and is dropped.
    for (int done = 0; done < ImpulseOffset(block); done += block) {
        std::fill(host.Input(0), host.Input(0) + block, 0.0f);
        std::fill(host.Input(1), host.Input(1) + block, 0.0f);
        host.Run(block);
    }
}

} // namespace

void ListPresets()
{
    Lv2Host host(VELMORA_URI);
    for (const Preset& preset : host.Presets()) {
        std::printf("%-16s \"%s\"", preset.name.c_str(), preset.label.c_str());
        for (const char* symbol : kControlSymbols) {
            // Values are printed in the order of kControlSymbols, and a control the preset does
            // not set is left out.
            auto value = preset.values.find(symbol);
            if (value != preset.values.end())
                std::printf("  %s=%g", symbol, value->second);
        }
        std::printf("\n");
    }
}

void Render(const Options& options)
{
    std::unique_ptr<InputFile> input;
    double rate = options.rate;
    if (!options.impulse) {
        input = std::make_unique<InputFile>(options.input);
        rate = input->info.samplerate;
    }

    Lv2Host host(VELMORA_URI);
    std::map<std::string, float> controls = ResolveControls(host, options);

    SF_INFO outInfo{};
    outInfo.samplerate = static_cast<int>(rate);
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (input) {
        SF_INFO same = outInfo;
        same.format = input->info.format;
        // The check is made with two channels, since the output is stereo even for mono input. If
        // the input's format cannot hold that, float WAV stays.
        if (sf_format_check(&same))
            outInfo.format = input->info.format;
    }

    if (options.verbose) {
        std::fprintf(stderr, "velmora-render: plug-in from %s at %g Hz;", host.Where().c_str(),
                     rate);
        for (const char* symbol : kControlSymbols)
            if (controls.count(symbol))
                std::fprintf(stderr, " %s=%g", symbol, controls[symbol]);
        std::fprintf(stderr, "\n");
    }

    host.Instantiate(rate, options.block);
    // Set before the pre-roll, so the silence already runs with the values the impulse will meet.
    host.SetControls(controls);
    if (!input)
        PreRoll(host, options.block);

    // Installed before the temporary file exists, so an interrupt from here on is noticed by the
    // loop and the file is removed.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // OUT may name the input file itself: the old file stays in place until Commit, after the last
    // read.
    TempOutput output(options.output, outInfo, input != nullptr);
    if (input && outInfo.format != input->info.format)
        std::fprintf(stderr, "velmora-render: note: cannot write the input's format in stereo; "
                             "writing 32-bit float WAV\n");

    const sf_count_t quietWindow = std::max<sf_count_t>(1, std::llround(kQuietSeconds * rate));
    const float quietLevel = static_cast<float>(std::pow(10.0, kQuietDbfs / 20.0));
    const sf_count_t tailFrames = options.tailAuto
                                      ? std::llround(kMaxAutoTailSeconds * rate)
                                      : std::llround(options.tailSeconds * rate);

    sf_count_t expectedInput = input ? std::max<sf_count_t>(0, input->info.frames) : 1;
    // The length of an auto tail is not known in advance, so it is left out here.
    Progress progress(rate, expectedInput + (options.tailAuto ? 0 : tailFrames));

    const int block = options.block;
    std::vector<float> interleaved(static_cast<size_t>(block) * 2);
    sf_count_t position = 0;     // frames written so far
    sf_count_t inputEnd = -1;    // known once the input is exhausted
    sf_count_t stopAt = -1;      // last frame + 1 of the output, once known
    sf_count_t limit = -1;       // auto tail: where the cap stops it
    sf_count_t quietRun = 0;
    float peak = 0.0f;
    bool capped = false;

    // In auto mode stopAt stays -1 until the sample loop finds the end; with a fixed tail it is
    // set as soon as the input runs out.
    while (stopAt < 0 || position < stopAt) {
        if (gInterrupted)
            throw RenderError("interrupted; '" + options.output + "' left untouched");

        float* left = host.Input(0);
        float* right = host.Input(1);
        sf_count_t got = 0;
        if (inputEnd < 0) {
            if (input) {
                got = input->Read(left, right, block);
            } else if (position == 0) {
                left[0] = right[0] = 1.0f;
                got = 1;
            }
            // A short read marks the end. Input of exactly 2048 frames in blocks of 1024 gives two
            // full reads and then 0, so the end is found in the third pass at 2048 + 0.
            if (got < block) {
                inputEnd = position + got;
                // The impulse counts as part of an --ir's requested length.
                sf_count_t tail = tailFrames;
                // At 48 kHz a one-second response has its impulse as frame 0 and 47999 frames
                // after it, 48000 in all. A length of zero still writes the impulse's frame.
                if (!input && !options.tailAuto)
                    tail = std::max<sf_count_t>(0, tail - 1);
                limit = inputEnd + tail;
                if (!options.tailAuto)
                    stopAt = limit;
            }
        }
        // The host's buffers still hold the previous block, which would be heard again in the tail
        // if the rest were not cleared.
        std::fill(left + got, left + block, 0.0f);
        std::fill(right + got, right + block, 0.0f);

        host.Run(block);

        const float* outL = host.Output(0);
        const float* outR = host.Output(1);
        sf_count_t frames = block;
        // Trims the last block to the requested length: with stopAt 48000 and position 47104, 896
        // frames are kept.
        if (stopAt >= 0)
            frames = std::min<sf_count_t>(frames, stopAt - position);
        sf_count_t written = 0;
        for (; written < frames; ++written) {
            float l = outL[written];
            float r = outR[written];
            interleaved[static_cast<size_t>(written) * 2] = l;
            interleaved[static_cast<size_t>(written) * 2 + 1] = r;
            peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
            if (options.tailAuto) {
                // Both channels must be quiet, and one louder frame restarts the count. Counting
                // also runs during the input, so a file whose output already ends in enough quiet
                // gets no extra tail.
                quietRun = (std::fabs(l) < quietLevel && std::fabs(r) < quietLevel) ? quietRun + 1
                                                                                      : 0;
                sf_count_t frame = position + written;
                // The output is not cut before the input's end, however quiet it is. After that
                // the quiet window or the cap ends it, whichever comes first.
                if (inputEnd >= 0 && frame + 1 >= inputEnd
                    && (quietRun >= quietWindow || frame + 1 >= limit)) {
                    // If the window fills on the very frame of the cap, the tail counts as
                    // finished and no note is printed.
                    capped = quietRun < quietWindow;
                    stopAt = frame + 1;
                    // The break skips the loop's own increment, so this frame is counted here.
                    ++written;
                    break;
                }
            }
        }
        output.Write(interleaved.data(), written);
        position += written;
        progress.Update(position, inputEnd >= 0 && position > inputEnd);
    }
    progress.Finish();

    output.Commit();

    if (capped)
        std::fprintf(stderr,
                     "velmora-render: note: the tail had not died away after %g s; stopped "
                     "there\n",
                     kMaxAutoTailSeconds);
    // The peak is taken from the plug-in's samples before libsndfile converts or clips them, so it
    // shows the real overshoot: 2.0 prints as +6.0 dBFS.
    if (peak > 1.0f)
        std::fprintf(stderr, "velmora-render: warning: output clips (peak %+.1f dBFS)\n",
                     20.0 * std::log10(static_cast<double>(peak)));
}

} // namespace VelmoraRender
