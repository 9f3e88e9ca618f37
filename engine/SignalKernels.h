#pragma once

// The per-sample arithmetic of the signal path, shared by the engine's whole-chunk passes and its
// sample-by-sample path (fades, smoothing output controls). Routing codes are template arguments so
// that the chunk loops specialise on them; the sample-by-sample path picks them with withRouting().

#include "engine/EngineConfig.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace velmora::kernels
{
inline double finiteOrZero (double x) noexcept { return std::isfinite (x) ? x : 0.0; }

/** One sample of the fade that carries a structural change: down to silence while one is pending,
    the new state taken at the bottom (apply), then back up. */
template <typename Apply>
inline void stepStructuralFade (double& fadeLevel, bool& fadePending, double rampStep, Apply&& apply) noexcept
{
    if (fadePending)
    {
        fadeLevel -= rampStep;
        if (fadeLevel <= 0.0)
        {
            fadeLevel = 0.0;
            fadePending = false;
            apply();
        }
    }
    else if (fadeLevel < 1.0)
        fadeLevel = std::min (1.0, fadeLevel + rampStep);
}

/** One sample of an output control's glide toward its target, snapping the last stretch. */
inline void smoothToward (double& now, double target, double k) noexcept
{
    now += (target - now) * k;
    if (std::abs (target - now) < 1e-9)
        now = target;
}

/** Runs a functor templated on a routing code known only at run time. */
template <typename F>
inline auto withRouting (int32_t routing, F&& f)
{
    switch (routing)
    {
        case routeLeft: return f (std::integral_constant<int32_t, routeLeft> {});
        case routeRight: return f (std::integral_constant<int32_t, routeRight> {});
        case routeMid: return f (std::integral_constant<int32_t, routeMid> {});
        case routeSide: return f (std::integral_constant<int32_t, routeSide> {});
        default: return f (std::integral_constant<int32_t, routeAll> {});
    }
}

/** Runs a functor templated on a detector kind known only at run time. */
template <typename F>
inline auto withDetector (int32_t kind, F&& f)
{
    switch (kind)
    {
        case detectorTransient: return f (std::integral_constant<int32_t, detectorTransient> {});
        case detectorRms: return f (std::integral_constant<int32_t, detectorRms> {});
        default: return f (std::integral_constant<int32_t, detectorPeak> {});
    }
}

/** GENERAL mode's non-negative detection value by `detectar`. */
template <int32_t Routing>
VELMORA_ALWAYS_INLINE double detectionMagnitude (double d0, double d1) noexcept
{
    if constexpr (Routing == routeLeft)
        return std::abs (d0);
    else if constexpr (Routing == routeRight)
        return std::abs (d1);
    else if constexpr (Routing == routeMid)
        return std::abs (0.5 * (d0 + d1));
    else if constexpr (Routing == routeSide)
        return std::abs (0.5 * (d0 - d1));
    else
        return std::max (std::abs (d0), std::abs (d1));
}

/** The drum modes' signed value of a pair by routing: the detection value by `detectar`, the
    band closer's and the splitter's input by `procesar`. */
template <int32_t Routing>
VELMORA_ALWAYS_INLINE double signedRouted (double x0, double x1) noexcept
{
    if constexpr (Routing == routeLeft)
        return x0;
    else if constexpr (Routing == routeRight)
        return x1;
    else if constexpr (Routing == routeMid)
        return 0.5 * (x0 + x1);
    else if constexpr (Routing == routeSide)
        return 0.5 * (x0 - x1);
    else
        return std::abs (x0) >= std::abs (x1) ? x0 : x1;
}

/** One sample after the gain stage: y has mix and wet phase applied, w (the wet-only signal
    that delta compares with the dry one) has neither. */
struct GainStageOutput
{
    double yL, yR, wL, wR;
};

/** GENERAL mode's gain stage: the linear gain c on the delayed dry pair Q, P by `procesar`. */
template <int32_t Routing>
VELMORA_ALWAYS_INLINE GainStageOutput generalGainStage (double Q, double P, double c, double mix,
                                                        double wetSign) noexcept
{
    const double mid = 0.5 * (Q + P);
    const double side = 0.5 * (Q - P);
    const double z = mix * wetSign * c + (1.0 - mix);
    if constexpr (Routing == routeLeft)
        return { z * Q, P, c * Q, P };
    else if constexpr (Routing == routeRight)
        return { Q, z * P, Q, c * P };
    else if constexpr (Routing == routeMid)
        return { Q + (z - 1.0) * mid, P + (z - 1.0) * mid, Q + (c - 1.0) * mid, P + (c - 1.0) * mid };
    else if constexpr (Routing == routeSide)
        return { Q + (z - 1.0) * side, P - (z - 1.0) * side, Q + (c - 1.0) * side, P - (c - 1.0) * side };
    else
        return { z * Q, z * P, c * Q, c * P };
}

/** The drum modes' gain stage: the splitter's output B (bR for the right channel of ALL in
    stereo, else equal to bL) in place of the routed part of Q, P. */
template <int32_t Routing>
VELMORA_ALWAYS_INLINE GainStageOutput drumGainStage (double Q, double P, double bL, double bR, double m,
                                                     double s) noexcept
{
    const double mid = 0.5 * (Q + P);
    const double side = 0.5 * (Q - P);
    if constexpr (Routing == routeLeft)
        return { Q + (s * bL - Q) * m, P, bL, P };
    else if constexpr (Routing == routeRight)
        return { Q, P + (s * bL - P) * m, Q, bL };
    else if constexpr (Routing == routeMid)
        return { Q + (s * bL - mid) * m, P + (s * bL - mid) * m, Q + (bL - mid), P + (bL - mid) };
    else if constexpr (Routing == routeSide)
        return { Q + (s * bL - side) * m, P - (s * bL - side) * m, Q + (bL - side), P - (bL - side) };
    else
        return { Q + (s * bL - Q) * m, P + (s * bR - P) * m, bL, bR };
}

/** The output controls as they stand for one sample, or for a whole chunk once settled. */
struct OutputControls
{
    double mix, wetSign, outputGain, delta, bypass, listen, fade;
};

/** The output stage for one channel: delta, listen, bypass and the fade. */
VELMORA_ALWAYS_INLINE double outputStage (double dry, double y, double w, double d, const OutputControls& k) noexcept
{
    double a = y * k.outputGain + (w - dry - y * k.outputGain) * k.delta;
    a += (d - a) * k.listen;
    return ((dry - a) * k.bypass + a) * k.fade;
}

/** GENERAL mode's gain stage and output stage over a run of samples whose delayed dry input is
    contiguous in the rings. OwnDetect: the detector heard the main input, so d0 and d1 are read
    where the output goes, each sample before it is overwritten. */
template <int32_t Routing, bool Mono, bool OwnDetect>
void generalOutput (const double* __restrict q, const double* __restrict p, const double* __restrict c,
                    const double* __restrict d0, const double* __restrict d1, double* __restrict outL,
                    double* __restrict outR, int32_t n, const OutputControls& k) noexcept
{
    for (int32_t i = 0; i < n; ++i)
    {
        const double Q = q[i], P = p[i];
        const double dL = OwnDetect ? outL[i] : d0[i];
        const auto g = generalGainStage<Routing> (Q, P, c[i], k.mix, k.wetSign);
        if constexpr (! Mono)
        {
            const double dR = OwnDetect ? outR[i] : d1[i];
            outR[i] = outputStage (P, g.yR, g.wR, dR, k);
        }
        outL[i] = outputStage (Q, g.yL, g.wL, dL, k);
    }
}

/** The drum modes' gain stage and output stage over such a run: B (and BR for ALL in stereo)
    from the splitter. */
template <int32_t Routing, bool Mono, bool OwnDetect>
void drumOutput (const double* __restrict q, const double* __restrict p, const double* __restrict bl,
                 const double* __restrict br, const double* __restrict d0, const double* __restrict d1,
                 double* __restrict outL, double* __restrict outR, int32_t n, const OutputControls& k) noexcept
{
    for (int32_t i = 0; i < n; ++i)
    {
        const double Q = q[i], P = p[i], bL = bl[i];
        const double bR = Mono || Routing != routeAll ? bL : br[i];
        const double dL = OwnDetect ? outL[i] : d0[i];
        const auto g = drumGainStage<Routing> (Q, P, bL, bR, k.mix, k.wetSign);
        if constexpr (! Mono)
        {
            const double dR = OwnDetect ? outR[i] : d1[i];
            outR[i] = outputStage (P, g.yR, g.wR, dR, k);
        }
        outL[i] = outputStage (Q, g.yL, g.wL, dL, k);
    }
}
} // namespace velmora::kernels
