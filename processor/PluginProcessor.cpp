#include "processor/PluginProcessor.h"

#include <cmath>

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
    c.eq.lowCut = on (cEqGraves);
    c.eq.highCut = on (cEqAgudos);
    c.eq.lowCutHz = num (cEqGravesHz);
    c.eq.highCutHz = num (cEqAgudosHz);
    c.eq.bell1 = on (cEqC1);
    c.eq.bell2 = on (cEqC2);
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
    c.bypass = on (cBypass);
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
    startTimer (latencyPollMs);
}

VelmoraAudioProcessor::~VelmoraAudioProcessor()
{
    stopTimer();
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
    framePosition = 0;
    sidechainSilentSamples = 0;
}

void VelmoraAudioProcessor::applyParameterSnapshot (bool mainMono, bool sidechainMono) noexcept
{
    std::array<float, snapshotSize> s;
    for (int i = 0; i < numParameters; ++i)
        s[(size_t) i] = readCached (i);
    s[numParameters] = listenDetector.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    s[numParameters + 1] = mainMono ? 1.0f : 0.0f;
    s[numParameters + 2] = sidechainMono ? 1.0f : 0.0f;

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
    juce::ScopedNoDenormals noDenormals;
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

    auto& engine = p.engine;
    const int total = buffer.getNumSamples();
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

        if (! engine.configured)
            engine.configureInitial();
        const bool external = engine.config.externalSidechain;
        const bool useSide = external && sideChannels > 0;
        engine.sidechainMissing = external && sideChannels == 0;
        engine.blockDetectorMaxDb = -120.0;
        engine.process (l, r, mono, useSide ? sl : nullptr, useSide ? sr : nullptr, n);

        auto fromDouble = [n, start] (const double* src, Sample* dst) {
            for (int i = 0; i < n; ++i)
                dst[start + i] = (Sample) src[i];
        };
        fromDouble (l, mainIn.getWritePointer (0));
        if (! mono)
            fromDouble (r, mainIn.getWritePointer (1));
    }
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processAudioBlock (*this, buffer);
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudioBlock (*this, buffer);
}

//==============================================================================
bool VelmoraAudioProcessor::supportsDoublePrecisionProcessing() const { return true; }
double VelmoraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VelmoraAudioProcessor::acceptsMidi() const { return false; }
bool VelmoraAudioProcessor::producesMidi() const { return false; }
juce::AudioProcessorParameter* VelmoraAudioProcessor::getBypassParameter() const { return bypassParameter; }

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

void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void VelmoraAudioProcessor::setStateInformation (const void*, int) {}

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
