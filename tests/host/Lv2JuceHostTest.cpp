// The built Velmora.lv2 loaded through JUCE's LV2 hosting (lilv underneath). The host sends every
// parameter as a plain value and maps a choice's texts through the bundle's scale points, so both the
// generated description and the plug-in's reading of the values are exercised.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (double sampleRate = 48000.0, int blockSize = 512)
    {
        return PluginHost::get().createLv2 (sampleRate, blockSize);
    }

    // The plug-in's latency port is written after each run, from what its message thread reported.
    bool processUntilLatency (juce::AudioProcessor& p, int expected)
    {
        return pumpMessagesUntil (
            [&]
            {
                processSilence (p, 256);
                return p.getLatencySamples() == expected;
            });
    }
} // namespace

TEST (Lv2JuceHost, LoadsByUri)
{
    auto p = loadLv2();
    ASSERT_NE (p, nullptr) << lv2Bundle().getFullPathName();
    EXPECT_EQ (p->getName(), "Velmora");
    EXPECT_EQ (p->getPluginDescription().manufacturerName, "Corvenal");
    EXPECT_FALSE (p->acceptsMidi());

    // The host lists the patch parameters sorted by URI and adds its own bypass for the lv2:enabled
    // port; the 40 parameters must all be there under their host names.
    juce::StringArray names;
    for (auto* param : p->getParameters())
        if (param != p->getBypassParameter())
            names.add (param->getName (1024));
    juce::StringArray expected;
    for (const auto& row : parameterTable())
        expected.add (row.name);
    names.sort (false);
    expected.sort (false);
    EXPECT_EQ (names.joinIntoString ("|"), expected.joinIntoString ("|"));
}

TEST (Lv2JuceHost, ChoiceTextsMapToTheirPlainIndices)
{
    struct Choice
    {
        const char* name;
        std::vector<const char*> entries;
        int defaultIndex;
    };
    const Choice choices[] {
        { "Mode", { "KICK", "SNARE", "TOMS", "GENERAL" }, 3 },
        { "Function", { "GATE", "DUCK", "BOOST" }, 0 },
        { "Detector", { "PEAK", "TRANSIENT", "RMS" }, 0 },
        { "Lookahead", { "0 ms", "5 ms", "10 ms", "100 ms" }, 1 },
        { "Detect", { "ALL", "L", "R", "MID", "SIDE" }, 0 },
        { "Process", { "ALL", "L", "R", "MID", "SIDE" }, 0 },
    };
    auto p = loadLv2();
    ASSERT_NE (p, nullptr);
    for (const auto& c : choices)
    {
        SCOPED_TRACE (c.name);
        auto* param = findParameter (*p, c.name);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getText (param->getDefaultValue(), 1024), c.entries[(size_t) c.defaultIndex]);
        const int n = (int) c.entries.size();
        for (int i = 0; i < n; ++i)
        {
            // The range runs over the indices, so entry i sits at i / (n - 1) only if its point is i.
            const float normalised = param->getValueForText (c.entries[(size_t) i]);
            EXPECT_NEAR (normalised, (float) i / (float) (n - 1), 1e-6) << c.entries[(size_t) i];
            EXPECT_EQ (param->getText (normalised, 1024), c.entries[(size_t) i]);
        }
    }
}

TEST (Lv2JuceHost, LookaheadChoiceSetsTheReportedLatency)
{
    struct Step
    {
        const char* text;
        int samples;
    };
    // Each step differs from the one before, so a report that never arrives cannot pass.
    const Step steps[] { { "100 ms", 4800 }, { "0 ms", 0 }, { "10 ms", 480 }, { "5 ms", 240 } };

    auto p = loadLv2 (48000.0, 256);
    ASSERT_NE (p, nullptr);
    auto* lookahead = findParameter (*p, "Lookahead");
    ASSERT_NE (lookahead, nullptr);
    p->prepareToPlay (48000.0, 256);
    for (const auto& s : steps)
    {
        lookahead->setValueNotifyingHost (lookahead->getValueForText (s.text));
        EXPECT_TRUE (processUntilLatency (*p, s.samples)) << s.text << ": " << p->getLatencySamples();
    }
    p->releaseResources();
}

struct FormatCase
{
    const char* label;
    double sampleRate;
    int blockSize;
    std::vector<Setting> settings;
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.label; }

class Lv2MatchesVst3 : public ::testing::TestWithParam<FormatCase>
{
};

// Both modules wrap the same processor; what differs is how each format delivers the settings.
TEST_P (Lv2MatchesVst3, SameOutputSampleForSample)
{
    const auto& c = GetParam();
    const auto input = makeGateTestSignal (c.sampleRate, 1.0);

    auto render = [&] (std::unique_ptr<juce::AudioPluginInstance> p)
    {
        if (p == nullptr)
            return juce::AudioBuffer<float>();
        p->prepareToPlay (c.sampleRate, c.blockSize);
        if (! applySettings (*p, c.settings))
            return juce::AudioBuffer<float>();
        auto out = renderThrough (*p, input, c.blockSize);
        p->releaseResources();
        return out;
    };
    const auto viaVst3 = render (PluginHost::get().createVst3 (c.sampleRate, c.blockSize));
    const auto viaLv2 = render (loadLv2 (c.sampleRate, c.blockSize));

    ASSERT_EQ (viaVst3.getNumSamples(), input.getNumSamples());
    ASSERT_EQ (viaLv2.getNumSamples(), input.getNumSamples());
    EXPECT_LE (maxAbsDifference (viaLv2, viaVst3), 1e-6f);
    EXPECT_GT (maxAbsDifference (viaLv2, input), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (
    Settings, Lv2MatchesVst3,
    ::testing::Values (
        FormatCase { "Gate",
                     44100.0,
                     256,
                     { { "Function", "GATE" }, { "Threshold", "-30.0" }, { "Lookahead", "5 ms" } } },
        FormatCase { "DuckSideDetect",
                     48000.0,
                     480,
                     { { "Function", "DUCK" },
                       { "Threshold", "-35.0" },
                       { "Detector", "RMS" },
                       { "Detect", "SIDE" },
                       { "Lookahead", "10 ms" } } },
        FormatCase {
            "BoostLeftOnly",
            96000.0,
            1000,
            { { "Function", "BOOST" }, { "Threshold", "-24.0" }, { "Process", "L" }, { "Lookahead", "100 ms" } } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.label); });
} // namespace velmora::test
