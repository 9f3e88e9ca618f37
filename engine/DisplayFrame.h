#pragma once

#include <array>

namespace velmora
{
/** What the editor draws for one 2.5 ms period of audio. */
struct DisplayFrame
{
    float inMax = 0.0f;
    float inMin = 0.0f;
    float outMax = 0.0f;
    float outMin = 0.0f;
    float gainDb = 0.0f;
    float detectorDb = -120.0f;
    std::array<float, 4> bandDb { 0.0f, 0.0f, 0.0f, 0.0f };
};

static_assert (sizeof (DisplayFrame) == 40, "ten floats, copied as one record");
} // namespace velmora
