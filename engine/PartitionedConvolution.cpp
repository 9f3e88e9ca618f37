// The band splitter's streaming partitioned convolution: its shapes and the hop-by-hop transforms.

#include "engine/SplitterConvolution.h"

namespace velmora
{
namespace splitter
{
    std::mutex& plannerMutex()
    {
        // A function-local static, built on the first call and shared by every caller.
        static std::mutex m;
        return m;
    }

    void makePlannerSafe()
    {
        static std::once_flag once;
        // call_once runs this setup at most once per process, whichever thread gets here first.
        std::call_once (once, [] { fftw_make_planner_thread_safe(); });
    }
} // namespace splitter

using namespace splitter;

void BandSplitter::PartitionedDeleter::operator() (Partitioned* p) const noexcept { delete p; }

int32_t BandSplitter::partitionShapes() const noexcept
{
    // Counts the shapes that are present; null entries are not counted.
    return (int32_t) std::count_if (partitions.begin(), partitions.end(), [] (const auto& p) { return p != nullptr; });
}

int32_t BandSplitter::partitionHop (int32_t index) const noexcept
{
    // An index out of range gives a hop of 0.
    return index >= 0 && index < partitionShapes() ? partitions[(size_t) index]->hop : 0;
}

BandSplitter::Partitioned* BandSplitter::streamFor (int32_t ahead, int32_t ringSize) const noexcept
{
    // Direct convolution has no stream.
    if (convolution == Convolution::direct)
        return nullptr;
    // A hop's outputs need its last input, B − 1 samples past its first output, and its oldest
    // window starts P·B before that first output: the ring must hold both (with a hop to spare).
    auto fits = [ahead, ringSize] (const Partitioned& p)
    { return p.hop <= ahead + 1 && (p.parts + 1) * p.hop + ahead < ringSize; };
    // A valid forced shape is the only one tried, and it gives nullptr if it does not fit. An
    // invalid index falls through to the search. For example, hop 64, 4 parts, ahead 100 and ring
    // 512 fit, because 64 ≤ 101 and 5·64 + 100 = 420 < 512.
    if (convolution == Convolution::partitioned && forcedPartition >= 0 && forcedPartition < partitionShapes())
        return fits (*partitions[(size_t) forcedPartition]) ? partitions[(size_t) forcedPartition].get() : nullptr;
    // Picks the fitting shape with the lowest cost per output; on ties the earlier one stays,
    // because the comparison is strict.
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
    // Stereo uses the complex pair transforms (form 1), and mono uses the real ones (form 0).
    const auto form = (size_t) (channels == 2 ? 1 : 0);
    auto& spectra = s.spectra[form];
    auto& spectrumHop = s.spectrumHop[form];
    // The spectra of this hop's window and the P − 1 before it; those of hops computed earlier are
    // still there.
    for (int32_t p = 0; p < s.parts; ++p)
    {
        // Spectra sit in a ring indexed by hop serial modulo parts. With 4 parts and serial 10,
        // hops 10, 9, 8 and 7 use slots 2, 1, 0 and 3.
        const int64_t h = hopSerial - p;
        const auto slot = (size_t) (h % s.parts);
        if (spectrumHop[slot] == h)
            continue;
        // Window p starts (p + 1)·hop before the batch and spans s.size samples.
        const int32_t start = batchStart - (p + 1) * s.hop;
        if (channels == 2)
        {
            // Left and right interleaved, across the wrap.
            auto* z = reinterpret_cast<double*> (s.pairInput);
            int32_t pos = wrap (start, batchSource.ringSize), done = 0;
            while (done < s.size)
            {
                // Each run stops at the ring's end; the next one starts at 0.
                const int32_t run = std::min (s.size - done, batchSource.ringSize - pos);
                for (int32_t i = 0; i < run; ++i)
                {
                    z[2 * (done + i)] = batchSource.left[pos + i];
                    z[2 * (done + i) + 1] = batchSource.right[pos + i];
                }
                done += run;
                pos = 0;
            }
            // Left is packed as the real part and right as the imaginary part, so one complex
            // transform covers both channels.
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
    // Counts doubles: the complex pair spectrum has s.size values, the real one s.bins, each with
    // a real and an imaginary part.
    const int32_t values = 2 * (channels == 2 ? s.size : s.bins);
    auto* acc = reinterpret_cast<double*> (s.product);
    for (int32_t c = 0; c < kernelCount; ++c)
    {
        // A negative kernel index selects the combined kernel.
        const auto kernel = (size_t) (which[c] < 0 ? Partitioned::combined : which[c]);
        // The last argument is false only for the first part.
        for (int32_t p = 0; p < s.parts; ++p)
            product (reinterpret_cast<const double*> (spectra[(size_t) ((hopSerial - p) % s.parts)]),
                     reinterpret_cast<const double*> (s.pieces[form][kernel][(size_t) p]), acc, values, p > 0);
        // The circular result is the linear one in the second half.
        if (channels == 2)
        {
            fftw_execute_dft (s.pairInverse, reinterpret_cast<fftw_complex*> (s.product),
                              reinterpret_cast<fftw_complex*> (s.pairOutput));
            // Output starts hop complex values in, and real and imaginary parts are unpacked as
            // left and right, as they were packed.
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
            // The mono output likewise begins hop samples into the inverse transform.
            std::memcpy (out[0][c], s.output + s.hop, (size_t) s.hop * sizeof (double));
        }
    }
}
} // namespace velmora
