#include "render.h"

#include "auto_tail.h"
#include "formats.h"
#include "lv2_host.h"
#include "velmora_config.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace VelmoraRender {

namespace {

// The plug-in processes at most this many frames at a time; its late lines
// take their feedback once per such block.
constexpr int kPluginBlock = 1024;
// Jobs shorter than this much audio finish before a bar would be useful.
constexpr double kProgressMinSeconds = 5.0;
constexpr std::chrono::milliseconds kProgressInterval(100);

volatile std::sig_atomic_t gInterrupted = 0;

void OnSignal(int) { gInterrupted = 1; }

std::string SystemError() { return std::strerror(errno); }

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string TempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A new file from a mkstemp pattern; its name goes to *name.
int OpenNamed(const std::string& pattern, std::string* name)
{
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd >= 0)
        *name = buffer.data();
    return fd;
}

// A file with no name in `dir`, gone with the process unless linked in. On
// filesystems without O_TMPFILE, a file named after `pattern` instead: its
// name goes to *name when `keepName`, else it is unlinked at once.
int OpenUnnamed(const std::string& dir, const std::string& pattern, bool keepName, std::string* name)
{
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string named;
    fd = OpenNamed(dir + "/" + pattern, &named);
    if (fd >= 0 && keepName)
        *name = named;
    else if (fd >= 0)
        unlink(named.c_str());
    return fd;
}

std::string WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return SystemError();
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

// Copies all of `from` (from its start) to `to`; an error text on failure.
std::string CopyFile(int from, int to)
{
    if (lseek(from, 0, SEEK_SET) != 0)
        return SystemError();
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return SystemError();
        if (n == 0)
            return {};
        std::string error = WriteAll(to, buffer.data(), static_cast<size_t>(n));
        if (!error.empty())
            return error;
    }
}

uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// libsndfile writes float WAV with a 16-byte fmt chunk, which strict
// readers reject for any format but PCM: they want the 2-byte extension
// size too. There is room for it in the PEAK chunk libsndfile writes after
// fmt and fact: that becomes a JUNK chunk two bytes shorter, so nothing
// after it moves. False only when rewriting the header failed.
bool AddFmtExtension(int fd)
{
    unsigned char header[4096];
    ssize_t got = pread(fd, header, sizeof header, 0);
    if (got < 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return true;
    struct Chunk {
        size_t at, size; // of the whole chunk, header included
    };
    std::vector<Chunk> chunks;
    size_t at = 12, fmt = 0, peak = 0;
    while (at + 8 <= static_cast<size_t>(got)) {
        size_t size = 8 + ((Le32(header + at + 4) + 1) & ~1u);
        if (std::memcmp(header + at, "data", 4) == 0)
            break;
        if (at + size > static_cast<size_t>(got))
            return true;
        if (std::memcmp(header + at, "fmt ", 4) == 0)
            fmt = chunks.size() + 1;
        if (std::memcmp(header + at, "PEAK", 4) == 0)
            peak = chunks.size() + 1;
        chunks.push_back({at, size});
        at += size;
    }
    if (!fmt || !peak || peak < fmt || chunks[peak - 1].size < 10
        || Le32(header + chunks[fmt - 1].at + 4) != 16)
        return true;
    std::vector<unsigned char> rebuilt;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const unsigned char* c = header + chunks[i].at;
        if (i + 1 == fmt) {
            rebuilt.insert(rebuilt.end(), c, c + 24);
            PutLe32(&rebuilt[rebuilt.size() - 20], 18);
            rebuilt.push_back(0);
            rebuilt.push_back(0);
        } else if (i + 1 == peak) {
            size_t body = chunks[i].size - 10;
            const unsigned char junk[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
            rebuilt.insert(rebuilt.end(), junk, junk + 8);
            PutLe32(&rebuilt[rebuilt.size() - 4], static_cast<uint32_t>(body));
            rebuilt.insert(rebuilt.end(), body, 0);
        } else {
            rebuilt.insert(rebuilt.end(), c, c + chunks[i].size);
        }
    }
    return pwrite(fd, rebuilt.data(), rebuilt.size(), 12) == static_cast<ssize_t>(rebuilt.size());
}

// libsndfile writes through these, so that every failed write is seen:
// some of its encoders (MPEG) drop write errors, and others turn them into
// messages about their own state. The first errno is kept.
struct FdSink {
    int fd = -1;
    int error = 0;
    sf_count_t extent = 0; // the furthest byte written
};

sf_count_t SinkLength(void* user)
{
    struct stat st;
    return fstat(static_cast<FdSink*>(user)->fd, &st) == 0 ? st.st_size : -1;
}

sf_count_t SinkSeek(sf_count_t offset, int whence, void* user)
{
    auto* sink = static_cast<FdSink*>(user);
    off_t at = lseek(sink->fd, offset, whence);
    if (at < 0 && !sink->error)
        sink->error = errno;
    return at;
}

sf_count_t SinkRead(void* data, sf_count_t count, void* user)
{
    auto* sink = static_cast<FdSink*>(user);
    sf_count_t done = 0;
    while (done < count) {
        ssize_t n = read(sink->fd, static_cast<char*>(data) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

sf_count_t SinkWrite(const void* data, sf_count_t count, void* user)
{
    auto* sink = static_cast<FdSink*>(user);
    sf_count_t done = 0;
    while (done < count) {
        ssize_t n = write(sink->fd, static_cast<const char*>(data) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!sink->error)
                sink->error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    off_t at = lseek(sink->fd, 0, SEEK_CUR);
    if (at > sink->extent)
        sink->extent = at;
    return done;
}

sf_count_t SinkTell(void* user) { return lseek(static_cast<FdSink*>(user)->fd, 0, SEEK_CUR); }

// Where the rendered file goes. The file is written in full to a file with
// no name and only then put in place, so a failed, interrupted or killed
// run leaves OUT as it was and nothing beside it. A regular OUT (or a new
// one) is replaced by linking that file in and renaming it over OUT; a
// FIFO, device, socket or standard output ("-") is written into as it is.
class Output {
public:
    Output(const std::string& out, SF_INFO info, const std::string& comment) : target(out)
    {
        struct stat st;
        bool exists = stat(target.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            throw RenderError("cannot write '" + target + "': it is a directory");
        toStdout = target == "-";
        // /dev/stdout and friends name a descriptor already open, whatever
        // it is: never something to rename over.
        inPlace = toStdout || (exists && !S_ISREG(st.st_mode)) || StartsWith(target, "/dev/")
                  || StartsWith(target, "/proc/");
        if (!inPlace) {
            // Through a symbolic link the file it points to is replaced.
            struct stat link;
            if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                char resolved[PATH_MAX];
                if (realpath(target.c_str(), resolved))
                    target = resolved;
            }
            if (exists) {
                mode = st.st_mode & 07777;
            } else {
                mode_t mask = umask(0);
                umask(mask);
                mode = 0666 & ~mask;
            }
        }

        if (inPlace)
            fd = OpenUnnamed(TempDirectory(), "velmora-render.XXXXXX", false, &namedTemp);
        else
            fd = OpenUnnamed(DirectoryOf(target), HiddenPattern(), true, &namedTemp);
        if (fd < 0)
            throw RenderError("cannot write '" + Shown() + "': " + SystemError());

        sink.fd = fd;
        SF_VIRTUAL_IO io{SinkLength, SinkSeek, SinkRead, SinkWrite, SinkTell};
        file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
        if (!file) {
            std::string why = sink.error ? std::strerror(sink.error) : sf_strerror(nullptr);
            Release();
            throw RenderError("cannot write '" + Shown() + "': " + why);
        }
        format = info.format;
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE)
            sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // Not every format stores strings; those that don't just lack them.
        sf_set_string(file, SF_STR_SOFTWARE, "velmora-render " VELMORA_VERSION);
        sf_set_string(file, SF_STR_COMMENT, comment.c_str());
    }

    ~Output() { Release(); }

    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Write(const float* interleaved, sf_count_t frames)
    {
        sf_count_t done = sf_writef_float(file, interleaved, frames);
        if (sink.error)
            Fail(std::strerror(sink.error));
        if (done != frames)
            Fail(sf_strerror(file));
    }

    void Commit()
    {
        int status = sf_close(file);
        file = nullptr;
        if (sink.error)
            Fail(std::strerror(sink.error));
        // sf_error_number prints its complaint about anything but a
        // libsndfile error code to standard output.
        if (status != 0)
            Fail(status > 0 ? sf_error_number(status) : "closing the file failed");
        // Whatever an encoder did with the writes, the file must hold all
        // that was written.
        struct stat st;
        if (fstat(fd, &st) != 0)
            Fail(SystemError());
        if (st.st_size < sink.extent)
            Fail("the file is shorter than what was written");
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && !AddFmtExtension(fd))
            Fail(SystemError());
        if (inPlace)
            CopyOut();
        else
            LinkIn();
    }

private:
    void Release()
    {
        if (file)
            sf_close(file);
        file = nullptr;
        if (!namedTemp.empty())
            unlink(namedTemp.c_str());
        namedTemp.clear();
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    std::string HiddenPattern() const { return "." + BaseName(target) + ".XXXXXX"; }

    // Before Commit everything goes to the staged file, which for a pipe
    // or device is in TMPDIR: say so, as that is where space ran out.
    [[noreturn]] void Fail(const std::string& why) const
    {
        std::string where = inPlace ? " (staged in " + TempDirectory() + ")" : "";
        throw RenderError("cannot write '" + Shown() + "'" + where + ": " + why);
    }

    std::string Shown() const { return toStdout ? "standard output" : target; }

    void CopyOut()
    {
        int out = STDOUT_FILENO;
        if (!toStdout) {
            out = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (out < 0)
                throw RenderError("cannot write '" + target + "': " + SystemError());
        }
        // A reader that goes away is an error here, not a silent death.
        std::signal(SIGPIPE, SIG_IGN);
        std::string error = CopyFile(fd, out);
        if (!toStdout && close(out) != 0 && error.empty())
            error = SystemError();
        if (!error.empty())
            throw RenderError("cannot write '" + Shown() + "': " + error);
    }

    void LinkIn()
    {
        // The final mode only now: OUT may have been read-only.
        if (fchmod(fd, mode) != 0 || fsync(fd) != 0)
            throw RenderError("cannot write '" + target + "': " + SystemError());
        std::string name = namedTemp;
        if (name.empty()) {
            // link() cannot replace a file, so the data gets a hidden name
            // for the moment before the rename.
            std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
            for (int attempt = 0; name.empty(); ++attempt) {
                std::string candidate = DirectoryOf(target) + "/." + BaseName(target) + "."
                                        + std::to_string(getpid()) + "." + std::to_string(attempt);
                if (linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    name = candidate;
                else if (errno != EEXIST || attempt > 100)
                    LinkByCopy(&name);
            }
            namedTemp = name;
        }
        if (rename(name.c_str(), target.c_str()) != 0)
            throw RenderError("cannot replace '" + target + "': " + SystemError());
        namedTemp.clear();
    }

    // Without /proc the unnamed file cannot be linked: copy it instead.
    void LinkByCopy(std::string* name)
    {
        int copy = OpenNamed(DirectoryOf(target) + "/" + HiddenPattern(), name);
        if (copy < 0)
            throw RenderError("cannot write '" + target + "': " + SystemError());
        namedTemp = *name;
        std::string error = CopyFile(fd, copy);
        if (error.empty() && (fchmod(copy, mode) != 0 || fsync(copy) != 0))
            error = SystemError();
        close(copy);
        if (!error.empty())
            throw RenderError("cannot write '" + target + "': " + error);
    }

    std::string target;
    std::string namedTemp; // a temporary file's name, while it has one
    bool toStdout = false;
    bool inPlace = false;
    mode_t mode = 0;
    int fd = -1;
    int format = 0;
    FdSink sink;
    SNDFILE* file = nullptr;
};

// The frame count a header claims when libsndfile found less data than
// it: its log then reads "data : 384000 (should be 29956)" (WAV, W64,
// RF64) or gives the header's "Frames : 88200" (AIFF). 0 when the log
// says nothing of the kind.
sf_count_t ClaimedFrames(SNDFILE* file, sf_count_t frames)
{
    std::vector<char> log(1 << 14);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    sf_count_t claimed = 0;
    for (const char* line = log.data(); line && *line; line = std::strchr(line, '\n')) {
        while (*line == '\n' || *line == ' ')
            ++line;
        unsigned long long size = 0, present = 0, count = 0;
        // Streaming writers leave a size at its largest for want of a
        // seek: such a header claims nothing.
        if (std::sscanf(line, "data : %llu (should be %llu)", &size, &present) == 2 && present > 0
            && size > present && size < 0x7ffff000ull)
            claimed = std::max(claimed, static_cast<sf_count_t>(size * static_cast<unsigned long long>(frames)
                                                                / present));
        else if (std::sscanf(line, "Frames : %llu", &count) == 1 && count < 0x7ffff000ull)
            claimed = std::max(claimed, static_cast<sf_count_t>(count));
    }
    return claimed;
}

class InputFile {
public:
    // "-" is standard input. A pipe or FIFO is first copied to an unnamed
    // file in TMPDIR, so that every format libsndfile reads arrives whole:
    // many (FLAC among them) need to seek.
    explicit InputFile(const std::string& path) : shown(path == "-" ? "standard input" : "'" + path + "'")
    {
        int fd = STDIN_FILENO;
        if (path != "-") {
            struct stat st;
            if (stat(path.c_str(), &st) != 0)
                Fail(SystemError());
            if (S_ISDIR(st.st_mode))
                Fail("it is a directory");
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                Fail(SystemError());
        }
        bool ownFd = fd != STDIN_FILENO;
        if (lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
            int staged = Stage(fd);
            if (ownFd)
                close(fd);
            fd = staged;
            ownFd = true;
        }
        if (ownFd)
            ownedFd = fd;
        info = SF_INFO{};
        file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
        if (!file) {
            if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
                Fail("not in an audio format libsndfile reads");
            Fail(sf_strerror(nullptr));
        }
        if (info.channels < 1 || info.channels > 2) {
            Release();
            throw RenderError(Name() + " has " + std::to_string(info.channels)
                              + " channels; only mono and stereo are supported");
        }
        if (info.samplerate <= 0) {
            Release();
            throw RenderError(Name() + " has no valid sample rate");
        }
        claimed = std::max<sf_count_t>(info.frames, ClaimedFrames(file, info.frames));
    }
    ~InputFile() { Release(); }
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
            right[i] = scratch[static_cast<size_t>(i * info.channels + info.channels - 1)];
        }
        total += got;
        if (got < frames && sf_error(file) != SF_ERR_NO_ERROR && readError.empty())
            readError = sf_strerror(file);
        return got;
    }

    // Once the input is exhausted: what it lacked against its header, as
    // a warning, or empty.
    std::string Shortfall() const
    {
        if (total >= claimed && readError.empty())
            return {};
        std::string text = "premature end of " + Name();
        if (total < claimed)
            text += ": " + std::to_string(total) + " of " + std::to_string(claimed) + " frames";
        if (!readError.empty())
            text += " (" + readError + ")";
        return text + "; rendered what is there";
    }

    std::string Name() const { return shown; }

    SF_INFO info;

private:
    [[noreturn]] void Fail(const std::string& why)
    {
        Release();
        throw RenderError("cannot read " + shown + ": " + why);
    }

    void Release()
    {
        if (file)
            sf_close(file);
        file = nullptr;
        if (ownedFd >= 0)
            close(ownedFd);
        ownedFd = -1;
    }

    // All of `from` into an unnamed file in TMPDIR, positioned at its start.
    int Stage(int from)
    {
        std::string unused;
        int fd = OpenUnnamed(TempDirectory(), "velmora-render-in.XXXXXX", false, &unused);
        if (fd < 0)
            Fail("staging it in " + TempDirectory() + ": " + SystemError());
        std::vector<char> buffer(1 << 16);
        for (;;) {
            ssize_t n = read(from, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                std::string error = SystemError();
                close(fd);
                Fail(error);
            }
            if (n == 0)
                break;
            std::string error = WriteAll(fd, buffer.data(), static_cast<size_t>(n));
            if (!error.empty()) {
                close(fd);
                Fail("staging it in " + TempDirectory() + ": " + error);
            }
        }
        if (lseek(fd, 0, SEEK_SET) != 0) {
            std::string error = SystemError();
            close(fd);
            Fail(error);
        }
        return fd;
    }

    std::string shown;
    int ownedFd = -1;
    SNDFILE* file = nullptr;
    std::vector<float> scratch;
    sf_count_t claimed = 0;
    sf_count_t total = 0;
    std::string readError;
};

// A one-line bar on stderr, for terminals only.
class Progress {
public:
    Progress(double samplerate, sf_count_t expectedFrames) : rate(samplerate), expected(expectedFrames)
    {
        enabled = isatty(STDERR_FILENO) && static_cast<double>(expectedFrames) > kProgressMinSeconds * rate;
    }

    void Update(sf_count_t done, bool inTail)
    {
        if (!enabled)
            return;
        // A terminal needs no more than about ten pictures a second; the
        // render runs many times faster than the audio it makes.
        auto now = std::chrono::steady_clock::now();
        if (shown && now - lastDrawn < kProgressInterval)
            return;
        int percent = static_cast<int>(std::min<sf_count_t>(100, done * 100 / expected));
        int tenths = static_cast<int>(done * 10 / static_cast<sf_count_t>(rate));
        if (percent == lastPercent && tenths == lastTenths)
            return;
        lastPercent = percent;
        lastTenths = tenths;
        lastDrawn = now;
        constexpr int kWidth = 30;
        int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %7.1f s%s", filled, "##############################",
                     kWidth - filled, "", percent, tenths / 10.0, inTail ? " (tail)" : "       ");
        shown = true;
    }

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
    std::chrono::steady_clock::time_point lastDrawn;
};

using Controls = std::vector<std::pair<std::string, float>>;

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string RangeText(const ControlPort& port)
{
    std::string text = Number(port.minimum) + ".." + Number(port.maximum);
    return port.unit.empty() ? text : text + " " + port.unit;
}

std::string ControlNames(const Lv2Host& host)
{
    std::string names;
    for (const ControlPort& port : host.Controls())
        names += (names.empty() ? "" : ", ") + port.symbol;
    return names.empty() ? std::string("none") : names;
}

// A value from the command line, checked against what the port declares.
float CheckedValue(const ControlPort& port, const ControlSetting& setting)
{
    // "--size 2.5" and "--set predelay=600" as the user wrote them.
    bool viaSet = setting.option.rfind("--set", 0) == 0;
    std::string given = setting.option + (viaSet ? "" : " ") + setting.text;
    std::string option = viaSet ? "--set " + setting.symbol : setting.option;
    std::optional<double> number = ParseNumber(setting.text);
    if (port.enumeration && !port.scalePoints.empty()) {
        std::string choices;
        for (const auto& point : port.scalePoints) {
            choices += (choices.empty() ? "" : ", ") + Number(point.first) + " (" + point.second + ")";
            if (number && static_cast<float>(*number) == point.first)
                return point.first;
        }
        throw UsageError(option + " must be one of " + choices + ", got '" + setting.text + "'");
    }
    const char* kind = port.integer || port.toggled ? "a whole number" : "a number";
    if (!number)
        throw UsageError(option + " must be " + kind + " in " + RangeText(port) + ", got '" + setting.text
                         + "'");
    if (*number < static_cast<double>(port.minimum) || *number > static_cast<double>(port.maximum))
        throw UsageError(given + " is outside " + RangeText(port));
    if ((port.integer || port.toggled) && *number != std::floor(*number))
        throw UsageError(option + " must be " + kind + " in " + RangeText(port) + ", got '" + setting.text
                         + "'");
    return static_cast<float>(*number);
}

// Every control of the plug-in in port order: its default, else the
// preset's value, else the command line's.
Controls ResolveControls(Lv2Host& host, const Options& options, std::string* presetName)
{
    Controls values;
    for (const ControlPort& port : host.Controls())
        values.emplace_back(port.symbol, port.value);
    auto set = [&values](const std::string& symbol, float value) {
        for (auto& entry : values)
            if (entry.first == symbol)
                entry.second = value;
    };
    // Checked first: a bad value is a bad command line whatever the preset.
    std::vector<std::pair<std::string, float>> explicitValues;
    for (const ControlSetting& setting : options.controls) {
        const ControlPort* port = host.Control(setting.symbol);
        if (!port)
            throw UsageError("unknown control '" + setting.symbol + "' of " + host.Name()
                             + " (controls: " + ControlNames(host) + ")");
        explicitValues.emplace_back(setting.symbol, CheckedValue(*port, setting));
    }
    if (options.preset) {
        std::optional<Preset> preset = host.FindPreset(*options.preset);
        if (!preset)
            throw UsageError("unknown preset '" + *options.preset + "' of " + host.Name()
                             + " (known: " + host.PresetNames() + ")");
        for (const auto& entry : preset->values)
            set(entry.first, entry.second);
        *presetName = preset->name;
    }
    for (const auto& entry : explicitValues)
        set(entry.first, entry.second);
    return values;
}

// The settings a file was rendered with, for the file's comment: the
// plug-in's name and space-separated key=value pairs, so tools can read
// them back.
std::string SettingsComment(const std::string& plugin, const Controls& controls, const Options& options,
                            double rate, const std::string& preset)
{
    std::string text = plugin;
    for (const auto& entry : controls)
        text += " " + entry.first + "=" + Number(entry.second);
    char value[64];
    std::snprintf(value, sizeof value, " rate=%g block=%d ir=%d", rate, options.block,
                  options.impulse ? 1 : 0);
    text += value;
    if (!preset.empty())
        text += " preset=" + preset;
    return text;
}

// Rendering a file over itself would replace the source with the wet
// render; links and other names of it included.
void RefuseSameFile(const std::string& in, const std::string& out)
{
    struct stat a, b;
    // Standard input redirected from OUT (`- out.wav < out.wav`) too.
    int got = in == "-" ? fstat(STDIN_FILENO, &a) : stat(in.c_str(), &a);
    if (got != 0 || out == "-" || stat(out.c_str(), &b) != 0)
        return;
    if (S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        throw UsageError("'" + out + "' is the input file itself; write the render to another file");
}

std::string Family()
{
    std::string uri = VELMORA_URI;
    return uri.substr(0, uri.rfind('/') + 1);
}

int ImpulseOffset(int block) { return (kPluginBlock + block - 1) / block * block; }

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

void ListPresets(const Options& options)
{
    Lv2Host host(options.plugin, Family());
    for (const Preset& preset : host.Presets()) {
        std::printf("%-16s \"%s\"", preset.name.c_str(), preset.label.c_str());
        for (const ControlPort& port : host.Controls()) {
            auto value = preset.values.find(port.symbol);
            if (value != preset.values.end())
                std::printf("  %s=%g", port.symbol.c_str(), static_cast<double>(value->second));
        }
        std::printf("\n");
    }
}

void ListControls(const Options& options)
{
    Lv2Host host(options.plugin, Family());
    std::printf("%s <%s>\n", host.Name().c_str(), host.Uri().c_str());
    for (const ControlPort& port : host.Controls()) {
        std::string range = RangeText(port);
        if (port.integer)
            range += ", whole numbers";
        std::printf("  %-14s %-30s default %-8g %s\n", port.symbol.c_str(), range.c_str(),
                    static_cast<double>(port.value), port.name.c_str());
        for (const auto& point : port.scalePoints)
            std::printf("  %14s %g = %s\n", "", static_cast<double>(point.first), point.second.c_str());
    }
}

namespace {

// The next block of input in the plug-in's input buffers, the rest of the
// block silent: the file's frames, or the impulse at frame 0, until the
// input has ended. Returns the frames of input.
sf_count_t FillInput(Lv2Host& host, InputFile* input, bool ended, sf_count_t position, int block)
{
    float* left = host.Input(0);
    float* right = host.Input(1);
    sf_count_t got = 0;
    if (!ended) {
        if (input) {
            got = input->Read(left, right, block);
        } else if (position == 0) {
            left[0] = right[0] = 1.0f;
            got = 1;
        }
    }
    std::fill(left + got, left + block, 0.0f);
    std::fill(right + got, right + block, 0.0f);
    return got;
}

struct Rendered {
    sf_count_t inputEnd = -1;
    float peak = 0.0f;
    bool capped = false; // the auto tail stopped at its cap
};

// The plug-in over the input (or the impulse) and its tail, written to
// output as it goes.
Rendered RunThrough(Lv2Host& host, InputFile* input, Output& output, const Options& options, double rate)
{
    std::optional<AutoTail> autoTail;
    if (options.tailAuto)
        autoTail.emplace(rate, options.tailFloorDb);
    const sf_count_t tailFrames = options.tailAuto ? 0 : std::llround(options.tailSeconds * rate);
    const sf_count_t expectedInput = input ? std::max<sf_count_t>(0, input->info.frames) : 1;
    Progress progress(rate, expectedInput + tailFrames);

    const int block = options.block;
    std::vector<float> interleaved(static_cast<size_t>(block) * 2);
    Rendered result;
    sf_count_t position = 0; // frames written so far
    sf_count_t stopAt = -1;  // last frame + 1 of the output, once known
    while (stopAt < 0 || position < stopAt) {
        if (gInterrupted)
            throw RenderError("interrupted; '" + options.output + "' left untouched");

        const sf_count_t got = FillInput(host, input, result.inputEnd >= 0, position, block);
        if (result.inputEnd < 0 && got < block) {
            result.inputEnd = position + got;
            if (autoTail)
                autoTail->InputEnded(result.inputEnd);
            else // the impulse counts as part of an --ir's requested length
                stopAt = result.inputEnd + (input ? tailFrames : std::max<sf_count_t>(0, tailFrames - 1));
        }
        if (autoTail)
            autoTail->Heard(host.Input(0), host.Input(1), got, position);

        host.Run(block);

        const float* outL = host.Output(0);
        const float* outR = host.Output(1);
        sf_count_t frames = block;
        if (stopAt >= 0)
            frames = std::min<sf_count_t>(frames, stopAt - position);
        sf_count_t written = 0;
        while (written < frames) {
            const float l = outL[written];
            const float r = outR[written];
            interleaved[static_cast<size_t>(written) * 2] = l;
            interleaved[static_cast<size_t>(written) * 2 + 1] = r;
            const float level = std::max(std::fabs(l), std::fabs(r));
            result.peak = std::max(result.peak, level);
            ++written;
            if (autoTail && autoTail->Ends(position + written - 1, level)) {
                stopAt = position + written;
                break;
            }
        }
        output.Write(interleaved.data(), written);
        position += written;
        progress.Update(position, result.inputEnd >= 0 && position > result.inputEnd);
    }
    progress.Finish();
    result.capped = autoTail && autoTail->Capped();
    return result;
}

// What the render leaves to say once the file is written.
void ReportAfter(const Rendered& result, const InputFile* input, int format)
{
    if (input && !input->Shortfall().empty())
        std::fprintf(stderr, "velmora-render: warning: %s\n", input->Shortfall().c_str());
    if (result.capped)
        std::fprintf(stderr,
                     "velmora-render: note: the tail had not died away after %g s; stopped "
                     "there\n",
                     AutoTail::kMaxSeconds);
    if (result.peak > 1.0f) {
        // Float samples hold any level; only integer and coded formats cut
        // what is above full scale off.
        const int subtype = format & SF_FORMAT_SUBMASK;
        const bool isFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
        std::fprintf(stderr, "velmora-render: warning: %s (peak %+.1f dBFS)\n",
                     isFloat ? "output above full scale, kept in the float file" : "output clips",
                     20.0 * std::log10(static_cast<double>(result.peak)));
    }
}

} // namespace

void Render(const Options& options)
{
    if (!options.impulse)
        RefuseSameFile(options.input, options.output);

    Lv2Host host(options.plugin, Family());
    std::string presetName;
    Controls controls = ResolveControls(host, options, &presetName);

    std::unique_ptr<InputFile> input;
    double rate = options.rate;
    if (!options.impulse) {
        input = std::make_unique<InputFile>(options.input);
        rate = input->info.samplerate;
        // An empty file has no sound to give a reverb; a second of silence
        // for it would look like a result.
        if (input->info.frames == 0)
            throw RenderError(input->Name() + " holds no audio (0 frames)");
    }

    ChosenFormat chosen = ChooseFormat({options.format, options.subtype}, options.output,
                                       input ? input->info.format : 0, static_cast<int>(rate));

    SF_INFO outInfo{};
    outInfo.samplerate = static_cast<int>(rate);
    outInfo.channels = 2;
    outInfo.format = chosen.format;

    if (options.verbose) {
        std::fprintf(stderr, "velmora-render: %s from %s at %g Hz;", host.Name().c_str(),
                     host.Where().c_str(), rate);
        for (const auto& entry : controls)
            std::fprintf(stderr, " %s=%g", entry.first.c_str(), static_cast<double>(entry.second));
        std::fprintf(stderr, "; writing %s\n", Describe(chosen.format).c_str());
    }

    host.Instantiate(rate, options.block);
    host.SetControls(std::map<std::string, float>(controls.begin(), controls.end()));
    if (!input)
        PreRoll(host, options.block);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    Output output(options.output, outInfo, SettingsComment(host.Name(), controls, options, rate, presetName));
    if (!chosen.note.empty())
        std::fprintf(stderr, "velmora-render: note: %s\n", chosen.note.c_str());

    const Rendered result = RunThrough(host, input.get(), output, options, rate);
    if (input && result.inputEnd == 0)
        throw RenderError(input->Name() + " holds no audio (0 frames)");
    output.Commit();
    ReportAfter(result, input.get(), chosen.format);
}

} // namespace VelmoraRender
