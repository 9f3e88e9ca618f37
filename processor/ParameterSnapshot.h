#pragma once

#include "engine/EngineConfig.h"
#include "processor/Parameters.h"

#include <array>

namespace velmora
{
/** The audio thread's copy of everything that shapes the engine: the 40 parameters, each read by
    the cache's rule, then the flags that do not come from parameters. Compared whole, so that an
    unchanged snapshot costs no configuration. */
struct ParameterSnapshot
{
    /** The slots after the parameters, 1 for set and 0 for clear. */
    enum Flag : int
    {
        listen, // the editor's LISTEN switch: the output carries what the detector hears
        mainMono, // the main input has one channel
        sidechainMono, // the sidechain has one channel
        hostDisabled, // the host bypasses the plug-in by its own switch
        numFlags
    };

    static constexpr int size = numParameters + numFlags;
    static constexpr size_t slotOf (Flag f) noexcept { return (size_t) (numParameters + f); }

    std::array<float, size> values {};

    float operator[] (Param p) const noexcept { return values[indexOf (p)]; }
    bool isOn (Param p) const noexcept { return (*this)[p] > 0.5f; }
    bool isSet (Flag f) const noexcept { return values[slotOf (f)] > 0.5f; }
    void setFlag (Flag f, bool set) noexcept { values[slotOf (f)] = set ? 1.0f : 0.0f; }

    /** Exact, slot by slot: a NaN is always a change. */
    bool operator== (const ParameterSnapshot& other) const noexcept { return values == other.values; }
    bool operator!= (const ParameterSnapshot& other) const noexcept { return ! (*this == other); }
};

/** The engine configuration the snapshot stands for. */
EngineConfig buildEngineConfig (const ParameterSnapshot& snapshot) noexcept;
} // namespace velmora
