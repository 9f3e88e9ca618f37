#pragma once

#include <cstdint>

// The per-sample steps are inlined into the loops that call them even where the compiler would
// judge them too large: their state then stays in registers across the loop.
#if defined(__GNUC__) || defined(__clang__)
# define VELMORA_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
# define VELMORA_ALWAYS_INLINE inline
#endif

namespace velmora
{
enum Mode : int32_t
{
    modeKick = 0,
    modeSnare = 1,
    modeToms = 2,
    modeGeneral = 3
};
enum Function : int32_t
{
    functionGate = 0,
    functionDuck = 1,
    functionBoost = 2
};
enum DetectorKind : int32_t
{
    detectorPeak = 0,
    detectorTransient = 1,
    detectorRms = 2
};
enum Routing : int32_t
{
    routeAll = 0,
    routeLeft = 1,
    routeRight = 2,
    routeMid = 3,
    routeSide = 4
};

/** What the detector of the sidechain hears: the four-section sidechain EQ. */
struct EqSettings
{
    bool on = false;
    bool lowCutOn = false;
    bool highCutOn = false;
    double lowCutHz = 80.0;
    double highCutHz = 12000.0;
    bool bell1On = false;
    bool bell2On = false;
    double bell1Hz = 500.0;
    double bell1Db = 0.0;
    double bell1Q = 1.0;
    double bell2Hz = 3000.0;
    double bell2Db = 0.0;
    double bell2Q = 1.0;
};

/** The engine's configuration record, rebuilt from the parameters whenever they change. */
struct EngineConfig
{
    int32_t function = functionGate;
    double thresholdDb = -40.0;
    double toleranceDb = 0.0;
    double reductionDb = -40.0;
    double ratio = 100.0;
    double kneeDb = 0.0;
    double boostMaxDb = 12.0;
    double boostRatio = 3.0;
    double attackMs = 0.5;
    double holdMs = 10.0;
    double releaseMs = 120.0;
    bool keep = false;
    int32_t detectorKind = detectorPeak;
    double rmsWindowMs = 20.0;
    int32_t lookaheadMs = 5;
    bool externalSidechain = false;
    int32_t detectRouting = routeAll;
    int32_t processRouting = routeAll;
    EqSettings eq;
    bool listen = false;
    double mix = 1.0;
    bool wetInvert = false;
    double outputDb = 0.0;
    bool delta = false;
    bool bypass = false;
    int32_t mode = modeGeneral;
    double bleed = 0.0;
    double lengthMs = 320.0;
    bool softHits = false;
};

/** The first twelve fields of EngineConfig: what shapes the gate's curve and its timing. */
struct GateCurve
{
    int32_t function = functionGate;
    double thresholdDb = -40.0;
    double toleranceDb = 0.0;
    double reductionDb = -40.0;
    double ratio = 100.0;
    double kneeDb = 0.0;
    double boostMaxDb = 12.0;
    double boostRatio = 3.0;
    double attackMs = 0.5;
    double holdMs = 10.0;
    double releaseMs = 120.0;
    bool keep = false;

    static GateCurve from (const EngineConfig& c) noexcept
    {
        return { c.function,   c.thresholdDb, c.toleranceDb, c.reductionDb, c.ratio,     c.kneeDb,
                 c.boostMaxDb, c.boostRatio,  c.attackMs,    c.holdMs,      c.releaseMs, c.keep };
    }
};

/** Nearest integer, halves away from zero. */
inline int32_t roundToInt (double x) noexcept
{
    return (int32_t) (x < 0.0 ? -(int64_t) (-x + 0.5) : (int64_t) (x + 0.5));
}

/** One-pole coefficient for a time constant in seconds. */
double onePoleCoefficient (double seconds, double sampleRate) noexcept;

/** 20·log10(max(x, 1e-6)): levels and gains in dB, floored at -120. */
double levelToDb (double x) noexcept;
} // namespace velmora
