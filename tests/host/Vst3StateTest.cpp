// Host state through two separately loaded instances of the built VST3, as a host saves a
// project with one instance and reopens it with another.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <random>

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
