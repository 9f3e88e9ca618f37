#pragma once

// Numbers the engine uses in more than one place, named once.

namespace velmora
{
constexpr double pi = 3.14159265358979323846;

/** 20 / ln 10: a level's dB value from its natural logarithm. */
constexpr double dbPerNeper = 8.685889638065035;
/** ln 10 / 20, correctly rounded: exp(dB × this) is the gain of a dB value. */
constexpr double nepersPerDb = 0.11512925464970229;
/** ln 10 / 20 one unit in the last place lower: the drum modes' band gains have always been made
    with this one, and changing it would change their output in the last bit. */
constexpr double nepersPerDbDrumGains = 0.11512925464970228;

/** About 3 dB as a ratio (10^(3/20) to eight digits): TRANSIENT hears an attack while its fast
    follower stands this far over its slow one. */
constexpr double transientAttackRatio = 1.4125375;
} // namespace velmora
