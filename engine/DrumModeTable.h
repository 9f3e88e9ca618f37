#pragma once

#include "engine/EngineConfig.h"

#include <array>
#include <cstddef>

namespace velmora
{
/** What tunes the hit detector and the band closer to one drum mode. */
struct DrumModeConstants
{
    double bandHighPassHz; // the hit detector's band: high-pass corner
    double bandLowPassHz; // ... and low-pass corner
    double onsetRiseDb; // rise over the running floor that makes an onset
    double strictBleedMarginDb; // band peak over the 120 Hz content for a sure hit
    bool bleedRejection; // every onset is examined for kick bleed (SNARE)
    std::array<double, 4> bandClosing; // per band, how much sooner and deeper it closes with bleed
    double looseBleedMarginDb; // band peak over the 120 Hz content for a loose hit
    double refFractionDb; // a loose hit's peak at most this far under the last sure one
    double peakMemoryFallDbPerSecond; // how fast the memory of full-hit peaks falls
    double candidateWindowMs; // how long a candidate onset is examined
    double onsetFloorDb; // onsets further than this under the threshold are ignored
    double windowEndMarginDb; // a window ending further under the threshold is too quiet
    double postHitWindowMs; // after a hit, a smaller rise makes an onset ...
    double reducedRiseDb; // ... this one
    double releaseMarginDb; // the decay runs while the level is this far under the threshold
    double strongMarginDb; // over the threshold by this much: a hit without examination
    double ringLevelDb; // a band rings while within this of its maximum
    double ringAllowanceMs; // how long a full hit's ringing holds a band open
    double fullHitAcceptDb; // how far under the peak memory a hit is still full (0: always)
};

/** One row per mode code: KICK, SNARE, TOMS, GENERAL. The GENERAL row is loaded while GENERAL
    mode runs but has no audible effect there. */
inline constexpr std::array<DrumModeConstants, 4> drumModeTable { {
    // KICK
    { 40.0,
      6000.0,
      15.0,
      0.0,
      false,
      { 0.0, 0.5, 1.0, 1.5 },
      0.0,
      0.0,
      3.0,
      4.6,
      12.0,
      3.0,
      120.0,
      6.0,
      3.0,
      15.0,
      18.0,
      100.0,
      0.0 },
    // SNARE
    { 180.0,
      700.0,
      15.0,
      10.0,
      true,
      { 0.0, 0.5, 1.0, 1.5 },
      2.0,
      6.0,
      3.0,
      4.6,
      12.0,
      0.0,
      120.0,
      6.0,
      3.0,
      15.0,
      12.0,
      60.0,
      14.0 },
    // TOMS
    { 180.0,
      700.0,
      15.0,
      0.0,
      false,
      { 0.0, 0.5, 1.0, 1.5 },
      0.0,
      0.0,
      3.0,
      4.6,
      12.0,
      0.0,
      120.0,
      6.0,
      3.0,
      15.0,
      12.0,
      60.0,
      14.0 },
    // GENERAL
    { 20.0,
      20000.0,
      0.0,
      0.0,
      false,
      { 0.0, 0.0, 0.0, 0.0 },
      0.0,
      0.0,
      3.0,
      4.6,
      12.0,
      0.0,
      120.0,
      6.0,
      3.0,
      15.0,
      12.0,
      60.0,
      0.0 },
} };

/** The row for a mode code; codes out of range are clamped. */
inline const DrumModeConstants& drumModeRow (int32_t mode) noexcept
{
    return drumModeTable[(std::size_t) (mode < modeKick ? modeKick : (mode > modeGeneral ? modeGeneral : mode))];
}
} // namespace velmora
