// The floating-point control and status registers, read and written the way
// a host would, so tests can check what the plug-in does to them:
//   x86:   MXCSR (modes and flags in one register; DE is the denormal flag)
//   arm64: FPCR (modes) and FPSR (flags; IDC is the input-denormal flag)
//   armhf: FPSCR (modes and flags; IDC as on arm64)
// On ARM, IDC is raised when flush-to-zero replaces a subnormal operand, so
// under the plug-in's guard it shows every subnormal operand. On x86 DAZ
// replaces them without raising DE; there the flag only shows operands met
// while the guard is off.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define VELMORA_TEST_FP_ENV 1
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
#define VELMORA_TEST_FP_ENV 1
#endif

#ifdef VELMORA_TEST_FP_ENV
namespace FpEnv {

struct HostMode {
    const char* name;
    uint64_t bits;
};

#if defined(__SSE__) || defined(__x86_64__)

constexpr uint64_t kFlags = 0x3F;
constexpr uint64_t kDenormalFlag = 0x02; // DE
constexpr uint64_t kFlush = 0x8040;      // FTZ | DAZ
constexpr const char* kRegister = "MXCSR";

inline uint64_t Modes() { return _mm_getcsr() & ~kFlags; }
inline void SetModes(uint64_t m)
{
    _mm_setcsr(static_cast<unsigned>((m & ~kFlags) | (_mm_getcsr() & kFlags)));
}
inline uint64_t Flags() { return _mm_getcsr() & kFlags; }
inline void ClearFlags() { _mm_setcsr(_mm_getcsr() & ~kFlags); }

inline std::vector<HostMode> HostModes()
{
    return {{"default", 0x1F80}, // all masked, nearest
            {"host_flushes", 0x1F80 | 0x8040},
            {"toward_zero", 0x1F80 | 0x6000},
            {"down", 0x1F80 | 0x2000}};
}

#elif defined(__aarch64__)

constexpr uint64_t kFlags = 0x9F;        // IDC IXC UFC OFC DZC IOC in FPSR
constexpr uint64_t kDenormalFlag = 0x80; // IDC
constexpr uint64_t kFlush = 1u << 24;    // FPCR.FZ
constexpr const char* kRegister = "FPCR";

inline uint64_t Modes()
{
    uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v) : : "memory");
    return v;
}
inline void SetModes(uint64_t m) { __asm__ __volatile__("msr fpcr, %0" : : "r"(m) : "memory"); }
inline uint64_t Flags()
{
    uint64_t v;
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(v) : : "memory");
    return v & kFlags;
}
inline void ClearFlags() { __asm__ __volatile__("msr fpsr, %0" : : "r"(uint64_t{0}) : "memory"); }

#else // armhf

constexpr uint64_t kFlags = 0xF800009F;  // NZCV, QC, IDC IXC UFC OFC DZC IOC
constexpr uint64_t kDenormalFlag = 0x80; // IDC
constexpr uint64_t kFlush = 1u << 24;    // FPSCR.FZ
constexpr const char* kRegister = "FPSCR";

inline uint32_t Read()
{
    uint32_t v;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(v) : : "memory");
    return v;
}
inline void Write(uint32_t v) { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(v) : "memory"); }
inline uint64_t Modes() { return Read() & ~kFlags; }
inline void SetModes(uint64_t m) { Write(static_cast<uint32_t>((m & ~kFlags) | (Read() & kFlags))); }
inline uint64_t Flags() { return Read() & kFlags; }
inline void ClearFlags() { Write(static_cast<uint32_t>(Read() & ~kFlags)); }

#endif

#if !defined(__SSE__) && !defined(__x86_64__)
// FPCR and FPSCR share the layout of these modes: FZ (24), RMode (22-23), DN (25).
inline std::vector<HostMode> HostModes()
{
    return {{"default", 0},
            {"host_flushes", 1u << 24},
            {"toward_zero", 3u << 22},
            {"down", 2u << 22},
            {"default_nan", 1u << 25}};
}
#endif

} // namespace FpEnv
#endif
