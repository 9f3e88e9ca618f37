// The sidechain EQ's filter design, one section at a time: what the engine designs when a setting
// changes and what the editor's EQ view draws.

#include "engine/EqDesignParts.h"

#include <complex>
#include <limits>

namespace velmora
{
using namespace eqdesign;

// NaN compares unequal to every value, so the first bell designed with a fresh memo always
// computes its terms.
EqDesignMemo::EqDesignMemo() noexcept { absGainDb = bellZeta = std::numeric_limits<double>::quiet_NaN(); }

// Designs with a throwaway memo, so nothing is reused between calls.
EqStages designEqFilter (const EqSectionSpec& section, double rate) noexcept
{
    EqDesignMemo memo;
    return designEqFilter (section, rate, memo);
}

EqStages designEqFilter (const EqSectionSpec& section, double rate, EqDesignMemo& memo) noexcept
{
    Frame f = frameFor (section, rate);
    if (f.count == 0)
        return {};
    double a = 1.0;
    // For a bell, pow and dampingRoot run again only when |gain| or zeta has changed since the
    // memo was last used. The gain's sign does not enter a, so 6 dB and -6 dB both give a =
    // 10^(6/40).
    if (section.kind == eqBell)
    {
        const double absGainDb = std::abs (section.gainDb);
        if (absGainDb != memo.absGainDb)
        {
            memo.absGainDb = absGainDb;
            memo.bellA = std::pow (10.0, absGainDb / 40.0);
        }
        a = memo.bellA;
        const double zeta = bellZeta (f, a);
        if (zeta != memo.bellZeta)
        {
            memo.bellZeta = zeta;
            memo.bellRoot = dampingRoot (zeta);
        }
        f.zeta[0] = zeta;
        f.root[0] = memo.bellRoot;
    }
    std::array<double, 4> d {}, c {};
    // Each stage gets d = exp(-zeta·w0) and c, which is cos of w0·root for zeta up to 1 and cosh
    // above 1; both go to assemble.
    for (int k = 0; k < f.count; ++k)
    {
        const double zeta = f.zeta[(size_t) k], x = f.w0 * f.root[(size_t) k];
        d[(size_t) k] = std::exp (-zeta * f.w0);
        c[(size_t) k] = zeta <= 1.0 ? std::cos (x) : std::cosh (x);
    }
    // The low cut passes zero in place of the half-angle sine.
    const double sinHalf = section.kind == eqLowCut ? 0.0 : std::sin (0.5 * f.w0);
    return assemble (section, f, a, sinHalf, d.data(), c.data());
}

// A section is on only when the EQ as a whole is also on; both cuts use a fixed Q of 0.707.
std::array<EqSectionSpec, 4> eqSectionSpecs (const EqSettings& s) noexcept
{
    return { {
        { s.on && s.lowCutOn, eqLowCut, s.lowCutHz, 0.0, 0.707, 24, 0 },
        { s.on && s.highCutOn, eqHighCut, s.highCutHz, 0.0, 0.707, 24, 0 },
        { s.on && s.bell1On, eqBell, s.bell1Hz, s.bell1Db, s.bell1Q, 24, 0 },
        { s.on && s.bell2On, eqBell, s.bell2Hz, s.bell2Db, s.bell2Q, 24, 0 },
    } };
}

double eqMagnitude (const EqStages& stages, double frequencyHz, double rate) noexcept
{
    // Evaluates each biquad at z⁻¹ = e^(−jω), with ω = 2π·f/rate, and multiplies the results. The
    // return value is a linear magnitude, not dB: a stage with b0 = 1 and all other coefficients 0
    // gives 1.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequencyHz / rate);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int i = 0; i < stages.count; ++i)
    {
        const auto& s = stages.stage[(size_t) i];
        h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    }
    return std::abs (h);
}
} // namespace velmora
