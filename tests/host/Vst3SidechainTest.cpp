// The hosted VST3 keyed from the host's sidechain bus, with the bus enabled and disabled.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace velmora::test
{
namespace
{
    using Set = juce::AudioChannelSet;

    std::unique_ptr<juce::AudioPluginInstance> duckerWithSidechain (Set sidechain)
    {
        auto plugin = PluginHost::get().createVst3 (48000.0, 480);
        if (plugin == nullptr)
            return nullptr;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (Set::stereo());
        layout.inputBuses.add (sidechain);
        layout.outputBuses.add (Set::stereo());
        if (! plugin->setBusesLayout (layout))
            return nullptr;
        if (! applySettings (*plugin, { { "Function", "DUCK" },
                                        { "External Sidechain", "On" },
                                        { "Threshold", "-30.0" },
                                        { "Reduction", "-40.0" } }))
            return nullptr;
        plugin->prepareToPlay (48000.0, 480);
        processSilence (*plugin, 480);
        return plugin;
    }

    // One second of main signal at mainLevel and key at keyLevel; returns the output's RMS over
    // the last half second, relative to the main input's.
    double duckedRatio (juce::AudioProcessor& plugin, float mainLevel, float keyLevel)
    {
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> block (channels, 480);
        juce::MidiBuffer midi;
        double inSum = 0, outSum = 0;
        for (int b = 0; b < 100; ++b)
        {
            block.clear();
            for (int i = 0; i < 480; ++i)
            {
                const float x = mainLevel * std::sin (0.03f * (float) (b * 480 + i));
                block.setSample (0, i, x);
                block.setSample (1, i, x);
                for (int c = 2; c < channels; ++c)
                    block.setSample (c, i, keyLevel * noise (rng));
                if (b >= 50)
                    inSum += (double) x * x;
            }
            plugin.processBlock (block, midi);
            if (b >= 50)
                for (int i = 0; i < 480; ++i)
                    outSum += (double) block.getSample (0, i) * block.getSample (0, i);
        }
        return std::sqrt (outSum / inSum);
    }
} // namespace

TEST (Vst3Sidechain, LoudKeyDucksAQuietMainSignal)
{
    for (auto layout : { Set::stereo(), Set::mono() })
    {
        auto plugin = duckerWithSidechain (layout);
        ASSERT_NE (plugin, nullptr) << layout.getDescription();
        // -40 dB main under the threshold, a 0 dBFS key over it: ducked by the full 40 dB.
        EXPECT_NEAR (20.0 * std::log10 (duckedRatio (*plugin, 0.01f, 0.8f)), -40.0, 0.5) << layout.getDescription();
    }
}

TEST (Vst3Sidechain, SilentConnectedKeyIsStillListenedTo)
{
    auto plugin = duckerWithSidechain (Set::stereo());
    ASSERT_NE (plugin, nullptr);
    // A loud main signal would duck itself, but the detector hears the silent key.
    EXPECT_NEAR (duckedRatio (*plugin, 0.8f, 0.0f), 1.0, 1e-3);
}

TEST (Vst3Sidechain, WithoutTheBusTheDetectorHearsTheMainSignal)
{
    auto plugin = duckerWithSidechain (Set::disabled());
    ASSERT_NE (plugin, nullptr);
    EXPECT_NEAR (duckedRatio (*plugin, 0.01f, 0.0f), 1.0, 1e-3);
    EXPECT_NEAR (20.0 * std::log10 (duckedRatio (*plugin, 0.8f, 0.0f)), -40.0, 0.5);
}
} // namespace velmora::test
