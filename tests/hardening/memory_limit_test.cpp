// instantiate under an address-space limit: a host with little memory left
// gets null (or, with enough, a working instance), never a crash.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "plugin_host.h"

namespace {

using namespace VelmoraTest;

// Child exit codes.
constexpr int kRefused = 10;
constexpr int kWorked = 11;
constexpr int kBroken = 12; // instance returned but its output is not finite
constexpr int kNoLimit = 13;

size_t VirtualBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7)) * 1024; // kB
    return 0;
}

// Forks; the child limits its address space to what it uses now plus
// headroom, then instantiates at rate and runs a block.
int InstantiateInChild(size_t headroom, double rate = 48000.0)
{
    if (!Descriptor()) // loads the module before the limit
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const size_t used = VirtualBytes();
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = used + headroom;
        if (used == 0 || setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(kNoLimit);
        const LV2_Descriptor* d = Descriptor();
        static const LV2_Feature* const features[] = {nullptr};
        LV2_Handle h = d->instantiate(d, rate, "/nonexistent/", features);
        if (!h)
            _exit(kRefused);
        static float in[256], out[2][256], controls[5] = {2, 2, 2, 2, 1};
        for (int i = 0; i < 256; ++i)
            in[i] = (i % 7) * 0.1f - 0.3f;
        d->connect_port(h, InLeft, in);
        d->connect_port(h, InRight, in);
        d->connect_port(h, OutLeft, out[0]);
        d->connect_port(h, OutRight, out[1]);
        for (uint32_t i = 0; i < 5; ++i)
            d->connect_port(h, kControlPorts[i], &controls[i]);
        d->activate(h);
        d->run(h, 256);
        d->deactivate(h);
        d->cleanup(h);
        for (int i = 0; i < 256; ++i)
            if (!std::isfinite(out[0][i]) || !std::isfinite(out[1][i]))
                _exit(kBroken);
        _exit(kWorked);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MemoryLimit : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef VELMORA_SANITIZED
        GTEST_SKIP() << "sanitizer runtimes reserve terabytes of address space; "
                        "an address-space limit cannot be applied";
#endif
    }
};

TEST_F(MemoryLimit, TooLittleForTheInstanceGivesNull) { EXPECT_EQ(InstantiateInChild(1u << 20), kRefused); }

// The instance is sized for its rate, from a few MiB at 8 kHz to about
// 64 MiB at 384 kHz. Around each size some allocation inside instantiate
// may be the one that fails; whichever it is, the result is null or a whole
// instance.
TEST_F(MemoryLimit, NullOrWorkingAtAnyHeadroom)
{
    for (double rate : {8000.0, 48000.0, 192000.0, 384000.0}) {
        for (size_t mib = 0; mib <= 72; mib += mib < 16 ? 1 : 4) {
            const int result = InstantiateInChild(mib << 20, rate);
            EXPECT_TRUE(result == kRefused || result == kWorked)
                << rate << " Hz, headroom " << mib << " MiB: child ended with " << result
                << (result > 1000 ? " (signal)" : "");
        }
    }
}

TEST_F(MemoryLimit, PlentyGivesAWorkingInstance)
{
    for (double rate : {8000.0, 48000.0, 384000.0})
        EXPECT_EQ(InstantiateInChild(512u << 20, rate), kWorked) << rate << " Hz";
}

} // namespace
