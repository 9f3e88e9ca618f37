#pragma once

#include "engine/EngineConfig.h"

#include <array>
#include <cstddef>

namespace velmora
{
/** Index of each per-mode constant of the drum modes in a DrumModeTable row. */
enum DrumConstant : int32_t
{
    dcBandHighPassHz = 0,
    dcBandLowPassHz,
    dcOnsetRiseDb,
    dcStrictBleedMarginDb,
    dcBleedRejection,
    dcBand0Closing,
    dcBand1Closing,
    dcBand2Closing,
    dcBand3Closing,
    dcLooseBleedMarginDb,
    dcRefFractionDb,
    dcPeakMemoryFallDbPerSecond,
    dcCandidateWindowMs,
    dcOnsetFloorDb,
    dcWindowEndMarginDb,
    dcPostHitWindowMs,
    dcReducedRiseDb,
    dcReleaseMarginDb,
    dcStrongMarginDb,
    dcRingLevelDb,
    dcRingAllowanceMs,
    dcFullHitAcceptDb,
    numDrumConstants
};

using DrumModeRow = std::array<double, numDrumConstants>;

/** One row per mode code: KICK, SNARE, TOMS, GENERAL. The GENERAL row is loaded while GENERAL
    mode runs but has no audible effect there. */
inline constexpr std::array<DrumModeRow, 4> drumModeTable { {
    //  HP    LP     rise strict rej  h0   h1   h2   h3   loose ref fall win  floor end  post red  rel  strong ring allow accept
    { { 40.0, 6000.0, 15.0, 0.0, 0.0, 0.0, 0.5, 1.0, 1.5, 0.0, 0.0, 3.0, 4.6, 12.0, 3.0, 120.0, 6.0, 3.0, 15.0, 18.0, 100.0, 0.0 } },
    { { 180.0, 700.0, 15.0, 10.0, 1.0, 0.0, 0.5, 1.0, 1.5, 2.0, 6.0, 3.0, 4.6, 12.0, 0.0, 120.0, 6.0, 3.0, 15.0, 12.0, 60.0, 14.0 } },
    { { 180.0, 700.0, 15.0, 0.0, 0.0, 0.0, 0.5, 1.0, 1.5, 0.0, 0.0, 3.0, 4.6, 12.0, 0.0, 120.0, 6.0, 3.0, 15.0, 12.0, 60.0, 14.0 } },
    { { 20.0, 20000.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 3.0, 4.6, 12.0, 0.0, 120.0, 6.0, 3.0, 15.0, 12.0, 60.0, 0.0 } },
} };

/** The row for a mode code; codes out of range are clamped. */
inline const DrumModeRow& drumModeRow (int32_t mode) noexcept
{
    return drumModeTable[(std::size_t) (mode < modeKick ? modeKick : (mode > modeGeneral ? modeGeneral : mode))];
}
} // namespace velmora
