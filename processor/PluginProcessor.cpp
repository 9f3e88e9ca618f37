#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace velmora
{
namespace
{
    int32_t truncClamp (float v, int32_t lo, int32_t hi) noexcept
    {
        return std::clamp ((int32_t) v, lo, hi);
    }

    constexpr int latencyPollMs = 10;
} // namespace

EngineConfig buildEngineConfig (const std::array<float, snapshotSize>& s) noexcept
{
    static constexpr int32_t lookaheadTable[] { 0, 5, 10, 100 };
    const bool mainMono = s[numParameters + 1] > 0.5f;
    const bool sidechainMono = s[numParameters + 2] > 0.5f;
    auto on = [&s] (int i) { return s[(size_t) i] > 0.5f; };
    auto num = [&s] (int i) { return (double) s[(size_t) i]; };

    EngineConfig c;
    c.function = truncClamp (s[cFuncion], 0, 2);
    c.thresholdDb = num (cUmbral);
    c.toleranceDb = num (cTolerancia);
    c.reductionDb = num (cReduccion);
    c.ratio = std::max (num (cRatio), 1.0);
    c.kneeDb = num (cRodilla);
    c.boostMaxDb = num (cSubida);
    c.boostRatio = std::max (num (cRatioSubir), 1.0);
    c.attackMs = num (cAtaque);
    c.holdMs = num (cHold);
    c.releaseMs = num (cRelease);
    c.keep = on (cMantener);
    c.detectorKind = truncClamp (s[cDetector], 0, 2);
    c.rmsWindowMs = num (cRmsMs);
    c.lookaheadMs = lookaheadTable[truncClamp (s[cLookahead], 0, 3)];
    c.externalSidechain = on (cExterno);
    c.detectRouting = mainMono ? routeAll : truncClamp (s[cDetectar], 0, 4);
    if (sidechainMono && c.detectRouting == routeSide)
        c.detectRouting = routeAll;
    c.processRouting = mainMono ? routeAll : truncClamp (s[cProcesar], 0, 4);
    c.eq.on = on (cEqOn);
    c.eq.lowCutOn = on (cEqGraves);
    c.eq.highCutOn = on (cEqAgudos);
    c.eq.lowCutHz = num (cEqGravesHz);
    c.eq.highCutHz = num (cEqAgudosHz);
    c.eq.bell1On = on (cEqC1);
    c.eq.bell2On = on (cEqC2);
    c.eq.bell1Hz = num (cEqC1Hz);
    c.eq.bell1Db = num (cEqC1Db);
    c.eq.bell1Q = num (cEqC1Q);
    c.eq.bell2Hz = num (cEqC2Hz);
    c.eq.bell2Db = num (cEqC2Db);
    c.eq.bell2Q = num (cEqC2Q);
    c.listen = s[numParameters] > 0.5f;
    c.mix = num (cMezcla) / 100.0;
    c.wetInvert = on (cFaseHumedo);
    c.outputDb = num (cSalida);
    c.delta = on (cDelta);
    c.bypass = on (cBypass) || s[numParameters + 3] > 0.5f;
    c.mode = truncClamp (s[cModo], 0, 3);
    c.bleed = num (cSangrado) / 100.0;
    c.lengthMs = num (cLargo);
    c.softHits = on (cSuaves);
    return c;
}

//==============================================================================
VelmoraAudioProcessor::VelmoraAudioProcessor()
    // Stereo defaults; the sidechain stays off until the host enables it.
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, &undoManager, "VELMORA", createParameterLayout())
{
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameterState.getParameter (ID::bypass));
    fillParameterCache (parameterCache, parameterState);
    for (const char* id : cacheOrder)
        parameterState.addParameterListener (id, this);
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        messageThread = messageManager->getCurrentMessageThread();
    startTimer (latencyPollMs);
}

VelmoraAudioProcessor::~VelmoraAudioProcessor()
{
    stopTimer();
    for (const char* id : cacheOrder)
        parameterState.removeParameterListener (id, this);
}

void VelmoraAudioProcessor::parameterChanged (const juce::String&, float)
{
    parameterChanges.fetch_add (1, std::memory_order_release);
    if (messageThread != nullptr && juce::Thread::getCurrentThreadId() == messageThread)
        undoRecorder.triggerAsyncUpdate();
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
    const std::array<float, 4> flags { listenDetector.load (std::memory_order_relaxed) ? 1.0f : 0.0f,
                                       mainMono ? 1.0f : 0.0f, sidechainMono ? 1.0f : 0.0f,
                                       hostDisabled.load (std::memory_order_relaxed) ? 1.0f : 0.0f };
    static_assert (numParameters + flags.size() == snapshotSize);
    // Counted after the value is stored: a change made while the values are read below shows up
    // as a new count at the next block.
    const uint32_t changes = parameterChanges.load (std::memory_order_acquire);
    if (snapshotValid && changes == snapshotChanges
        && std::equal (flags.begin(), flags.end(), lastRawSnapshot.begin() + numParameters))
        return;
    snapshotChanges = changes;

    // The stored values as they are: when not one bit moved, nothing made from them did either.
    std::array<float, snapshotSize> raw;
    for (int i = 0; i < numParameters; ++i)
        raw[(size_t) i] = parameterCache[(size_t) i].readRaw();
    std::copy (flags.begin(), flags.end(), raw.begin() + numParameters);
    if (snapshotValid && std::memcmp (raw.data(), lastRawSnapshot.data(), sizeof (raw)) == 0)
        return;
    lastRawSnapshot = raw;

    std::array<float, snapshotSize> s = raw;
    for (int i = 0; i < numParameters; ++i)
        s[(size_t) i] = parameterCache[(size_t) i].sanitise (raw[(size_t) i]);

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
    if (p.readCachedSwitch (cExterno) && p.getBusCount (true) > 1)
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
            if (! engine.configured)
                engine.configureInitial();
            const bool external = engine.config.externalSidechain;
            const bool useSide = external && sideChannels > 0;
            engine.sidechainMissing = external && sideChannels == 0;
            engine.blockDetectorMaxDb = -120.0;
            engine.process (cl, cr, mono, useSide ? sl + offset : nullptr, useSide ? sr + offset : nullptr, len);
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
    f.detectorDb = std::max (f.detectorDb, (float) engine.blockDetectorMaxDb);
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

    f.gainDb = (float) engine.gainDb;
    for (size_t b = 0; b < 4; ++b)
        f.bandDb[b] = engine.appliedMode == modeGeneral ? f.gainDb : (float) levelToDb (engine.bandGain[b]);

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
    sidechainWarning.store (engine.sidechainMissing || sidechainSilentSamples >= sidechainSilenceLimit,
                            std::memory_order_relaxed);
    if (editorIsOpen)
        currentGainDb.store ((float) engine.gainDb, std::memory_order_relaxed);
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
    return new VelmoraAudioProcessorEditor (*this);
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
