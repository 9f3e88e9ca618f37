#include "engine/SidechainEq.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmora
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    struct Poles
    {
        double a1, a2, A0, A1, A2;
    };

    // Impulse-invariant pole pair for damping zeta.
    Poles polesFor (double zeta, double w0) noexcept
    {
        const double d = std::exp (-zeta * w0);
        const double a1 = zeta <= 1.0 ? -2.0 * d * std::cos (w0 * std::sqrt (1.0 - zeta * zeta))
                                      : -2.0 * d * std::cosh (w0 * std::sqrt (zeta * zeta - 1.0));
        const double a2 = d * d;
        return { a1, a2, (1.0 + a1 + a2) * (1.0 + a1 + a2), (1.0 - a1 + a2) * (1.0 - a1 + a2), -4.0 * a2 };
    }

    struct Shape
    {
        double phi0, phi1, phi2;
    };

    // Numerator matched to the analog squared magnitudes at DC (b0sq), Nyquist (b1sq) and fc (t).
    EqStages::Stage matched (const Poles& p, const Shape& f, double b0sq, double b1sq, double t) noexcept
    {
        const double bb2 = ((p.A0 * f.phi0 + p.A1 * f.phi1 + p.A2 * f.phi2) * t - b0sq * f.phi0 - b1sq * f.phi1) / f.phi2;
        const double r = std::sqrt (b0sq);
        const double s = std::sqrt (b1sq);
        const double m = 0.5 * (r + s);
        const double b0 = 0.5 * (std::sqrt (std::max (m * m + bb2, 0.0)) + m);
        return { b0, 0.5 * (r - s), -bb2 / (4.0 * b0), p.a1, p.a2 };
    }
} // namespace

EqStages designEqFilter (const EqSectionSpec& section, double rate) noexcept
{
    EqStages out;
    const double fc = std::clamp (section.frequencyHz, 1.0, 0.49 * rate);
    const double q = std::clamp (section.q, 0.1, 40.0);
    const double w0 = 2.0 * pi * fc / rate;
    const double o = rate / (2.0 * fc);
    const double u = (1.0 - o * o) * (1.0 - o * o);
    const double sinHalf = std::sin (0.5 * w0);
    const double phi1 = sinHalf * sinHalf;
    const double phi0 = 1.0 - phi1;
    const Shape shape { phi0, phi1, 4.0 * phi0 * phi1 };

    if (section.kind == eqBell)
    {
        if (section.gainDb == 0.0)
            return out;
        const double a = std::pow (10.0, std::abs (section.gainDb) / 40.0);
        const Poles p = polesFor (1.0 / (2.0 * q * a), w0);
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

    const int n = std::clamp (section.slopeDbPerOct / 12, 1, 4);
    for (int k = 1; k <= n; ++k)
    {
        const double qk = 1.0 / (2.0 * std::sin ((2.0 * k - 1.0) * pi / (4.0 * n)));
        const Poles p = polesFor (1.0 / (2.0 * qk), w0);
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

//==============================================================================
void SidechainEq::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    smoothCoef = std::exp (-16.0 / (0.02 * sampleRate));
    crossfadeStep = 1.0 / (0.01 * sampleRate);
    clearStates();
    fullUpdate = true;
    setSettings (EqSettings {});
}

void SidechainEq::reset() noexcept
{
    clearStates();
    stepPosition = 0;
    fullUpdate = true;
    setSettings (currentSettings);
}

void SidechainEq::clearStates() noexcept
{
    for (auto& s : sections)
    {
        s.state = {};
        s.oldState = {};
    }
}

void SidechainEq::redesign (Section& s) noexcept
{
    const bool wanted = s.present && (s.kind != eqBell || s.gain != 0.0);
    if (wanted)
    {
        if (s.designed && s.designedLogF == s.logF && s.designedLogQ == s.logQ && s.designedGain == s.gain)
            return;
        EqSectionSpec section;
        section.enabled = true;
        section.kind = s.kind;
        section.frequencyHz = std::exp (s.logF);
        section.q = std::exp (s.logQ);
        section.gainDb = s.gain;
        section.slopeDbPerOct = s.slope;
        s.stages = designEqFilter (section, sampleRate);
        s.designedLogF = s.logF;
        s.designedLogQ = s.logQ;
        s.designedGain = s.gain;
        s.designed = true;
        s.active = true;
    }
    else if (s.active)
    {
        s.active = false;
        s.designed = false;
        s.state = {};
    }
}

void SidechainEq::rebuildActiveList() noexcept
{
    numActive = 0;
    for (int32_t i = 0; i < numSections; ++i)
        if (sections[(size_t) i].active || sections[(size_t) i].crossfade > 0.0)
            activeList[(size_t) numActive++] = i;
}

void SidechainEq::setSettings (const EqSettings& settings) noexcept
{
    currentSettings = settings;
    sectionSpecs = eqSectionSpecs (settings);

    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto& s = sections[i];
        const auto& section = sectionSpecs[i];
        const double tF = std::log (section.frequencyHz);
        const double tQ = std::log (std::clamp (section.q, 0.1, 40.0));
        const double tG = section.enabled && section.kind == eqBell ? section.gainDb : 0.0;
        const bool present = section.kind == eqBell || section.enabled;

        if (fullUpdate)
        {
            s.kind = section.kind;
            s.slope = section.slopeDbPerOct;
            s.channels = section.channels;
            s.present = present;
            s.targetLogF = s.logF = tF;
            s.targetLogQ = s.logQ = tQ;
            s.targetGain = s.gain = tG;
            s.crossfade = 0.0;
            s.oldActive = false;
            s.state = {};
            s.oldState = {};
            s.designed = false;
            s.active = false;
        }
        else if (! section.enabled && section.kind == eqBell && s.kind == eqBell && (s.active || s.gain != 0.0))
        {
            s.targetGain = 0.0; // glides out
        }
        else if (s.kind == section.kind && s.slope == section.slopeDbPerOct && s.channels == section.channels
                 && s.present == present)
        {
            s.targetLogF = tF;
            s.targetLogQ = tQ;
            s.targetGain = tG;
        }
        else
        {
            const bool wasActive = s.active;
            s.kind = section.kind;
            s.slope = section.slopeDbPerOct;
            s.channels = section.channels;
            s.present = present;
            s.targetLogF = s.logF = tF;
            s.targetLogQ = s.logQ = tQ;
            s.targetGain = s.gain = tG;
            if (wasActive)
            {
                s.oldStages = s.stages;
                s.oldState = s.state;
                s.oldActive = true;
                s.crossfade = 1.0;
            }
            else if (section.kind != eqBell)
            {
                s.oldActive = false;
                s.crossfade = 1.0;
            }
            s.state = {};
            s.designed = false;
            s.active = false;
            redesign (s);
        }
    }

    fullUpdate = false;
    rebuildActiveList();
}

bool SidechainEq::isMoving() const noexcept
{
    for (const auto& s : sections)
        if (s.logF != s.targetLogF || s.logQ != s.targetLogQ || s.gain != s.targetGain || s.crossfade > 0.0)
            return true;
    return false;
}

void SidechainEq::advanceGlides() noexcept
{
    auto glide = [this] (double& now, double target, double snap) {
        if (now == target)
            return;
        now = target + (now - target) * smoothCoef;
        if (std::abs (now - target) < snap)
            now = target;
    };
    for (auto& s : sections)
    {
        glide (s.logF, s.targetLogF, 1e-6);
        glide (s.logQ, s.targetLogQ, 1e-6);
        glide (s.gain, s.targetGain, 0.001);
        redesign (s);
    }
    rebuildActiveList();
}

namespace
{
    using ChannelState = std::array<std::array<double, 2>, 4>;

    inline double runStages (const EqStages& st, ChannelState& z, double x) noexcept
    {
        for (int k = 0; k < st.count; ++k)
        {
            const auto& c = st.stage[(size_t) k];
            auto& s = z[(size_t) k];
            const double y = c.b0 * x + s[0];
            s[0] = c.b1 * x - c.a1 * y + s[1];
            s[1] = c.b2 * x - c.a2 * y;
            x = y;
        }
        return x;
    }
} // namespace

void SidechainEq::runSection (Section& s, double* left, double* right, int32_t n) noexcept
{
    double* channels[2] = { left, right };
    if (s.crossfade <= 0.0)
    {
        for (size_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < n; ++i)
                channels[c][i] = runStages (s.stages, s.state[c], channels[c][i]);
        return;
    }

    for (int32_t i = 0; i < n; ++i)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            const double x = channels[c][i];
            const double fresh = s.active ? runStages (s.stages, s.state[c], x) : x;
            const double old = s.oldActive ? runStages (s.oldStages, s.oldState[c], x) : x;
            channels[c][i] = fresh + (old - fresh) * s.crossfade;
        }
        s.crossfade = std::max (0.0, s.crossfade - crossfadeStep);
        if (s.crossfade <= 0.0)
        {
            s.oldActive = false;
            s.oldState = {};
            // The rest of the run continues without the old path.
            for (size_t c = 0; c < 2; ++c)
                for (int32_t j = i + 1; j < n; ++j)
                    channels[c][j] = s.active ? runStages (s.stages, s.state[c], channels[c][j]) : channels[c][j];
            return;
        }
    }
}

void SidechainEq::process (double* left, double* right, int32_t n) noexcept
{
    int32_t i = 0;
    while (i < n)
    {
        if (stepPosition == 0)
            advanceGlides();
        const int32_t len = std::min (stepLength - stepPosition, n - i);
        for (int32_t a = 0; a < numActive; ++a)
            runSection (sections[(size_t) activeList[(size_t) a]], left + i, right + i, len);
        stepPosition = (stepPosition + len) % stepLength;
        i += len;
    }

    bool finite = true;
    for (int32_t j = 0; j < n; ++j)
    {
        if (! std::isfinite (left[j]))
        {
            left[j] = 0.0;
            finite = false;
        }
        if (! std::isfinite (right[j]))
        {
            right[j] = 0.0;
            finite = false;
        }
    }
    if (! finite)
        clearStates();
}
} // namespace velmora
