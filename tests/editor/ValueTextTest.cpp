/*
 * Tests the editor's number text: formatting values with units and the true minus sign U+2212,
 * parsing what a user types back into one number, the gain-to-decibel floor, and the parameter
 * helpers. setParameterPlain is checked through a GestureCounter for exactly one begin, change and
 * end per call, and isBoostView and isGateView against every mode and function pair tried.
 */
#include "EditorTestHelpers.h"

#include <functional>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The expected strings contain UTF-8 signs such as − and ∞, which need decoding to compare with
// juce::String results.
juce::String u (const char* text) { return juce::String::fromUTF8 (text); }

struct FormatCase
{
    std::function<juce::String (double)> format;
    double value;
    const char* expected;
};

TEST (ValueText, FormatsNumbersAndUnits)
{
    // formatNumber takes the value, a decimal count and whether to print a plus sign; 0 decimals
    // means general notation rather than rounding to a whole number.
    const auto fixed1 = [] (double x) { return formatNumber (x, 1, false); };
    const auto plus1 = [] (double x) { return formatNumber (x, 1, true); };
    const auto general = [] (double x) { return formatNumber (x, 0, false); };

    // Rounding happens before the sign is chosen, so −0.04 and −0.049 both print as zero with no
    // sign; −119.95 rounds to −120.0, which formatLevelDb prints as −∞; ratios drop their decimal
    // from 10:1 up; times switch to seconds with two decimals from 1000 ms, so 1125 ms reads 1.13
    // s.
    const FormatCase cases[] = {
        { fixed1, -0.04, "0.0" }, // no minus before zero
        { plus1, 0.0, "0.0" }, // no plus before zero
        { plus1, -0.049, "0.0" },
        { fixed1, -0.05, "−0.1" }, // halves round up in magnitude
        { fixed1, -40.0, "−40.0" },
        { general, 320.0, "320" },
        { general, 12.34, "12.34" }, // general notation, not rounded to a whole number
        { general, -0.4, "0" },
        { [] (double x) { return formatNumber (x, 2, false); }, 1.125, "1.13" }, // an exact binary tie
        { formatLevelDb, -40.0, "−40.0 dB" },
        { formatLevelDb, -119.9, "−119.9 dB" },
        { formatLevelDb, -119.95, "−∞ dB" },
        { formatLevelDb, -120.0, "−∞ dB" },
        { formatLevelDb, 0.0, "0.0 dB" },
        { formatGainDb, 6.0, "+6.0 dB" },
        { formatGainDb, -6.0, "−6.0 dB" },
        { formatGainDb, 0.0, "0.0 dB" },
        { formatPercent, 35.0, "35 %" },
        { formatMs, 320.0, "320 ms" },
        { formatRatio, 4.0, "4.0:1" },
        { formatRatio, 100.0, "100:1" },
        { formatRatio, 10.0, "10:1" },
        { formatTime, 0.5, "0.50 ms" },
        { formatTime, 3.0, "3.0 ms" },
        { formatTime, 120.0, "120 ms" },
        { formatTime, 12.34, "12.34 ms" },
        { formatTime, 999.6, "999.6 ms" },
        { formatTime, 1000.0, "1.00 s" },
        { formatTime, 1125.0, "1.13 s" },
        { formatTime, 1500.0, "1.50 s" },
        { formatTime, 4000.0, "4.00 s" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.format (c.value), u (c.expected)) << c.value;
}

TEST (ValueText, ParsesWhatUsersType)
{
    const struct
    {
        const char* typed;
        double expected;
    } cases[] = {
        { "1,5 s", 1500.0 },  { "2 S", 2000.0 },    { "−6 dB", -6.0 }, // U+2212
        { "-6 dB", -6.0 },    { "250ms", 250.0 },   { "4:1", 4.0 },    { "4.5 : 1", 4.5 },  { "+6.0", 6.0 },
        { " 12.5 % ", 12.5 }, { "1.20 s", 1200.0 }, { "0.5 ms", 0.5 }, { "1e3", 1000.0 },   { "2.5E-1 s", 250.0 },
        { ".5", 0.5 },        { "-0", 0.0 },        { "7e", 7.0 },     { "120 Hz", 120.0 },
    };

    for (const auto& c : cases)
    {
        // Seconds come back in milliseconds ("1,5 s" is 1500), a comma works as the decimal point,
        // units are matched without case, and a unit the parser does not convert, such as Hz,
        // leaves the number as typed.
        const auto parsed = parseValueText (u (c.typed));
        ASSERT_TRUE (parsed.has_value()) << c.typed;
        EXPECT_DOUBLE_EQ (*parsed, c.expected) << c.typed;
    }
}

TEST (ValueText, RefusesWhatIsNotOneNumberAndAUnit)
{
    // Each of these once read as a number: "-3-4" as -3, "1.2.3" as 1.2, "abc" as 0.
    for (const char* typed : { "-3-4", "1.2.3", "abc", "", " ", "-", ".", "e3", "1e999", "3 4", "0x10", "--3", "+-3",
                               "6 dB!", "nan", "inf" })
        EXPECT_FALSE (parseValueText (u (typed)).has_value()) << typed;
}

TEST (ValueText, GainToDbFloorsAtMinus180)
{
    EXPECT_FLOAT_EQ (gainToDb (1.0f), 0.0f);
    // 20 × log10 (0.5) ≈ −6.0206; zero and negative gains, which have no logarithm, read as the
    // −180 floor.
    EXPECT_NEAR (gainToDb (0.5f), -6.0206f, 1e-4f);
    EXPECT_FLOAT_EQ (gainToDb (0.0f), -180.0f);
    EXPECT_FLOAT_EQ (gainToDb (-1.0f), -180.0f);
}

//==============================================================================
TEST (ParameterAccess, SetParameterPlainIsOneSnappedClampedGesture)
{
    VelmoraAudioProcessor proc;
    auto& threshold = *proc.parameterState.getParameter (ID::umbral);
    GestureCounter gestures (threshold);

    // −12.34 is snapped to −12.3, and the whole set is one begin, one change and one end.
    setParameterPlain (proc, ID::umbral, -12.34f);
    EXPECT_NEAR (readParameter (proc, ID::umbral), -12.3f, 1e-4f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (gestures.changes, 1);

    setParameterPlain (proc, ID::umbral, 5.0f);
    // 5 dB lies above the range, so the value clamps to its top of 0.
    EXPECT_FLOAT_EQ (readParameter (proc, ID::umbral), 0.0f);

    setParameterPlain (proc, "noSuchParameter", 1.0f); // ignored
    EXPECT_EQ (readParameter (proc, "noSuchParameter"), 0.0f);
    // The unknown ID adds no gesture: begins stays at the two from the calls above.
    EXPECT_EQ (gestures.begins, 2);
}

TEST (ParameterAccess, BoostAndGateViewsNeedGeneralMode)
{
    VelmoraAudioProcessor proc;
    // Mode 3 with function 0 is the gate view and with function 2 the boost view; function 1, and
    // every other mode, gives neither.
    const struct
    {
        float mode, function;
        bool boost, gate;
    } cases[] = {
        { 3, 0, false, true },  { 3, 1, false, false }, { 3, 2, true, false },
        { 0, 2, false, false }, { 1, 0, false, false }, { 2, 2, false, false },
    };

    for (const auto& c : cases)
    {
        setParameterPlain (proc, ID::modo, c.mode);
        setParameterPlain (proc, ID::funcion, c.function);
        EXPECT_EQ (isBoostView (proc), c.boost) << c.mode << " " << c.function;
        EXPECT_EQ (isGateView (proc), c.gate) << c.mode << " " << c.function;
    }
}
} // namespace
