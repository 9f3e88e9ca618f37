/*
 * Splits the input into four bands with three crossover kernels and sums them under per-band
 * gains: the top gain scales the delayed input, and each crossover's output is scaled by the gain
 * step across it. prepare() designs the kernels and builds up to three partitioned transform
 * shapes. step() filters one sample directly from a doubled delay line. processWithCrossovers()
 * and processBlock() read a source ring in batches that fillBatch() loads, convolving each needed
 * crossover once per batch on demand. Gains that hold still use one combined kernel instead.
 * nextReadPos, the batch's routing and mono flags and the stream shape decide whether a read
 * continues the batch or starts a new one.
 */
#include "engine/BandSplitter.h"

#include "engine/SplitterConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora
{
using namespace splitter;

void BandSplitter::prepare (double sampleRate)
{
    // The kernel has odd length with its centre tap at halfLength, which is also the delay every
    // path adds to the input.
    halfLength = bandSplitterLatency (sampleRate);
    length = 2 * halfLength + 1;
    kernels = designSplitterKernels (sampleRate, halfLength);
    combinedHalf.assign ((size_t) halfLength + 1, 0.0);
    for (size_t c = 0; c < (size_t) numKernels; ++c)
        halfKernels[c].assign (kernels[c].begin() + halfLength, kernels[c].end());

    for (size_t ch = 0; ch < 2; ++ch)
    {
        // Twice the kernel length, for the doubled storage that step() relies on.
        delayLine[ch].assign (2 * (size_t) length, 0.0);
        // Holds length - 1 samples of history ahead of up to maxBatch new samples, plus the lane
        // padding.
        block[ch].assign ((size_t) (length - 1 + maxBatch + lanePadding), 0.0);
        for (auto& out : crossover[ch])
            out.assign ((size_t) (maxBatch + lanePadding), 0.0);
        combined[ch].assign ((size_t) (maxBatch + lanePadding), 0.0);
    }
    // An out-of-range path falls back to the last available one.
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
        // Example: length 193 and two parts give 97, rounded up to 104; b then grows by 8 until
        // smooth() accepts 2b.
        int32_t b = (length + parts - 1) / parts;
        b = (b + 7) / 8 * 8;
        while (! smooth (2 * b))
            b += 8;
        // A hop larger than maxBatch, or equal to the previous shape's hop, adds no shape. A shape
        // that failed to build is dropped as well.
        if (b > maxBatch || (shapes > 0 && partitions[shapes - 1]->hop == b))
            continue;
        std::unique_ptr<Partitioned, PartitionedDeleter> p (new Partitioned (b, parts));
        if (! p->ok)
            continue;
        for (int32_t c = 0; c < numKernels; ++c)
        {
            const auto& taps = kernels[(size_t) c];
            // Taps past the kernel length are zero in the transform.
            p->transformKernel (c, [&] (int32_t j) { return j < length ? taps[(size_t) j] : 0.0; });
        }
        const int32_t m = halfLength;
        // A unit impulse at the centre: the delayed input that carries gains[3].
        p->transformKernel (Partitioned::centre, [m] (int32_t j) { return j == m ? 1.0 : 0.0; });
        partitions[shapes++] = std::move (p);
    }

    reset();
}
int32_t BandSplitter::availablePaths() noexcept { return convolvers().count; }

void BandSplitter::usePath (int32_t index) noexcept { path = std::clamp (index, (int32_t) 0, availablePaths() - 1); }
void BandSplitter::reset() noexcept
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        std::fill (delayLine[ch].begin(), delayLine[ch].end(), 0.0);
        writeIndex[ch] = 0;
    }
    // -1 matches no read position and batchLength is 0, so the next batched call loads a fresh
    // batch.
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
    // After the advance, w indexes the oldest of the last length inputs, so oldest[halfLength] is
    // the input from halfLength samples ago.
    const double* oldest = line.data() + w;

    // gains[3] scales the delayed input, and each crossover's output is scaled by gains[c] -
    // gains[c + 1]. With all four gains equal every step is 0 and no dot product runs.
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
    // Clears first, so a channel the source lacks stays at zero, and the length samples before
    // readPos fill both copies of each present channel.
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
        // Index 0 is then both the next write slot and the oldest sample, as step() expects.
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
    // The block holds sample readPos + k at index k + history, so index k + halfLength is that
    // sample delayed by halfLength. A continuing batch copies only its count new samples after the
    // kept history.
    const int32_t first = continues ? history : 0;
    const int32_t kept = shape != nullptr ? halfLength : history;
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        double* x = block[(size_t) ch].data();
        // Moves the last kept samples of the previous batch, which end at batchLength + history,
        // to just before where the new samples go.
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
    // No crossover or combined output is valid for the new batch yet.
    computed = {};
    combinedReady = false;
}

void BandSplitter::computeCrossovers (int32_t channels, int32_t from,
                                      const std::array<bool, numKernels>& which) noexcept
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
        // Passes the compacted kernel indices and both channels' output buffers for the requested
        // crossovers.
        streamCrossovers (channels, index.data(), outs, count);
        return;
    }
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        std::array<double*, numKernels> out {};
        for (int i = 0; i < count; ++i)
            out[(size_t) i] = crossover[(size_t) ch][(size_t) index[(size_t) i]].data();
        // The convolver chosen by path and by the number of kernels filters this channel's block
        // from sample from to the end of the batch.
        convolvers().paths[(size_t) path][(size_t) count - 1](block[(size_t) ch].data(), halfLength, half.data(),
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
        // Stereo and mono keep separate combined spectra: a stereo pass sums 2 * size doubles per
        // piece, a mono pass 2 * bins.
        const auto form = (size_t) (channels == 2 ? 1 : 0);
        // The weighted spectra are rebuilt only when they are missing or were made with other
        // gains.
        if (! s.combinedReady[form] || s.combinedGains[form] != gains)
        {
            // The fourth weight scales the centre impulse's spectrum, so the sum matches
            // combinedHalf in the direct path.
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
        // This call passes the index -1 for the combined piece instead of a crossover's index.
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
        // Tap 0 of the half is the centre, where gains[3] adds the delayed input.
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
        // One convolution with the combined half stands in for all three crossovers.
        convolvers().paths[(size_t) path][0](block[(size_t) ch].data(), halfLength, &half, &out, from, batchLength);
    }
    combinedGains = gains;
    combinedReady = true;
}

void BandSplitter::processWithCrossovers (const Source& source, int32_t readPos, int32_t ahead,
                                          const std::array<double, 4>& gains, double& outLeft,
                                          double& outRight) noexcept
{
    // A new batch starts when the read position jumps, when the batch is used up, or when the
    // routing or mono flag changes.
    if (readPos != nextReadPos || batchIndex >= batchLength || source.routing != batchRouting
        || source.mono != batchMono)
    {
        Partitioned* shape = streamFor (ahead, source.ringSize);
        // Without a stream shape the batch covers this sample plus ahead, clamped to 1..maxBatch
        // samples.
        fillBatch (source, readPos, shape != nullptr ? shape->hop : std::clamp (ahead + 1, (int32_t) 1, maxBatch),
                   shape);
    }

    const int32_t k = batchIndex;
    const int32_t channels = channelsOf (source);
    const std::array<double, numKernels> diff { gains[0] - gains[1], gains[1] - gains[2], gains[2] - gains[3] };

    // Gains that held still since the last sample (a closed gate at rest) are likely to hold for
    // the rest of the batch: one kernel combining the three crossovers then does the work.
    const bool equal = diff[0] == 0.0 && diff[1] == 0.0 && diff[2] == 0.0;
    const bool settled = gains == lastGains;
    lastGains = gains;
    // The combined kernel is built only when the gains step somewhere and no crossover has yet
    // been computed in this batch. Equal gains need neither.
    if (settled && ! equal && ! combinedReady && ! computed[0] && ! computed[1] && ! computed[2])
        computeCombined (channels, k, gains);
    // The combined output serves a sample only while the gains equal those it was built with; any
    // change falls through to the crossovers.
    if (combinedReady && gains == combinedGains)
    {
        outLeft = combined[0][(size_t) k];
        // A mono source gives the left value on both outputs.
        outRight = channels == 2 ? combined[1][(size_t) k] : outLeft;
        ++batchIndex;
        nextReadPos = readPos + 1 == source.ringSize ? 0 : readPos + 1;
        return;
    }

    std::array<bool, numKernels> needed {};
    bool any = false;
    for (size_t c = 0; c < (size_t) numKernels; ++c)
    {
        // Each crossover with a non-zero step is convolved once per batch, from this sample on,
        // and reused by the batch's later samples.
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

void BandSplitter::mixCrossovers (int32_t channels, int32_t k0, int32_t m, const std::array<bool, numKernels>& used,
                                  const std::array<const double*, 4>& g, double* const* out) noexcept
{
    std::array<bool, numKernels> needed {};
    bool any = false;
    for (size_t c = 0; c < (size_t) numKernels; ++c)
    {
        // A crossover is convolved here only when its step is non-zero somewhere in the run and
        // this batch has not yet computed it, from k0 on.
        needed[c] = used[c] && ! computed[c];
        any = any || needed[c];
    }
    if (any)
    {
        computeCrossovers (channels, k0, needed);
        for (size_t c = 0; c < (size_t) numKernels; ++c)
            computed[c] = computed[c] || needed[c];
    }
    const double* g0 = g[0];
    const double* g1 = g[1];
    const double* g2 = g[2];
    const double* g3 = g[3];
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        // Block index k0 + halfLength is the input, delayed by halfLength, for the run's first
        // sample.
        const double* x = block[(size_t) ch].data() + k0 + halfLength;
        const double* y0 = crossover[(size_t) ch][0].data() + k0;
        const double* y1 = crossover[(size_t) ch][1].data() + k0;
        const double* y2 = crossover[(size_t) ch][2].data() + k0;
        double* o = out[ch];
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

void BandSplitter::processBlock (const Source& source, int32_t readPos, int32_t count, int32_t ahead,
                                 const std::array<const double*, 4>& gains, double* outLeft, double* outRight) noexcept
{
    const int32_t channels = channelsOf (source);
    double* out[2] = { outLeft, outRight };
    // Each pass covers the rest of the request or the rest of the batch, whichever is shorter, and
    // may load a new batch first.
    for (int32_t done = 0; done < count;)
    {
        const int32_t pos = wrap (readPos + done, source.ringSize);
        if (pos != nextReadPos || batchIndex >= batchLength || source.routing != batchRouting
            || source.mono != batchMono)
        {
            Partitioned* shape = streamFor (ahead, source.ringSize);
            fillBatch (source, pos,
                       shape != nullptr ? shape->hop : std::clamp (count - done + ahead, (int32_t) 1, maxBatch), shape);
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
            // changes marks any gain that moves within the run; stepsN marks any sample whose step
            // across crossover N is non-zero.
            changes |= (g0[i] != g0[0]) | (g1[i] != g1[0]) | (g2[i] != g2[0]) | (g3[i] != g3[0]);
            steps0 |= g0[i] != g1[i];
            steps1 |= g1[i] != g2[i];
            steps2 |= g2[i] != g3[i];
        }
        const bool constant = changes == 0;
        const std::array<bool, numKernels> used { steps0 != 0, steps1 != 0, steps2 != 0 };
        const std::array<double, 4> first { g0[0], g1[0], g2[0], g3[0] };
        const bool anyUsed = used[0] || used[1] || used[2];
        // Example: gains held at 1, 0.5, 0.5, 0.5 are constant and use only crossover 0. One
        // combined kernel is then built, unless it already holds these gains or a crossover was
        // computed earlier in the batch.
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
            double* const runOut[2] = { out[0] + done, out[1] + done };
            mixCrossovers (channels, k0, m, used, { g0, g1, g2, g3 }, runOut);
        }
        // The run's last gains become lastGains, so a following per-sample call can tell whether
        // they held still.
        lastGains = { g0[m - 1], g1[m - 1], g2[m - 1], g3[m - 1] };
        batchIndex += m;
        nextReadPos = wrap (pos + m, source.ringSize);
        done += m;
    }
}
} // namespace velmora
