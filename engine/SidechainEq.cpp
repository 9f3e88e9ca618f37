#include "engine/SidechainEq.h"

#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace velmora
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    struct Poles
    {
        double a1, a2, A0, A1, A2;
    };

    // Impulse-invariant pole pair from d = exp(-zeta w0) and c = cos(w0 root) (cosh for
    // zeta > 1), root being sqrt(|1 - zeta²|), which depends on zeta alone.
    Poles polesFrom (double d, double c) noexcept
    {
        const double a1 = -2.0 * d * c;
        const double a2 = d * d;
        return { a1, a2, (1.0 + a1 + a2) * (1.0 + a1 + a2), (1.0 - a1 + a2) * (1.0 - a1 + a2), -4.0 * a2 };
    }

    double dampingRoot (double zeta) noexcept
    {
        return zeta <= 1.0 ? std::sqrt (1.0 - zeta * zeta) : std::sqrt (zeta * zeta - 1.0);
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

    const CutQs cutQs;

    // What a design needs before its exponentials and cosines: the frequency terms, and each
    // stage's damping and its root.
    struct Frame
    {
        double w0, o, u;
        int32_t count;
        double q;
        std::array<double, 4> zeta, root;
    };

    Frame frameFor (const EqSectionSpec& section, double rate) noexcept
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
    double bellZeta (const Frame& f, double a) noexcept { return 1.0 / (2.0 * f.q * a); }

    // The design from its frame and transcendental parts: a for bells, sinHalf = sin(w0 / 2) for
    // bells and high cuts, per stage d = exp(-zeta w0) and c = cos or cosh(w0 root).
    EqStages assemble (const EqSectionSpec& section, const Frame& f, double a, double sinHalf, const double* d,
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
} // namespace

EqDesignMemo::EqDesignMemo() noexcept
{
    absGainDb = bellZeta = std::numeric_limits<double>::quiet_NaN();
}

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
    for (int k = 0; k < f.count; ++k)
    {
        const double zeta = f.zeta[(size_t) k], x = f.w0 * f.root[(size_t) k];
        d[(size_t) k] = std::exp (-zeta * f.w0);
        c[(size_t) k] = zeta <= 1.0 ? std::cos (x) : std::cosh (x);
    }
    const double sinHalf = section.kind == eqLowCut ? 0.0 : std::sin (0.5 * f.w0);
    return assemble (section, f, a, sinHalf, d.data(), c.data());
}

namespace
{
    // The stages of many designs side by side, one lane per stage, for the assembly below.
    struct Lanes
    {
        static constexpr int32_t size = 128;
        double o[size], u[size], d[size], c[size], sinHalf[size], width[size], a[size], q[size], t[size];
        double lowCut[size], bell[size], negative[size];
        double b0[size], b1[size], b2[size], a1[size], a2[size];
    };

    // assemble for every lane, without branches so it vectorises: the same operations in the
    // same order as assemble, each kind's result picked at the end.
    // No fused multiply-adds: the arithmetic rounds as assemble's does.
#if defined(__GNUC__) && ! defined(__clang__)
 #define VELMORA_EQ_LANES_OPTIMIZE __attribute__ ((optimize ("no-math-errno", "fp-contract=off")))
#else
 #define VELMORA_EQ_LANES_OPTIMIZE
#endif
    template <typename = void>
    __attribute__ ((always_inline)) VELMORA_EQ_LANES_OPTIMIZE inline void assembleLanesBody (Lanes& l, int32_t n) noexcept
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const double a1 = -2.0 * l.d[i] * l.c[i];
            const double a2 = l.d[i] * l.d[i];
            const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2), A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2), A2 = -4.0 * a2;
            const double phi1 = l.sinHalf[i] * l.sinHalf[i];
            const double phi0 = 1.0 - phi1;
            const double phi2 = 4.0 * phi0 * phi1;
            const double o = l.o[i], u = l.u[i];
            const double x = o / l.width[i];
            const double aoq = l.a[i] * o / l.q[i];
            const double den = x * x + u;
            // Every division done in every lane, so that picking needs no branch.
            const double b1sqBell = A1 * (aoq * aoq + u) / den, b1sqCut = A1 / den;
            const double b1sq = l.bell[i] != 0.0 ? b1sqBell : b1sqCut;
            const double g = std::sqrt (A1 * o * o * o * o / den);
            const double bb2 = ((A0 * phi0 + A1 * phi1 + A2 * phi2) * l.t[i] - A0 * phi0 - b1sq * phi1) / phi2;
            const double r = std::sqrt (A0);
            const double s = std::sqrt (b1sq);
            const double m = 0.5 * (r + s);
            const double mb = m * m + bb2;
            const double b0 = 0.5 * (std::sqrt (mb > 0.0 ? mb : 0.0) + m);
            const double b1 = 0.5 * (r - s);
            const double b2 = -bb2 / (4.0 * b0);
            const double i0 = 1.0 / b0, i1 = a1 / b0, i2 = a2 / b0, i3 = b1 / b0, i4 = b2 / b0;
            const bool low = l.lowCut[i] != 0.0, inverse = l.negative[i] != 0.0;
            l.b0[i] = low ? 0.25 * g : inverse ? i0 : b0;
            l.b1[i] = low ? -0.5 * g : inverse ? i1 : b1;
            l.b2[i] = low ? 0.25 * g : inverse ? i2 : b2;
            l.a1[i] = inverse ? i3 : a1;
            l.a2[i] = inverse ? i4 : a2;
        }
    }

    VELMORA_EQ_LANES_OPTIMIZE void assembleLanesPlain (Lanes& l, int32_t n) noexcept { assembleLanesBody (l, n); }
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    __attribute__ ((target ("avx2"))) VELMORA_EQ_LANES_OPTIMIZE void assembleLanesAvx2 (Lanes& l, int32_t n) noexcept
    {
        assembleLanesBody (l, n);
    }
    __attribute__ ((target ("avx512f"))) VELMORA_EQ_LANES_OPTIMIZE void assembleLanesAvx512 (Lanes& l, int32_t n) noexcept
    {
        assembleLanesBody (l, n);
    }

    using LaneAssembler = void (*) (Lanes&, int32_t) noexcept;
    LaneAssembler chooseLaneAssembler() noexcept
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f"))
            return assembleLanesAvx512;
        if (__builtin_cpu_supports ("avx2"))
            return assembleLanesAvx2;
        return assembleLanesPlain;
    }
    // Chosen when the library loads, so the audio thread never meets a first-use guard.
    const LaneAssembler assembleLanes = chooseLaneAssembler();
#else
    const auto assembleLanes = assembleLanesPlain;
#endif
} // namespace

void designEqFilters (const EqSectionSpec* sections, int32_t count, double rate, EqStages* out) noexcept
{
    constexpr int32_t block = 32;
    Frame frame[block];
    double a[block], sinHalf[block], lane[5][4 * block];
    int32_t first[block];
    for (int32_t base = 0; base < count; base += block)
    {
        const int32_t m = std::min (block, count - base);
        const EqSectionSpec* sec = sections + base;
        for (int32_t j = 0; j < m; ++j)
        {
            frame[j] = frameFor (sec[j], rate);
            a[j] = std::abs (sec[j].gainDb) * ln10Over40;
            sinHalf[j] = 0.5 * frame[j].w0;
        }
        vectormath::exponentials (a, a, m);
        vectormath::sines (sinHalf, sinHalf, m);

        // One lane per stage: lane[0] exp's argument, lane[1] cos's, then d and c.
        int32_t lanes = 0;
        for (int32_t j = 0; j < m; ++j)
        {
            Frame& f = frame[j];
            if (sec[j].kind == eqBell && f.count > 0)
            {
                f.zeta[0] = bellZeta (f, a[j]);
                f.root[0] = dampingRoot (f.zeta[0]);
            }
            first[j] = lanes;
            for (int32_t k = 0; k < f.count; ++k, ++lanes)
            {
                lane[0][lanes] = -f.zeta[(size_t) k] * f.w0;
                lane[1][lanes] = f.w0 * f.root[(size_t) k];
            }
        }
        vectormath::exponentials (lane[0], lane[2], lanes);
        vectormath::cosines (lane[1], lane[3], lanes);

        Lanes l;
        for (int32_t j = 0; j < m; ++j)
        {
            const Frame& f = frame[j];
            const bool bell = sec[j].kind == eqBell;
            for (int32_t k = 0, i = first[j]; k < f.count; ++k, ++i)
            {
                const double qk = cutQs.q[(size_t) f.count][(size_t) k];
                l.o[i] = f.o;
                l.u[i] = f.u;
                l.d[i] = lane[2][i];
                l.c[i] = f.zeta[(size_t) k] > 1.0 ? std::cosh (lane[1][i]) : lane[3][i];
                l.sinHalf[i] = sinHalf[j];
                l.width[i] = bell ? f.q * a[j] : qk;
                l.a[i] = bell ? a[j] : 1.0;
                l.q[i] = bell ? f.q : 1.0;
                l.t[i] = bell ? a[j] * a[j] * a[j] * a[j] : qk * qk;
                l.lowCut[i] = sec[j].kind == eqLowCut ? 1.0 : 0.0;
                l.bell[i] = bell ? 1.0 : 0.0;
                l.negative[i] = bell && sec[j].gainDb < 0.0 ? 1.0 : 0.0;
            }
        }
        assembleLanes (l, lanes);
        for (int32_t j = 0; j < m; ++j)
        {
            EqStages& st = out[base + j];
            st.count = frame[j].count;
            for (int32_t k = 0, i = first[j]; k < 4; ++k, ++i)
                st.stage[(size_t) k] = k < st.count ? EqStages::Stage { l.b0[i], l.b1[i], l.b2[i], l.a1[i], l.a2[i] }
                                                    : EqStages::Stage {};
        }
    }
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
        // The cuts have no width: their Q is never read.
        if (s.kind == eqBell && s.logQ != s.memoLogQ)
        {
            s.memoLogQ = s.logQ;
            s.memoQ = std::exp (s.logQ);
        }
        section.q = s.memoQ;
        section.gainDb = s.gain;
        section.slopeDbPerOct = s.slope;
        s.stages = designEqFilter (section, sampleRate, s.memo);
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
    glidesPending = true;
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

namespace
{
#if defined(__GNUC__) || defined(__clang__)
 #if ! defined(__clang__)
  #pragma GCC diagnostic ignored "-Wpsabi"
 #endif
    // Both detector channels side by side: every lane does exactly the scalar arithmetic, in the
    // same order, so the results are the same to the last bit.
    typedef double Duo __attribute__ ((vector_size (16)));
#else
    struct Duo
    {
        double v[2];
        double& operator[] (int i) { return v[i]; }
        double operator[] (int i) const { return v[i]; }
        friend Duo operator* (double a, Duo b) { return { { a * b[0], a * b[1] } }; }
        friend Duo operator+ (Duo a, Duo b) { return { { a[0] + b[0], a[1] + b[1] } }; }
        friend Duo operator- (Duo a, Duo b) { return { { a[0] - b[0], a[1] - b[1] } }; }
    };
#endif

    struct CascadeStage
    {
        double b0, b1, b2, a1, a2;
    };

    // Count stages, known at compile time so the states stay in registers; 0: any count.
    template <int Count>
    void cascade (const CascadeStage* stage, Duo* z0, Duo* z1, int32_t count, double* left, double* right,
                  int32_t n) noexcept
    {
        constexpr int fixed = Count;
        const int32_t stages = fixed > 0 ? fixed : count;
        Duo s0[fixed > 0 ? fixed : 1], s1[fixed > 0 ? fixed : 1];
        if constexpr (fixed > 0)
            for (int k = 0; k < fixed; ++k)
            {
                s0[k] = z0[k];
                s1[k] = z1[k];
            }
        Duo* a0 = fixed > 0 ? s0 : z0;
        Duo* a1 = fixed > 0 ? s1 : z1;
        for (int32_t i = 0; i < n; ++i)
        {
            Duo x = { left[i], right[i] };
            for (int32_t k = 0; k < stages; ++k)
            {
                const CascadeStage& c = stage[k];
                const Duo y = c.b0 * x + a0[k];
                a0[k] = c.b1 * x - c.a1 * y + a1[k];
                a1[k] = c.b2 * x - c.a2 * y;
                x = y;
            }
            left[i] = x[0];
            right[i] = x[1];
        }
        if constexpr (fixed > 0)
            for (int k = 0; k < fixed; ++k)
            {
                z0[k] = s0[k];
                z1[k] = s1[k];
            }
    }
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define VELMORA_EQ_WAVEFRONT 1
    typedef double Quad __attribute__ ((vector_size (32)));
    typedef int64_t QuadBits __attribute__ ((vector_size (32)));

    // Stages 2v and 2v + 1 of both channels in one vector: lanes L, R of the first, then of the
    // second. Stage k works on sample t - k at step t, so the stages of a step are independent
    // and four lanes go at once; each lane still does exactly the scalar arithmetic.
    template <int V>
    __attribute__ ((target ("avx2"))) void wavefront (const CascadeStage* stage, Duo* z0, Duo* z1, int32_t count,
                                                      double* left, double* right, int32_t n) noexcept
    {
        Quad b0[V], b1[V], b2[V], a1[V], a2[V], s0[V], s1[V], y[V], laneStage[V];
        for (int v = 0; v < V; ++v)
        {
            // A missing last stage passes its input through, and is never read.
            const CascadeStage pass { 1.0, 0.0, 0.0, 0.0, 0.0 };
            const CascadeStage& c0 = stage[2 * v];
            const CascadeStage& c1 = 2 * v + 1 < count ? stage[2 * v + 1] : pass;
            b0[v] = Quad { c0.b0, c0.b0, c1.b0, c1.b0 };
            b1[v] = Quad { c0.b1, c0.b1, c1.b1, c1.b1 };
            b2[v] = Quad { c0.b2, c0.b2, c1.b2, c1.b2 };
            a1[v] = Quad { c0.a1, c0.a1, c1.a1, c1.a1 };
            a2[v] = Quad { c0.a2, c0.a2, c1.a2, c1.a2 };
            const bool real = 2 * v + 1 < count;
            s0[v] = Quad { z0[2 * v][0], z0[2 * v][1], real ? z0[2 * v + 1][0] : 0.0, real ? z0[2 * v + 1][1] : 0.0 };
            s1[v] = Quad { z1[2 * v][0], z1[2 * v][1], real ? z1[2 * v + 1][0] : 0.0, real ? z1[2 * v + 1][1] : 0.0 };
            y[v] = Quad {};
            laneStage[v] = Quad { 2.0 * v, 2.0 * v, 2.0 * v + 1, 2.0 * v + 1 };
        }
        const int32_t last = count - 1;
        const int lastVector = (int) (last / 2), lastLane = (int) (last % 2) * 2;

        auto inputs = [&] (Quad* in, double xl, double xr) __attribute__ ((always_inline)) {
            in[0] = __builtin_shufflevector (y[0], (Quad { xl, xr, 0.0, 0.0 }), 4, 5, 0, 1);
            for (int v = 1; v < V; ++v)
                in[v] = __builtin_shufflevector (y[v - 1], y[v], 2, 3, 4, 5);
        };
        auto filter = [&] (const Quad* in, int v, Quad& yOut, Quad& s0Out, Quad& s1Out) __attribute__ ((always_inline)) {
            yOut = b0[v] * in[v] + s0[v];
            s0Out = b1[v] * in[v] - a1[v] * yOut + s1[v];
            s1Out = b2[v] * in[v] - a2[v] * yOut;
        };

        // Steps that fill or drain the wavefront: only stages with a sample of this run move.
        auto maskedStep = [&] (int32_t t) __attribute__ ((always_inline)) {
            Quad in[V];
            inputs (in, t < n ? left[t] : 0.0, t < n ? right[t] : 0.0);
            const double tt = (double) t;
            for (int v = 0; v < V; ++v)
            {
                Quad yn, s0n, s1n;
                filter (in, v, yn, s0n, s1n);
                const QuadBits active = (tt - laneStage[v] >= 0.0) & (tt - laneStage[v] < (double) n);
                s0[v] = active ? s0n : s0[v];
                s1[v] = active ? s1n : s1[v];
                y[v] = yn;
            }
            const int32_t out = t - last;
            if (out >= 0 && out < n)
            {
                left[out] = y[lastVector][lastLane];
                right[out] = y[lastVector][lastLane + 1];
            }
        };

        const int32_t steps = n + last;
        int32_t t = 0;
        for (; t < std::min (last, steps); ++t)
            maskedStep (t);
        for (; t < n; ++t)
        {
            Quad in[V];
            inputs (in, left[t], right[t]);
            for (int v = 0; v < V; ++v)
                filter (in, v, y[v], s0[v], s1[v]);
            left[t - last] = y[lastVector][lastLane];
            right[t - last] = y[lastVector][lastLane + 1];
        }
        for (; t < steps; ++t)
            maskedStep (t);

        for (int v = 0; v < V; ++v)
        {
            z0[2 * v] = Duo { s0[v][0], s0[v][1] };
            z1[2 * v] = Duo { s1[v][0], s1[v][1] };
            if (2 * v + 1 < count)
            {
                z0[2 * v + 1] = Duo { s0[v][2], s0[v][3] };
                z1[2 * v + 1] = Duo { s1[v][2], s1[v][3] };
            }
        }
    }

    // The wavefront over a run of pieces whose coefficients differ: stage k meets the first sample
    // of piece p at step (start of p) + k, so each vector takes the table entry for its lower
    // stage's piece, the one in transition at that piece's first sample.
    template <int V>
    __attribute__ ((target ("avx2"))) void switchingWavefront (const double* table, int32_t pieces, int32_t firstPosition,
                                                               Duo* z0, Duo* z1, int32_t count, double* left,
                                                               double* right, int32_t n) noexcept
    {
        Quad s0[V], s1[V], y[V], laneStage[V];
        for (int v = 0; v < V; ++v)
        {
            const bool real = 2 * v + 1 < count;
            s0[v] = Quad { z0[2 * v][0], z0[2 * v][1], real ? z0[2 * v + 1][0] : 0.0, real ? z0[2 * v + 1][1] : 0.0 };
            s1[v] = Quad { z1[2 * v][0], z1[2 * v][1], real ? z1[2 * v + 1][0] : 0.0, real ? z1[2 * v + 1][1] : 0.0 };
            y[v] = Quad {};
            laneStage[v] = Quad { 2.0 * v, 2.0 * v, 2.0 * v + 1, 2.0 * v + 1 };
        }
        const int32_t last = count - 1;
        const int lastVector = (int) (last / 2), lastLane = (int) (last % 2) * 2;
        const int32_t lastPiece = pieces - 1;

        auto coefficients = [&] (int32_t t, int v) __attribute__ ((always_inline)) {
            const int32_t position = t - 2 * v + firstPosition;
            const int32_t piece = std::clamp (position >> 4, (int32_t) 0, lastPiece);
            const int32_t entering = (position & 15) == 0 && position > 0 && (position >> 4) <= lastPiece;
            return table + (((size_t) piece * V + (size_t) v) * 2 + (size_t) entering) * 20;
        };
        auto inputs = [&] (Quad* in, double xl, double xr) __attribute__ ((always_inline)) {
            in[0] = __builtin_shufflevector (y[0], (Quad { xl, xr, 0.0, 0.0 }), 4, 5, 0, 1);
            for (int v = 1; v < V; ++v)
                in[v] = __builtin_shufflevector (y[v - 1], y[v], 2, 3, 4, 5);
        };
        auto filter = [&] (const Quad* in, int v, const double* c, Quad& yOut, Quad& s0Out, Quad& s1Out)
                          __attribute__ ((always_inline)) {
            Quad b0, b1, b2, a1, a2;
            std::memcpy (&b0, c, sizeof (Quad));
            std::memcpy (&b1, c + 4, sizeof (Quad));
            std::memcpy (&b2, c + 8, sizeof (Quad));
            std::memcpy (&a1, c + 12, sizeof (Quad));
            std::memcpy (&a2, c + 16, sizeof (Quad));
            yOut = b0 * in[v] + s0[v];
            s0Out = b1 * in[v] - a1 * yOut + s1[v];
            s1Out = b2 * in[v] - a2 * yOut;
        };
        auto maskedStep = [&] (int32_t t) __attribute__ ((always_inline)) {
            Quad in[V];
            inputs (in, t < n ? left[t] : 0.0, t < n ? right[t] : 0.0);
            const double tt = (double) t;
            for (int v = 0; v < V; ++v)
            {
                Quad yn, s0n, s1n;
                filter (in, v, coefficients (t, v), yn, s0n, s1n);
                const QuadBits active = (tt - laneStage[v] >= 0.0) & (tt - laneStage[v] < (double) n);
                s0[v] = active ? s0n : s0[v];
                s1[v] = active ? s1n : s1[v];
                y[v] = yn;
            }
            const int32_t out = t - last;
            if (out >= 0 && out < n)
            {
                left[out] = y[lastVector][lastLane];
                right[out] = y[lastVector][lastLane + 1];
            }
        };

        const int32_t steps = n + last;
        int32_t t = 0;
        for (; t < std::min (last, steps); ++t)
            maskedStep (t);
        for (; t < n; ++t)
        {
            Quad in[V];
            inputs (in, left[t], right[t]);
            for (int v = 0; v < V; ++v)
                filter (in, v, coefficients (t, v), y[v], s0[v], s1[v]);
            left[t - last] = y[lastVector][lastLane];
            right[t - last] = y[lastVector][lastLane + 1];
        }
        for (; t < steps; ++t)
            maskedStep (t);

        for (int v = 0; v < V; ++v)
        {
            z0[2 * v] = Duo { s0[v][0], s0[v][1] };
            z1[2 * v] = Duo { s1[v][0], s1[v][1] };
            if (2 * v + 1 < count)
            {
                z0[2 * v + 1] = Duo { s0[v][2], s0[v][3] };
                z1[2 * v + 1] = Duo { s1[v][2], s1[v][3] };
            }
        }
    }

    bool wavefrontAvailable() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
    }

    // Decided when the library loads, so the audio thread never meets a first-use guard.
    const bool useWavefront = wavefrontAvailable();
#else
 #define VELMORA_EQ_WAVEFRONT 0
#endif
} // namespace

namespace
{
    void filterCascade (const CascadeStage* stage, Duo* z0, Duo* z1, int32_t stages, double* left, double* right,
                        int32_t n) noexcept
    {
#if VELMORA_EQ_WAVEFRONT
        // Filling and draining the wavefront costs about a step per stage: very short runs go
        // through the plain cascade.
        if (useWavefront && stages > 1 && stages <= 8 && n >= 2 * stages)
        {
            switch ((stages + 1) / 2)
            {
                case 1: wavefront<1> (stage, z0, z1, stages, left, right, n); break;
                case 2: wavefront<2> (stage, z0, z1, stages, left, right, n); break;
                case 3: wavefront<3> (stage, z0, z1, stages, left, right, n); break;
                default: wavefront<4> (stage, z0, z1, stages, left, right, n); break;
            }
        }
        else
#endif
        switch (stages)
        {
            case 0: break;
            case 1: cascade<1> (stage, z0, z1, stages, left, right, n); break;
            case 2: cascade<2> (stage, z0, z1, stages, left, right, n); break;
            case 3: cascade<3> (stage, z0, z1, stages, left, right, n); break;
            case 4: cascade<4> (stage, z0, z1, stages, left, right, n); break;
            case 5: cascade<5> (stage, z0, z1, stages, left, right, n); break;
            case 6: cascade<6> (stage, z0, z1, stages, left, right, n); break;
            default: cascade<0> (stage, z0, z1, stages, left, right, n); break;
        }
    }
} // namespace

void SidechainEq::runCascade (const int32_t* indices, int32_t count, double* left, double* right, int32_t n) noexcept
{
    // The sections' stages in order, with both channels' states side by side.
    CascadeStage stage[maxStages] {};
    Duo z0[maxStages], z1[maxStages];
    int32_t stages = 0;
    for (int32_t a = 0; a < count; ++a)
    {
        Section& s = sections[(size_t) indices[a]];
        for (int32_t k = 0; k < s.stages.count; ++k)
        {
            const auto& c = s.stages.stage[(size_t) k];
            stage[stages] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
            z0[stages] = Duo { s.state[0][(size_t) k][0], s.state[1][(size_t) k][0] };
            z1[stages] = Duo { s.state[0][(size_t) k][1], s.state[1][(size_t) k][1] };
            ++stages;
        }
    }

    filterCascade (stage, z0, z1, stages, left, right, n);

    stages = 0;
    for (int32_t a = 0; a < count; ++a)
    {
        Section& s = sections[(size_t) indices[a]];
        for (int32_t k = 0; k < s.stages.count; ++k)
        {
            for (size_t c = 0; c < 2; ++c)
            {
                s.state[c][(size_t) k][0] = z0[stages][(int) c];
                s.state[c][(size_t) k][1] = z1[stages][(int) c];
            }
            ++stages;
        }
    }
}

void SidechainEq::runActiveSections (double* left, double* right, int32_t n) noexcept
{
    // Runs of sections without a crossfade go through as one cascade; a crossfading section on
    // its own.
    int32_t a = 0;
    while (a < numActive)
    {
        int32_t b = a;
        while (b < numActive && sections[(size_t) activeList[(size_t) b]].crossfade <= 0.0)
            ++b;
        if (b > a)
        {
            runCascade (activeList.data() + a, b - a, left, right, n);
            a = b;
        }
        else
        {
            runSection (sections[(size_t) activeList[(size_t) a]], left, right, n);
            ++a;
        }
    }
}

int32_t SidechainEq::planGlides (int32_t n, int32_t& pieces) noexcept
{
    std::array<int32_t, numSections> offset {};
    std::array<bool, numSections> listed {};
    int32_t stages = 0;
    for (int32_t a = 0; a < numActive; ++a)
    {
        const Section& s = sections[(size_t) activeList[(size_t) a]];
        offset[(size_t) activeList[(size_t) a]] = stages;
        listed[(size_t) activeList[(size_t) a]] = true;
        for (int32_t k = 0; k < s.stages.count; ++k, ++stages)
        {
            const auto& c = s.stages.stage[(size_t) k];
            pieceCoefs[(size_t) stages] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
        }
    }

    int32_t pos = glidesPending ? std::min (stepLength - stepPosition, n) : n;
    stepPosition = (stepPosition + pos) % stepLength;
    pieces = 1;
    int32_t designs = 0;
    auto glide = [this] (double now, double target, double snap) {
        if (now == target)
            return now;
        now = target + (now - target) * smoothCoef;
        return std::abs (now - target) < snap ? target : now;
    };
    while (pos < n && glidesPending)
    {
        // The same step as advanceGlides, unless the cascade would gain or lose a section (one
        // that has just finished crossfading out is still listed): that step is left to it,
        // after this plan has run.
        std::array<double, numSections> logF, logQ, gain;
        bool sameSections = true;
        for (size_t i = 0; i < sections.size(); ++i)
        {
            const Section& s = sections[i];
            logF[i] = glide (s.logF, s.targetLogF, 1e-6);
            logQ[i] = glide (s.logQ, s.targetLogQ, 1e-6);
            gain[i] = glide (s.gain, s.targetGain, 0.001);
            const bool wanted = s.present && (s.kind != eqBell || gain[i] != 0.0);
            sameSections = sameSections && wanted == s.active && wanted == listed[i];
        }
        if (! sameSections)
            break;
        for (size_t i = 0; i < sections.size(); ++i)
        {
            Section& s = sections[i];
            s.logF = logF[i];
            s.logQ = logQ[i];
            s.gain = gain[i];
            if (! s.active || (s.designedLogF == s.logF && s.designedLogQ == s.logQ && s.designedGain == s.gain))
                continue;
            auto& planned = plannedSections[(size_t) designs];
            planned.enabled = true;
            planned.kind = s.kind;
            planned.gainDb = s.gain;
            planned.slopeDbPerOct = s.slope;
            planned.channels = s.channels;
            planLogF[(size_t) designs] = s.logF;
            planLogQ[(size_t) designs] = s.logQ;
            planSection[(size_t) designs] = (int32_t) i;
            planPiece[(size_t) designs] = pieces;
            ++designs;
            s.designedLogF = s.logF;
            s.designedLogQ = s.logQ;
            s.designedGain = s.gain;
        }
        glidesPending = isMoving();
        const int32_t len = glidesPending ? std::min (stepLength, n - pos) : n - pos;
        pos += len;
        stepPosition = (stepPosition + len) % stepLength;
        ++pieces;
    }

    if (designs > 0)
    {
        vectormath::exponentials (planLogF.data(), planLogF.data(), designs);
        vectormath::exponentials (planLogQ.data(), planLogQ.data(), designs);
        for (int32_t d = 0; d < designs; ++d)
        {
            plannedSections[(size_t) d].frequencyHz = planLogF[(size_t) d];
            plannedSections[(size_t) d].q = planLogQ[(size_t) d];
        }
        designEqFilters (plannedSections.data(), designs, sampleRate, planDesigns.data());
    }
    for (int32_t p = 1, d = 0; p < pieces; ++p)
    {
        std::copy_n (pieceCoefs.begin() + (p - 1) * maxStages, stages, pieceCoefs.begin() + p * maxStages);
        for (; d < designs && planPiece[(size_t) d] == p; ++d)
        {
            Section& s = sections[(size_t) planSection[(size_t) d]];
            s.stages = planDesigns[(size_t) d];
            for (int32_t k = 0; k < s.stages.count; ++k)
            {
                const auto& c = s.stages.stage[(size_t) k];
                pieceCoefs[(size_t) (p * maxStages + offset[(size_t) planSection[(size_t) d]] + k)] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
            }
        }
    }
    return pos;
}

void SidechainEq::runPieces (int32_t pieces, int32_t firstPosition, double* left, double* right, int32_t n) noexcept
{
    Duo z0[maxStages], z1[maxStages];
    int32_t stages = 0;
    for (int32_t a = 0; a < numActive; ++a)
    {
        const Section& s = sections[(size_t) activeList[(size_t) a]];
        for (int32_t k = 0; k < s.stages.count; ++k, ++stages)
        {
            z0[stages] = Duo { s.state[0][(size_t) k][0], s.state[1][(size_t) k][0] };
            z1[stages] = Duo { s.state[0][(size_t) k][1], s.state[1][(size_t) k][1] };
        }
    }

    auto coefficientsOf = [this, stages] (int32_t piece, CascadeStage* stage) {
        for (int32_t k = 0; k < stages; ++k)
        {
            const auto& c = pieceCoefs[(size_t) (piece * maxStages + k)];
            stage[k] = { c[0], c[1], c[2], c[3], c[4] };
        }
    };

#if VELMORA_EQ_WAVEFRONT
    if (pieces > 1 && useWavefront && stages > 1 && stages <= 8 && n >= 2 * stages)
    {
        const int32_t vectors = (stages + 1) / 2;
        for (int32_t p = 0; p < pieces; ++p)
            for (int32_t v = 0; v < vectors; ++v)
                for (int32_t entering = 0; entering < 2; ++entering)
                {
                    static constexpr std::array<double, 5> pass { 1.0, 0.0, 0.0, 0.0, 0.0 };
                    const int32_t upperPiece = entering != 0 && p > 0 ? p - 1 : p;
                    const auto& lower = pieceCoefs[(size_t) (p * maxStages + 2 * v)];
                    const auto& upper = 2 * v + 1 < stages ? pieceCoefs[(size_t) (upperPiece * maxStages + 2 * v + 1)] : pass;
                    double* entry = quadTable.data() + ((p * vectors + v) * 2 + entering) * 20;
                    for (size_t c = 0; c < 5; ++c)
                    {
                        entry[4 * c] = entry[4 * c + 1] = lower[c];
                        entry[4 * c + 2] = entry[4 * c + 3] = upper[c];
                    }
                }
        const double* table = quadTable.data();
        switch (vectors)
        {
            case 1: switchingWavefront<1> (table, pieces, firstPosition, z0, z1, stages, left, right, n); break;
            case 2: switchingWavefront<2> (table, pieces, firstPosition, z0, z1, stages, left, right, n); break;
            case 3: switchingWavefront<3> (table, pieces, firstPosition, z0, z1, stages, left, right, n); break;
            default: switchingWavefront<4> (table, pieces, firstPosition, z0, z1, stages, left, right, n); break;
        }
    }
    else
#endif
    {
        CascadeStage stage[maxStages];
        for (int32_t p = 0; p < pieces; ++p)
        {
            const int32_t start = p == 0 ? 0 : stepLength * p - firstPosition;
            const int32_t end = p + 1 < pieces ? stepLength * (p + 1) - firstPosition : n;
            coefficientsOf (p, stage);
            filterCascade (stage, z0, z1, stages, left + start, right + start, end - start);
        }
    }

    stages = 0;
    for (int32_t a = 0; a < numActive; ++a)
    {
        Section& s = sections[(size_t) activeList[(size_t) a]];
        for (int32_t k = 0; k < s.stages.count; ++k, ++stages)
            for (size_t c = 0; c < 2; ++c)
            {
                s.state[c][(size_t) k][0] = z0[stages][(int) c];
                s.state[c][(size_t) k][1] = z1[stages][(int) c];
            }
    }
}

void SidechainEq::processGliding (double* left, double* right, int32_t n) noexcept
{
    int32_t i = 0;
    while (i < n)
    {
        if (stepPosition == 0 && glidesPending)
        {
            advanceGlides();
            glidesPending = isMoving();
        }
        const int32_t firstPosition = stepPosition;
        int32_t pieces = 0;
        const int32_t len = planGlides (n - i, pieces);
        runPieces (pieces, firstPosition, left + i, right + i, len);
        i += len;
    }
}

void SidechainEq::process (double* left, double* right, int32_t n) noexcept
{
    bool crossfading = false;
    for (const auto& s : sections)
        crossfading = crossfading || s.crossfade > 0.0;

    // Crossfades run section by section, step by step; glides alone are planned ahead.
    if (glidesPending && ! crossfading)
        for (int32_t i = 0; i < n; i += planLength)
            processGliding (left + i, right + i, std::min (planLength, n - i));
    else
    {
        int32_t i = 0;
        while (i < n)
        {
            if (stepPosition == 0 && glidesPending)
            {
                advanceGlides();
                glidesPending = isMoving();
            }
            // While nothing glides, a glide step changes nothing: the run goes on to the end.
            const int32_t len = glidesPending ? std::min (stepLength - stepPosition, n - i) : n - i;
            runActiveSections (left + i, right + i, len);
            stepPosition = (stepPosition + len) % stepLength;
            i += len;
        }
    }

    const bool replacedLeft = vectormath::zeroNonFinite (left, n);
    const bool replacedRight = vectormath::zeroNonFinite (right, n);
    if (replacedLeft || replacedRight)
        clearStates();
}
} // namespace velmora
