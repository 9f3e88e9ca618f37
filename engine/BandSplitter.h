#pragma once

#include "engine/EngineConfig.h"
#include "engine/SplitterKernels.h"

#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace velmora
{
/** Drum modes: a linear-phase FIR crossover at 500, 2000 and 6000 Hz that gives each of four
    bands its own gain. The output is g3·x[n−M] plus each crossover's low-pass times the gain
    step across it, so equal gains cost nothing and give exactly the input delayed by M. */
class BandSplitter
{
public:
    static constexpr int32_t numKernels = numSplitterKernels;
    static constexpr std::array<double, numKernels> crossoverHz = splitterCrossoverHz;
    /** Room after the look-ahead buffers for the widest group of outputs computed at once. */
    static constexpr int32_t lanePadding = 32;

    /** Where the splitter's input lies: the engine's delay rings and how they are routed. */
    struct Source
    {
        const double* left = nullptr;
        const double* right = nullptr;
        int32_t ringSize = 1;
        int32_t routing = routeAll;
        bool mono = false;
    };

    /** Designs the kernels and sizes every buffer. Allocates. */
    void prepare (double sampleRate);

    /** M, the half-length and latency; N = 2M + 1 taps per kernel; the three low-pass kernels. */
    int32_t getHalfLength() const noexcept { return halfLength; }
    int32_t getLength() const noexcept { return length; }
    const std::array<std::vector<double>, numKernels>& getKernels() const noexcept { return kernels; }

    /** Clears the delay lines and forgets the look-ahead. */
    void reset() noexcept;

    /** The direct form, one sample of one channel (0 or 1): x goes into the channel's delay line. */
    double step (int32_t channel, double x, const std::array<double, 4>& gains) noexcept;

    /** After entering a drum mode: the delay lines hold the 2M + 1 samples just before readPos,
        and process() takes its history from the rings afresh. */
    void prime (const Source& source, int32_t readPos) noexcept;

    /** One sample for the engine, reading the input at ring position readPos; the next `ahead`
        positions are already written, so the three crossovers are computed for many samples at
        once. The same result as step() to within rounding. outRight is the right channel of ALL
        (the left again in mono) and equals outLeft for the single-signal routings. */
    void process (const Source& source, int32_t readPos, int32_t ahead, const std::array<double, 4>& gains,
                  double& outLeft, double& outRight) noexcept
    {
        // Equal gains inside a running batch: the delayed input, scaled, and nothing else.
        if (gains[0] == gains[3] && gains[1] == gains[3] && gains[2] == gains[3] && readPos == nextReadPos
            && batchIndex < batchLength && source.routing == batchRouting && source.mono == batchMono)
        {
            const auto centre = (std::size_t) (batchIndex + halfLength);
            outLeft = gains[3] * block[0][centre];
            outRight = source.routing == routeAll && ! source.mono ? gains[3] * block[1][centre] : outLeft;
            ++batchIndex;
            nextReadPos = readPos + 1 == source.ringSize ? 0 : readPos + 1;
            return;
        }
        processWithCrossovers (source, readPos, ahead, gains, outLeft, outRight);
    }

    /** A run of count consecutive samples from ring position readPos, with each band's gain per
        sample in gains[0..3][i]; `ahead` positions beyond the last are already written. The same
        result as process() for each sample, to within rounding. outRight is written only for
        ALL in stereo. */
    void processBlock (const Source& source, int32_t readPos, int32_t count, int32_t ahead,
                       const std::array<const double*, 4>& gains, double* outLeft, double* outRight) noexcept;

    /** How many vector code paths this processor can run (plain, AVX2, AVX-512); prepare()
        picks the last. The others are there for tests and benchmarks. */
    static int32_t availablePaths() noexcept;
    void usePath (int32_t index) noexcept;

    /** How the crossovers are computed: the cheapest way for the look-ahead at hand (streaming
        partitioned convolution wherever the look-ahead covers one of its hops, else direct), or
        always one way (tests and benchmarks). */
    enum class Convolution
    {
        cheaper,
        direct,
        partitioned
    };
    void useConvolution (Convolution c) noexcept { convolution = c; }

    /** With Convolution::partitioned, the hop sizes to choose from: an index below
        partitionShapes(), or -1 for the cheapest whose hop the look-ahead covers. The hop size of
        a shape, or 0. For tests. */
    int32_t partitionShapes() const noexcept;
    int32_t partitionHop (int32_t index) const noexcept;
    void usePartitionShape (int32_t index) noexcept { forcedPartition = index; }

    /** The next call does not follow on from the last (the engine skipped samples without the
        splitter): the history is read from the rings afresh. */
    void breakContinuity() noexcept { nextReadPos = -1; }

private:
    static constexpr int32_t maxBatch = 2048;

    int32_t halfLength = 1;
    int32_t length = 3;
    std::array<std::vector<double>, numKernels> kernels;
    // The direct form's delay lines: each input stored twice, N apart.
    std::array<std::vector<double>, 2> delayLine;
    std::array<int32_t, 2> writeIndex {};

    int32_t path = -1;
    Convolution convolution = Convolution::cheaper;
    int32_t forcedPartition = -1;

    // Uniformly partitioned convolution that streams across batches: each batch is one hop of B
    // outputs, and the input spectra of the last P hops are kept in a frequency-domain delay line,
    // so a hop costs one forward transform and, per kernel, P spectrum products and one inverse
    // (stereo as one complex signal), whatever the host's block size. Spectra are made lazily:
    // hops whose gains are all equal skip the transforms, and the missing spectra are rebuilt
    // from the rings.
    struct Partitioned;
    struct PartitionedDeleter
    {
        void operator() (Partitioned*) const noexcept;
    };
    static constexpr int32_t maxPartitionShapes = 3;
    std::array<std::unique_ptr<Partitioned, PartitionedDeleter>, maxPartitionShapes> partitions;
    Partitioned* stream = nullptr; // the shape of the running batch, or nullptr
    int64_t hopSerial = 0; // counts hops; jumps on a break, so no old spectrum matches
    int32_t batchStart = 0; // ring position of the batch's first output
    Partitioned* streamFor (int32_t ahead, int32_t ringSize) const noexcept;
    void streamCrossovers (int32_t channels, const int32_t* which, double* const* const* out,
                           int32_t kernelCount) noexcept;
    Source batchSource;

    // Each kernel's taps from the centre outward: they are symmetric.
    std::array<std::vector<double>, numKernels> halfKernels;
    // Routed input: the N − 1 samples before the batch, the batch, and padding for whole lane groups.
    std::array<std::vector<double>, 2> block;
    // Crossover outputs for the batch, per channel and kernel.
    std::array<std::array<std::vector<double>, numKernels>, 2> crossover;
    int32_t batchLength = 0;
    int32_t batchIndex = 0;
    int32_t nextReadPos = -1;
    int32_t batchRouting = -1;
    bool batchMono = false;
    std::array<bool, numKernels> computed {};
    // One kernel for gains that hold still, and its outputs for the batch.
    std::vector<double> combinedHalf;
    std::array<std::vector<double>, 2> combined;
    std::array<double, 4> combinedGains {}, lastGains {};
    bool combinedReady = false;

    void processWithCrossovers (const Source& source, int32_t readPos, int32_t ahead,
                                const std::array<double, 4>& gains, double& outLeft, double& outRight) noexcept;
    void fillBatch (const Source& source, int32_t readPos, int32_t count, Partitioned* shape) noexcept;
    void computeCombined (int32_t channels, int32_t from, const std::array<double, 4>& gains) noexcept;
    void computeCrossovers (int32_t channels, int32_t from, const std::array<bool, numKernels>& which) noexcept;
    // processBlock's run with gains that move: the crossovers it lacks, then the mix per sample.
    void mixCrossovers (int32_t channels, int32_t k0, int32_t m, const std::array<bool, numKernels>& used,
                        const std::array<const double*, 4>& g, double* const* out) noexcept;
};
} // namespace velmora
