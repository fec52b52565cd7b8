// run is called on the host's audio thread: it must not allocate, whether
// the controls stand still or move every block.
//
// Every heap call of the process is counted while armed (only around the
// run calls). Plain builds replace malloc & co. and the global operator
// new/delete in this binary, which the dlopen'ed module binds to as well;
// sanitizer builds, whose runtime owns malloc, use its allocation hooks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "inline_display_ext.h"
#include "plugin_host.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<long> heapCalls{0};

inline void Count()
{
    if (armed.load(std::memory_order_relaxed))
        heapCalls.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

#ifdef VELMORA_SANITIZED
// Declared here: GCC installs no header for it, its runtimes export it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
void OnMalloc(const volatile void*, size_t) { Count(); }
void OnFree(const volatile void*) { Count(); }
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
} // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    Count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t s)
{
    Count();
    return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n)
{
    Count();
    return __libc_realloc(p, n);
}
void free(void* p)
{
    Count();
    __libc_free(p);
}
void* aligned_alloc(size_t a, size_t n)
{
    Count();
    return __libc_memalign(a, n);
}
void* memalign(size_t a, size_t n)
{
    Count();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n)
{
    Count();
    void* p = __libc_memalign(a, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {
void* NewOrThrow(size_t n)
{
    Count();
    if (void* p = __libc_malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* AlignedNewOrThrow(size_t n, std::align_val_t a)
{
    Count();
    if (void* p = __libc_memalign(static_cast<size_t>(a), n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void Delete(void* p)
{
    Count();
    __libc_free(p);
}
} // namespace

void* operator new(size_t n) { return NewOrThrow(n); }
void* operator new[](size_t n) { return NewOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    Count();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    Count();
    return __libc_malloc(n ? n : 1);
}
void* operator new(size_t n, std::align_val_t a) { return AlignedNewOrThrow(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return AlignedNewOrThrow(n, a); }
void operator delete(void* p) noexcept { Delete(p); }
void operator delete[](void* p) noexcept { Delete(p); }
void operator delete(void* p, size_t) noexcept { Delete(p); }
void operator delete[](void* p, size_t) noexcept { Delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Delete(p); }
#endif

namespace {

using namespace VelmoraTest;

class RealTime : public testing::Test {
protected:
    void SetUp() override
    {
        inst = Plugin::Create(48000.0, Heaviest(1.0f));
        ASSERT_TRUE(inst);
        Noise n(41);
        for (size_t i = 0; i < inL.size(); ++i) {
            inL[i] = n.Next();
            inR[i] = n.Next();
        }
        // Proves the counter works before trusting a zero from it.
        armed = true;
        void* volatile probe = std::malloc(16);
        std::free(probe);
        armed = false;
        ASSERT_EQ(heapCalls.exchange(0), 2) << "the allocation counter is not wired up";
    }

    // Heap calls made by run alone.
    long CountedRun(uint32_t frames)
    {
        heapCalls = 0;
        armed = true;
        inst->Run(inL.data(), inR.data(), outL.data(), outR.data(), frames);
        armed = false;
        return heapCalls.exchange(0);
    }

    std::unique_ptr<Plugin> inst;
    std::vector<float> inL = std::vector<float>(8192), inR = std::vector<float>(8192);
    std::vector<float> outL = std::vector<float>(8192), outR = std::vector<float>(8192);
};

TEST_F(RealTime, NoHeapCallsWithSteadyControls)
{
    long calls = 0;
    for (int k = 0; k < 40; ++k)
        for (uint32_t frames : {64u, 1u, 0u, 1023u, 1024u, 1025u, 8192u})
            calls += CountedRun(frames);
    EXPECT_EQ(calls, 0);
}

// Every control moves every 64-frame block, across the whole range, out of
// it and through NaN: every change re-applies the mapping and re-seeds.
TEST_F(RealTime, NoHeapCallsWhenEveryControlMovesEveryBlock)
{
    const float odd[] = {std::nanf(""), -1.0f, 3.0f, INFINITY};
    Noise n(42);
    long calls = 0;
    for (int block = 0; block < 600; ++block) {
        for (int c = 0; c < 5; ++c)
            inst->controls[kControlPorts[c]] = block % 50 == 49 ? odd[(block / 50 + c) % 4]
                                                                : (n.Next() + 1.0f);
        calls += CountedRun(64);
    }
    EXPECT_EQ(calls, 0);
}

// Velmora Studio, through the same module: every one of its controls moves
// every 64-frame block (sizes, counts and the variation rebuild the reverb),
// through NaN and out of range, and run still never touches the heap.
TEST_F(RealTime, StudioMakesNoHeapCallsWhenEveryControlMovesEveryBlock)
{
    const LV2_Descriptor* d = Module::Get().entry(1);
    ASSERT_NE(d, nullptr);
    static const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, Module::Get().bundle.c_str(), features);
    ASSERT_NE(h, nullptr);
    constexpr uint32_t kFirst = 4, kCount = 23;
    float controls[kCount];
    // Ranges as the Turtle data declares them; the shell clamps anything else.
    const float lo[kCount] = {0, 0, 20, 400, 10,  1,   0,   0,   0.2f, 20,  1,  0,
                              0, 0, 0,  20,  -20, 400, -20, 400, -60,  -60, -60};
    const float hi[kCount] = {500,  1, 1000, 20000, 500, 256,   1, 1,     30, 400, 12, 1,
                              2.5f, 5, 999,  1000,  0,   20000, 0, 20000, 6,  6,   6};
    for (uint32_t c = 0; c < kCount; ++c) {
        controls[c] = lo[c];
        d->connect_port(h, kFirst + c, &controls[c]);
    }
    d->connect_port(h, 0, inL.data());
    d->connect_port(h, 1, inR.data());
    d->connect_port(h, 2, outL.data());
    d->connect_port(h, 3, outR.data());
    d->activate(h);
    const float odd[] = {std::nanf(""), -1e6f, 1e6f, INFINITY};
    Noise n(43);
    heapCalls = 0;
    long calls = 0;
    for (int block = 0; block < 600; ++block) {
        for (uint32_t c = 0; c < kCount; ++c) {
            const float u = 0.5f * (n.Next() + 1.0f);
            controls[c] = block % 50 == 49 ? odd[(block / 50 + c) % 4] : lo[c] + (hi[c] - lo[c]) * u;
        }
        heapCalls = 0;
        armed = true;
        d->run(h, 64);
        armed = false;
        calls += heapCalls.exchange(0);
    }
    d->deactivate(h);
    d->cleanup(h);
    EXPECT_EQ(calls, 0);
}

// A host with a mixer-strip display: run also hands the controls over and
// asks for draws, and still never touches the heap.
TEST_F(RealTime, NoHeapCallsWithTheMixerStripDisplay)
{
    const LV2_Descriptor* d = Module::Get().entry(0);
    ASSERT_NE(d, nullptr);
    static int draws = 0;
    LV2_Inline_Display queueDraw{nullptr, [](void*) { ++draws; }};
    const LV2_Feature feature{VELMORA_INLINEDISPLAY__queue_draw, &queueDraw};
    const LV2_Feature* const features[] = {&feature, nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, Module::Get().bundle.c_str(), features);
    ASSERT_NE(h, nullptr);
    Controls controls;
    for (Port p : kControlPorts)
        d->connect_port(h, p, &controls[p]);
    d->connect_port(h, InLeft, inL.data());
    d->connect_port(h, InRight, inR.data());
    d->connect_port(h, OutLeft, outL.data());
    d->connect_port(h, OutRight, outR.data());
    d->activate(h);
    Noise n(44);
    long calls = 0;
    for (int block = 0; block < 600; ++block) {
        for (Port p : kControlPorts)
            controls[p] = block % 50 == 49 ? std::nanf("") : n.Next() + 1.0f;
        heapCalls = 0;
        armed = true;
        d->run(h, 64);
        armed = false;
        calls += heapCalls.exchange(0);
    }
    d->deactivate(h);
    d->cleanup(h);
    EXPECT_EQ(calls, 0);
    EXPECT_GT(draws, 0);
}

// Some hosts give their audio threads small stacks. run keeps its block
// buffers on the stack (about 44 KiB in all here); 128 KiB must be plenty.
// A forked child keeps an overflow from taking the test binary down.
void* RunBigBlocks(void* arg)
{
    Plugin* inst = static_cast<Plugin*>(arg);
    static float in[8192], outL[8192], outR[8192];
    for (float size : {2.0f, 0.5f}) { // a control change re-applies the mapping too
        inst->controls.size = size;
        inst->Run(in, in, outL, outR, 8192);
    }
    return nullptr;
}

TEST_F(RealTime, RunFitsInA128KiBThreadStack)
{
#ifdef VELMORA_SANITIZED
    GTEST_SKIP() << "sanitizer instrumentation multiplies stack frames";
#endif
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 128 * 1024);
        pthread_t thread;
        if (pthread_create(&thread, &attr, RunBigBlocks, inst.get()) != 0)
            _exit(2);
        pthread_join(thread, nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "run overflowed a 128 KiB stack (signal)" : "child failed");
}

} // namespace
