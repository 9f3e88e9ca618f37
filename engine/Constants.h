#pragma once

// Numbers the engine uses in more than one place, named once.

namespace velmora
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

/** 20 / ln 10: a level's dB value from its natural logarithm. */
constexpr double dbPerNeper = 8.685889638065035;
/** ln 10 / 20: a gain from its dB value through exp. */
constexpr double nepersPerDb = 0.11512925464970229;

/** 10^(3/20): 3 dB as a linear ratio (TRANSIENT's attack over its slow average). */
constexpr double plus3DbRatio = 1.4125375;
} // namespace velmora
