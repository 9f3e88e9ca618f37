// Host state through two separately loaded instances of the built VST3, as a host saves a
// project with one instance and reopens it with another.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace velmora::test
{
TEST (Vst3State, SavedStateRestoresExactlyInAnotherInstance)
{
    auto first = PluginHost::get().createVst3 (48000.0, 512);
    auto second = PluginHost::get().createVst3 (48000.0, 512);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Every parameter away from its default, through the host's normalised values.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.05f, 0.95f);
    for (auto* p : first->getParameters())
        p->setValueNotifyingHost (unit (rng));
    processSilence (*first, 512);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    processSilence (*second, 512);

    const auto& a = first->getParameters();
    const auto& b = second->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ (a[i]->getCurrentValueAsText(), b[i]->getCurrentValueAsText()) << a[i]->getName (50);

    // The whole block round-trips byte for byte, so the preset name and editor properties it
    // carries come back too (their values are checked in process).
    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_EQ (again, saved);
}

// A host that wrote a switch as 0.3 (off) and then restores a state where it is off must read 0
// back, not the 0.3 it wrote: every parameter reads the exact normalised value of the state.
TEST (Vst3State, RestoreReplacesRawHostValuesWithTheStatesExactValues)
{
    auto source = PluginHost::get().createVst3 (48000.0, 512);
    auto clean = PluginHost::get().createVst3 (48000.0, 512);
    auto dirty = PluginHost::get().createVst3 (48000.0, 512);
    ASSERT_TRUE (source != nullptr && clean != nullptr && dirty != nullptr);

    // Every switch and choice on one of its steps, every float somewhere in its range.
    const auto& params = source->getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        const int steps = params[i]->getNumSteps();
        params[i]->setValueNotifyingHost (params[i]->isDiscrete() ? (float) ((i * 7 + 1) % steps) / (float) (steps - 1)
                                                                  : std::fmod (0.29f + 0.41f * (float) i, 1.0f));
    }
    processSilence (*source, 512);
    juce::MemoryBlock saved;
    source->getStateInformation (saved);

    // The state's normalised values, as an instance no host value ever touched reads them.
    clean->setStateInformation (saved.getData(), (int) saved.getSize());
    processSilence (*clean, 512);
    std::vector<float> expected;
    for (auto* p : clean->getParameters())
    {
        expected.push_back (p->getValue());
        if (p->isDiscrete())
        {
            const auto n = (float) (p->getNumSteps() - 1);
            EXPECT_EQ (expected.back() * n, std::round (expected.back() * n)) << p->getName (50);
        }
    }

    // Raw values between the steps that round to the state's own: the parameter state sees no
    // change to pass on for those.
    const auto& hosted = dirty->getParameters();
    ASSERT_EQ ((size_t) hosted.size(), expected.size());
    std::vector<float> raw;
    for (int i = 0; i < hosted.size(); ++i)
    {
        const auto e = expected[(size_t) i];
        const float offset = hosted[i]->isDiscrete() ? 0.3f / (float) (hosted[i]->getNumSteps() - 1) : 1.0e-4f;
        raw.push_back (e < 0.5f ? e + offset : e - offset);
        hosted[i]->setValueNotifyingHost (raw.back());
    }
    processSilence (*dirty, 512);
    for (int i = 0; i < hosted.size(); ++i)
        ASSERT_EQ (hosted[i]->getValue(), raw[(size_t) i]) << hosted[i]->getName (50);

    dirty->setStateInformation (saved.getData(), (int) saved.getSize());
    processSilence (*dirty, 512);
    for (int i = 0; i < hosted.size(); ++i)
    {
        EXPECT_EQ (hosted[i]->getValue(), expected[(size_t) i]) << hosted[i]->getName (50);
        EXPECT_EQ (hosted[i]->getCurrentValueAsText(), clean->getParameters()[i]->getCurrentValueAsText())
            << hosted[i]->getName (50);
    }
}

TEST (Vst3State, DamagedBlockChangesNothing)
{
    auto plugin = PluginHost::get().createVst3 (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    juce::MemoryBlock before;
    plugin->getStateInformation (before);

    // The host wraps the plug-in's block in its own XML: damage the plug-in's part of it.
    auto xml = juce::AudioProcessor::getXmlFromBinary (before.getData(), (int) before.getSize());
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock inner;
    ASSERT_TRUE (inner.fromBase64Encoding (component->getAllSubText()));
    for (auto damage : { 0, 1 })
    {
        juce::MemoryBlock broken (inner);
        if (damage == 0)
            static_cast<char*> (broken.getData())[0] ^= 0x5a; // wrong magic
        else
            broken.setSize (12); // truncated
        component->deleteAllTextElements();
        component->addTextElement (broken.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        plugin->setStateInformation (block.getData(), (int) block.getSize());
    }

    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    EXPECT_EQ (after, before);
}
} // namespace velmora::test
