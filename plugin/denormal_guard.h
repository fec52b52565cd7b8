// Flush-to-zero for the duration of a scope: the tails decay far below
// audibility and would otherwise run through subnormal arithmetic, which is
// slow on every architecture the plug-in is built for. The host's mode bits
// come back afterwards; status flags raised meanwhile are left set, as any
// other code would leave them.
//
//   x86:   MXCSR FTZ (bit 15) and DAZ (bit 6)
//   arm64: FPCR.FZ (bit 24); status lives apart in FPSR, so FPCR is only
//          written, never its flags
//   armhf: FPSCR.FZ (bit 24); FPSCR holds both modes and flags
//
// ARM's FZ flushes subnormal inputs and results alike, like FTZ and DAZ
// together. Elsewhere the guard does nothing.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define VELMORA_DENORMAL_GUARD_MXCSR 1
#elif defined(__aarch64__)
#include <cstdint>
#define VELMORA_DENORMAL_GUARD_FPCR 1
#elif defined(__arm__) && defined(__ARM_FP)
#include <cstdint>
#define VELMORA_DENORMAL_GUARD_FPSCR 1
#endif

namespace Velmora {

#if defined(VELMORA_DENORMAL_GUARD_MXCSR)

class DenormalGuard {
public:
    DenormalGuard() noexcept : saved(_mm_getcsr()) { _mm_setcsr(saved | kFtz | kDaz); }
    ~DenormalGuard() { _mm_setcsr((saved & ~kFlags) | (_mm_getcsr() & kFlags)); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr unsigned kFtz = 0x8000;
    static constexpr unsigned kDaz = 0x0040;
    static constexpr unsigned kFlags = 0x003F;
    unsigned saved;
};

#elif defined(VELMORA_DENORMAL_GUARD_FPCR) || defined(VELMORA_DENORMAL_GUARD_FPSCR)

class DenormalGuard {
public:
    DenormalGuard() noexcept : saved(Read())
    {
        if (!(saved & kFz))
            Write(saved | kFz);
    }
    ~DenormalGuard()
    {
        if (!(saved & kFz))
            Write((saved & ~kFlags) | (Read() & kFlags));
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    // The asm statements are volatile and clobber memory so that no float
    // operation moves across a mode change.
#if defined(VELMORA_DENORMAL_GUARD_FPCR)
    using Register = uint64_t;
    // FPCR holds modes only; the status flags live in FPSR.
    static constexpr Register kFlags = 0;
    static Register Read() noexcept
    {
        Register v;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(v) : : "memory");
        return v;
    }
    static void Write(Register v) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(v) : "memory"); }
#else
    using Register = uint32_t;
    // Results rather than modes: the cumulative exception flags IDC, IXC,
    // UFC, OFC, DZC and IOC, the saturation flag QC and the comparison
    // flags NZCV.
    static constexpr Register kFlags = 0xF800009F;
    static Register Read() noexcept
    {
        Register v;
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(v) : : "memory");
        return v;
    }
    static void Write(Register v) noexcept { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(v) : "memory"); }
#endif
    static constexpr Register kFz = Register{1} << 24;
    Register saved;
};

#else

struct DenormalGuard {};

#endif

} // namespace Velmora
