#pragma once

// The band splitter's insides, shared by its three source files: the vector code paths of the
// direct convolution (DirectConvolution.cpp), the streaming partitioned convolution
// (PartitionedConvolution.cpp) and the splitter's own batching (BandSplitter.cpp).

#include "engine/BandSplitter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>

namespace velmora::splitter
{
// out[c][k] = Σ taps_c[i]·x[k + i] for C = 1..3 kernels given by their halves from the centre.
using Convolver = void (*) (const double*, int32_t, const double* const*, double* const*, int32_t, int32_t) noexcept;
// p (+)= x·h over interleaved complex values: `values` doubles.
using SpectrumProduct = void (*) (const double*, const double*, double*, int32_t, bool) noexcept;

/** The code paths this processor runs, plainest first: [path][C − 1] and [path]. */
struct Convolvers
{
    std::array<std::array<Convolver, 3>, 3> paths {};
    std::array<SpectrumProduct, 3> products {};
    int32_t count = 1;

    Convolvers() noexcept;
};

const Convolvers& convolvers() noexcept;

inline double routedSample (const BandSplitter::Source& s, int32_t channel, int32_t pos) noexcept
{
    const double l = s.left[pos];
    const double r = s.right[pos];
    switch (s.routing)
    {
        case routeLeft: return l;
        case routeRight: return r;
        case routeMid: return 0.5 * (l + r);
        case routeSide: return 0.5 * (l - r);
        default: return channel == 0 ? l : r;
    }
}

inline int32_t channelsOf (const BandSplitter::Source& s) noexcept { return s.routing == routeAll && ! s.mono ? 2 : 1; }

inline int32_t wrap (int32_t pos, int32_t size) noexcept
{
    pos %= size;
    return pos < 0 ? pos + size : pos;
}

// n routed input samples of one channel from ring position start on, across the wrap.
inline void copyRouted (const BandSplitter::Source& s, int32_t channel, int32_t start, int32_t n, double* dest) noexcept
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
            case routeLeft: std::memcpy (d, l, (size_t) run * sizeof (double)); break;
            case routeRight: std::memcpy (d, r, (size_t) run * sizeof (double)); break;
            case routeMid:
                for (int32_t i = 0; i < run; ++i)
                    d[i] = 0.5 * (l[i] + r[i]);
                break;
            case routeSide:
                for (int32_t i = 0; i < run; ++i)
                    d[i] = 0.5 * (l[i] - r[i]);
                break;
            default: std::memcpy (d, channel == 0 ? l : r, (size_t) run * sizeof (double)); break;
        }
        done += run;
        pos = 0;
    }
}

// In ns, as measured with FFTW's estimated plans: a real transform of n points.
inline double transformCost (double n) noexcept { return 0.12 * n * std::log2 (n); }

// Whether n is 2^a·5^b: the sizes FFTW's estimated plans run fast (factors of 3 and 7 cost up
// to twice as much per point here).
inline bool smooth (int32_t n) noexcept
{
    for (int32_t f : { 2, 5 })
        while (n % f == 0)
            n /= f;
    return n == 1;
}

// FFTW's planner is not reentrant, and other plug-ins in the host's process may plan at the same
// time: its own lock makes every planner call in the process safe. Plans are made in prepare()
// only; executing them needs no lock and allocates nothing.
std::mutex& plannerMutex();
void makePlannerSafe();
} // namespace velmora::splitter

namespace velmora
{
// Hop B, transforms of 2B, the kernels cut into P pieces of B taps. Hop h's outputs are the last
// B points of the inverse of Σ_p X[h − p]·H[p], X[h] being the spectrum of the 2B inputs that end
// with the hop's last. Stereo runs as one complex signal, left + i·right: the kernels are real, so
// the inverse gives the left outputs in its real parts and the right in its imaginary parts, and
// one complex transform costs about two thirds of the two real ones.
struct BandSplitter::Partitioned
{
    using Bins = std::complex<double>*;
    static constexpr int32_t centre = numKernels; // the delayed input, a single tap at M
    static constexpr int32_t combined = numKernels + 1; // Σ gain steps · crossovers + g3 · centre
    static constexpr int32_t kernelCount = numKernels + 2;

    int32_t hop = 0; // B
    int32_t size = 0; // 2B
    int32_t parts = 1; // P
    int32_t bins = 0; // B + 1, for one real channel
    double costPerOutput = 0.0;
    fftw_plan forward = nullptr, inverse = nullptr; // one channel: real transforms
    fftw_plan pairForward = nullptr, pairInverse = nullptr; // stereo: complex transforms
    double* input = nullptr;
    double* output = nullptr;
    Bins pairInput = nullptr, pairOutput = nullptr;
    Bins product = nullptr; // size bins, or size for stereo
    std::array<std::vector<Bins>, 2> spectra; // [one channel, stereo] × P slots by hop
    std::array<std::vector<int64_t>, 2> spectrumHop; // the hop each slot's spectrum belongs to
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
        const double t = splitter::transformCost ((double) size);
        costPerOutput = 2.0 * (t + numKernels * (t + 0.6 * parts * bins)) / hop;

        splitter::makePlannerSafe();
        const std::lock_guard<std::mutex> lock (splitter::plannerMutex());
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
            const std::lock_guard<std::mutex> lock (splitter::plannerMutex());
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

} // namespace velmora
