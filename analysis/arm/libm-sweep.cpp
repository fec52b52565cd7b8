// Sweeps one maths-library function the engine calls over every float in a
// range (or every stride-th) and prints one FNV-1a hash of the result bits
// per chunk of 65536 inputs, so two machines' outputs can be compared chunk
// by chunk; with --values it prints each input and result of one chunk
// instead. Used to tell a libm difference between architectures from an
// engine bug (docs/arm.md).
//
//   libm-sweep FUNC LO HI [STRIDE]    chunk hashes for inputs LO..HI
//   libm-sweep FUNC LO HI --values    every input and its result
//
// FUNC: sinf cosf tanf expf exp2f pow10f log10f pow10 (pow(10.0, x)).
// Build: g++ -O2 -ffp-contract=off analysis/arm/libm-sweep.cpp -o libm-sweep
// (or with a cross compiler, run under qemu-user).
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

float FromBits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof(x));
    return x;
}

uint64_t Bits64(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

// Results widened to 64 bits so float and double functions share a path.
uint64_t Eval(const std::string& f, float x)
{
    if (f == "sinf")
        return Bits(std::sin(x));
    if (f == "cosf")
        return Bits(std::cos(x));
    if (f == "tanf")
        return Bits(std::tan(x));
    if (f == "expf")
        return Bits(std::exp(x));
    if (f == "exp2f")
        return Bits(std::exp2(x));
    if (f == "pow10f")
        return Bits(std::pow(10.0f, x));
    if (f == "log10f")
        return Bits(std::log10(x));
    if (f == "pow10")
        return Bits64(std::pow(10.0, static_cast<double>(x)));
    std::fprintf(stderr, "libm-sweep: unknown function %s\n", f.c_str());
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: libm-sweep FUNC LO HI [STRIDE|--values]\n");
        return 2;
    }
    const std::string f = argv[1];
    const float lo = std::strtof(argv[2], nullptr), hi = std::strtof(argv[3], nullptr);
    const bool values = argc > 4 && std::string(argv[4]) == "--values";
    const uint32_t stride = argc > 4 && !values ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0))
                                                : 1u;
    if (!(lo <= hi) || stride == 0) {
        std::fprintf(stderr, "libm-sweep: bad range or stride\n");
        return 2;
    }

    // Floats in order: negative ones by descending bit pattern, then
    // positive ones ascending; an index walks both.
    auto toIndex = [](float x) -> int64_t {
        const uint32_t b = Bits(x);
        return (b & 0x80000000u) ? -static_cast<int64_t>(b & 0x7FFFFFFFu) : static_cast<int64_t>(b);
    };
    auto fromIndex = [](int64_t i) -> float {
        return i < 0 ? FromBits(0x80000000u | static_cast<uint32_t>(-i)) : FromBits(static_cast<uint32_t>(i));
    };

    uint64_t h = 1469598103934665603ull;
    uint64_t n = 0;
    const int64_t last = toIndex(hi);
    for (int64_t i = toIndex(lo); i <= last; i += stride) {
        const float x = fromIndex(i);
        const uint64_t r = Eval(f, x);
        if (values) {
            std::printf("%a %016" PRIx64 "\n", static_cast<double>(x), r);
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            h ^= (r >> (8 * k)) & 0xFF;
            h *= 1099511628211ull;
        }
        if (++n % 65536 == 0) {
            std::printf("%a %016" PRIx64 "\n", static_cast<double>(x), h);
            h = 1469598103934665603ull;
        }
    }
    if (!values && n % 65536)
        std::printf("end %016" PRIx64 "\n", h);
    return 0;
}
