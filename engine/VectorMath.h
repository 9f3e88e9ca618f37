#pragma once

#include <cstdint>

namespace velmora::vectormath
{
/** gains[i] = exp(db[i] × ln(10)/20), and exactly 0 where db[i] ≤ -119.95: GateCore::dbToGain
    for a whole run, vectorised. Within two units in the last place of std::exp for gains up
    to +600 dB; db and gains may be the same array. */
void dbToGains (const double* db, double* gains, int32_t n) noexcept;

/** out[i] = exp(db[i] × nepersPerDbDrumGains): the drum modes' 10^(dB/20), without the closed
    gate's zero; the same accuracy for dB from -700 to +600. */
void powersOfTen (const double* db, double* out, int32_t n) noexcept;

/** Replaces every value that is not finite by 0; returns whether any value is then non-zero. */
bool sanitise (double* x, int32_t n) noexcept;

/** Replaces every value that is not finite by 0; returns whether there was any. */
bool zeroNonFinite (double* x, int32_t n) noexcept;

/** The extremes of a run of samples: the largest and smallest value, folded into what is there. */
struct Extremes
{
    double hi = 0.0, lo = 0.0;
};

/** dst[i] = src[i] in double, 0 where src[i] is not finite, in one pass; returns whether any value
    is then non-zero. With extremes, also folds the converted values into them. */
bool convertChecked (const float* src, double* dst, int32_t n, Extremes* extremes = nullptr) noexcept;
bool convertChecked (const double* src, double* dst, int32_t n, Extremes* extremes = nullptr) noexcept;

/** convertChecked over consecutive pieces that end at ends[k] (increasing, the last the length),
    folding each piece's values into extremes[k]: one call for the pieces of a chunk. */
bool convertCheckedPieces (const float* src, double* dst, const int32_t* ends, int32_t numEnds,
                           Extremes* extremes) noexcept;
bool convertCheckedPieces (const double* src, double* dst, const int32_t* ends, int32_t numEnds,
                           Extremes* extremes) noexcept;

/** dst[i] = src[i] in the host's type, in one pass; with extremes, also folds src into them (values
    that are not numbers are skipped). */
void convertOut (const double* src, float* dst, int32_t n, Extremes* extremes = nullptr) noexcept;
void convertOut (const double* src, double* dst, int32_t n, Extremes* extremes = nullptr) noexcept;

/** convertOut over such pieces, folding each piece's values into extremes[k]. */
void convertOutPieces (const double* src, float* dst, const int32_t* ends, int32_t numEnds,
                       Extremes* extremes) noexcept;
void convertOutPieces (const double* src, double* dst, const int32_t* ends, int32_t numEnds,
                       Extremes* extremes) noexcept;

/** outL[i] = c[i] × q[i] + 0 and, unless outR is null, outR[i] = c[i] × p[i] + 0: the gain stage and
    output stage of ALL with every output control at rest, to the bit (the + 0 makes a closed
    gate's -0 the +0 the full stage gives). Returns the largest absolute output (NaN skipped). */
double applyGainsWithPeak (const double* q, const double* p, const double* c, double* outL, double* outR,
                           int32_t n) noexcept;

/** The largest absolute value of x (0 for n = 0); values that are not numbers are skipped. */
double peakMagnitude (const double* x, int32_t n) noexcept;

/** out[i] = exp(x[i]) for |x| up to 700, within two units in the last place of std::exp. */
void exponentials (const double* x, double* out, int32_t n) noexcept;

/** out[i] = cos(x[i]) and sin(x[i]) for |x| up to 8 (the filter designs' angles), within one or
    two units in the last place of std::cos and std::sin; x and out may be the same array. */
void cosines (const double* x, double* out, int32_t n) noexcept;
void sines (const double* x, double* out, int32_t n) noexcept;

/** Marks the upper halves of the vector registers unused (vzeroupper where the processor has
    AVX). Left in use by a host's wide code, they make every legacy-encoded SSE instruction of
    the scalar loops wait on them. Cheap; the processor calls it once per block. */
void clearUpperState() noexcept;

/** How many code paths this processor can run (plain, AVX2, AVX-512); dbToGains uses the last. */
int32_t availablePaths() noexcept;

/** dbToGains and powersOfTen on one path, for tests and benchmarks. */
void dbToGainsOnPath (int32_t path, const double* db, double* gains, int32_t n) noexcept;
void powersOfTenOnPath (int32_t path, const double* db, double* out, int32_t n) noexcept;

/** exponentials, cosines and sines on one path (0 exp, 1 cos, 2 sin), for tests and benchmarks. */
void elementaryOnPath (int32_t function, int32_t path, const double* x, double* out, int32_t n) noexcept;
} // namespace velmora::vectormath
