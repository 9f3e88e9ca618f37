/*
 * Pins down the parameter set hosts see and the processor's cached reads of it. One table fixes
 * each parameter's id, name, kind, range, step, skew centre and default in host index order. The
 * tests compare every live parameter against it, check skews and text round trips, and write raw
 * values straight into the state to show that readCached and readCachedSwitch return sanitised
 * plain values. A final test walks parameterTable to confirm each Param reads the parameter with
 * the row's id.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;

namespace
{
// One row of the host-visible contract for a parameter. All numbers are in plain units.
struct Expected
{
    const char* id;
    const char* name;
    char kind; // f float, b bool, c choice
    // A skewCentre of 0 means a linear range. Otherwise it is the plain value the range must give
    // at normalised 0.5, as with Length, where 300 sits midway between 10 and 4000.
    float start, end, step, skewCentre, defaultValue;
    const char* defaultText;
};

// The host's view of the parameter set, in index order.
const Expected expected[] = {
    { "modo", "Mode", 'c', 0, 3, 1, 0, 3, "GENERAL" },
    { "umbral", "Threshold", 'f', -80, 0, 0.1f, 0, -40, "-40.0" },
    { "reduccion", "Reduction", 'f', -120, 0, 0.1f, 0, -40, "-40.0" },
    { "sangrado", "Bleed", 'f', 0, 100, 1, 0, 0, "0" },
    { "largo", "Length", 'f', 10, 4000, 1, 300, 320, "320" },
    { "suaves", "Soft Hits", 'b', 0, 1, 1, 0, 0, "Off" },
    { "externo", "External Sidechain", 'b', 0, 1, 1, 0, 0, "Off" },
    { "funcion", "Function", 'c', 0, 2, 1, 0, 0, "GATE" },
    { "ataque", "Attack", 'f', 0.02f, 100, 0.01f, 3, 0.5f, "0.50" },
    { "hold", "Hold", 'f', 0, 1000, 1, 100, 10, "10" },
    { "release", "Release", 'f', 5, 4000, 1, 300, 120, "120" },
    { "mantener", "Keep", 'b', 0, 1, 1, 0, 0, "Off" },
    { "ratio", "Ratio", 'f', 1, 100, 0.1f, 8, 100, "100.0" },
    { "rodilla", "Knee", 'f', 0, 24, 0.1f, 0, 0, "0.0" },
    { "tolerancia", "Tolerance", 'f', 0, 24, 0.1f, 0, 0, "0.0" },
    { "subida", "Boost", 'f', 0, 24, 0.1f, 0, 12, "12.0" },
    { "ratioSubir", "Boost Ratio", 'f', 1, 10, 0.1f, 0, 3, "3.0" },
    { "detector", "Detector", 'c', 0, 2, 1, 0, 0, "PEAK" },
    { "rmsMs", "RMS Window", 'f', 1, 100, 0.1f, 20, 20, "20.0" },
    { "lookahead", "Lookahead", 'c', 0, 3, 1, 0, 1, "5 ms" },
    { "detectar", "Detect", 'c', 0, 4, 1, 0, 0, "ALL" },
    { "procesar", "Process", 'c', 0, 4, 1, 0, 0, "ALL" },
    { "mezcla", "Mix", 'f', 0, 100, 1, 0, 100, "100" },
    { "faseHumedo", "Wet Phase", 'b', 0, 1, 1, 0, 0, "Off" },
    { "salida", "Output", 'f', -24, 24, 0.1f, 0, 0, "0.0" },
    { "delta", "Delta", 'b', 0, 1, 1, 0, 0, "Off" },
    { "bypass", "Bypass", 'b', 0, 1, 1, 0, 0, "Off" },
    { "eqOn", "Sidechain EQ", 'b', 0, 1, 1, 0, 0, "Off" },
    { "eqGraves", "EQ Low Cut", 'b', 0, 1, 1, 0, 0, "Off" },
    { "eqGravesHz", "EQ Low Cut Hz", 'f', 20, 1000, 1, 150, 80, "80" },
    { "eqAgudos", "EQ High Cut", 'b', 0, 1, 1, 0, 0, "Off" },
    { "eqAgudosHz", "EQ High Cut Hz", 'f', 1000, 20000, 1, 6000, 12000, "12000" },
    { "eqC1", "EQ Bell 1", 'b', 0, 1, 1, 0, 0, "Off" },
    { "eqC1Hz", "EQ Bell 1 Hz", 'f', 20, 20000, 1, 1000, 500, "500" },
    { "eqC1Db", "EQ Bell 1 dB", 'f', -24, 24, 0.1f, 0, 0, "0.0" },
    { "eqC1Q", "EQ Bell 1 Q", 'f', 0.3f, 10, 0.01f, 1, 1, "1.00" },
    { "eqC2", "EQ Bell 2", 'b', 0, 1, 1, 0, 0, "Off" },
    { "eqC2Hz", "EQ Bell 2 Hz", 'f', 20, 20000, 1, 1000, 3000, "3000" },
    { "eqC2Db", "EQ Bell 2 dB", 'f', -24, 24, 0.1f, 0, 0, "0.0" },
    { "eqC2Q", "EQ Bell 2 Q", 'f', 0.3f, 10, 0.01f, 1, 1, "1.00" },
};

// Each test gets a freshly constructed processor, so values written by one test never reach
// another.
class ParameterTest : public ::testing::Test
{
protected:
    VelmoraAudioProcessor processor;
};
} // namespace

TEST_F (ParameterTest, HostSeesFortyParametersInCreationOrder)
{
    const auto& params = processor.getParameters();
    // Asserting the count first stops the loop from reading past the end of the table if a
    // parameter is added or removed.
    ASSERT_EQ (params.size(), 40);
    for (int i = 0; i < 40; ++i)
    {
        SCOPED_TRACE (expected[i].id);
        const auto& e = expected[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        // A length limit of 100 is larger than any name here, so the full name is compared.
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->isBoolean(), e.kind == 'b');
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr, e.kind == 'c');

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        // Step and skew are checked only for float parameters. Booleans and choices are checked
        // only on their range ends.
        if (e.kind == 'f')
        {
            EXPECT_FLOAT_EQ (range.interval, e.step);
            EXPECT_FALSE (range.symmetricSkew);
            // The centre is checked through the range itself: the plain value at 0.5 must match
            // the centre within one part in ten thousand.
            if (e.skewCentre > 0)
                EXPECT_NEAR (range.convertFrom0to1 (0.5f), e.skewCentre, e.skewCentre * 1e-4);
            else
                EXPECT_FLOAT_EQ (range.skew, 1.0f);
        }
        // The default is compared in plain units by converting the normalised default back through
        // the range.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 100), e.defaultText);
    }
}

TEST_F (ParameterTest, SkewsMatchTheirCentres)
{
    // The skew values hosts and presets rely on, to six places.
    const std::pair<const char*, float> skews[] = {
        { "largo", 0.264392f },  { "ataque", 0.197307f }, { "hold", 0.301030f },       { "release", 0.265999f },
        { "ratio", 0.261643f },  { "rmsMs", 0.419916f },  { "eqGravesHz", 0.343139f }, { "eqAgudosHz", 0.519211f },
        { "eqC1Hz", 0.229905f }, { "eqC1Q", 0.263674f },  { "eqC2Hz", 0.229905f },     { "eqC2Q", 0.263674f },
    };
    for (auto [id, skew] : skews)
    {
        SCOPED_TRACE (id);
        auto* p = processor.parameterState.getParameter (id);
        EXPECT_NEAR (p->getNormalisableRange().skew, skew, 1e-6);
    }
}

TEST_F (ParameterTest, TextRoundTripsThroughTheDefaultConversions)
{
    struct Case
    {
        const char* id;
        const char* text;
        float plain;
    };
    // Choices print their item text, so lookahead item 3 reads "100 ms" and processing item 4
    // reads "SIDE". Booleans print "On" and "Off".
    const Case cases[] = {
        { "umbral", "-12.3", -12.3f },   { "ataque", "1.25", 1.25f },  { "largo", "1000", 1000.0f },
        { "lookahead", "100 ms", 3.0f }, { "procesar", "SIDE", 4.0f }, { "bypass", "On", 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = processor.parameterState.getParameter (c.id);
        // Text converts to a normalised value and back to plain within 1e-3, and plain converts
        // back to exactly the same text.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (c.text)), c.plain, 1e-3);
        EXPECT_EQ (p->getText (p->convertTo0to1 (c.plain), 100), c.text);
    }
}

TEST_F (ParameterTest, CachedReadsReplaceNonFiniteAndClampOutOfRange)
{
    struct Case
    {
        Param param;
        float written;
        float read;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Non-finite values read as the default: NaN for threshold gives -40 and -inf for lookahead
    // gives 1. Finite values outside the range clamp to its nearest end, so ratio 0 reads 1 and Q
    // 0.1 reads 0.3. A value inside the range, such as -6.5, reads back unchanged.
    const Case cases[] = {
        { Param::threshold, nan, -40.0f },     { Param::threshold, inf, -40.0f }, { Param::threshold, -inf, -40.0f },
        { Param::length, nan, 320.0f },        { Param::mode, nan, 3.0f },        { Param::lookahead, -inf, 1.0f },
        { Param::threshold, -500.0f, -80.0f }, { Param::threshold, 7.0f, 0.0f },  { Param::ratio, 0.0f, 1.0f },
        { Param::processRouting, 9.0f, 4.0f }, { Param::eqBell1Q, 0.1f, 0.3f },   { Param::output, -6.5f, -6.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (parameterId (c.param));
        // Storing into the raw atomic skips the parameter's own range handling, so readCached sees
        // the bad value as written.
        processor.parameterState.getRawParameterValue (parameterId (c.param))->store (c.written);
        EXPECT_EQ (processor.readCached (c.param), c.read);
    }
}

TEST_F (ParameterTest, SwitchesAreOnOnlyAboveOneHalf)
{
    auto* raw = processor.parameterState.getRawParameterValue (ID::bypass);
    // The threshold is strictly above 0.5, so exactly 0.5 still reads as off.
    const std::pair<float, bool> cases[] = { { 0.0f, false }, { 0.5f, false }, { 0.5001f, true }, { 1.0f, true } };
    for (auto [value, on] : cases)
    {
        raw->store (value);
        EXPECT_EQ (processor.readCachedSwitch (Param::bypass), on) << value;
    }
}

TEST_F (ParameterTest, CacheFollowsTheTable)
{
    for (const auto& row : parameterTable)
    {
        auto* p = processor.parameterState.getParameter (row.id);
        const float mid = p->convertFrom0to1 (0.37f);
        // The host path is used so the value arrives the way automation would. The plain value of
        // normalised 0.37 must then come back through the row's Param.
        p->setValueNotifyingHost (0.37f);
        EXPECT_FLOAT_EQ (processor.readCached (row.param), mid) << row.id;
    }
}
