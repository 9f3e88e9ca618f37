#include "processor/PluginProcessor.h"

#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace velmora
{
namespace
{
    constexpr int latencyPollMs = 10;
} // namespace

//==============================================================================
VelmoraAudioProcessor::VelmoraAudioProcessor()
    // Stereo defaults; the sidechain stays off until the host enables it.
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, &undoManager, "VELMORA", createParameterLayout())
{
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameterState.getParameter (parameterId (Param::bypass)));
    for (const auto& spec : parameterTable)
        parameterState.addParameterListener (spec.id, this);
    startTimer (latencyPollMs);
}

VelmoraAudioProcessor::~VelmoraAudioProcessor()
{
    stopTimer();
    for (const auto& spec : parameterTable)
        parameterState.removeParameterListener (spec.id, this);
}

void VelmoraAudioProcessor::parameterChanged (const juce::String&, float)
{
    parameterChanges.fetch_add (1, std::memory_order_release);
}

const juce::String VelmoraAudioProcessor::getName() const { return "Velmora"; }

void VelmoraAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        sampleRate = 48000.0;
    maxBlockSize = std::max (samplesPerBlock, 1);
    sidechainSilenceLimit = (int64_t) (2.0 * sampleRate);
    engine.prepare (sampleRate, maxBlockSize);
    for (auto* v : { &scratchMainL, &scratchMainR, &scratchSideL, &scratchSideR })
        v->assign ((size_t) maxBlockSize, 0.0);
    framePeriodSamples = std::max (1, roundToInt (sampleRate * 0.0025));
    prepared = true;
    reset();

    const auto* mainIn = getBus (true, 0);
    applyParameterSnapshot (mainIn == nullptr || mainIn->getNumberOfChannels() < 2, false);

    const int32_t latency = engine.latencySamples();
    pendingLatency.store (latency);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void VelmoraAudioProcessor::releaseResources() {}

void VelmoraAudioProcessor::reset()
{
    if (! prepared)
        return;
    engine.reset();
    snapshotValid = false;
    frameAccumulator = DisplayFrame {};
    framePosition = 0;
    sidechainSilentSamples = 0;
}

void VelmoraAudioProcessor::applyParameterSnapshot (bool mainMono, bool sidechainMono) noexcept
{
    ParameterSnapshot flags;
    flags.setFlag (ParameterSnapshot::listen, listenDetector.load (std::memory_order_relaxed));
    flags.setFlag (ParameterSnapshot::mainMono, mainMono);
    flags.setFlag (ParameterSnapshot::sidechainMono, sidechainMono);
    flags.setFlag (ParameterSnapshot::hostDisabled, hostDisabled.load (std::memory_order_relaxed));
    const auto firstFlag = (std::ptrdiff_t) numParameters;
    // Counted after the value is stored: a change made while the values are read below shows up
    // as a new count at the next block.
    const uint32_t changes = parameterChanges.load (std::memory_order_acquire);
    if (snapshotValid && changes == snapshotChanges
        && std::equal (flags.values.begin() + firstFlag, flags.values.end(), lastRawSnapshot.values.begin() + firstFlag))
        return;
    snapshotChanges = changes;

    // The stored values as they are: when not one bit moved, nothing made from them did either.
    ParameterSnapshot raw = flags;
    for (size_t i = 0; i < (size_t) numParameters; ++i)
        raw.values[i] = parameterCache[i].readRaw();
    if (snapshotValid && std::memcmp (raw.values.data(), lastRawSnapshot.values.data(), sizeof (raw.values)) == 0)
        return;
    lastRawSnapshot = raw;

    ParameterSnapshot s = raw;
    for (size_t i = 0; i < (size_t) numParameters; ++i)
        s.values[i] = parameterCache[i].sanitise (raw.values[i]);

    if (snapshotValid && s == lastSnapshot)
        return;

    lastSnapshot = s;
    snapshotValid = true;
    engine.applyConfig (buildEngineConfig (s));
    // The message thread reports it to the host; the delay itself changes only at the bottom
    // of the reconfiguration fade, after that.
    pendingLatency.store (engine.latencySamples(), std::memory_order_release);
}

void VelmoraAudioProcessor::timerCallback()
{
    const int32_t latency = pendingLatency.load (std::memory_order_acquire);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

//==============================================================================
template <typename Sample>
void processAudioBlock (VelmoraAudioProcessor& p, juce::AudioBuffer<Sample>& buffer)
{
    // Before the conversions too: the engine's own call comes after them.
    vectormath::clearUpperState();
    // The host has usually set both flags already; writing the status register again costs more
    // than the rest of a short block's overhead.
    std::optional<juce::ScopedNoDenormals> noDenormals;
    if (! juce::FloatVectorOperations::areDenormalsDisabled())
        noDenormals.emplace();
    if (! p.prepared)
        return;

    auto mainIn = p.getBusBuffer (buffer, true, 0);
    const int channels = std::min (mainIn.getNumChannels(), 2);
    if (channels == 0)
        return;
    const bool mono = channels < 2;

    int sideChannels = 0;
    juce::AudioBuffer<Sample> side;
    if (p.readCachedSwitch (Param::externalSidechain) && p.getBusCount (true) > 1)
    {
        side = p.getBusBuffer (buffer, true, 1);
        sideChannels = std::min (side.getNumChannels(), 2);
    }

    // A connected key that stays silent while the main input plays is counted towards the warning.
    const int total = buffer.getNumSamples();
    if (sideChannels == 0 || side.getMagnitude (0, total) > 0)
        p.sidechainSilentSamples = 0;
    else if (mainIn.getMagnitude (0, total) > 0)
        p.sidechainSilentSamples += total;

    const bool editorOpen = p.editorOpen.load (std::memory_order_relaxed);
    auto& engine = p.engine;
    for (int start = 0; start < total; start += p.maxBlockSize)
    {
        const int n = std::min (p.maxBlockSize, total - start);
        double* l = p.scratchMainL.data();
        double* r = mono ? l : p.scratchMainR.data();
        double* sl = p.scratchSideL.data();
        double* sr = sideChannels == 2 ? p.scratchSideR.data() : sl;

        auto toDouble = [n, start] (const Sample* src, double* dst) {
            for (int i = 0; i < n; ++i)
                dst[i] = (double) src[start + i];
        };
        toDouble (mainIn.getReadPointer (0), l);
        if (! mono)
            toDouble (mainIn.getReadPointer (1), r);
        if (sideChannels > 0)
            toDouble (side.getReadPointer (0), sl);
        if (sideChannels > 1)
            toDouble (side.getReadPointer (1), sr);

        p.applyParameterSnapshot (mono, sideChannels == 1);

        // With the editor open, chunks end at display frame boundaries.
        for (int offset = 0; offset < n;)
        {
            const int len = editorOpen ? std::min (p.framePeriodSamples - p.framePosition, n - offset) : n;
            double* cl = l + offset;
            double* cr = r + offset;
            if (editorOpen)
                p.gatherInput (cl, cr, len);
            const bool hasSide = sideChannels > 0;
            engine.process (cl, cr, mono, hasSide ? sl + offset : nullptr, hasSide ? sr + offset : nullptr, len);
            if (editorOpen)
                p.gatherOutput (cl, cr, len);
            offset += len;
        }

        auto fromDouble = [n, start] (const double* src, Sample* dst) {
            for (int i = 0; i < n; ++i)
                dst[start + i] = (Sample) src[i];
        };
        fromDouble (l, mainIn.getWritePointer (0));
        if (! mono)
            fromDouble (r, mainIn.getWritePointer (1));
    }

    p.publishBlockEnd (editorOpen);
}

//==============================================================================
void VelmoraAudioProcessor::gatherInput (const double* left, const double* right, int n) noexcept
{
    auto finite = [] (double x) { return std::isfinite (x) ? x : 0.0; };
    double hi = frameAccumulator.inMax, lo = frameAccumulator.inMin;
    for (int i = 0; i < n; ++i)
    {
        const double x0 = finite (left[i]);
        const double x1 = finite (right[i]);
        hi = std::max (hi, std::max (x0, x1));
        lo = std::min (lo, std::min (x0, x1));
    }
    frameAccumulator.inMax = (float) hi;
    frameAccumulator.inMin = (float) lo;
}

void VelmoraAudioProcessor::gatherOutput (const double* left, const double* right, int n) noexcept
{
    auto& f = frameAccumulator;
    const EngineMeters meters = engine.getMeters();
    f.detectorDb = std::max (f.detectorDb, (float) meters.detectorLevelDb);
    double hi = f.outMax, lo = f.outMin;
    for (int i = 0; i < n; ++i)
    {
        hi = std::max (hi, std::max (left[i], right[i]));
        lo = std::min (lo, std::min (left[i], right[i]));
    }
    f.outMax = (float) hi;
    f.outMin = (float) lo;

    framePosition += n;
    if (framePosition < framePeriodSamples)
        return;

    f.gainDb = (float) meters.gainDb;
    for (size_t b = 0; b < 4; ++b)
        f.bandDb[b] = (float) meters.bandGainsDb[b];

    // A full FIFO drops the new frame: the editor has stalled, and nothing may block here.
    const auto scope = displayFifo.write (1);
    if (scope.blockSize1 > 0)
        displayFrames->frames[(size_t) scope.startIndex1] = f;
    else if (scope.blockSize2 > 0)
        displayFrames->frames[(size_t) scope.startIndex2] = f;

    frameAccumulator = DisplayFrame {};
    framePosition = 0;
}

void VelmoraAudioProcessor::publishBlockEnd (bool editorIsOpen) noexcept
{
    const EngineMeters meters = engine.getMeters();
    sidechainWarning.store (meters.sidechainMissing || sidechainSilentSamples >= sidechainSilenceLimit,
                            std::memory_order_relaxed);
    if (editorIsOpen)
        currentGainDb.store ((float) meters.gainDb, std::memory_order_relaxed);
}

int VelmoraAudioProcessor::popFrames (DisplayFrame* destination) noexcept
{
    const auto scope = displayFifo.read (std::min (displayFifo.getNumReady(), maxFramesPerPop));
    for (int i = 0; i < scope.blockSize1; ++i)
        destination[i] = displayFrames->frames[(size_t) (scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        destination[scope.blockSize1 + i] = displayFrames->frames[(size_t) (scope.startIndex2 + i)];
    return scope.blockSize1 + scope.blockSize2;
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    hostDisabled.store (false, std::memory_order_relaxed);
    processAudioBlock (*this, buffer);
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    hostDisabled.store (false, std::memory_order_relaxed);
    processAudioBlock (*this, buffer);
}

void VelmoraAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    hostDisabled.store (true, std::memory_order_relaxed);
    processAudioBlock (*this, buffer);
}

void VelmoraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    hostDisabled.store (true, std::memory_order_relaxed);
    processAudioBlock (*this, buffer);
}

//==============================================================================
bool VelmoraAudioProcessor::supportsDoublePrecisionProcessing() const { return true; }
double VelmoraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VelmoraAudioProcessor::acceptsMidi() const { return false; }
bool VelmoraAudioProcessor::producesMidi() const { return false; }
// JUCE's LV2 wrapper writes a bypass parameter from lv2:enabled on every run() (notifying every
// listener and sending a patch:Set back each block) and so also undoes any bypass the user set
// through the parameter. Without one it calls processBlockBypassed while the host disables us.
juce::AudioProcessorParameter* VelmoraAudioProcessor::getBypassParameter() const
{
    return wrapperType == wrapperType_LV2 ? nullptr : bypassParameter;
}

juce::AudioProcessorEditor* VelmoraAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VelmoraAudioProcessor::hasEditor() const { return true; }
int VelmoraAudioProcessor::getNumPrograms() { return 1; }
int VelmoraAudioProcessor::getCurrentProgram() { return 0; }
void VelmoraAudioProcessor::setCurrentProgram (int) {}

// VST3 publishes the single program in a program list, and a program without a name is rejected there.
const juce::String VelmoraAudioProcessor::getProgramName (int) { return "Default"; }
void VelmoraAudioProcessor::changeProgramName (int, const juce::String&) {}

bool VelmoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (in != layouts.getMainOutputChannelSet())
        return false;
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    if (layouts.inputBuses.size() > 1)
    {
        const auto sc = layouts.getChannelSet (true, 1);
        if (! sc.isDisabled() && sc != juce::AudioChannelSet::mono() && sc != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}
} // namespace velmora

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velmora::VelmoraAudioProcessor();
}
