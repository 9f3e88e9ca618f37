/*
 * Tests the renderer's argument parsing, its refusal of bad input, default output names, latency
 * alignment, float against double precision, output sample formats, value parsing and clamping,
 * sidechain keying, listen mode and the level plot. Some tests run the command through runRender
 * in a TempFolder and read the written files back with readAudio. Others call renderFile in
 * process through renderInProcess, which fails on any note, or call parseArguments and
 * applySetting directly. Inputs are deterministic: seeded noise, impulses with a different height
 * on each channel, 1 kHz sines, noise bursts, or the built-in demo signal when no input is given.
 * Level checks use rms and peak over ranges in seconds, turned into samples at 48 kHz.
 */
#include "TestHelpers.h"

#include "cli/DemoSignal.h"
#include "cli/Render.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace velmora::cli::test
{
namespace
{
    // All generated inputs use this rate, and rms and peak turn seconds into samples with it.
    constexpr double rate = 48000.0;

    juce::AudioBuffer<float> noise (int channels, int length)
    {
        // Fixed seed, so noise and the bursts built from it repeat exactly on every run.
        juce::Random random (7);
        juce::AudioBuffer<float> b (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
        return b;
    }

    // Different amplitude and sign per channel, so a swap or a copy shows.
    constexpr float impulseHeights[] { 0.5f, -0.25f, 0.125f };

    // Clears the buffer, then places one sample per channel at the same position. The height table
    // has three entries, which covers the three-channel case.
    juce::AudioBuffer<float> impulse (int channels, int length, int at)
    {
        juce::AudioBuffer<float> b (channels, length);
        b.clear();
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, at, impulseHeights[ch]);
        return b;
    }

    bool isOneMessageLine (const std::string& err)
    {
        // Stricter than a plain prefix check: exactly one newline, and it must be the last
        // character.
        return err.rfind ("velmora-render: ", 0) == 0 && std::count (err.begin(), err.end(), '\n') == 1
               && err.back() == '\n';
    }

    double rms (const juce::AudioBuffer<float>& b, double fromSeconds, double toSeconds)
    {
        // Seconds are truncated to sample indices, so 0.1 s gives 4800. The mean covers all
        // channels and the samples in [from, to).
        const int from = (int) (fromSeconds * rate), to = (int) (toSeconds * rate);
        double sum = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = from; i < to; ++i)
                sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
        return std::sqrt (sum / (b.getNumChannels() * (to - from)));
    }

    double peak (const juce::AudioBuffer<float>& b, double fromSeconds, double toSeconds)
    {
        const int from = (int) (fromSeconds * rate), to = (int) (toSeconds * rate);
        // The largest absolute sample over all channels in [from, to).
        return b.getMagnitude (from, to - from);
    }

    /** Everything but the impulse: what a misplaced or smeared impulse leaves behind. */
    double energyOutside (const juce::AudioBuffer<float>& b, int ch, int at)
    {
        // Passing an index of -1 matches no sample, so the whole channel is summed.
        double sum = 0.0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (i != at)
                sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
        return sum;
    }

    RenderResult renderInProcess (const RenderOptions& options)
    {
        RenderCallbacks callbacks;
        // Notes are the warnings the renderer passes to this callback. These in-process renders
        // must produce none.
        callbacks.note = [] (const juce::String& n) { ADD_FAILURE() << "unexpected note: " << n; };
        return renderFile (options, callbacks);
    }
} // namespace

//==============================================================================
TEST (RenderErrors, FailWithOneLineAndLeaveFilesAlone)
{
    // Fixtures: a stereo input, a mono key at the same rate, a key at 44.1 kHz for the rate
    // mismatch, a text file and a folder named like WAVs, and a symbolic link to the input.
    TempFolder tmp, home;
    const auto& dir = tmp.folder;
    const auto input = dir.getChildFile ("in.wav");
    writeAudio (input, noise (2, 4800), rate);
    writeAudio (dir.getChildFile ("key.wav"), noise (1, 4800), rate);
    writeAudio (dir.getChildFile ("key44.wav"), noise (1, 4410), 44100.0);
    dir.getChildFile ("notaudio.wav").replaceWithText ("not audio at all");
    dir.getChildFile ("dir.wav").createDirectory();
    ASSERT_TRUE (input.createSymbolicLink (dir.getChildFile ("link.wav"), false));
    // The input's bytes are kept, so the end of the test can show that no refused run changed it.
    juce::MemoryBlock inputBefore;
    ASSERT_TRUE (input.loadFileAsData (inputBefore));
    const auto before = snapshot (dir);

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    // Hexadecimal forms, NaN, infinities and empty values are refused outright, whereas finite
    // values out of range are clamped (see RenderSettings). Cases without an input would render
    // the demo, so their errors come from the options alone. The "spelled differently" and link
    // cases need the input and output compared after resolving ".." and links.
    const Case cases[] {
        { "missing input", { "nope.wav" }, "no such file" },
        { "input is no audio file", { "notaudio.wav" }, "not an audio file the renderer reads" },
        { "input is a folder", { "dir.wav" }, "it is a folder" },
        { "two inputs", { "in.wav", "notaudio.wav" }, "more than one input" },
        { "unknown parameter", { "in.wav", "--set", "umbrall=-30" }, "unknown parameter 'umbrall'" },
        { "non-numeric value", { "in.wav", "--set", "umbral=loud" }, "bad value 'loud' for umbral" },
        { "number with junk", { "in.wav", "--set", "umbral=-30x" }, "bad value '-30x' for umbral" },
        { "unknown choice text", { "in.wav", "--set", "modo=JAZZ" }, "bad value 'JAZZ' for modo" },
        { "NaN", { "in.wav", "--set", "umbral=nan" }, "bad value 'nan' for umbral" },
        { "infinity, no input", { "--set", "salida=-inf" }, "bad value '-inf' for salida" },
        { "bad switch word", { "--set", "bypass=maybe" }, "bad value 'maybe' for bypass" },
        { "choice index not whole",
          { "in.wav", "--set", "funcion=1.5" },
          "bad value '1.5' for funcion: expected an index" },
        { "switch neither off nor on",
          { "in.wav", "--set", "bypass=0.4" },
          "bad value '0.4' for bypass: expected 0, 1" },
        { "hexadecimal number", { "in.wav", "--set", "umbral=0x10" }, "bad value '0x10' for umbral" },
        { "hexadecimal float", { "in.wav", "--set", "umbral=-0x1p4" }, "bad value '-0x1p4' for umbral" },
        { "hexadecimal index", { "in.wav", "--set", "modo=0x1" }, "bad value '0x1' for modo" },
        { "empty value", { "--set", "umbral=" }, "bad value '' for umbral" },
        { "--set without =", { "--set", "umbral" }, "expected ID=VALUE" },
        { "block size zero", { "in.wav", "--block", "0" }, "bad value '0' for --block" },
        { "negative block size", { "in.wav", "--block", "-64" }, "bad value '-64' for --block" },
        { "block size not a number", { "in.wav", "--block=big" }, "bad value 'big' for --block" },
        { "block size too large", { "in.wav", "--block", "1000000" }, "for --block" },
        { "bit depth", { "in.wav", "--bits", "8" }, "for --bits" },
        { "unknown option", { "in.wav", "--fast" }, "unknown option '--fast'" },
        { "option without its value", { "in.wav", "-o" }, "-o needs a value" },
        { "output is the input", { "in.wav", "-o", "in.wav" }, "refusing to overwrite the input" },
        { "output is the input, spelled differently",
          { "in.wav", "-o", "dir.wav/../in.wav" },
          "refusing to overwrite" },
        { "output is the input through a link", { "in.wav", "-o", "link.wav" }, "refusing to overwrite" },
        { "input through a link, output the input", { "link.wav", "-o", "in.wav" }, "refusing to overwrite" },
        { "output folder missing", { "in.wav", "-o", "nowhere/out.wav" }, "does not exist" },
        { "output is a folder", { "in.wav", "-o", "dir.wav" }, "it is a folder" },
        { "output not an audio file name", { "in.wav", "-o", "out.mp3" }, "format is chosen by its name" },
        { "missing sidechain", { "in.wav", "--sidechain", "nokey.wav" }, "cannot read the sidechain" },
        { "sidechain is no audio file",
          { "in.wav", "--sidechain", "notaudio.wav" },
          "not an audio file the renderer reads" },
        { "sidechain is a folder", { "--sidechain", "dir.wav" }, "it is a folder" },
        { "sidechain at another rate",
          { "in.wav", "--sidechain", "key44.wav" },
          "runs at 44100 Hz but the input at 48000 Hz" },
        { "sidechain without its file", { "in.wav", "--sidechain" }, "--sidechain needs a value" },
        { "output is the sidechain",
          { "in.wav", "--sidechain", "key.wav", "-o", "key.wav" },
          "refusing to overwrite the sidechain" },
        { "listen with a value", { "in.wav", "--listen=1" }, "--listen takes no value" },
        { "plot not a PNG name", { "in.wav", "--plot", "levels.jpg" }, "needs a .png name" },
        { "plot folder missing", { "in.wav", "--plot", "nowhere/levels.png" }, "does not exist" },
        { "plot is a folder", { "in.wav", "--plot", "dir.wav" }, "it is a folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case runs with an empty home, so the home snapshot must stay empty as well.
        const auto r = runRender (c.args, dir, home.folder);
        EXPECT_NE (r.exitCode, 0);
        EXPECT_TRUE (isOneMessageLine (r.err)) << r.err;
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        EXPECT_EQ (r.out, "");
        EXPECT_EQ (snapshot (dir), before);
        EXPECT_EQ (snapshot (home.folder), "");
    }

    juce::MemoryBlock inputAfter;
    ASSERT_TRUE (input.loadFileAsData (inputAfter));
    // The input is compared byte for byte, beyond the folder snapshot.
    EXPECT_TRUE (inputAfter == inputBefore);
}

TEST (RenderCli, HelpListsUsageAndEveryParameter)
{
    TempFolder tmp;
    const auto r = runRender ({ "--help" }, tmp.folder);
    EXPECT_EQ (r.exitCode, 0);
    EXPECT_EQ (r.err, "");
    // Help output starts with the usage line. Each parameter then appears as a line indented by
    // two spaces, its id followed by a space.
    EXPECT_EQ (r.out.rfind ("Usage: velmora-render", 0), 0u);
    for (const auto& row : parameterTable)
        EXPECT_NE (r.out.find (std::string ("\n  ") + row.id + " "), std::string::npos) << row.id;
    EXPECT_EQ (listFolder (tmp.folder).size(), 0);
}

TEST (RenderCli, DefaultOutputNames)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;

    // With no arguments, the demo signal is rendered to velmora-demo.wav in the working folder:
    // stereo at 48 kHz, demoLengthSeconds long rounded to samples.
    const auto demo = runRender ({}, dir);
    ASSERT_EQ (demo.exitCode, 0) << demo.err;
    const auto demoOut = readAudio (dir.getChildFile ("velmora-demo.wav"));
    EXPECT_EQ (demoOut.sampleRate, 48000.0);
    EXPECT_EQ (demoOut.audio.getNumChannels(), 2);
    EXPECT_EQ (demoOut.audio.getNumSamples(), (int) std::lround (demoLengthSeconds * 48000.0));

    dir.getChildFile ("sub").createDirectory();
    writeAudio (dir.getChildFile ("sub/take.flac"), noise (1, 4800), 44100.0, FileKind::flac, 24);
    // A FLAC input gets a WAV output beside it, named after the input with ".velmora.wav", at the
    // input's rate and length.
    const auto named = runRender ({ "sub/take.flac" }, dir);
    ASSERT_EQ (named.exitCode, 0) << named.err;
    const auto namedOut = readAudio (dir.getChildFile ("sub/take.velmora.wav"));
    EXPECT_EQ (namedOut.sampleRate, 44100.0);
    EXPECT_EQ (namedOut.audio.getNumSamples(), 4800);

    // Nothing else, in particular no temporary file left behind.
    EXPECT_EQ (listFolder (dir).joinIntoString ("|"), "sub|sub/take.flac|sub/take.velmora.wav|velmora-demo.wav");
}

//==============================================================================
TEST (RenderLatency, BypassedImpulseLinesUpOrIsDelayedByThePrintedLatency)
{
    struct Case
    {
        const char* what;
        FileKind kind;
        int channels, length, impulseAt;
        std::vector<std::string> options;
        int expectedLatency; // -1: fixed by the drum mode, not checked here
        const char* note = nullptr; // expected on stderr; otherwise stderr stays empty
    };
    // With bypass on, the aligned output must be the input itself, and the raw output the input
    // moved later by the printed latency. lookahead 1 is 240 samples (5 ms at 48 kHz), 2 or "10
    // ms" is 480, and 3 is 4800. Index 7 is clamped to 100 ms with a note. A 4800-sample latency
    // on a 2000-sample input moves the raw impulse past the end.
    const Case cases[] {
        { "no lookahead, mono", FileKind::wav, 1, 12000, 3000, { "--set", "lookahead=0" }, 0 },
        { "5 ms, stereo, blocks not dividing it",
          FileKind::wav,
          2,
          12000,
          3000,
          { "--set", "lookahead=1", "--block", "100" },
          240 },
        { "10 ms by name, small blocks",
          FileKind::wav,
          2,
          12000,
          3000,
          { "--set", "lookahead=10 ms", "--block", "64" },
          480 },
        { "100 ms, FLAC input", FileKind::flac, 1, 12000, 3000, { "--set", "lookahead=3" }, 4800 },
        { "index clamped to 100 ms",
          FileKind::wav,
          1,
          12000,
          3000,
          { "--set", "lookahead=7", "--block", "1000" },
          4800,
          "using 100 ms" },
        { "latency longer than the input", FileKind::wav, 2, 2000, 100, { "--set", "lookahead=3" }, 4800 },
        { "one-sample blocks", FileKind::wav, 2, 3000, 700, { "--set", "lookahead=1", "--block", "1" }, 240 },
        { "double precision", FileKind::wav, 2, 12000, 3000, { "--set", "lookahead=2", "--double" }, 480 },
        { "drum mode", FileKind::wav, 2, 12000, 3000, { "--set", "modo=KICK", "--block", "256" }, -1 },
        { "three channels, first two kept",
          FileKind::wav,
          3,
          12000,
          3000,
          { "--set", "lookahead=1" },
          240,
          "only the first two" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        const auto input = tmp.folder.getChildFile (c.kind == FileKind::wav ? "in.wav" : "in.flac");
        // WAV inputs are written as 32-bit and FLAC inputs as 24-bit.
        writeAudio (input, impulse (c.channels, c.length, c.impulseAt), rate, c.kind,
                    c.kind == FileKind::wav ? 32 : 24);

        auto args = [&] (const char* output, bool raw)
        {
            // Each run is bypassed and takes its case options. The same arguments with --raw give
            // the uncompensated output.
            std::vector<std::string> a { input.getFileName().toStdString(), "-o", output, "--set", "bypass=1" };
            a.insert (a.end(), c.options.begin(), c.options.end());
            if (raw)
                a.push_back ("--raw");
            return a;
        };
        const auto aligned = runRender (args ("aligned.wav", false), tmp.folder);
        const auto raw = runRender (args ("raw.wav", true), tmp.folder);
        ASSERT_EQ (aligned.exitCode, 0) << aligned.err;
        ASSERT_EQ (raw.exitCode, 0) << raw.err;
        // Notes are checked on the aligned run. Without an expected note, stderr must be empty.
        if (c.note != nullptr)
            EXPECT_TRUE (isOneMessageLine (aligned.err) && aligned.err.find (c.note) != std::string::npos)
                << aligned.err;
        else
            EXPECT_EQ (aligned.err, "");

        const int latency = printedLatency (aligned.out);
        // Both runs print the same latency; only where the audio sits differs.
        EXPECT_EQ (printedLatency (raw.out), latency);
        if (c.expectedLatency >= 0)
            EXPECT_EQ (latency, c.expectedLatency) << aligned.out;
        else
            EXPECT_GT (latency, 0) << aligned.out;

        const auto a = readAudio (tmp.folder.getChildFile ("aligned.wav"));
        const auto r = readAudio (tmp.folder.getChildFile ("raw.wav"));
        // A three-channel input keeps only its first two channels.
        const int outChannels = std::min (c.channels, 2);
        ASSERT_EQ (a.audio.getNumChannels(), outChannels);
        ASSERT_EQ (r.audio.getNumChannels(), outChannels);
        // Both outputs keep the input's length, so the raw output loses its last `latency`
        // samples.
        ASSERT_EQ (a.audio.getNumSamples(), c.length);
        ASSERT_EQ (r.audio.getNumSamples(), c.length);

        // For example, an impulse at 3000 with 240 samples of latency lands at 3240 in the raw
        // output.
        const int rawAt = c.impulseAt + latency;
        for (int ch = 0; ch < outChannels; ++ch)
        {
            EXPECT_NEAR (a.audio.getSample (ch, c.impulseAt), impulseHeights[ch], 1.0e-6) << "channel " << ch;
            // Almost no energy off the impulse, so it was neither smeared nor echoed.
            EXPECT_LT (energyOutside (a.audio, ch, c.impulseAt), 1.0e-10) << "channel " << ch;
            if (rawAt < c.length)
            {
                EXPECT_NEAR (r.audio.getSample (ch, rawAt), impulseHeights[ch], 1.0e-6) << "channel " << ch;
                EXPECT_LT (energyOutside (r.audio, ch, rawAt), 1.0e-10) << "channel " << ch;
            }
            else
            {
                // The impulse fell past the end, so the raw channel must be silent.
                EXPECT_LT (energyOutside (r.audio, ch, -1), 1.0e-10) << "channel " << ch;
            }
        }
    }
}

//==============================================================================
TEST (RenderInProcess, FloatAndDoubleAgree)
{
    TempFolder tmp;
    RenderOptions options;
    // No input is given, so the demo is rendered. Both runs use the same settings and differ only
    // in precision.
    options.settings = { { "umbral", "-45" }, { "lookahead", "2" } };
    options.output = tmp.folder.getChildFile ("float.wav");
    renderInProcess (options);
    options.output = tmp.folder.getChildFile ("double.wav");
    options.doublePrecision = true;
    renderInProcess (options);

    const auto f = readAudio (tmp.folder.getChildFile ("float.wav")).audio;
    const auto d = readAudio (tmp.folder.getChildFile ("double.wav")).audio;
    const auto in = makeDemoSignal (rate);
    ASSERT_EQ (f.getNumSamples(), in.getNumSamples());
    ASSERT_EQ (d.getNumSamples(), in.getNumSamples());

    float maxDifference = 0.0f, maxChange = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            maxDifference = std::max (maxDifference, std::abs (f.getSample (ch, i) - d.getSample (ch, i)));
            // The output is compared with the input sample for sample, which relies on the default
            // latency compensation.
            maxChange = std::max (maxChange, std::abs (f.getSample (ch, i) - in.getSample (ch, i)));
        }
    EXPECT_LT (maxDifference, 1.0e-6f);
    // Float and double must agree within 1e-6, and the output must differ from the input by more
    // than 1e-3.
    EXPECT_GT (maxChange, 1.0e-3f); // both really went through the gate
}

TEST (RenderInProcess, DemoIsAudiblyGated)
{
    TempFolder tmp;
    RenderOptions options;
    options.output = tmp.folder.getChildFile ("demo.wav");
    const auto result = renderInProcess (options);
    EXPECT_EQ (result.sampleRate, rate);

    const auto in = makeDemoSignal (rate);
    const auto out = readAudio (options.output).audio;
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());

    // Quiet stretches: the lead-in, and the end of each half bar after the snare tail died away.
    std::vector<std::pair<double, double>> quiet { { 0.05, 0.2 } };
    // Three bars of two seconds start at 0.25 s. Each half bar contributes the window from +0.9 s
    // to +0.98 s; for bar 1's second half that is 4.15 to 4.23 s.
    for (int bar = 0; bar < 3; ++bar)
        for (const double half : { 0.0, 1.0 })
            quiet.push_back ({ 0.25 + 2.0 * bar + half + 0.9, 0.25 + 2.0 * bar + half + 0.98 });
    for (const auto& [from, to] : quiet)
    {
        SCOPED_TRACE (from);
        // The input holds more than 1e-4 RMS there, so there is something to gate. The output must
        // be below a tenth of it, that is more than 20 dB down.
        EXPECT_GT (rms (in, from, to), 1.0e-4);
        EXPECT_LT (rms (out, from, to), 0.1 * rms (in, from, to));
    }

    for (const auto& hit : demoHits())
    {
        // Hats are skipped; only the other hits must come through.
        if (hit.kind == DemoHit::hat)
            continue;
        SCOPED_TRACE (hit.timeSeconds);
        // The peak in the 50 ms after each hit must match the input's within 0.05.
        EXPECT_NEAR (peak (out, hit.timeSeconds, hit.timeSeconds + 0.05),
                     peak (in, hit.timeSeconds, hit.timeSeconds + 0.05), 0.05);
    }
}

TEST (RenderInProcess, OutputSampleFormats)
{
    TempFolder tmp;
    const auto input = tmp.folder.getChildFile ("in.wav");
    writeAudio (input, noise (2, 2000), rate);

    struct Case
    {
        int bits;
        bool floatingPoint;
    };
    // 16 and 24 bits are written as integer samples, and 32 as float.
    for (const auto c : { Case { 16, false }, Case { 24, false }, Case { 32, true } })
    {
        SCOPED_TRACE (c.bits);
        RenderOptions options;
        options.input = input;
        options.output = tmp.folder.getChildFile ("out" + juce::String (c.bits) + ".wav");
        options.bitsPerSample = c.bits;
        renderInProcess (options);
        const auto out = readAudio (options.output);
        EXPECT_EQ (out.bitsPerSample, c.bits);
        EXPECT_EQ (out.floatingPoint, c.floatingPoint);
        EXPECT_EQ (out.audio.getNumSamples(), 2000);
    }
}

//==============================================================================
TEST (RenderSettings, ValuesAreParsedAndClampedIntoRange)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
        bool clamped;
    };
    // Out-of-range numbers are clamped and produce a note. Choice parameters take their text in
    // any letter case, or a whole index in any number form. lookahead also takes its times, "100
    // ms" giving index 3. bypass takes on/off, true/false or numbers, with 5 clamped to 1.
    const Case cases[] {
        { "umbral", "-33.3", -33.3f, false }, { "umbral", " -12 ", -12.0f, false },
        { "umbral", "-500", -80.0f, true },   { "umbral", "1e9", 0.0f, true },
        { "ratio", "1000", 100.0f, true },    { "ataque", "0", 0.02f, true },
        { "mezcla", "50", 50.0f, false },     { "lookahead", "9", 3.0f, true },
        { "lookahead", "0", 0.0f, false },    { "lookahead", "100 ms", 3.0f, false },
        { "lookahead", "10MS", 2.0f, false }, { "modo", "general", 3.0f, false },
        { "modo", "snare", 1.0f, false },     { "modo", "-1", 0.0f, true },
        { "modo", "2.0", 2.0f, false },       { "umbral", "-1.5e1", -15.0f, false },
        { "umbral", "-.5", -0.5f, false },    { "bypass", "1.0", 1.0f, false },
        { "funcion", "BOOST", 2.0f, false },  { "detectar", "side", 4.0f, false },
        { "bypass", "on", 1.0f, false },      { "bypass", "TRUE", 1.0f, false },
        { "bypass", "1", 1.0f, false },       { "bypass", "off", 0.0f, false },
        { "bypass", "false", 0.0f, false },   { "bypass", "5", 1.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.text);
        VelmoraAudioProcessor processor;
        auto* p = processor.parameterState.getParameter (c.id);
        ASSERT_NE (p, nullptr);
        // Start from the other end of the range, so a setting that does nothing shows.
        const auto& range = p->getNormalisableRange();
        // If the expected value is the bottom of the range the parameter starts at the top, and
        // otherwise at the bottom. umbral=-500 expects -80, so it starts at the top, and a setting
        // that did nothing would fail.
        p->setValueNotifyingHost (c.expected == range.start ? 1.0f : 0.0f);

        const auto note = applySetting (processor.parameterState, { c.id, c.text });
        EXPECT_NEAR (processor.parameterState.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f);
        // A note is returned exactly when the value had to be clamped.
        EXPECT_EQ (note.isNotEmpty(), c.clamped) << note;
    }
}

TEST (RenderSettings, ArgumentForms)
{
    const auto cwd = juce::File ("/some/folder");
    // Options take their value after a space or after '='. With --set=modo=KICK the text after the
    // first '=' is itself ID=VALUE. Relative paths resolve against cwd.
    const auto o = parseArguments ({ "in put.wav", "--set", "umbral=-3", "--set=modo=KICK", "--block=64", "--double",
                                     "--raw", "--bits", "24", "--output=../out.wav" },
                                   cwd);
    EXPECT_EQ (o.input, juce::File ("/some/folder/in put.wav"));
    // "../out.wav" from /some/folder resolves to /some/out.wav.
    EXPECT_EQ (o.output, juce::File ("/some/out.wav"));
    ASSERT_EQ (o.settings.size(), 2u);
    EXPECT_EQ (o.settings[0].id, "umbral");
    EXPECT_EQ (o.settings[0].valueText, "-3");
    EXPECT_EQ (o.settings[1].id, "modo");
    EXPECT_EQ (o.settings[1].valueText, "KICK");
    EXPECT_EQ (o.blockSize, 64);
    EXPECT_TRUE (o.doublePrecision);
    EXPECT_TRUE (o.raw);
    EXPECT_EQ (o.bitsPerSample, 24);
    EXPECT_FALSE (o.showHelp);

    // With no arguments, input and output are empty Files, blocks are 512 samples and output is
    // 32-bit.
    const auto defaults = parseArguments ({}, cwd);
    EXPECT_EQ (defaults.input, juce::File());
    EXPECT_EQ (defaults.output, juce::File());
    EXPECT_EQ (defaults.blockSize, 512);
    EXPECT_EQ (defaults.bitsPerSample, 32);
    EXPECT_FALSE (defaults.doublePrecision || defaults.raw);

    // After "--" a name that looks like an option is a file.
    EXPECT_EQ (parseArguments ({ "--", "-take.wav" }, cwd).input, juce::File ("/some/folder/-take.wav"));
}

//==============================================================================
namespace
{
    juce::AudioBuffer<float> sine (int channels, double seconds, float amplitude)
    {
        // The length in samples is seconds × rate, truncated. An amplitude of 0.003 is about -50
        // dB, below the -40 dB threshold named in the sidechain test.
        juce::AudioBuffer<float> b (channels, (int) (seconds * rate));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i,
                             amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
        return b;
    }

    /** Loud noise from `from` to `to` seconds, silence elsewhere. */
    juce::AudioBuffer<float> burst (int channels, double seconds, double from, double to)
    {
        // A silent buffer with noise scaled by 1.5 from `from` to `to`. The noise lies in [-0.3,
        // 0.3), so the burst peaks stay under 0.45.
        juce::AudioBuffer<float> b (channels, (int) (seconds * rate));
        b.clear();
        const auto loud = noise (channels, (int) ((to - from) * rate));
        for (int ch = 0; ch < channels; ++ch)
            b.addFrom (ch, (int) (from * rate), loud, ch, 0, loud.getNumSamples(), 1.5f);
        return b;
    }
} // namespace

TEST (RenderSidechain, KeyDucksAQuietInput)
{
    // The input alone stays below the threshold (-40 dB), so only the key can duck it.
    struct Case
    {
        const char* what;
        int mainChannels, keyChannels;
        double keySeconds, burstTo;
        std::vector<std::string> options;
        bool ducks;
        const char* said; // on stdout
        std::vector<const char*> notes;
    };
    // Each case names the text expected on stdout and the notes expected on stderr. The short key
    // lasts 1 s against a 3.5 s input, with its burst filling all of that second.
    const Case cases[] {
        { "stereo key", 2, 2, 3.0, 1.5, {}, true, "keys the detector; externo switched on", {} },
        { "mono key, stereo input", 2, 1, 3.0, 1.5, {}, true, "(1 ch) keys the detector", {} },
        { "stereo key, mono input", 1, 2, 3.0, 1.5, {}, true, "(2 ch) keys the detector", {} },
        { "externo set explicitly", 2, 2, 3.0, 1.5, { "--set", "externo=on" }, true, "keys the detector\n", {} },
        { "externo=0 keeps the key out",
          2,
          2,
          3.0,
          1.5,
          { "--set", "externo=0" },
          false,
          "not used: externo is off",
          {} },
        { "short key padded with silence",
          2,
          1,
          1.0,
          1.0,
          {},
          true,
          "keys the detector",
          { "shorter than the input (1.00 s of 3.50 s)", "silent for two seconds while the input played" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        // Keys shorter than two seconds get a 3.5 s input, so the key ends early and must be
        // padded with silence.
        const double seconds = c.keySeconds < 2.0 ? 3.5 : c.keySeconds;
        const auto in = sine (c.mainChannels, seconds, 0.003f);
        writeAudio (tmp.folder.getChildFile ("in.wav"), in, rate);
        writeAudio (tmp.folder.getChildFile ("key.flac"), burst (c.keyChannels, c.keySeconds, 0.5, c.burstTo), rate,
                    FileKind::flac, 24);

        // DUCK lowers the input while the key is loud. The input alone stays below the threshold.
        std::vector<std::string> args { "in.wav", "-o", "out.wav", "--set", "funcion=DUCK", "--sidechain", "key.flac" };
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto r = runRender (args, tmp.folder);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_NE (r.out.find (c.said), std::string::npos) << r.out;
        // Each note is one line, so the number of newlines must equal the number of expected
        // notes.
        EXPECT_EQ ((int) std::count (r.err.begin(), r.err.end(), '\n'), (int) c.notes.size()) << r.err;
        for (const auto* n : c.notes)
            EXPECT_NE (r.err.find (n), std::string::npos) << r.err;

        const auto out = readAudio (tmp.folder.getChildFile ("out.wav")).audio;
        ASSERT_EQ (out.getNumChannels(), c.mainChannels);
        ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
        // Before the burst starts at 0.5 s the input must pass unchanged, within 1%.
        EXPECT_NEAR (rms (out, 0.1, 0.45), rms (in, 0.1, 0.45), 0.01 * rms (in, 0.1, 0.45));
        // From one second after the burst ends to the end of the file, the gate must have let the
        // input through again.
        EXPECT_NEAR (rms (out, c.burstTo + 1.0, seconds - 0.05), rms (in, c.burstTo + 1.0, seconds - 0.05),
                     0.01 * rms (in, 0.1, 0.45));
        // Measured inside the burst, leaving margins at both ends.
        const double duckedRatio = rms (out, 0.6, c.burstTo - 0.05) / rms (in, 0.6, c.burstTo - 0.05);
        if (c.ducks)
            EXPECT_LT (duckedRatio, 0.02); // the default reduction is 40 dB
        else
            EXPECT_NEAR (duckedRatio, 1.0, 0.01);
    }
}

TEST (RenderListen, OutputIsWhatTheDetectorHearsWithoutDelay)
{
    struct Case
    {
        const char* what;
        int channels;
        std::vector<ParameterSetting> settings;
        int keyChannels; // 0: no sidechain; the detector hears the input
    };
    // The key is 0.2 s, which is 9600 samples, the same length as the input. keyChannels 0 means
    // no sidechain file is written.
    const Case cases[] {
        { "stereo, 5 ms lookahead", 2, {}, 0 },
        { "mono, 100 ms lookahead", 1, { { "lookahead", "3" } }, 0 },
        { "gate closed all along", 2, { { "umbral", "0" } }, 0 },
        { "stereo key", 2, {}, 2 },
        { "mono key into a stereo input", 2, { { "lookahead", "2" } }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        const auto in = noise (c.channels, 9600);
        const auto key = sine (c.keyChannels, 0.2, 0.5f);
        RenderOptions options;
        options.input = tmp.folder.getChildFile ("in.wav");
        options.output = tmp.folder.getChildFile ("out.wav");
        options.plot = tmp.folder.getChildFile ("plot.png");
        options.listen = true;
        options.settings = c.settings;
        writeAudio (options.input, in, rate);
        if (c.keyChannels > 0)
        {
            options.sidechain = tmp.folder.getChildFile ("key.wav");
            writeAudio (options.sidechain, key, rate);
        }
        const auto result = renderInProcess (options);
        // In listen mode there is no latency compensation.
        EXPECT_FALSE (result.latencyCompensated);

        // The output must be the detector's input: the input itself, or the key when one is given.
        const auto& heard = c.keyChannels > 0 ? key : in;
        const auto out = readAudio (options.output).audio;
        ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
        ASSERT_EQ (out.getNumChannels(), c.channels);
        float worst = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (out.getSample (ch, i)
                                                   - heard.getSample (std::min (ch, heard.getNumChannels() - 1), i)));
        EXPECT_LT (worst, 1.0e-6f);

        // The picture shows the output where it happened: not moved back by the latency.
        if (c.keyChannels == 0)
        {
            // 9600 samples in frames of 120 gives 80 frames.
            ASSERT_EQ (result.plotFrames.size(), 80u);
            for (const auto& f : result.plotFrames)
                ASSERT_NEAR (f.outMax, f.inMax, 1.0e-6f);
        }
    }
}

//==============================================================================
TEST (RenderPlot, WritesAPictureFromOneFramePerPeriod)
{
    TempFolder tmp;
    writeAudio (tmp.folder.getChildFile ("in.wav"), noise (2, 24000), rate);
    // No -o, so the default output in.velmora.wav is written beside the plot.
    const auto r = runRender ({ "in.wav", "--plot", "levels.png", "--set", "umbral=-20" }, tmp.folder);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // 24000 samples at 120 per frame gives the 200 frames reported.
    EXPECT_NE (r.out.find ("plot: wrote " + tmp.folder.getChildFile ("levels.png").getFullPathName().toStdString()
                           + " (1600x700, 200 frames)"),
               std::string::npos)
        << r.out;
    EXPECT_EQ (listFolder (tmp.folder).joinIntoString ("|"), "in.velmora.wav|in.wav|levels.png");

    juce::MemoryBlock png;
    ASSERT_TRUE (tmp.folder.getChildFile ("levels.png").loadFileAsData (png));
    ASSERT_GT (png.getSize(), 8u);
    // The file must begin with the standard eight-byte PNG signature.
    EXPECT_EQ (std::memcmp (png.getData(), "\x89PNG\r\n\x1a\n", 8), 0);
    const auto image = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 700);
}

TEST (RenderPlot, FramesCountAndLineUpAsTheOutputFile)
{
    // Bypassed, the output is the input delayed by the latency: once moved back, frame for frame the same.
    struct Case
    {
        const char* what;
        int length;
        std::vector<ParameterSetting> settings;
        bool raw;
        int rawShift; // frames by which the raw output trails the input
    };
    // Frames are 120 samples long and only whole frames count: 24055 gives 200, and 119 gives
    // none. The raw case shifts by 100 ms, which is 4800 samples or 40 frames.
    const Case cases[] {
        { "100 ms lookahead", 24000, { { "lookahead", "3" } }, false, 0 },
        { "5 ms, length not a whole number of frames", 24055, { { "lookahead", "1" } }, false, 0 },
        { "no lookahead", 24000, { { "lookahead", "0" } }, false, 0 },
        { "shorter than one frame", 119, {}, false, 0 },
        { "raw output is not moved", 24000, { { "lookahead", "3" } }, true, 40 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        RenderOptions options;
        options.input = tmp.folder.getChildFile ("in.wav");
        options.output = tmp.folder.getChildFile ("out.wav");
        options.plot = tmp.folder.getChildFile ("plot.png");
        options.settings = c.settings;
        options.settings.push_back ({ "bypass", "1" });
        options.raw = c.raw;
        // 1000 is not a multiple of 120, so frames straddle the blocks.
        options.blockSize = 1000; // frames straddle the blocks
        writeAudio (options.input, noise (2, c.length), rate);
        const auto result = renderInProcess (options);

        EXPECT_EQ (result.framePeriodSamples, 120);
        ASSERT_EQ (result.plotFrames.size(), (size_t) (c.length / 120));
        for (size_t k = (size_t) c.rawShift; k < result.plotFrames.size(); ++k)
        {
            const auto& f = result.plotFrames[k];
            const auto& in = result.plotFrames[k - (size_t) c.rawShift];
            // Exact equality holds because bypassed output is the input, moved only by whole
            // frames.
            ASSERT_EQ (f.outMax, in.inMax) << "frame " << k;
            ASSERT_EQ (f.outMin, in.inMin) << "frame " << k;
        }
        EXPECT_EQ (juce::ImageFileFormat::loadFrom (options.plot).getWidth(), 1600);
    }
}

TEST (RenderPlot, GainLinesUpWithTheAudioItActsOn)
{
    // With 100 ms of lookahead the gate opens ahead of the hit in the input's time, not at it.
    TempFolder tmp;
    RenderOptions options;
    options.input = tmp.folder.getChildFile ("in.wav");
    options.output = tmp.folder.getChildFile ("out.wav");
    options.plot = tmp.folder.getChildFile ("plot.png");
    // With hold 0 and a 5 ms release, the gate closes quickly, so the opening moment shows clearly
    // in the gain.
    options.settings = { { "lookahead", "3" }, { "hold", "0" }, { "release", "5" } };
    // One second holding noise from 0.5 to 0.6 s, which gives 400 frames.
    writeAudio (options.input, burst (2, 1.0, 0.5, 0.6), rate);
    const auto frames = renderInProcess (options).plotFrames;

    // 0.5 s × 48000 / 120 is frame 200.
    const size_t hit = 200; // 0.5 s
    ASSERT_EQ (frames.size(), 400u);
    EXPECT_EQ (frames[hit - 1].inMax, 0.0f);
    EXPECT_GT (frames[hit].inMax, 0.1f);
    // 60 frames (150 ms) early the gate is still shut.
    EXPECT_LT (frames[hit - 60].gainDb, -30.0f);
    // 30 frames (75 ms) early it is already open, inside the 100 ms of lookahead.
    EXPECT_GT (frames[hit - 30].gainDb, -1.0f); // opened about 100 ms (40 frames) early
    EXPECT_GT (frames[hit + 20].gainDb, -1.0f);
    // Fully open, the output frame equals the input frame.
    EXPECT_EQ (frames[hit + 20].outMax, frames[hit + 20].inMax);
}
} // namespace velmora::cli::test
