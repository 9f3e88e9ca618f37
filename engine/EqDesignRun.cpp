// The sidechain EQ's batched design: many sections of one kind at once, lane by lane in vector
// registers, to the same bits as designEqFilter. Gliding sections are designed this way.

#include "engine/CpuFeatures.h"
#include "engine/EqDesignParts.h"
#include "engine/VectorMath.h"

#include <limits>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
# include <immintrin.h>
#endif

namespace velmora
{
using namespace eqdesign;

namespace
{
#if defined(__GNUC__) && ! defined(__clang__)
# pragma GCC diagnostic ignored "-Wpsabi"
    // No fused multiply-adds: every lane rounds as assemble does, on every path.
# define VELMORA_EQ_RUN_OPTIMIZE __attribute__ ((optimize ("fp-contract=off")))
#else
# define VELMORA_EQ_RUN_OPTIMIZE
#endif
#if defined(__clang__)
# define VELMORA_EQ_RUN_NO_CONTRACT _Pragma ("clang fp contract(off)")
#else
# define VELMORA_EQ_RUN_NO_CONTRACT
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

    // assemble, lane by lane: the same operations in the same order, kept as one function beside
    // it so that the two can be read against each other line by line.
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

        auto matched = [](const V& A0, const V& A1, const V& A2, const V& phi0, const V& phi1, const V& phi2,
                          const V& b1sq, const V& t, V* b) __attribute__ ((always_inline))
        {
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
                        matched (A0, A1, A2, phi0, phi1, phi2, A1 * (aoq * aoq + u) / (oqa * oqa + u), a * a * a * a,
                                 b);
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

    __attribute__ ((target ("avx2"))) VELMORA_EQ_RUN_OPTIMIZE void quadFrames (EqDesignRun& r, int32_t m,
                                                                               double rate) noexcept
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

int32_t eqRunPaths() noexcept { return runPaths.count; }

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
        auto flush = [&]
        {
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
} // namespace velmora
