/*
 * Connects the host to the plug-in's parts. Audio callbacks in both precisions go to the block
 * driver, with a flag telling it whether the host bypasses. Saving and restoring go through the
 * state codec under the undo history's lock. Latency the driver works out is reported at prepare
 * time and by a 10 ms message-thread timer. Layouts need a matching mono or stereo main input and
 * output, with an optional mono or stereo sidechain.
 */
#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"

namespace velmora
{
namespace
{
    constexpr int latencyPollMs = 10;
} // namespace

VelmoraAudioProcessor::VelmoraAudioProcessor()
    // Stereo defaults; the sidechain stays off until the host enables it.
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, &history.getUndoManager(), StateKey::type, createParameterLayout())
{
    // Bypass is a toggle row, so it was created as an AudioParameterBool and the cast finds it for
    // getBypassParameter.
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (&parameter (Param::bypass));
    // The timer is stopped in the destructor, before the driver it reads is destroyed.
    startTimer (latencyPollMs);
}

VelmoraAudioProcessor::~VelmoraAudioProcessor() { stopTimer(); }

const juce::String VelmoraAudioProcessor::getName() const { return "Velmora"; }

void VelmoraAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto* mainIn = getBus (true, 0);
    // A missing main bus, or one with fewer than two channels, prepares the driver as mono.
    driver.prepare (sampleRate, samplesPerBlock, mainIn == nullptr || mainIn->getNumberOfChannels() < 2);
    const int32_t latency = driver.getPendingLatency();
    // Only a changed latency is reported, so the host is not told the same value twice.
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void VelmoraAudioProcessor::releaseResources() {}

void VelmoraAudioProcessor::reset() { driver.reset(); }

void VelmoraAudioProcessor::timerCallback()
{
    const int32_t latency = driver.getPendingLatency();
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    // False marks a normal block. The bypassed variants pass true, so the driver applies the
    // host's bypass on top of the parameter.
    driver.process (*this, buffer, false);
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    driver.process (*this, buffer, false);
}

void VelmoraAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    driver.process (*this, buffer, true);
}

void VelmoraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    driver.process (*this, buffer, true);
}

//==============================================================================
void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        // The lock keeps an undo, redo or restore from changing the live state while it is copied.
        // The block is written after the lock is released.
        const juce::ScopedLock sl (history.getLock());
        copy = codec.copyLiveState();
    }
    StateCodec::writeBlock (copy, { advancedOpen.load(), uiScale.load() }, destData);
}

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto tree = codec.readBlock (data, sizeInBytes);
    // An unreadable block leaves the live state, the editor properties and the undo history as
    // they were.
    if (! tree.isValid())
        return;

    const juce::ScopedLock sl (history.getLock());
    codec.installState (tree);
    readEditorProperties (tree);
    // The history is cleared after the install, so undo cannot step back across a restore.
    history.clear();
}

void VelmoraAudioProcessor::readEditorProperties (const juce::ValueTree& restored)
{
    const auto editor = StateCodec::readEditorProperties (restored);
    advancedOpen = editor.advancedOpen;
    uiScale = editor.uiScale;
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

juce::AudioProcessorEditor* VelmoraAudioProcessor::createEditor() { return new VelmoraAudioProcessorEditor (*this); }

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
    // Input and output must match, so a mono input with a stereo output is rejected.
    if (in != layouts.getMainOutputChannelSet())
        return false;
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    // A layout may omit the sidechain bus. When the bus is present, it may also be disabled.
    if (layouts.inputBuses.size() > 1)
    {
        const auto sc = layouts.getChannelSet (true, 1);
        if (! sc.isDisabled() && sc != juce::AudioChannelSet::mono() && sc != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}
} // namespace velmora

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new velmora::VelmoraAudioProcessor(); }
