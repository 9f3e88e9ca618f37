#include "processor/BlockDriver.h"

#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace velmora
{
namespace
{
    // Buses are mono or stereo; further channels of a host's buffer are left alone.
    constexpr int maxChannels = 2;
} // namespace

BlockDriver::BlockDriver (juce::AudioProcessorValueTreeState& stateToWatch, EditorFeed& feedToFill)
    : state (stateToWatch), feed (feedToFill), cache (stateToWatch)
{
    for (const auto& row : parameterTable)
        state.addParameterListener (row.id, this);
}

BlockDriver::~BlockDriver()
{
    for (const auto& row : parameterTable)
        state.removeParameterListener (row.id, this);
}

void BlockDriver::parameterChanged (const juce::String&, float)
{
    parameterChanges.fetch_add (1, std::memory_order_release);
}

void BlockDriver::prepare (double sampleRate, int samplesPerBlock, bool mainMono)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        sampleRate = fallbackSampleRate;
    maxBlockSize = std::max (samplesPerBlock, 1);
    engine.prepare (sampleRate, maxBlockSize);
    for (auto* v : { &scratchMainL, &scratchMainR, &scratchSideL, &scratchSideR })
        v->assign ((size_t) maxBlockSize, 0.0);
    feed.prepare (sampleRate);
    const auto pieces = (size_t) feed.maxEnds (maxBlockSize);
    pieceEnds.assign (pieces, 0);
    pieceMeters.assign (pieces, EngineMeters {});
    pieceIn.assign (pieces, vectormath::Extremes {});
    pieceOut.assign (pieces, vectormath::Extremes {});
    prepared = true;
    reset();

    applyParameterSnapshot (mainMono, false);
    pendingLatency.store (engine.latencySamples());
}

void BlockDriver::reset() noexcept
{
    if (! prepared)
        return;
    engine.reset();
    snapshotValid = false;
    feed.reset();
}

void BlockDriver::applyParameterSnapshot (bool mainMono, bool sidechainMono) noexcept
{
    std::array<float, ParameterSnapshot::numFlags> flags;
    auto setFlag = [&flags] (ParameterSnapshot::Flag f, bool set) { flags[(size_t) f] = set ? 1.0f : 0.0f; };
    setFlag (ParameterSnapshot::listen, feed.listenDetector.load (std::memory_order_relaxed));
    setFlag (ParameterSnapshot::mainMono, mainMono);
    setFlag (ParameterSnapshot::sidechainMono, sidechainMono);
    setFlag (ParameterSnapshot::hostDisabled, hostDisabled.load (std::memory_order_relaxed));
    const auto firstFlag = lastRawSnapshot.values.begin() + numParameters;
    // Counted after the value is stored: a change made while the values are read below shows up
    // as a new count at the next block.
    const uint32_t changes = parameterChanges.load (std::memory_order_acquire);
    if (snapshotValid && changes == snapshotChanges && std::equal (flags.begin(), flags.end(), firstFlag))
        return;
    snapshotChanges = changes;

    // The stored values as they are: when not one bit moved, nothing made from them did either.
    ParameterSnapshot raw;
    for (size_t i = 0; i < (size_t) numParameters; ++i)
        raw.values[i] = cache[i].readRaw();
    std::copy (flags.begin(), flags.end(), raw.values.begin() + numParameters);
    if (snapshotValid && std::memcmp (raw.values.data(), lastRawSnapshot.values.data(), sizeof (raw.values)) == 0)
        return;
    lastRawSnapshot = raw;

    ParameterSnapshot s = raw;
    for (size_t i = 0; i < (size_t) numParameters; ++i)
        s.values[i] = cache[i].sanitise (raw.values[i]);

    if (snapshotValid && s == lastSnapshot)
        return;

    lastSnapshot = s;
    snapshotValid = true;
    engine.applyConfig (buildEngineConfig (s));
    // The message thread reports it to the host; the delay itself changes only at the bottom
    // of the reconfiguration fade, after that.
    pendingLatency.store (engine.latencySamples(), std::memory_order_release);
}

//==============================================================================
template <typename Sample>
void BlockDriver::process (juce::AudioProcessor& host, juce::AudioBuffer<Sample>& buffer, bool disabled) noexcept
{
    hostDisabled.store (disabled, std::memory_order_relaxed);
    // Before the conversions too: the engine's own call comes after them.
    vectormath::clearUpperState();
    // The host has usually set both flags already; writing the status register again costs more
    // than the rest of a short block's overhead.
    std::optional<juce::ScopedNoDenormals> noDenormals;
    if (! juce::FloatVectorOperations::areDenormalsDisabled())
        noDenormals.emplace();
    if (! prepared)
        return;

    auto mainIn = host.getBusBuffer (buffer, true, 0);
    const int channels = std::min (mainIn.getNumChannels(), maxChannels);
    if (channels == 0)
        return;

    int sideChannels = 0;
    juce::AudioBuffer<Sample> side;
    if (cache.isOn (Param::externalSidechain) && host.getBusCount (true) > 1)
    {
        side = host.getBusBuffer (buffer, true, 1);
        sideChannels = std::min (side.getNumChannels(), maxChannels);
    }

    // A connected key that stays silent while the main input plays is counted towards the warning.
    const int total = buffer.getNumSamples();
    if (sideChannels == 0 || side.getMagnitude (0, total) > 0)
        feed.clearKeySilence();
    else if (mainIn.getMagnitude (0, total) > 0)
        feed.countKeySilence (total);

    const bool editorOpen = feed.editorOpen.load (std::memory_order_relaxed);
    for (int start = 0; start < total; start += maxBlockSize)
        processSubBlock (mainIn, side, start, std::min (maxBlockSize, total - start), sideChannels, editorOpen);

    feed.publishBlockEnd (editorOpen, engine.getMeters());
}

template <typename Sample>
void BlockDriver::processSubBlock (juce::AudioBuffer<Sample>& mainIn, const juce::AudioBuffer<Sample>& side, int start,
                                   int n, int sideChannels, bool editorOpen) noexcept
{
    const bool mono = mainIn.getNumChannels() < maxChannels;
    double* l = scratchMainL.data();
    double* r = mono ? l : scratchMainR.data();
    double* sl = scratchSideL.data();
    double* sr = sideChannels == maxChannels ? scratchSideR.data() : sl;

    // The main input is converted, checked for what is not finite and, for the editor, measured
    // in one pass; the engine then skips its own check. With the editor open the engine still
    // runs the sub-block as one chunk and reports its meters at each display frame's end.
    int pieces = 1;
    ChunkExtras extras;
    extras.mainChecked = true;
    if (editorOpen)
    {
        pieces = feed.frameEnds (n, pieceEnds.data());
        extras.ends = pieceEnds.data();
        extras.meters = pieceMeters.data();
        extras.numEnds = pieces;
    }
    auto convertIn = [&] (const Sample* src, double* dst)
    {
        src += start;
        if (! editorOpen)
            return vectormath::convertChecked (src, dst, n);
        return vectormath::convertCheckedPieces (src, dst, pieceEnds.data(), pieces, pieceIn.data());
    };
    if (editorOpen)
        std::fill_n (pieceIn.begin(), pieces, vectormath::Extremes {});
    extras.mainNonZero = convertIn (mainIn.getReadPointer (0), l);
    if (! mono)
        extras.mainNonZero = convertIn (mainIn.getReadPointer (1), r) || extras.mainNonZero;

    auto toDouble = [n, start] (const Sample* src, double* dst)
    {
        for (int i = 0; i < n; ++i)
            dst[i] = (double) src[start + i];
    };
    if (sideChannels > 0)
        toDouble (side.getReadPointer (0), sl);
    if (sideChannels > 1)
        toDouble (side.getReadPointer (1), sr);

    applyParameterSnapshot (mono, sideChannels == 1);

    const bool hasSide = sideChannels > 0;
    engine.process (l, r, mono, hasSide ? sl : nullptr, hasSide ? sr : nullptr, n, extras);

    auto convertOut = [&] (const double* src, Sample* dst)
    {
        dst += start;
        if (! editorOpen)
            vectormath::convertOut (src, dst, n);
        else
            vectormath::convertOutPieces (src, dst, pieceEnds.data(), pieces, pieceOut.data());
    };
    if (editorOpen)
        std::fill_n (pieceOut.begin(), pieces, vectormath::Extremes {});
    convertOut (l, mainIn.getWritePointer (0));
    if (! mono)
        convertOut (r, mainIn.getWritePointer (1));

    for (int k = 0, from = 0; k < pieces && editorOpen; from = pieceEnds[(size_t) k++])
        feed.gatherPiece (pieceIn[(size_t) k], pieceOut[(size_t) k], pieceEnds[(size_t) k] - from,
                          pieceMeters[(size_t) k]);
}

template void BlockDriver::process (juce::AudioProcessor&, juce::AudioBuffer<float>&, bool) noexcept;
template void BlockDriver::process (juce::AudioProcessor&, juce::AudioBuffer<double>&, bool) noexcept;
} // namespace velmora
