#pragma once

// The sidechain EQ's filter design in its parts, shared by the one-at-a-time design (EqDesign.cpp)
// and the batched vector design (EqDesignRun.cpp), which must round alike to the last bit.

#include "engine/Constants.h"
#include "engine/SidechainEq.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::eqdesign
{
struct Poles
{
    double a1, a2, A0, A1, A2;
};

// Impulse-invariant pole pair from d = exp(-zeta w0) and c = cos(w0 root) (cosh for
// zeta > 1), root being sqrt(|1 - zeta²|), which depends on zeta alone.
inline Poles polesFrom (double d, double c) noexcept
{
    const double a1 = -2.0 * d * c;
    const double a2 = d * d;
    return { a1, a2, (1.0 + a1 + a2) * (1.0 + a1 + a2), (1.0 - a1 + a2) * (1.0 - a1 + a2), -4.0 * a2 };
}

inline double dampingRoot (double zeta) noexcept
{
    return zeta <= 1.0 ? std::sqrt (1.0 - zeta * zeta) : std::sqrt (zeta * zeta - 1.0);
}

struct Shape
{
    double phi0, phi1, phi2;
};

// Numerator matched to the analog squared magnitudes at DC (b0sq), Nyquist (b1sq) and fc (t).
inline EqStages::Stage matched (const Poles& p, const Shape& f, double b0sq, double b1sq, double t) noexcept
{
    const double bb2 = ((p.A0 * f.phi0 + p.A1 * f.phi1 + p.A2 * f.phi2) * t - b0sq * f.phi0 - b1sq * f.phi1) / f.phi2;
    const double r = std::sqrt (b0sq);
    const double s = std::sqrt (b1sq);
    const double m = 0.5 * (r + s);
    const double b0 = 0.5 * (std::sqrt (std::max (m * m + bb2, 0.0)) + m);
    return { b0, 0.5 * (r - s), -bb2 / (4.0 * b0), p.a1, p.a2 };
}

// The Butterworth stage Qs of an order-2n cut.
struct CutQs
{
    std::array<std::array<double, 4>, 5> q {};
    std::array<std::array<double, 4>, 5> root {};

    CutQs() noexcept
    {
        for (int n = 1; n <= 4; ++n)
            for (int k = 1; k <= n; ++k)
            {
                const double qk = 1.0 / (2.0 * std::sin ((2.0 * k - 1.0) * pi / (4.0 * n)));
                q[(size_t) n][(size_t) k - 1] = qk;
                root[(size_t) n][(size_t) k - 1] = dampingRoot (1.0 / (2.0 * qk));
            }
    }
};

inline const CutQs cutQs;

// What a design needs before its exponentials and cosines: the frequency terms, and each
// stage's damping and its root.
struct Frame
{
    double w0, o, u;
    int32_t count;
    double q;
    std::array<double, 4> zeta, root;
};

inline Frame frameFor (const EqSectionSpec& section, double rate) noexcept
{
    Frame f {};
    const double fc = std::clamp (section.frequencyHz, 1.0, 0.49 * rate);
    f.w0 = 2.0 * pi * fc / rate;
    f.o = rate / (2.0 * fc);
    f.u = (1.0 - f.o * f.o) * (1.0 - f.o * f.o);
    if (section.kind == eqBell)
    {
        f.count = section.gainDb == 0.0 ? 0 : 1;
        f.q = std::clamp (section.q, 0.1, 40.0);
        return f;
    }
    const int n = std::clamp (section.slopeDbPerOct / 12, 1, 4);
    f.count = n;
    for (int k = 0; k < n; ++k)
    {
        f.zeta[(size_t) k] = 1.0 / (2.0 * cutQs.q[(size_t) n][(size_t) k]);
        f.root[(size_t) k] = cutQs.root[(size_t) n][(size_t) k];
    }
    return f;
}

// The bell's damping from its width and a = 10^(|gain|/40).
inline double bellZeta (const Frame& f, double a) noexcept { return 1.0 / (2.0 * f.q * a); }

// The design from its frame and transcendental parts: a for bells, sinHalf = sin(w0 / 2) for
// bells and high cuts, per stage d = exp(-zeta w0) and c = cos or cosh(w0 root).
inline EqStages assemble (const EqSectionSpec& section, const Frame& f, double a, double sinHalf, const double* d,
                          const double* c) noexcept
{
    EqStages out;
    const double phi1 = sinHalf * sinHalf;
    const double phi0 = 1.0 - phi1;
    const Shape shape { phi0, phi1, 4.0 * phi0 * phi1 };
    const double o = f.o, u = f.u;

    if (section.kind == eqBell)
    {
        if (f.count == 0)
            return out;
        const double q = f.q;
        const Poles p = polesFrom (d[0], c[0]);
        const double aoq = a * o / q;
        const double oqa = o / (q * a);
        const double b1sq = p.A1 * (aoq * aoq + u) / (oqa * oqa + u);
        EqStages::Stage st = matched (p, shape, p.A0, b1sq, a * a * a * a);
        if (section.gainDb < 0.0)
            // The exact inverse of the same boost, so equal cut and boost cancel.
            st = { 1.0 / st.b0, p.a1 / st.b0, p.a2 / st.b0, st.b1 / st.b0, st.b2 / st.b0 };
        out.stage[0] = st;
        out.count = 1;
        return out;
    }

    const int n = f.count;
    for (int k = 1; k <= n; ++k)
    {
        const double qk = cutQs.q[(size_t) n][(size_t) k - 1];
        const Poles p = polesFrom (d[k - 1], c[k - 1]);
        const double oq = o / qk;
        EqStages::Stage st;
        if (section.kind == eqLowCut)
        {
            const double g = std::sqrt (p.A1 * o * o * o * o / (oq * oq + u));
            st = { 0.25 * g, -0.5 * g, 0.25 * g, p.a1, p.a2 };
        }
        else
            st = matched (p, shape, p.A0, p.A1 / (oq * oq + u), qk * qk);
        out.stage[(size_t) k - 1] = st;
    }
    out.count = n;
    return out;
}

constexpr double ln10Over40 = 0.057564627324851146; // ln(10) / 40
} // namespace velmora::eqdesign
