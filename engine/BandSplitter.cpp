#include "engine/BandSplitter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define VELMORA_X86_DISPATCH 1
#else
 #define VELMORA_X86_DISPATCH 0
#endif

namespace velmora
{
int32_t bandSplitterLatency (double sampleRate) noexcept
{
    const auto m = (int32_t) std::floor (0.0032 * sampleRate);
    return m < 2 ? 1 : m;
}

namespace
{
    constexpr double pi = 3.14159265358979323846;

    double besselI0 (double x) noexcept
    {
        double sum = 0.0, term = 1.0;
        for (int k = 0; k < 40; ++k)
        {
            if (k > 0)
                term *= (0.5 * x) / (double) k;
            sum += term * term;
        }
        return sum;
    }

#if defined(__GNUC__) || defined(__clang__)
    // Vectors of two, four or eight doubles: the compiler maps them to whatever registers the target
    // has. Every use is inlined, so GCC's calling-convention note on vector types does not apply.
 #if defined(__clang__)
  #pragma clang diagnostic ignored "-Wpsabi"
 #else
  #pragma GCC diagnostic ignored "-Wpsabi"
 #endif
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
            Vec acc[C][V];
            for (int v = 0; v < V; ++v)
            {
                const Vec centreValues = loadVec<Vec> (centre + width * v);
                for (int c = 0; c < C; ++c)
                    acc[c][v] = half[c][0] * centreValues;
            }
            for (int32_t d = 1; d <= m; ++d)
            {
                Vec pair[V];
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

    using Convolver = void (*) (const double*, int32_t, const double* const*, double* const*, int32_t, int32_t) noexcept;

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
    using SpectrumProduct = void (*) (const double*, const double*, double*, int32_t, bool) noexcept;

    __attribute__ ((always_inline)) inline void spectrumProductTail (const double* x, const double* h, double* p,
                                                                    int32_t from, int32_t values, bool accumulate) noexcept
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

    // The code paths this processor runs, plainest first.
    struct Convolvers
    {
        std::array<std::array<Convolver, 3>, 3> paths {};
        std::array<SpectrumProduct, 3> products {};
        int32_t count = 1;

        Convolvers() noexcept
        {
            paths[0] = { convolveGeneric<1>, convolveGeneric<2>, convolveGeneric<3> };
            products[0] = spectrumProductGeneric;
#if VELMORA_X86_DISPATCH
            __builtin_cpu_init();
            if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            {
                products[(size_t) count] = spectrumProductAvx2;
                paths[(size_t) count++] = { convolveAvx2<1>, convolveAvx2<2>, convolveAvx2<3> };
            }
            if (__builtin_cpu_supports ("avx512f"))
            {
                products[(size_t) count] = spectrumProductAvx512;
                paths[(size_t) count++] = { convolveAvx512<1>, convolveAvx512<2>, convolveAvx512<3> };
            }
#endif
        }
    };

    const Convolvers& convolvers() noexcept
    {
        static const Convolvers instance;
        return instance;
    }

    inline double routedSample (const BandSplitter::Source& s, int32_t channel, int32_t pos) noexcept
    {
        const double l = s.left[pos];
        const double r = s.right[pos];
        switch (s.routing)
        {
            case routeLeft:  return l;
            case routeRight: return r;
            case routeMid:   return 0.5 * (l + r);
            case routeSide:  return 0.5 * (l - r);
            default:         return channel == 0 ? l : r;
        }
    }

    inline int32_t channelsOf (const BandSplitter::Source& s) noexcept
    {
        return s.routing == routeAll && ! s.mono ? 2 : 1;
    }

    inline int32_t wrap (int32_t pos, int32_t size) noexcept
    {
        pos %= size;
        return pos < 0 ? pos + size : pos;
    }

    // n routed input samples of one channel from ring position start on, across the wrap.
    void copyRouted (const BandSplitter::Source& s, int32_t channel, int32_t start, int32_t n, double* dest) noexcept
    {
        int32_t pos = wrap (start, s.ringSize), done = 0;
        while (done < n)
        {
            const int32_t run = std::min (n - done, s.ringSize - pos);
            double* d = dest + done;
            const double* l = s.left + pos;
            const double* r = s.right + pos;
            switch (s.routing)
            {
                case routeLeft:  std::memcpy (d, l, (size_t) run * sizeof (double)); break;
                case routeRight: std::memcpy (d, r, (size_t) run * sizeof (double)); break;
                case routeMid:   for (int32_t i = 0; i < run; ++i) d[i] = 0.5 * (l[i] + r[i]); break;
                case routeSide:  for (int32_t i = 0; i < run; ++i) d[i] = 0.5 * (l[i] - r[i]); break;
                default:         std::memcpy (d, channel == 0 ? l : r, (size_t) run * sizeof (double)); break;
            }
            done += run;
            pos = 0;
        }
    }

    // In ns, as measured with FFTW's estimated plans: a real transform of n points.
    inline double transformCost (double n) noexcept
    {
        return 0.12 * n * std::log2 (n);
    }

    // Whether n is 2^a·5^b: the sizes FFTW's estimated plans run fast (factors of 3 and 7 cost up
    // to twice as much per point here).
    bool smooth (int32_t n) noexcept
    {
        for (int32_t f : { 2, 5 })
            while (n % f == 0)
                n /= f;
        return n == 1;
    }
} // namespace

// FFTW's planner is not reentrant, and other plug-ins in the host's process may plan at the same
// time: its own lock makes every planner call in the process safe. Plans are made in prepare()
// only; executing them needs no lock and allocates nothing.
namespace
{
    std::mutex& plannerMutex()
    {
        static std::mutex m;
        return m;
    }

    void makePlannerSafe()
    {
        static std::once_flag once;
        std::call_once (once, [] { fftw_make_planner_thread_safe(); });
    }
} // namespace

// Hop B, transforms of 2B, the kernels cut into P pieces of B taps. Hop h's outputs are the last
// B points of the inverse of Σ_p X[h − p]·H[p], X[h] being the spectrum of the 2B inputs that end
// with the hop's last. Stereo runs as one complex signal, left + i·right: the kernels are real, so
// the inverse gives the left outputs in its real parts and the right in its imaginary parts, and
// one complex transform costs about two thirds of the two real ones.
struct BandSplitter::Partitioned
{
    using Bins = std::complex<double>*;
    static constexpr int32_t centre = numKernels;       // the delayed input, a single tap at M
    static constexpr int32_t combined = numKernels + 1; // Σ gain steps · crossovers + g3 · centre
    static constexpr int32_t kernelCount = numKernels + 2;

    int32_t hop = 0;    // B
    int32_t size = 0;   // 2B
    int32_t parts = 1;  // P
    int32_t bins = 0;   // B + 1, for one real channel
    double costPerOutput = 0.0;
    fftw_plan forward = nullptr, inverse = nullptr;         // one channel: real transforms
    fftw_plan pairForward = nullptr, pairInverse = nullptr; // stereo: complex transforms
    double* input = nullptr;
    double* output = nullptr;
    Bins pairInput = nullptr, pairOutput = nullptr;
    Bins product = nullptr;                            // size bins, or size for stereo
    std::array<std::vector<Bins>, 2> spectra;          // [one channel, stereo] × P slots by hop
    std::array<std::vector<int64_t>, 2> spectrumHop;   // the hop each slot's spectrum belongs to
    std::array<std::array<std::vector<Bins>, kernelCount>, 2> pieces; // [one channel, stereo]
    std::array<std::array<double, 4>, 2> combinedGains {};
    std::array<bool, 2> combinedReady {};
    bool ok = true;

    Partitioned (int32_t b, int32_t p) : hop (b), size (2 * b), parts (p), bins (b + 1)
    {
        input = fftw_alloc_real ((size_t) size);
        output = fftw_alloc_real ((size_t) size);
        pairInput = allocate (size);
        pairOutput = allocate (size);
        product = allocate (size);
        for (size_t form = 0; form < 2; ++form)
        {
            const int32_t n = form == 0 ? bins : size;
            spectra[form].resize ((size_t) p);
            for (auto& s : spectra[form])
                s = allocate (n);
            spectrumHop[form].assign ((size_t) p, -1);
            for (auto& kernel : pieces[form])
            {
                kernel.resize ((size_t) p);
                for (auto& piece : kernel)
                    piece = allocate (n);
            }
        }
        // Per output, for all three crossovers of a stereo hop.
        const double t = transformCost ((double) size);
        costPerOutput = 2.0 * (t + numKernels * (t + 0.6 * parts * bins)) / hop;

        makePlannerSafe();
        const std::lock_guard<std::mutex> lock (plannerMutex());
        auto c = [] (Bins x) { return reinterpret_cast<fftw_complex*> (x); };
        forward = fftw_plan_dft_r2c_1d (size, input, c (spectra[0][0]), FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d (size, c (product), output, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        pairForward = fftw_plan_dft_1d (size, c (pairInput), c (spectra[1][0]), FFTW_FORWARD, FFTW_ESTIMATE);
        pairInverse = fftw_plan_dft_1d (size, c (product), c (pairOutput), FFTW_BACKWARD,
                                        FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        ok = ok && forward != nullptr && inverse != nullptr && pairForward != nullptr && pairInverse != nullptr
             && input != nullptr && output != nullptr;
    }

    ~Partitioned()
    {
        {
            const std::lock_guard<std::mutex> lock (plannerMutex());
            for (auto plan : { forward, inverse, pairForward, pairInverse })
                if (plan != nullptr)
                    fftw_destroy_plan (plan);
        }
        fftw_free (input);
        fftw_free (output);
        for (auto* b : { pairInput, pairOutput, product })
            fftw_free (b);
        for (size_t form = 0; form < 2; ++form)
        {
            for (auto* s : spectra[form])
                fftw_free (s);
            for (auto& kernel : pieces[form])
                for (auto* piece : kernel)
                    fftw_free (piece);
        }
    }

    Bins allocate (int32_t n)
    {
        auto* b = reinterpret_cast<Bins> (fftw_alloc_complex ((size_t) n));
        ok = ok && b != nullptr;
        return b;
    }

    // Taps j of a causal kernel h (h[j] weighs the input j samples back), piece by piece, scaled
    // by 1/(2B) so the inverse transform gives the sums themselves; the stereo form takes the
    // whole spectrum, the upper half being the mirrored conjugate of the lower.
    template <typename Tap>
    void transformKernel (int32_t which, Tap&& tap) noexcept
    {
        const double scale = 1.0 / (double) size;
        for (int32_t p = 0; p < parts; ++p)
        {
            std::fill (input, input + size, 0.0);
            for (int32_t j = 0; j < hop; ++j)
                input[j] = tap (p * hop + j) * scale;
            Bins half = pieces[0][(size_t) which][(size_t) p];
            Bins whole = pieces[1][(size_t) which][(size_t) p];
            fftw_execute_dft_r2c (forward, input, reinterpret_cast<fftw_complex*> (half));
            for (int32_t k = 0; k < size; ++k)
                whole[k] = k < bins ? half[k] : std::conj (half[size - k]);
        }
    }

    void forget() noexcept
    {
        for (auto& hops : spectrumHop)
            std::fill (hops.begin(), hops.end(), -1);
        combinedReady = {};
    }

    Partitioned (const Partitioned&) = delete;
    Partitioned& operator= (const Partitioned&) = delete;
};

void BandSplitter::PartitionedDeleter::operator() (Partitioned* p) const noexcept
{
    delete p;
}

void BandSplitter::prepare (double sampleRate)
{
    halfLength = bandSplitterLatency (sampleRate);
    length = 2 * halfLength + 1;
    const double i0Beta = besselI0 (5.0);

    combinedHalf.assign ((size_t) halfLength + 1, 0.0);
    for (size_t c = 0; c < (size_t) numKernels; ++c)
    {
        const double omega = 2.0 * pi * crossoverHz[c] / sampleRate;
        auto& taps = kernels[c];
        taps.assign ((size_t) length, 0.0);
        double sum = 0.0;
        for (int32_t i = 0; i < length; ++i)
        {
            const double d = (double) (i - halfLength);
            const double s = i == halfLength ? omega / pi : std::sin (d * omega) / (pi * d);
            const double r = d / (double) halfLength;
            const double w = besselI0 (5.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
            taps[(size_t) i] = s * w;
            sum += taps[(size_t) i];
        }
        for (auto& t : taps)
            t /= sum;

        halfKernels[c].assign (taps.begin() + halfLength, taps.end());
    }

    for (size_t ch = 0; ch < 2; ++ch)
    {
        delayLine[ch].assign (2 * (size_t) length, 0.0);
        block[ch].assign ((size_t) (length - 1 + maxBatch + lanePadding), 0.0);
        for (auto& out : crossover[ch])
            out.assign ((size_t) (maxBatch + lanePadding), 0.0);
        combined[ch].assign ((size_t) (maxBatch + lanePadding), 0.0);
    }
    if (path < 0 || path >= availablePaths())
        path = availablePaths() - 1;

    // Partitioned shapes for two to four pieces: the hop rounded up to a multiple of 8 whose
    // transform size is fast.
    for (auto& p : partitions)
        p.reset();
    stream = nullptr;
    size_t shapes = 0;
    for (int32_t parts = 2; parts <= 4 && shapes < partitions.size(); ++parts)
    {
        int32_t b = (length + parts - 1) / parts;
        b = (b + 7) / 8 * 8;
        while (! smooth (2 * b))
            b += 8;
        if (b > maxBatch || (shapes > 0 && partitions[shapes - 1]->hop == b))
            continue;
        std::unique_ptr<Partitioned, PartitionedDeleter> p (new Partitioned (b, parts));
        if (! p->ok)
            continue;
        for (int32_t c = 0; c < numKernels; ++c)
        {
            const auto& taps = kernels[(size_t) c];
            p->transformKernel (c, [&] (int32_t j) { return j < length ? taps[(size_t) j] : 0.0; });
        }
        const int32_t m = halfLength;
        p->transformKernel (Partitioned::centre, [m] (int32_t j) { return j == m ? 1.0 : 0.0; });
        partitions[shapes++] = std::move (p);
    }

    reset();
}

int32_t BandSplitter::partitionShapes() const noexcept
{
    return (int32_t) std::count_if (partitions.begin(), partitions.end(), [] (const auto& p) { return p != nullptr; });
}

int32_t BandSplitter::partitionHop (int32_t index) const noexcept
{
    return index >= 0 && index < partitionShapes() ? partitions[(size_t) index]->hop : 0;
}

BandSplitter::Partitioned* BandSplitter::streamFor (int32_t ahead, int32_t ringSize) const noexcept
{
    if (convolution == Convolution::direct)
        return nullptr;
    // A hop's outputs need its last input, B − 1 samples past its first output, and its oldest
    // window starts P·B before that first output: the ring must hold both (with a hop to spare).
    auto fits = [ahead, ringSize] (const Partitioned& p) {
        return p.hop <= ahead + 1 && (p.parts + 1) * p.hop + ahead < ringSize;
    };
    if (convolution == Convolution::partitioned && forcedPartition >= 0 && forcedPartition < partitionShapes())
        return fits (*partitions[(size_t) forcedPartition]) ? partitions[(size_t) forcedPartition].get() : nullptr;
    Partitioned* best = nullptr;
    for (const auto& p : partitions)
        if (p != nullptr && fits (*p) && (best == nullptr || p->costPerOutput < best->costPerOutput))
            best = p.get();
    return best;
}

void BandSplitter::streamCrossovers (int32_t channels, const int32_t* which, double* const* const* out,
                                     int32_t kernelCount) noexcept
{
    Partitioned& s = *stream;
    const auto form = (size_t) (channels == 2 ? 1 : 0);
    auto& spectra = s.spectra[form];
    auto& spectrumHop = s.spectrumHop[form];
    // The spectra of this hop's window and the P − 1 before it; those of hops computed earlier are
    // still there.
    for (int32_t p = 0; p < s.parts; ++p)
    {
        const int64_t h = hopSerial - p;
        const auto slot = (size_t) (h % s.parts);
        if (spectrumHop[slot] == h)
            continue;
        const int32_t start = batchStart - (p + 1) * s.hop;
        if (channels == 2)
        {
            // Left and right interleaved, across the wrap.
            auto* z = reinterpret_cast<double*> (s.pairInput);
            int32_t pos = wrap (start, batchSource.ringSize), done = 0;
            while (done < s.size)
            {
                const int32_t run = std::min (s.size - done, batchSource.ringSize - pos);
                for (int32_t i = 0; i < run; ++i)
                {
                    z[2 * (done + i)] = batchSource.left[pos + i];
                    z[2 * (done + i) + 1] = batchSource.right[pos + i];
                }
                done += run;
                pos = 0;
            }
            fftw_execute_dft (s.pairForward, reinterpret_cast<fftw_complex*> (s.pairInput),
                              reinterpret_cast<fftw_complex*> (spectra[slot]));
        }
        else
        {
            copyRouted (batchSource, 0, start, s.size, s.input);
            fftw_execute_dft_r2c (s.forward, s.input, reinterpret_cast<fftw_complex*> (spectra[slot]));
        }
        spectrumHop[slot] = h;
    }

    const auto product = convolvers().products[(size_t) path];
    const int32_t values = 2 * (channels == 2 ? s.size : s.bins);
    auto* acc = reinterpret_cast<double*> (s.product);
    for (int32_t c = 0; c < kernelCount; ++c)
    {
        const auto kernel = (size_t) (which[c] < 0 ? Partitioned::combined : which[c]);
        for (int32_t p = 0; p < s.parts; ++p)
            product (reinterpret_cast<const double*> (spectra[(size_t) ((hopSerial - p) % s.parts)]),
                     reinterpret_cast<const double*> (s.pieces[form][kernel][(size_t) p]), acc, values, p > 0);
        // The circular result is the linear one in the second half.
        if (channels == 2)
        {
            fftw_execute_dft (s.pairInverse, reinterpret_cast<fftw_complex*> (s.product),
                              reinterpret_cast<fftw_complex*> (s.pairOutput));
            const auto* z = reinterpret_cast<const double*> (s.pairOutput + s.hop);
            double* l = out[0][c];
            double* r = out[1][c];
            for (int32_t i = 0; i < s.hop; ++i)
            {
                l[i] = z[2 * i];
                r[i] = z[2 * i + 1];
            }
        }
        else
        {
            fftw_execute_dft_c2r (s.inverse, reinterpret_cast<fftw_complex*> (s.product), s.output);
            std::memcpy (out[0][c], s.output + s.hop, (size_t) s.hop * sizeof (double));
        }
    }
}

int32_t BandSplitter::availablePaths() noexcept
{
    return convolvers().count;
}

void BandSplitter::usePath (int32_t index) noexcept
{
    path = std::clamp (index, (int32_t) 0, availablePaths() - 1);
}

void BandSplitter::reset() noexcept
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        std::fill (delayLine[ch].begin(), delayLine[ch].end(), 0.0);
        writeIndex[ch] = 0;
    }
    nextReadPos = -1;
    batchLength = batchIndex = 0;
    stream = nullptr;
}

double BandSplitter::step (int32_t channel, double x, const std::array<double, 4>& gains) noexcept
{
    // Each input is stored twice, N apart, so the last N inputs are always one contiguous run.
    auto& line = delayLine[(size_t) channel];
    int32_t& w = writeIndex[(size_t) channel];
    line[(size_t) w] = x;
    line[(size_t) (w + length)] = x;
    w = w + 1 == length ? 0 : w + 1;
    const double* oldest = line.data() + w;

    double out = gains[3] * oldest[halfLength];
    for (size_t c = 0; c < (size_t) numKernels; ++c)
    {
        const double diff = gains[c] - gains[c + 1];
        if (diff == 0.0)
            continue;
        const double* taps = kernels[c].data();
        double dot = 0.0;
        for (int32_t i = 0; i < length; ++i)
            dot += taps[i] * oldest[i];
        out += diff * dot;
    }
    return out;
}

void BandSplitter::prime (const Source& source, int32_t readPos) noexcept
{
    reset();
    const int32_t channels = channelsOf (source);
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        auto& line = delayLine[(size_t) ch];
        for (int32_t i = 0; i < length; ++i)
        {
            const double x = routedSample (source, ch, wrap (readPos - length + i, source.ringSize));
            line[(size_t) i] = x;
            line[(size_t) (i + length)] = x;
        }
        writeIndex[(size_t) ch] = 0;
    }
}

void BandSplitter::fillBatch (const Source& source, int32_t readPos, int32_t count, Partitioned* shape) noexcept
{
    const int32_t channels = channelsOf (source);
    const int32_t history = length - 1;
    // A batch that follows on from the last one already holds its history at the end. The
    // partitioned form reads its windows from the rings and only the centre tap from here, so it
    // keeps the last M samples of history alone.
    const bool continues = readPos == nextReadPos && source.routing == batchRouting && source.mono == batchMono
                           && shape == stream;
    const int32_t first = continues ? history : 0;
    const int32_t kept = shape != nullptr ? halfLength : history;
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        double* x = block[(size_t) ch].data();
        if (continues)
            std::memmove (x + history - kept, x + batchLength + history - kept, (size_t) kept * sizeof (double));
        copyRouted (source, ch, readPos - history + first, history + count - first, x + first);
    }

    // The next hop of an unbroken stream keeps its spectra; anything else starts afresh.
    if (shape != nullptr)
    {
        if (! continues)
        {
            shape->forget();
            hopSerial += 8;
        }
        ++hopSerial;
    }
    stream = shape;
    batchSource = source;
    batchStart = readPos;
    batchLength = count;
    batchIndex = 0;
    batchRouting = source.routing;
    batchMono = source.mono;
    computed = {};
    combinedReady = false;
}

void BandSplitter::computeCrossovers (int32_t channels, int32_t from, const std::array<bool, numKernels>& which) noexcept
{
    std::array<const double*, numKernels> half {};
    std::array<int32_t, numKernels> index {};
    int count = 0;
    for (size_t c = 0; c < (size_t) numKernels; ++c)
    {
        if (! which[c])
            continue;
        half[(size_t) count] = halfKernels[c].data();
        index[(size_t) count] = (int32_t) c;
        ++count;
    }
    if (count == 0)
        return;
    if (stream != nullptr)
    {
        // The whole hop at once: its earlier outputs go unused.
        std::array<std::array<double*, numKernels>, 2> out {};
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < count; ++i)
                out[ch][(size_t) i] = crossover[ch][(size_t) index[(size_t) i]].data();
        double* const* outs[2] = { out[0].data(), out[1].data() };
        streamCrossovers (channels, index.data(), outs, count);
        return;
    }
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        std::array<double*, numKernels> out {};
        for (int i = 0; i < count; ++i)
            out[(size_t) i] = crossover[(size_t) ch][(size_t) index[(size_t) i]].data();
        convolvers().paths[(size_t) path][(size_t) count - 1] (block[(size_t) ch].data(), halfLength, half.data(),
                                                               out.data(), from, batchLength);
    }
}

void BandSplitter::computeCombined (int32_t channels, int32_t from, const std::array<double, 4>& gains) noexcept
{
    // g3 at the centre tap plus each crossover's taps times the gain step across it.
    const std::array<double, numKernels> diff { gains[0] - gains[1], gains[1] - gains[2], gains[2] - gains[3] };
    if (stream != nullptr)
    {
        // The same sum over the pieces' spectra, kept for as long as the gains hold.
        Partitioned& s = *stream;
        const auto form = (size_t) (channels == 2 ? 1 : 0);
        if (! s.combinedReady[form] || s.combinedGains[form] != gains)
        {
            const std::array<double, numKernels + 1> weight { diff[0], diff[1], diff[2], gains[3] };
            const int32_t values = 2 * (channels == 2 ? s.size : s.bins);
            auto& pieces = s.pieces[form];
            for (int32_t p = 0; p < s.parts; ++p)
            {
                auto* dest = reinterpret_cast<double*> (pieces[Partitioned::combined][(size_t) p]);
                std::array<const double*, numKernels + 1> src {};
                for (size_t c = 0; c < src.size(); ++c)
                    src[c] = reinterpret_cast<const double*> (pieces[c][(size_t) p]);
                for (int32_t v = 0; v < values; ++v)
                    dest[v] = weight[0] * src[0][v] + weight[1] * src[1][v] + weight[2] * src[2][v]
                              + weight[3] * src[3][v];
            }
            s.combinedGains[form] = gains;
            s.combinedReady[form] = true;
        }
        const int32_t combinedIndex = -1;
        double* out0 = combined[0].data();
        double* out1 = combined[1].data();
        double* const* outs[2] = { &out0, &out1 };
        streamCrossovers (channels, &combinedIndex, outs, 1);
        combinedGains = gains;
        combinedReady = true;
        return;
    }
    for (int32_t d = 0; d <= halfLength; ++d)
    {
        double t = d == 0 ? gains[3] : 0.0;
        for (size_t c = 0; c < (size_t) numKernels; ++c)
            if (diff[c] != 0.0)
                t += diff[c] * halfKernels[c][(size_t) d];
        combinedHalf[(size_t) d] = t;
    }
    const double* half = combinedHalf.data();
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        double* out = combined[(size_t) ch].data();
        convolvers().paths[(size_t) path][0] (block[(size_t) ch].data(), halfLength, &half, &out, from, batchLength);
    }
    combinedGains = gains;
    combinedReady = true;
}

void BandSplitter::processWithCrossovers (const Source& source, int32_t readPos, int32_t ahead,
                                          const std::array<double, 4>& gains, double& outLeft, double& outRight) noexcept
{
    if (readPos != nextReadPos || batchIndex >= batchLength || source.routing != batchRouting
        || source.mono != batchMono)
    {
        Partitioned* shape = streamFor (ahead, source.ringSize);
        fillBatch (source, readPos, shape != nullptr ? shape->hop : std::clamp (ahead + 1, (int32_t) 1, maxBatch), shape);
    }

    const int32_t k = batchIndex;
    const int32_t channels = channelsOf (source);
    const std::array<double, numKernels> diff { gains[0] - gains[1], gains[1] - gains[2], gains[2] - gains[3] };

    // Gains that held still since the last sample (a closed gate at rest) are likely to hold for
    // the rest of the batch: one kernel combining the three crossovers then does the work.
    const bool equal = diff[0] == 0.0 && diff[1] == 0.0 && diff[2] == 0.0;
    const bool settled = gains == lastGains;
    lastGains = gains;
    if (settled && ! equal && ! combinedReady && ! computed[0] && ! computed[1] && ! computed[2])
        computeCombined (channels, k, gains);
    if (combinedReady && gains == combinedGains)
    {
        outLeft = combined[0][(size_t) k];
        outRight = channels == 2 ? combined[1][(size_t) k] : outLeft;
        ++batchIndex;
        nextReadPos = readPos + 1 == source.ringSize ? 0 : readPos + 1;
        return;
    }

    std::array<bool, numKernels> needed {};
    bool any = false;
    for (size_t c = 0; c < (size_t) numKernels; ++c)
    {
        needed[c] = diff[c] != 0.0 && ! computed[c];
        any = any || needed[c];
    }
    if (any)
    {
        computeCrossovers (channels, k, needed);
        for (size_t c = 0; c < (size_t) numKernels; ++c)
            computed[c] = computed[c] || needed[c];
    }

    std::array<double, 2> out {};
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        double y = gains[3] * block[(size_t) ch][(size_t) (k + halfLength)];
        for (size_t c = 0; c < (size_t) numKernels; ++c)
            if (diff[c] != 0.0)
                y += diff[c] * crossover[(size_t) ch][c][(size_t) k];
        out[(size_t) ch] = y;
    }
    outLeft = out[0];
    outRight = channels == 2 ? out[1] : out[0];

    ++batchIndex;
    nextReadPos = readPos + 1 == source.ringSize ? 0 : readPos + 1;
}

void BandSplitter::processBlock (const Source& source, int32_t readPos, int32_t count, int32_t ahead,
                                 const std::array<const double*, 4>& gains, double* outLeft, double* outRight) noexcept
{
    const int32_t channels = channelsOf (source);
    double* out[2] = { outLeft, outRight };
    for (int32_t done = 0; done < count;)
    {
        const int32_t pos = wrap (readPos + done, source.ringSize);
        if (pos != nextReadPos || batchIndex >= batchLength || source.routing != batchRouting || source.mono != batchMono)
        {
            Partitioned* shape = streamFor (ahead, source.ringSize);
            fillBatch (source, pos, shape != nullptr ? shape->hop : std::clamp (count - done + ahead, (int32_t) 1, maxBatch),
                       shape);
        }
        const int32_t m = std::min (count - done, batchLength - batchIndex);
        const int32_t k0 = batchIndex;
        const double* g0 = gains[0] + done;
        const double* g1 = gains[1] + done;
        const double* g2 = gains[2] + done;
        const double* g3 = gains[3] + done;

        // Gains that hold still over the run (a gate at rest) use one combined kernel, as
        // process() does; otherwise each crossover whose gain step is ever non-zero.
        int changes = 0, steps0 = 0, steps1 = 0, steps2 = 0;
        for (int32_t i = 0; i < m; ++i)
        {
            changes |= (g0[i] != g0[0]) | (g1[i] != g1[0]) | (g2[i] != g2[0]) | (g3[i] != g3[0]);
            steps0 |= g0[i] != g1[i];
            steps1 |= g1[i] != g2[i];
            steps2 |= g2[i] != g3[i];
        }
        const bool constant = changes == 0;
        const std::array<bool, numKernels> used { steps0 != 0, steps1 != 0, steps2 != 0 };
        const std::array<double, 4> first { g0[0], g1[0], g2[0], g3[0] };
        const bool anyUsed = used[0] || used[1] || used[2];
        if (constant && anyUsed && ! (combinedReady && first == combinedGains) && ! computed[0] && ! computed[1]
            && ! computed[2])
            computeCombined (channels, k0, first);

        if (! anyUsed)
        {
            // Equal gains: the delayed input, scaled, and no crossover at all.
            for (int32_t ch = 0; ch < channels; ++ch)
            {
                const double* x = block[(size_t) ch].data() + k0 + halfLength;
                double* o = out[ch] + done;
                for (int32_t i = 0; i < m; ++i)
                    o[i] = g3[i] * x[i];
            }
        }
        else if (constant && combinedReady && first == combinedGains)
        {
            for (int32_t ch = 0; ch < channels; ++ch)
                std::memcpy (out[ch] + done, combined[(size_t) ch].data() + k0, (size_t) m * sizeof (double));
        }
        else
        {
            std::array<bool, numKernels> needed {};
            bool any = false;
            for (size_t c = 0; c < (size_t) numKernels; ++c)
            {
                needed[c] = used[c] && ! computed[c];
                any = any || needed[c];
            }
            if (any)
            {
                computeCrossovers (channels, k0, needed);
                for (size_t c = 0; c < (size_t) numKernels; ++c)
                    computed[c] = computed[c] || needed[c];
            }
            for (int32_t ch = 0; ch < channels; ++ch)
            {
                const double* x = block[(size_t) ch].data() + k0 + halfLength;
                const double* y0 = crossover[(size_t) ch][0].data() + k0;
                const double* y1 = crossover[(size_t) ch][1].data() + k0;
                const double* y2 = crossover[(size_t) ch][2].data() + k0;
                double* o = out[ch] + done;
                // A crossover whose step is 0 adds nothing, as in process().
                for (int32_t i = 0; i < m; ++i)
                {
                    const double d0 = g0[i] - g1[i], d1 = g1[i] - g2[i], d2 = g2[i] - g3[i];
                    double y = g3[i] * x[i];
                    y += d0 != 0.0 ? d0 * y0[i] : 0.0;
                    y += d1 != 0.0 ? d1 * y1[i] : 0.0;
                    y += d2 != 0.0 ? d2 * y2[i] : 0.0;
                    o[i] = y;
                }
            }
        }
        lastGains = { g0[m - 1], g1[m - 1], g2[m - 1], g3[m - 1] };
        batchIndex += m;
        nextReadPos = wrap (pos + m, source.ringSize);
        done += m;
    }
}
} // namespace velmora
