// The built Velmora.vst3 loaded through JUCE's VST3 hosting, as a host loads it.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <array>
#include <cmath>
#include <cstring>

namespace velmora::test
{
namespace
{
    // Each call asks the shared PluginHost for a new instance at the given sample rate and block
    // size, so no test sees parameter or layout changes left by another; callers check for nullptr
    // because loading can fail.
    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double sampleRate = 48000.0, int blockSize = 512)
    {
        return PluginHost::get().createVst3 (sampleRate, blockSize);
    }
} // namespace

//==============================================================================
TEST (Vst3Identity, BundleDescribesOneEffectFromCorvenal)
{
    // describeVst3 yields one description per plug-in class the bundle exposes; requiring exactly
    // one rules out stray or duplicate classes, and the bundle path is printed if the count is
    // wrong.
    const auto found = PluginHost::get().describeVst3();
    ASSERT_EQ (found.size(), 1) << vst3Bundle().getFullPathName();
    const auto& d = *found[0];
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "Velmora");
    EXPECT_EQ (d.descriptiveName, "Velmora");
    EXPECT_EQ (d.manufacturerName, "Corvenal");
    EXPECT_EQ (d.category, "Fx|Dynamics");
    EXPECT_EQ (d.version, "1.0.0");
    // Checked alongside the Fx category so that both places a host reads the kind of plug-in
    // agree.
    EXPECT_FALSE (d.isInstrument);
}

TEST (Vst3Identity, InstanceAnswersAsAnAudioEffect)
{
    auto p = loadVst3();
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->getName(), "Velmora");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_TRUE (p->hasEditor());
    // A zero tail tells the host that no output follows once the input has ended.
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
}

// Hosts recognise a project's plug-in by these class identifiers; they follow from the two codes.
TEST (Vst3Identity, FactoryRegistersComponentAndControllerUnderTheCodes)
{
    // The binary is opened directly and its raw VST3 entry points are used, so the class table is
    // read as exported rather than through JUCE's wrapper.
    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (VELMORA_VST3_BINARY));
    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*) ();
    // The casts trust the signatures declared above; all three symbols must be present before any
    // is called.
    auto entry = (EntryFn) module.getFunction ("ModuleEntry");
    auto moduleExit = (ExitFn) module.getFunction ("ModuleExit");
    auto getFactory = (FactoryFn) module.getFunction ("GetPluginFactory");
    ASSERT_TRUE (entry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    // ModuleEntry receives the native handle and must succeed before GetPluginFactory is used;
    // ModuleExit is paired with it at the end.
    ASSERT_TRUE (entry (module.getNativeHandle()));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    // Value-initialised so the vendor string is empty rather than garbage if getFactoryInfo fails.
    Steinberg::PFactoryInfo factoryInfo {};
    EXPECT_EQ (factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Corvenal");

    // Packs four 32-bit words into a 16-byte class id, most significant byte first: a word of
    // 0x01020304 becomes bytes 01 02 03 04, and the second word fills bytes 4 to 7.
    auto uid = [] (uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        std::array<char, 16> bytes {};
        const uint32_t words[] { a, b, c, d };
        for (int w = 0; w < 4; ++w)
            for (int i = 0; i < 4; ++i)
                bytes[(size_t) (w * 4 + i)] = (char) ((words[w] >> (24 - 8 * i)) & 0xff);
        return bytes;
    };
    constexpr uint32_t maker = 0x4372766e; // 'Crvn'
    constexpr uint32_t product = 0x566c6d72; // 'Vlmr'
    struct ExpectedClass
    {
        std::array<char, 16> cid;
        const char* category;
    };
    // The two ids differ only in their second word, so swapped component and controller ids would
    // match the other entry and fail the category check.
    const ExpectedClass expected[] {
        { uid (0xABCDEF01, 0x9182FAEB, maker, product), "Audio Module Class" },
        { uid (0xABCDEF01, 0x1234ABCD, maker, product), "Component Controller Class" },
    };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.category);
        bool found = false;
        // Every class is scanned instead of stopping at the first match, so a duplicate id is also
        // checked for category and name.
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info {};
            ASSERT_EQ (factory->getClassInfo (i, &info), Steinberg::kResultOk);
            // Class ids are compared as raw 16-byte arrays, the size the uid helper produces.
            if (std::memcmp (info.cid, e.cid.data(), 16) != 0)
                continue;
            found = true;
            EXPECT_STREQ (info.category, e.category);
            EXPECT_STREQ (info.name, "Velmora");
        }
        // A class whose id never appears fails here even though the loop above raised nothing.
        EXPECT_TRUE (found);
    }

    // The factory is released before ModuleExit so no reference to it outlives the module's exit
    // call.
    factory->release();
    moduleExit();
}

//==============================================================================
TEST (Vst3Parameters, FortyInCreationOrderWithTheirDefaultTexts)
{
    auto p = loadVst3();
    ASSERT_NE (p, nullptr);
    const auto& params = p->getParameters();
    // parameterTable gives the expected names and default texts in creation order; index i here
    // must match index i in the host's list, so a reordering fails even when every name is
    // present.
    const auto& table = parameterTable();
    ASSERT_EQ (params.size(), (int) table.size());
    for (int i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto* param = params[i];
        EXPECT_EQ (param->getName (1024), table[(size_t) i].name);
        // Both the text of the default value and the current text are checked, which also requires
        // a fresh instance to start at its defaults.
        EXPECT_EQ (param->getText (param->getDefaultValue(), 1024), table[(size_t) i].text);
        EXPECT_EQ (param->getCurrentValueAsText(), table[(size_t) i].text);
        EXPECT_TRUE (param->isAutomatable());
        // An empty label means any unit must be part of the value text itself, as in "5 ms".
        EXPECT_EQ (param->getLabel(), "");
    }
}

// A host moves a choice in equal normalised steps, one per entry, in the order listed.
TEST (Vst3Parameters, ChoicesStepThroughTheirEntriesInOrder)
{
    struct Choice
    {
        const char* name;
        std::vector<const char*> entries;
    };
    const Choice choices[] {
        { "Mode", { "KICK", "SNARE", "TOMS", "GENERAL" } },
        { "Function", { "GATE", "DUCK", "BOOST" } },
        { "Detector", { "PEAK", "TRANSIENT", "RMS" } },
        { "Lookahead", { "0 ms", "5 ms", "10 ms", "100 ms" } },
        { "Detect", { "ALL", "L", "R", "MID", "SIDE" } },
        { "Process", { "ALL", "L", "R", "MID", "SIDE" } },
        { "Bypass", { "Off", "On" } },
    };
    auto p = loadVst3();
    ASSERT_NE (p, nullptr);
    for (const auto& c : choices)
    {
        SCOPED_TRACE (c.name);
        auto* param = findParameter (*p, c.name);
        ASSERT_NE (param, nullptr);
        // getNumSteps must equal the entry count, not the count minus one.
        const int n = (int) c.entries.size();
        EXPECT_EQ (param->getNumSteps(), n);
        EXPECT_TRUE (param->isDiscrete());
        for (int i = 0; i < n; ++i)
        {
            // Entry i sits at i / (n - 1): for four entries that is 0, 0.333, 0.667 and 1. Every
            // list has at least two entries, so n - 1 is never zero.
            const float normalised = (float) i / (float) (n - 1);
            EXPECT_EQ (param->getText (normalised, 1024), c.entries[(size_t) i]);
            // The reverse mapping must land on the same step, so a host that sets a choice by its
            // text reaches the right entry.
            EXPECT_NEAR (param->getValueForText (c.entries[(size_t) i]), normalised, 1e-6);
        }
    }
}

// The skewed ranges put their centre value at the middle of the host's normalised range.
TEST (Vst3Parameters, SkewCentresSitAtTheMiddle)
{
    // Each pair is a parameter name and the text expected at normalised 0.5; for Attack, 0.5 must
    // read "3.00", not the midpoint of its linear range.
    const NamedText middles[] {
        { "Length", "300" },        { "Attack", "3.00" },      { "Hold", "100" },          { "Release", "300" },
        { "Ratio", "8.0" },         { "RMS Window", "20.0" },  { "EQ Low Cut Hz", "150" }, { "EQ High Cut Hz", "6000" },
        { "EQ Bell 1 Hz", "1000" }, { "EQ Bell 1 Q", "1.00" }, { "EQ Bell 2 Hz", "1000" }, { "EQ Bell 2 Q", "1.00" },
    };
    auto p = loadVst3();
    ASSERT_NE (p, nullptr);
    for (const auto& m : middles)
    {
        auto* param = findParameter (*p, m.name);
        ASSERT_NE (param, nullptr) << m.name;
        // Passing the value straight to getText tests the mapping alone, without moving the
        // parameter.
        EXPECT_EQ (param->getText (0.5f, 1024), m.text) << m.name;
    }
}

TEST (Vst3Parameters, HostBypassIsTheBypassParameter)
{
    auto p = loadVst3();
    ASSERT_NE (p, nullptr);
    // JUCE's wrapper exposes a host bypass only when the plug-in designates one; it must be the
    // same object as the listed Bypass, not an extra parameter.
    auto* bypass = p->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (1024), "Bypass");
    EXPECT_EQ (bypass, findParameter (*p, "Bypass"));
    // Zero is the first entry, "Off", so a fresh instance passes audio through.
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

//==============================================================================
struct LayoutCase
{
    // label names the case in test output; accepted is whether the plug-in should take this
    // layout.
    const char* label;
    juce::AudioChannelSet mainIn, sidechain, mainOut;
    bool accepted;
};

// Lets gtest print a case by its label instead of dumping the struct's bytes on failure.
void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.label; }

class Vst3Layouts : public ::testing::TestWithParam<LayoutCase>
{
};

// Asked before prepareToPlay, when the host puts the question to the plug-in itself.
TEST_P (Vst3Layouts, AcceptedOnlyWhenMainBusesMatchAndSidechainIsOptionalMonoOrStereo)
{
    const auto& c = GetParam();
    auto p = loadVst3();
    ASSERT_NE (p, nullptr);
    // The layout below is built on this shape: main input then sidechain on the input side, a
    // single main output.
    ASSERT_EQ (p->getBusCount (true), 2);
    ASSERT_EQ (p->getBusCount (false), 1);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.mainIn);
    layout.inputBuses.add (c.sidechain);
    layout.outputBuses.add (c.mainOut);

    // Captured first so a rejected layout can be shown to leave the buses as they were.
    const auto before = p->getBusesLayout();
    EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted);
    // setBusesLayout must reach the same verdict as checkBusesLayoutSupported, as a host may call
    // either.
    EXPECT_EQ (p->setBusesLayout (layout), c.accepted);
    // Accepted layouts are applied in full; rejected ones change nothing.
    EXPECT_TRUE (p->getBusesLayout() == (c.accepted ? layout : before));
}

// Mono and stereo pass when input and output match, and the sidechain may be disabled, mono or
// stereo; a width mismatch or any 5.1 bus is refused. The generator names each case by its label.
INSTANTIATE_TEST_SUITE_P (
    HostedInstance, Vst3Layouts,
    ::testing::Values (LayoutCase { "StereoNoSidechain", juce::AudioChannelSet::stereo(),
                                    juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), true },
                       LayoutCase { "MonoWithStereoSidechain", juce::AudioChannelSet::mono(),
                                    juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), true },
                       LayoutCase { "StereoWithMonoSidechain", juce::AudioChannelSet::stereo(),
                                    juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true },
                       LayoutCase { "MonoInStereoOut", juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled(),
                                    juce::AudioChannelSet::stereo(), false },
                       LayoutCase { "StereoInMonoOut", juce::AudioChannelSet::stereo(),
                                    juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono(), false },
                       LayoutCase { "Surround51", juce::AudioChannelSet::create5point1(),
                                    juce::AudioChannelSet::disabled(), juce::AudioChannelSet::create5point1(), false },
                       LayoutCase { "Surround51Sidechain", juce::AudioChannelSet::stereo(),
                                    juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::stereo(), false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.label); });

//==============================================================================
struct LatencyCase
{
    // samples is the latency expected once the lookahead choice is applied at sampleRate.
    double sampleRate;
    const char* lookahead;
    int samples;
};

void PrintTo (const LatencyCase& c, std::ostream* os) { *os << c.sampleRate << " Hz, " << c.lookahead; }

class Vst3Latency : public ::testing::TestWithParam<LatencyCase>
{
};

// The hosted plug-in reports latency through its own message thread, so the host learns it after
// pumping its message loop; the limit only guards against a report that never comes.
TEST_P (Vst3Latency, ReportedForEachLookaheadChoice)
{
    const auto& c = GetParam();
    auto p = loadVst3 (c.sampleRate, 512);
    ASSERT_NE (p, nullptr);
    auto* lookahead = findParameter (*p, "Lookahead");
    ASSERT_NE (lookahead, nullptr);

    // First the default (5 ms) as prepareToPlay reports it, so that a stale value cannot pass.
    const int defaultLatency = (int) std::lround (5.0 * c.sampleRate / 1000.0);
    p->prepareToPlay (c.sampleRate, 512);
    // lround rounds halves away from zero: at 44100 Hz, 5 ms is 220.5 samples, reported as 221,
    // the same value the 5 ms case expects.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return p->getLatencySamples() == defaultLatency; }))
        << "after prepareToPlay: " << p->getLatencySamples();

    // getValueForText turns the entry's text into its normalised step, and setValueNotifyingHost
    // sends it as a host automation change would.
    lookahead->setValueNotifyingHost (lookahead->getValueForText (c.lookahead));
    // One silent block runs after the change, so the plug-in handles the new lookahead in its
    // audio callback before latency is read.
    processSilence (*p, 512);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return p->getLatencySamples() == c.samples; }))
        << "after the change: " << p->getLatencySamples();
    // Repeats the check outside the wait so a failure prints the value actually reported.
    EXPECT_EQ (p->getLatencySamples(), c.samples);
    p->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (
    GeneralMode, Vst3Latency,
    ::testing::Values (LatencyCase { 44100.0, "0 ms", 0 }, LatencyCase { 44100.0, "5 ms", 221 },
                       LatencyCase { 44100.0, "10 ms", 441 }, LatencyCase { 44100.0, "100 ms", 4410 },
                       LatencyCase { 48000.0, "0 ms", 0 }, LatencyCase { 48000.0, "5 ms", 240 },
                       LatencyCase { 48000.0, "10 ms", 480 }, LatencyCase { 48000.0, "100 ms", 4800 },
                       LatencyCase { 96000.0, "0 ms", 0 }, LatencyCase { 96000.0, "5 ms", 480 },
                       LatencyCase { 96000.0, "10 ms", 960 }, LatencyCase { 96000.0, "100 ms", 9600 }),
    [] (const auto& testInfo)
    {
        // Names read like "Rate44100_10ms": the rate as an integer and the lookahead text without
        // its space, giving names gtest accepts.
        return "Rate" + std::to_string ((int) testInfo.param.sampleRate) + "_"
               + juce::String (testInfo.param.lookahead).removeCharacters (" ").toStdString();
    });

// A new sample rate changes the latency in samples with no audio processed after it.
TEST (Vst3LatencyReport, PrepareAtANewRateReportsTheNewLatency)
{
    auto p = loadVst3 (44100.0, 256);
    ASSERT_NE (p, nullptr);
    auto* lookahead = findParameter (*p, "Lookahead");
    ASSERT_NE (lookahead, nullptr);
    p->prepareToPlay (44100.0, 256);
    lookahead->setValueNotifyingHost (lookahead->getValueForText ("100 ms"));
    processSilence (*p, 256);
    // Asserted rather than expected, so the rate check below always starts from a known 4410
    // samples.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return p->getLatencySamples() == 4410; })) << p->getLatencySamples();

    p->releaseResources();
    p->prepareToPlay (96000.0, 256);
    // 100 ms at 96000 Hz is 9600 samples, with no block processed since the new prepareToPlay.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return p->getLatencySamples() == 9600; })) << p->getLatencySamples();
    p->releaseResources();
}

//==============================================================================
struct CliSetting
{
    // id and plain are what the renderer's --set option takes; name and text are what the hosted
    // plug-in shows.
    const char* id;
    const char* name;
    const char* text; // as the plug-in prints it
    // For choices this is the entry index, as in "GATE" being 0 and "RMS" being 2.
    const char* plain; // as the renderer takes it
};

struct RenderCase
{
    const char* label;
    double sampleRate;
    int blockSize;
    std::vector<CliSetting> settings;
};

void PrintTo (const RenderCase& c, std::ostream* os) { *os << c.label; }

class Vst3MatchesRenderer : public ::testing::TestWithParam<RenderCase>
{
};

// The renderer runs the processor in process; the module must not change a sample of it.
TEST_P (Vst3MatchesRenderer, SameOutputSampleForSample)
{
#ifndef VELMORA_RENDER
    // Skipped rather than failed when the renderer path is not defined at build time.
    GTEST_SKIP() << "velmora-render is not part of this build";
#else
    const auto& c = GetParam();
    juce::TemporaryFile inFile (".wav"), outFile (".wav");
    // A signal of 1.5 seconds at the case's own rate, written as float WAV for the renderer to
    // read.
    const auto signal = makeGateTestSignal (c.sampleRate, 1.5);
    ASSERT_TRUE (writeFloatWav (inFile.getFile(), signal, c.sampleRate));
    // Both paths are fed the samples read back from disk, so any change made by writing the file
    // affects them equally.
    const auto input = readWav (inFile.getFile());
    ASSERT_EQ (input.getNumSamples(), signal.getNumSamples());

    // In process, through the renderer.
    juce::StringArray args {
        VELMORA_RENDER, inFile.getFile().getFullPathName(), "-o", outFile.getFile().getFullPathName(), "--raw",
        "--block",      juce::String (c.blockSize)
    };
    // Each setting becomes a "--set id=plain" pair, given in the order the case lists them.
    for (const auto& s : c.settings)
        args.addArray ({ "--set", juce::String (s.id) + "=" + s.plain });
    juce::ChildProcess renderer;
    ASSERT_TRUE (renderer.start (args)) << args.joinIntoString (" ");
    // All output is collected before waiting, so the log can be printed with the command line if
    // the exit code is not zero; the wait is capped at 60 seconds.
    const auto log = renderer.readAllProcessOutput();
    ASSERT_TRUE (renderer.waitForProcessToFinish (60000));
    ASSERT_EQ (renderer.getExitCode(), 0u) << args.joinIntoString (" ") << "\n" << log;
    double renderedRate = 0.0;
    const auto rendered = readWav (outFile.getFile(), &renderedRate);
    // The renderer must keep the input's sample rate, or the comparison below would compare
    // different signals.
    EXPECT_EQ (renderedRate, c.sampleRate);

    // Through the module.
    auto p = loadVst3 (c.sampleRate, c.blockSize);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (c.sampleRate, c.blockSize);
    for (const auto& s : c.settings)
    {
        auto* param = findParameter (*p, s.name);
        ASSERT_NE (param, nullptr) << s.name;
        param->setValueNotifyingHost (param->getValueForText (s.text));
        // Reading the text back confirms the setting reached the intended value, not merely a
        // nearby step.
        EXPECT_EQ (param->getCurrentValueAsText(), s.text) << s.name;
    }
    // The same block size as the renderer's --block keeps block boundaries identical, so
    // differences at block edges are not hidden.
    const auto hosted = renderThrough (*p, input, c.blockSize);
    p->releaseResources();

    ASSERT_EQ (rendered.getNumChannels(), hosted.getNumChannels());
    ASSERT_EQ (rendered.getNumSamples(), hosted.getNumSamples());
    // A tolerance of 1e-6 leaves room only for float rounding, not for any change in processing.
    EXPECT_LE (maxAbsDifference (rendered, hosted), 1e-6f);
    // Equal outputs prove nothing if neither path touched the signal.
    EXPECT_GT (maxAbsDifference (hosted, input), 0.01f);
#endif
}

// Cases cover the three Function modes at three rates; BoostMidOddBlocks uses 100-sample blocks,
// which divide neither the lookahead buffer nor a power of two, together with mid processing and
// side detection.
INSTANTIATE_TEST_SUITE_P (Settings, Vst3MatchesRenderer,
                          ::testing::Values (RenderCase { "Gate",
                                                          44100.0,
                                                          256,
                                                          { { "funcion", "Function", "GATE", "0" },
                                                            { "umbral", "Threshold", "-30.0", "-30" },
                                                            { "lookahead", "Lookahead", "5 ms", "1" } } },
                                             RenderCase { "DuckRms",
                                                          48000.0,
                                                          512,
                                                          { { "funcion", "Function", "DUCK", "1" },
                                                            { "umbral", "Threshold", "-35.0", "-35" },
                                                            { "reduccion", "Reduction", "-18.0", "-18" },
                                                            { "detector", "Detector", "RMS", "2" },
                                                            { "release", "Release", "60", "60" },
                                                            { "lookahead", "Lookahead", "10 ms", "2" } } },
                                             RenderCase { "BoostMidOddBlocks",
                                                          96000.0,
                                                          100,
                                                          { { "funcion", "Function", "BOOST", "2" },
                                                            { "umbral", "Threshold", "-24.0", "-24" },
                                                            { "procesar", "Process", "MID", "3" },
                                                            { "detectar", "Detect", "SIDE", "4" },
                                                            { "mezcla", "Mix", "70", "70" },
                                                            { "lookahead", "Lookahead", "0 ms", "0" } } }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.label); });
} // namespace velmora::test
