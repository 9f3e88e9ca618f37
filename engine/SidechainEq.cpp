#include "engine/SidechainEq.h"

#include "engine/CpuFeatures.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #include <immintrin.h>
#endif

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
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
    // No fused multiply-adds: every lane rounds as assemble does, on every path.
 #define VELMORA_EQ_RUN_OPTIMIZE __attribute__ ((optimize ("fp-contract=off")))
#else
 #define VELMORA_EQ_RUN_OPTIMIZE
#endif
#if defined(__clang__)
 #define VELMORA_EQ_RUN_NO_CONTRACT _Pragma ("clang fp contract(off)")
#else
 #define VELMORA_EQ_RUN_NO_CONTRACT
#endif

    // A lane type: double itself, or a GCC/clang vector of them (Root its square root in place).
    // Vectors never pass by value between these helpers: code without the instruction set names
    // them, and only the dispatched functions below run them.
    template <typename V>
    constexpr int32_t laneWidth = (int32_t) (sizeof (V) / sizeof (double));

    struct PlainRoot
    {
        static void apply (double& x) noexcept { x = std::sqrt (x); }
    };

    // The lanes at p (aligned to the vector: the run's arrays are, and every offset is whole
    // vectors).
    template <typename V>
    inline V& at (double* p) noexcept
    {
        return *reinterpret_cast<V*> (p);
    }

    template <typename V>
    inline void clampLanes (V& x, double lo, double hi) noexcept
    {
        // As std::clamp: lo below, hi above, x itself otherwise (a NaN stays one). lo and hi are
        // positive, so adding them to zero is exact.
        const V l = V {} + lo, h = V {} + hi;
        x = x < l ? l : (h < x ? h : x);
    }

    // Per lane, frameFor's terms (w0, o, u; the half angle whose sine is taken next), and for
    // bells the clamped width and the exponent of a.
    template <typename V, typename Root>
    __attribute__ ((always_inline)) VELMORA_EQ_RUN_OPTIMIZE inline void runFrames (EqDesignRun& r, int32_t m,
                                                                                      double rate) noexcept
    {
        VELMORA_EQ_RUN_NO_CONTRACT
        constexpr int32_t w = laneWidth<V>;
        const bool bell = r.kind == eqBell;
        for (int32_t i = 0; i < m; i += w)
        {
            V fc = at<V> (r.hz + i);
            clampLanes (fc, 1.0, 0.49 * rate);
            const V w0 = 2.0 * pi * fc / rate;
            const V o = rate / (2.0 * fc);
            const V v = 1.0 - o * o;
            at<V> (r.w0 + i) = w0;
            at<V> (r.o + i) = o;
            at<V> (r.u + i) = v * v;
            at<V> (r.sinHalf + i) = 0.5 * w0;
            if (bell)
            {
                const V g = at<V> (r.gainDb + i);
                clampLanes (at<V> (r.q + i), 0.1, 40.0);
                at<V> (r.a + i) = (g < 0.0 ? -g : g) * ln10Over40;
            }
        }
    }

    // Per lane and stage, the arguments of d = exp(-zeta w0) and c = cos(w0 root).
    template <typename V, typename Root>
    __attribute__ ((always_inline)) VELMORA_EQ_RUN_OPTIMIZE inline void runDampings (EqDesignRun& r, int32_t m) noexcept
    {
        VELMORA_EQ_RUN_NO_CONTRACT
        constexpr int32_t w = laneWidth<V>;
        if (r.kind == eqBell)
        {
            for (int32_t i = 0; i < m; i += w)
            {
                const V w0 = at<V> (r.w0 + i);
                const V zeta = 1.0 / (2.0 * at<V> (r.q + i) * at<V> (r.a + i));
                V root = zeta <= 1.0 ? 1.0 - zeta * zeta : zeta * zeta - 1.0;
                Root::apply (root);
                at<V> (r.zeta + i) = zeta;
                at<V> (r.expArg + i) = -zeta * w0;
                at<V> (r.cosArg + i) = w0 * root;
            }
            return;
        }
        for (int32_t k = 0; k < r.stages; ++k)
        {
            const double zeta = 1.0 / (2.0 * cutQs.q[(size_t) r.stages][(size_t) k]);
            const double root = cutQs.root[(size_t) r.stages][(size_t) k];
            for (int32_t i = 0; i < m; i += w)
            {
                const V w0 = at<V> (r.w0 + i);
                at<V> (r.expArg + k * m + i) = -zeta * w0;
                at<V> (r.cosArg + k * m + i) = w0 * root;
            }
        }
    }

    // assemble, lane by lane: the same operations in the same order.
    template <typename V, typename Root>
    __attribute__ ((always_inline)) VELMORA_EQ_RUN_OPTIMIZE inline void runAssembly (EqDesignRun& r, int32_t m) noexcept
    {
        VELMORA_EQ_RUN_NO_CONTRACT
        constexpr int32_t w = laneWidth<V>;
        const int32_t kind = r.kind;
        bool anyCut = false;
        if (kind == eqBell)
            for (int32_t i = 0; i < m; ++i)
                anyCut = anyCut || r.gainDb[i] < 0.0;

        auto matched = [] (const V& A0, const V& A1, const V& A2, const V& phi0, const V& phi1, const V& phi2,
                           const V& b1sq, const V& t, V* b) __attribute__ ((always_inline)) {
            const V bb2 = ((A0 * phi0 + A1 * phi1 + A2 * phi2) * t - A0 * phi0 - b1sq * phi1) / phi2;
            V r0 = A0, s = b1sq;
            Root::apply (r0);
            Root::apply (s);
            const V mid = 0.5 * (r0 + s);
            V mb = mid * mid + bb2;
            mb = mb < 0.0 ? V {} : mb;
            Root::apply (mb);
            b[0] = 0.5 * (mb + mid);
            b[1] = 0.5 * (r0 - s);
            b[2] = -bb2 / (4.0 * b[0]);
        };

        for (int32_t k = 0; k < r.stages; ++k)
        {
            const double qk = cutQs.q[(size_t) r.stages][(size_t) k];
            for (int32_t i = 0; i < m; i += w)
            {
                const V d = at<V> (r.d + k * m + i), c = at<V> (r.c + k * m + i);
                const V o = at<V> (r.o + i), u = at<V> (r.u + i);
                const V a1 = -2.0 * d * c;
                const V a2 = d * d;
                const V A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2), A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
                V b[5] = { {}, {}, {}, a1, a2 };
                if (kind == eqLowCut)
                {
                    const V oq = o / qk;
                    V g = A1 * o * o * o * o / (oq * oq + u);
                    Root::apply (g);
                    b[0] = 0.25 * g;
                    b[1] = -0.5 * g;
                    b[2] = 0.25 * g;
                }
                else
                {
                    const V sinHalf = at<V> (r.sinHalf + i);
                    const V phi1 = sinHalf * sinHalf;
                    const V phi0 = 1.0 - phi1;
                    const V phi2 = 4.0 * phi0 * phi1;
                    const V A2 = -4.0 * a2;
                    if (kind == eqBell)
                    {
                        const V a = at<V> (r.a + i), q = at<V> (r.q + i);
                        const V aoq = a * o / q;
                        const V oqa = o / (q * a);
                        matched (A0, A1, A2, phi0, phi1, phi2, A1 * (aoq * aoq + u) / (oqa * oqa + u), a * a * a * a, b);
                        if (anyCut)
                        {
                            // The exact inverse of the same boost, so equal cut and boost cancel.
                            const auto cut = at<V> (r.gainDb + i) < 0.0;
                            const V b0 = b[0], b1 = b[1], b2 = b[2];
                            b[0] = cut ? 1.0 / b0 : b0;
                            b[1] = cut ? a1 / b0 : b1;
                            b[2] = cut ? a2 / b0 : b2;
                            b[3] = cut ? b1 / b0 : a1;
                            b[4] = cut ? b2 / b0 : a2;
                        }
                    }
                    else
                    {
                        const V oq = o / qk;
                        matched (A0, A1, A2, phi0, phi1, phi2, A1 / (oq * oq + u), V {} + qk * qk, b);
                    }
                }
                for (int32_t e = 0; e < 5; ++e)
                    at<V> (r.coef[k][e] + i) = b[e];
            }
        }
    }

    struct RunKernels
    {
        void (*frames) (EqDesignRun&, int32_t, double) noexcept;
        void (*dampings) (EqDesignRun&, int32_t) noexcept;
        void (*assembly) (EqDesignRun&, int32_t) noexcept;
    };

    template <typename V, typename Root>
    RunKernels plainKernels() noexcept
    {
        return { [] (EqDesignRun& r, int32_t m, double rate) noexcept { runFrames<V, Root> (r, m, rate); },
                 [] (EqDesignRun& r, int32_t m) noexcept { runDampings<V, Root> (r, m); },
                 [] (EqDesignRun& r, int32_t m) noexcept { runAssembly<V, Root> (r, m); } };
    }

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    typedef double RunDuo __attribute__ ((vector_size (16), may_alias));
    typedef double RunQuad __attribute__ ((vector_size (32), may_alias));
    typedef double RunOctet __attribute__ ((vector_size (64), may_alias));

    // By reference, so that code without the instruction set may name it; inlined where it runs.
    struct DuoRoot
    {
        static void apply (RunDuo& x) noexcept { x = (RunDuo) _mm_sqrt_pd ((__m128d) x); }
    };
    struct QuadRoot
    {
        __attribute__ ((target ("avx2"))) static void apply (RunQuad& x) noexcept
        {
            x = (RunQuad) _mm256_sqrt_pd ((__m256d) x);
        }
    };
    struct OctetRoot
    {
        __attribute__ ((target ("avx512f"))) static void apply (RunOctet& x) noexcept
        {
            x = (RunOctet) _mm512_mask_sqrt_pd ((__m512d) x, (__mmask8) 0xff, (__m512d) x);
        }
    };

    __attribute__ ((target ("avx2"))) VELMORA_EQ_RUN_OPTIMIZE void quadFrames (EqDesignRun& r, int32_t m, double rate) noexcept
    {
        runFrames<RunQuad, QuadRoot> (r, m, rate);
    }
    __attribute__ ((target ("avx2"))) VELMORA_EQ_RUN_OPTIMIZE void quadDampings (EqDesignRun& r, int32_t m) noexcept
    {
        runDampings<RunQuad, QuadRoot> (r, m);
    }
    __attribute__ ((target ("avx2"))) VELMORA_EQ_RUN_OPTIMIZE void quadAssembly (EqDesignRun& r, int32_t m) noexcept
    {
        runAssembly<RunQuad, QuadRoot> (r, m);
    }
    __attribute__ ((target ("avx512f"))) VELMORA_EQ_RUN_OPTIMIZE void octetFrames (EqDesignRun& r, int32_t m,
                                                                                   double rate) noexcept
    {
        runFrames<RunOctet, OctetRoot> (r, m, rate);
    }
    __attribute__ ((target ("avx512f"))) VELMORA_EQ_RUN_OPTIMIZE void octetDampings (EqDesignRun& r, int32_t m) noexcept
    {
        runDampings<RunOctet, OctetRoot> (r, m);
    }
    __attribute__ ((target ("avx512f"))) VELMORA_EQ_RUN_OPTIMIZE void octetAssembly (EqDesignRun& r, int32_t m) noexcept
    {
        runAssembly<RunOctet, OctetRoot> (r, m);
    }
#endif

    // Every path this processor can run, plain first; the last is the fastest.
    struct RunPaths
    {
        std::array<RunKernels, 4> kernels {};
        int32_t count = 0;

        RunPaths() noexcept
        {
            kernels[(size_t) count++] = plainKernels<double, PlainRoot>();
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
            kernels[(size_t) count++] = plainKernels<RunDuo, DuoRoot>();
            const auto& cpu = cpu::features();
            if (cpu.avx2)
                kernels[(size_t) count++] = { quadFrames, quadDampings, quadAssembly };
            if (cpu.avx512f)
                kernels[(size_t) count++] = { octetFrames, octetDampings, octetAssembly };
#endif
        }
    };

    // Chosen when the library loads, so the audio thread never meets a first-use guard.
    const RunPaths runPaths;

    // The lanes a path may read past n: whole vectors of the widest.
    constexpr int32_t runAlignment = 8;
    static_assert (EqDesignRun::capacity % runAlignment == 0, "runs are whole vectors");
} // namespace

int32_t eqRunPaths() noexcept
{
    return runPaths.count;
}

void designEqRun (EqDesignRun& r, int32_t n, double rate) noexcept
{
    designEqRunOnPath (runPaths.count - 1, r, n, rate);
}

void designEqRunOnPath (int32_t path, EqDesignRun& r, int32_t n, double rate) noexcept
{
    if (n <= 0)
        return;
    const RunKernels& runKernels = runPaths.kernels[(size_t) std::clamp (path, 0, runPaths.count - 1)];
    // The spare lanes repeat the last, so they compute something harmless.
    const int32_t m = (n + runAlignment - 1) / runAlignment * runAlignment;
    for (int32_t j = n; j < m; ++j)
    {
        r.hz[j] = r.hz[n - 1];
        r.q[j] = r.q[n - 1];
        r.gainDb[j] = r.gainDb[n - 1];
    }
    const bool bell = r.kind == eqBell;
    runKernels.frames (r, m, rate);
    if (r.kind != eqLowCut)
        vectormath::sines (r.sinHalf, r.sinHalf, m);
    if (bell)
        vectormath::exponentials (r.a, r.a, m);
    runKernels.dampings (r, m);
    vectormath::exponentials (r.expArg, r.d, r.stages * m);
    vectormath::cosines (r.cosArg, r.c, r.stages * m);
    if (bell)
        for (int32_t j = 0; j < n; ++j)
            if (r.zeta[j] > 1.0)
                r.c[j] = std::cosh (r.cosArg[j]);
    runKernels.assembly (r, m);
}

void designEqFilters (const EqSectionSpec* sections, int32_t count, double rate, EqStages* out) noexcept
{
    // Gathered by kind and stage count: bells, then low and high cuts of one to four stages.
    EqDesignRun run;
    int32_t index[EqDesignRun::capacity];
    for (int32_t group = 0; group < 9; ++group)
    {
        run.kind = group == 0 ? eqBell : group <= 4 ? eqLowCut : eqHighCut;
        run.stages = group == 0 ? 1 : (group - 1) % 4 + 1;
        int32_t n = 0;
        auto flush = [&] {
            designEqRun (run, n, rate);
            for (int32_t j = 0; j < n; ++j)
            {
                EqStages& st = out[index[j]];
                st = {};
                st.count = run.stages;
                for (int32_t k = 0; k < run.stages; ++k)
                    st.stage[(size_t) k] = { run.coef[k][0][j], run.coef[k][1][j], run.coef[k][2][j], run.coef[k][3][j],
                                             run.coef[k][4][j] };
            }
            n = 0;
        };
        for (int32_t i = 0; i < count; ++i)
        {
            const EqSectionSpec& s = sections[i];
            const int32_t kind = s.kind == eqBell ? eqBell : s.kind == eqLowCut ? eqLowCut : eqHighCut;
            const int32_t stages = kind == eqBell ? 1 : std::clamp (s.slopeDbPerOct / 12, 1, 4);
            if (kind != run.kind || stages != run.stages)
                continue;
            if (kind == eqBell && s.gainDb == 0.0)
            {
                out[i] = {};
                continue;
            }
            index[n] = i;
            run.hz[n] = s.frequencyHz;
            run.q[n] = s.q;
            run.gainDb[n] = s.gainDb;
            if (++n == EqDesignRun::capacity)
                flush();
        }
        if (n > 0)
            flush();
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
        // A vector's entry changes only where its lower stage meets a piece's first sample or
        // the one after: between those, every vector reads from the same place.
        const bool oddCount = lastLane == 0;
        while (t < n)
        {
            const double* entry[V];
            int32_t end = n;
            for (int v = 0; v < V; ++v)
            {
                entry[v] = coefficients (t, v);
                const int32_t phase = (t - 2 * v + firstPosition) & 15;
                end = std::min (end, t + (phase == 0 ? 1 : 16 - phase));
            }
            for (; t < end; ++t)
            {
                Quad in[V];
                inputs (in, left[t], right[t]);
                for (int v = 0; v < V; ++v)
                    filter (in, v, entry[v], y[v], s0[v], s1[v]);
                left[t - last] = oddCount ? y[V - 1][0] : y[V - 1][2];
                right[t - last] = oddCount ? y[V - 1][1] : y[V - 1][3];
            }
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
        return cpu::features().avx2;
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
    auto glide = [this] (double now, double target, double snap) {
        if (now == target)
            return now;
        now = target + (now - target) * smoothCoef;
        return std::abs (now - target) < snap ? target : now;
    };
    std::array<int32_t, numSections> runs {};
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
            const auto j = (size_t) runs[i]++;
            planLogF[i][j] = s.logF;
            planLogQ[i][j] = s.logQ;
            planGain[i][j] = s.gain;
            planPiece[i][j] = pieces;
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

    // Each section's designs at once; between them its stages hold from piece to piece.
    for (size_t i = 0; i < sections.size(); ++i)
    {
        Section& s = sections[i];
        if (! listed[i] || s.stages.count == 0)
            continue;
        const int32_t designs = runs[i], first = offset[i], count = s.stages.count;
        if (designs > 0)
        {
            EqDesignRun& r = designRun;
            r.kind = s.kind;
            r.stages = count;
            vectormath::exponentials (planLogF[i].data(), r.hz, designs);
            if (s.kind == eqBell)
            {
                // The cuts have no width: their Q is never read.
                vectormath::exponentials (planLogQ[i].data(), r.q, designs);
                std::copy_n (planGain[i].begin(), designs, r.gainDb);
            }
            else
            {
                std::fill_n (r.q, designs, 1.0);
                std::fill_n (r.gainDb, designs, 0.0);
            }
            designEqRun (r, designs, sampleRate);
            for (int32_t k = 0; k < count; ++k)
                s.stages.stage[(size_t) k] = { r.coef[k][0][designs - 1], r.coef[k][1][designs - 1], r.coef[k][2][designs - 1],
                                               r.coef[k][3][designs - 1], r.coef[k][4][designs - 1] };
        }
        for (int32_t p = 1, j = 0; p < pieces; ++p)
        {
            const bool fresh = j < designs && planPiece[i][(size_t) j] == p;
            for (int32_t k = 0; k < count; ++k)
            {
                auto& c = pieceCoefs[(size_t) (p * maxStages + first + k)];
                if (fresh)
                    c = { designRun.coef[k][0][j], designRun.coef[k][1][j], designRun.coef[k][2][j], designRun.coef[k][3][j],
                          designRun.coef[k][4][j] };
                else
                    c = pieceCoefs[(size_t) ((p - 1) * maxStages + first + k)];
            }
            j += fresh ? 1 : 0;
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
