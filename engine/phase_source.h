// Where the modulated blocks take their initial phases from while a channel
// is built. Without one they draw from the process's rand(), as the
// plug-in's channels do; a renderer that must not disturb later instances,
// and must start from the same state every time, brings its own.
#pragma once

namespace Velmora {

class PhaseSource {
public:
    // One draw, in rand()'s range 0..RAND_MAX.
    virtual int Next() noexcept = 0;

protected:
    ~PhaseSource() = default;
};

} // namespace Velmora
