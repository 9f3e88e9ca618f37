// The band splitter's direct convolution and the spectrum products of its partitioned form, in
// plain, AVX2 and AVX-512 versions, and the table that picks them for this processor.

#include "engine/CpuFeatures.h"
#include "engine/SplitterConvolution.h"

namespace velmora::splitter
{
namespace
{
#if defined(__GNUC__) || defined(__clang__)
    // Vectors of two, four or eight doubles: the compiler maps them to whatever registers the target
    // has. Every use is inlined, so GCC's calling-convention note on vector types does not apply.
# if defined(__clang__)
#  pragma clang diagnostic ignored "-Wpsabi"
# else
#  pragma GCC diagnostic ignored "-Wpsabi"
# endif
    typedef double Duo __attribute__ ((vector_size (16)));
    typedef double Quad __attribute__ ((vector_size (32)));
    typedef double Octet __attribute__ ((vector_size (64)));

    template <typename Vec>
    __attribute__ ((always_inline)) inline Vec loadVec (const double* p) noexcept
    {
        Vec v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    // out[c][k] = Σ taps_c[i]·x[k + i] over the 2M + 1 taps, for k in [from, to) rounded up to
    // whole lane groups. The taps are symmetric, so each pair of inputs is added once and shared
    // by every kernel; a group of outputs stays in registers across all taps.
    template <int C, typename Vec, int V>
    __attribute__ ((always_inline)) inline void convolveBody (const double* x, int32_t m, const double* const* half,
                                                              double* const* out, int32_t from, int32_t to) noexcept
    {
        constexpr int width = (int) (sizeof (Vec) / sizeof (double));
        constexpr int lanes = V * width;
        static_assert (lanes <= BandSplitter::lanePadding);
        for (int32_t k = from; k < to; k += lanes)
        {
            const double* centre = x + k + m;
            Vec acc[(size_t) C][(size_t) V];
            for (int v = 0; v < V; ++v)
            {
                const Vec centreValues = loadVec<Vec> (centre + width * v);
                for (int c = 0; c < C; ++c)
                    acc[c][v] = half[c][0] * centreValues;
            }
            for (int32_t d = 1; d <= m; ++d)
            {
                Vec pair[(size_t) V];
                for (int v = 0; v < V; ++v)
                    pair[v] = loadVec<Vec> (centre - d + width * v) + loadVec<Vec> (centre + d + width * v);
                for (int c = 0; c < C; ++c)
                {
                    const double t = half[c][d];
                    for (int v = 0; v < V; ++v)
                        acc[c][v] += t * pair[v];
                }
            }
            for (int c = 0; c < C; ++c)
                for (int v = 0; v < V; ++v)
                    std::memcpy (out[c] + k + width * v, &acc[c][v], sizeof (Vec));
        }
    }

#else
    // Compilers without vector extensions: the same sums, one output at a time.
    template <int C>
    void convolveGeneric (const double* x, int32_t m, const double* const* half, double* const* out, int32_t from,
                          int32_t to) noexcept
    {
        for (int32_t k = from; k < to; ++k)
        {
            const double* centre = x + k + m;
            for (int c = 0; c < C; ++c)
            {
                double acc = half[c][0] * centre[0];
                for (int32_t d = 1; d <= m; ++d)
                    acc += half[c][d] * (centre[-d] + centre[d]);
                out[c][k] = acc;
            }
        }
    }
#endif

#if defined(__GNUC__) || defined(__clang__)
    // Register blocking per target: as many outputs at a time as the registers hold for three
    // kernels (SSE2: 16 registers of two doubles; AVX2: 16 of four; AVX-512: 32 of eight).
    template <int C>
    void convolveGeneric (const double* x, int32_t m, const double* const* half, double* const* out, int32_t from,
                          int32_t to) noexcept
    {
        convolveBody<C, Duo, 3> (x, m, half, out, from, to);
    }
#endif

#if VELMORA_X86_DISPATCH
    template <int C>
    __attribute__ ((target ("avx2,fma"))) void convolveAvx2 (const double* x, int32_t m, const double* const* half,
                                                             double* const* out, int32_t from, int32_t to) noexcept
    {
        convolveBody<C, Quad, 3> (x, m, half, out, from, to);
    }

    template <int C>
    __attribute__ ((target ("avx512f,fma"))) void convolveAvx512 (const double* x, int32_t m, const double* const* half,
                                                                  double* const* out, int32_t from, int32_t to) noexcept
    {
        convolveBody<C, Octet, 4> (x, m, half, out, from, to);
    }
#endif

    // p (+)= x·h over interleaved complex values (re, im, re, im, ...): `values` doubles.

    __attribute__ ((always_inline)) inline void spectrumProductTail (const double* x, const double* h, double* p,
                                                                     int32_t from, int32_t values,
                                                                     bool accumulate) noexcept
    {
        for (int32_t b = from; b < values; b += 2)
        {
            const double re = x[b] * h[b] - x[b + 1] * h[b + 1];
            const double im = x[b] * h[b + 1] + x[b + 1] * h[b];
            p[b] = accumulate ? p[b] + re : re;
            p[b + 1] = accumulate ? p[b + 1] + im : im;
        }
    }

#if defined(__GNUC__) || defined(__clang__)
    // Real parts, imaginary parts and swapped pairs, lane by lane.
    template <typename Vec>
    struct Lanes;
    template <>
    struct Lanes<Duo>
    {
        static Duo re (Duo v) noexcept { return __builtin_shufflevector (v, v, 0, 0); }
        static Duo im (Duo v) noexcept { return __builtin_shufflevector (v, v, 1, 1); }
        static Duo swap (Duo v) noexcept { return __builtin_shufflevector (v, v, 1, 0); }
    };
    template <>
    struct Lanes<Quad>
    {
        static Quad re (Quad v) noexcept { return __builtin_shufflevector (v, v, 0, 0, 2, 2); }
        static Quad im (Quad v) noexcept { return __builtin_shufflevector (v, v, 1, 1, 3, 3); }
        static Quad swap (Quad v) noexcept { return __builtin_shufflevector (v, v, 1, 0, 3, 2); }
    };
    template <>
    struct Lanes<Octet>
    {
        static Octet re (Octet v) noexcept { return __builtin_shufflevector (v, v, 0, 0, 2, 2, 4, 4, 6, 6); }
        static Octet im (Octet v) noexcept { return __builtin_shufflevector (v, v, 1, 1, 3, 3, 5, 5, 7, 7); }
        static Octet swap (Octet v) noexcept { return __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6); }
    };

    template <typename Vec>
    __attribute__ ((always_inline)) inline void spectrumProductBody (const double* x, const double* h, double* p,
                                                                     int32_t values, bool accumulate) noexcept
    {
        constexpr int width = (int) (sizeof (Vec) / sizeof (double));
        Vec sign;
        for (int i = 0; i < width; ++i)
            sign[i] = i % 2 == 0 ? -1.0 : 1.0;
        int32_t b = 0;
        for (; b + width <= values; b += width)
        {
            const Vec a = loadVec<Vec> (x + b);
            const Vec c = loadVec<Vec> (h + b);
            Vec prod = a * Lanes<Vec>::re (c) + Lanes<Vec>::swap (a) * Lanes<Vec>::im (c) * sign;
            if (accumulate)
                prod += loadVec<Vec> (p + b);
            std::memcpy (p + b, &prod, sizeof (Vec));
        }
        spectrumProductTail (x, h, p, b, values, accumulate);
    }

    void spectrumProductGeneric (const double* x, const double* h, double* p, int32_t values, bool accumulate) noexcept
    {
        spectrumProductBody<Duo> (x, h, p, values, accumulate);
    }
#else
    void spectrumProductGeneric (const double* x, const double* h, double* p, int32_t values, bool accumulate) noexcept
    {
        spectrumProductTail (x, h, p, 0, values, accumulate);
    }
#endif

#if VELMORA_X86_DISPATCH
    __attribute__ ((target ("avx2,fma"))) void spectrumProductAvx2 (const double* x, const double* h, double* p,
                                                                    int32_t values, bool accumulate) noexcept
    {
        spectrumProductBody<Quad> (x, h, p, values, accumulate);
    }

    __attribute__ ((target ("avx512f,fma"))) void spectrumProductAvx512 (const double* x, const double* h, double* p,
                                                                         int32_t values, bool accumulate) noexcept
    {
        spectrumProductBody<Octet> (x, h, p, values, accumulate);
    }
#endif
} // namespace

Convolvers::Convolvers() noexcept
{
    paths[0] = { convolveGeneric<1>, convolveGeneric<2>, convolveGeneric<3> };
    products[0] = spectrumProductGeneric;
#if VELMORA_X86_DISPATCH
    const auto& cpu = cpu::features();
    if (cpu.avx2 && cpu.fma)
    {
        products[(size_t) count] = spectrumProductAvx2;
        paths[(size_t) count++] = { convolveAvx2<1>, convolveAvx2<2>, convolveAvx2<3> };
    }
    if (cpu.avx512f)
    {
        products[(size_t) count] = spectrumProductAvx512;
        paths[(size_t) count++] = { convolveAvx512<1>, convolveAvx512<2>, convolveAvx512<3> };
    }
#endif
}

const Convolvers& convolvers() noexcept
{
    static const Convolvers instance;
    return instance;
}
} // namespace velmora::splitter
