/*
 * Checks that the renderer reads many file and sample formats and writes the output format picked
 * by name and `--bits`. Most tests compare against a reference: a render of a 32-bit float source
 * with `gateSettings`. Each case converts that source with sox, or with libsndfile for what sox
 * does not write, then renders the copy. The copy's output must fall within a step of its format
 * of the reference, or above a signal to difference ratio for lossy coders. Outputs are read back
 * with libsndfile so their format codes come from outside the renderer. Further tests cover
 * truncated inputs, the statistics of the 16-bit dither, and bit depths an output format cannot
 * hold.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace velmora::cli::test
{
namespace
{
    // 1.5 s of audio; the truncation test expects 72000 in the note because of this.
    constexpr double rate = 48000.0;
    // length = 72000 frames; see the overview line above for its duration.
    constexpr int length = 72000;

    /** Bursts of two tones over faint noise: loud enough to open the gate, quiet enough between
        them to close it, and plain enough for lossy coders to keep. */
    juce::AudioBuffer<float> bursts()
    {
        // Fixed seed, so every call returns the same buffer; the truncation test calls this twice
        // and relies on that.
        juce::Random random (3);
        juce::AudioBuffer<float> b (2, length);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const double t = i / rate;
                // On for the first 0.2 s of each 0.5 s: 9600 of every 24000 samples, giving three
                // bursts in 72000.
                const bool on = std::fmod (t, 0.5) < 0.2;
                // The peak stays below 0.45. The `+ ch` phase makes the two channels differ, so
                // swapped or merged channels would show up.
                const double tone = 0.25 * std::sin (2.0 * M_PI * 440.0 * t + ch)
                                    + 0.2 * std::sin (2.0 * M_PI * 3000.0 * t);
                // Noise of ±0.001 fills the gaps, so the quiet parts are not exactly zero.
                b.setSample (ch, i, (float) ((on ? tone : 0.0) + 0.001 * (random.nextDouble() * 2.0 - 1.0)));
            }
        return b;
    }

    /** Runs sox with these arguments, no shell between. */
    bool sox (const juce::StringArray& args)
    {
        // The command goes in as an argument array, so paths with spaces or quotes reach sox
        // unchanged.
        juce::ChildProcess p;
        juce::StringArray command { "sox" };
        command.addArray (args);
        // A sox that cannot be started is a non-fatal failure; returning false lets the caller
        // skip that case and continue.
        if (! p.start (command, juce::ChildProcess::wantStdErr))
        {
            ADD_FAILURE() << "sox is missing (scripts/install-deps.sh installs it)";
            return false;
        }
        // sox's stderr is collected so a failure message can show why it failed.
        const auto errors = p.readAllProcessOutput();
        // Allows up to 60 s; a sox that has not finished counts as a failure.
        const bool finished = p.waitForProcessToFinish (60000);
        EXPECT_TRUE (finished && p.getExitCode() == 0) << command.joinIntoString (" ") << ": " << errors;
        return finished && p.getExitCode() == 0;
    }

    /** Writes the audio with libsndfile itself, for what sox does not write. */
    bool sndfileWrite (const juce::File& file, const juce::AudioBuffer<float>& audio, int format)
    {
        // For writing, libsndfile needs the rate, channels and format set, and the other fields
        // zero.
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = audio.getNumChannels();
        info.format = format;
        // A null result goes to `sf_strerror (nullptr)`, which reports the last error of an open
        // that failed.
        SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (f == nullptr)
        {
            ADD_FAILURE() << sf_strerror (nullptr);
            return false;
        }
        // libsndfile takes frames interleaved: channel ch of frame i sits at i * channels + ch, so
        // the right channel of stereo frame 3 is at index 7.
        std::vector<float> interleaved ((size_t) (audio.getNumSamples() * audio.getNumChannels()));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                interleaved[(size_t) (i * audio.getNumChannels() + ch)] = audio.getSample (ch, i);
        const auto written = sf_writef_float (f, interleaved.data(), audio.getNumSamples());
        sf_close (f);
        // Succeeds only if every frame was written.
        return written == audio.getNumSamples();
    }

    // `format` holds libsndfile's major format ORed with its subtype, as the SF_FORMAT_* constants
    // combine.
    struct Opened
    {
        juce::AudioBuffer<float> audio;
        int format = 0;
    };

    /** What libsndfile, not the renderer, finds in a file. */
    Opened sndfileRead (const juce::File& file)
    {
        Opened result;
        SF_INFO info {};
        SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (f == nullptr)
        {
            ADD_FAILURE() << file.getFullPathName() << ": " << sf_strerror (nullptr);
            return result;
        }
        // Sized from the frame count in the header.
        std::vector<float> interleaved ((size_t) (info.frames * info.channels));
        sf_readf_float (f, interleaved.data(), info.frames);
        sf_close (f);
        // Compared against the SF_FORMAT_* codes in the output format test.
        result.format = info.format;
        result.audio.setSize (info.channels, (int) info.frames);
        for (int i = 0; i < (int) info.frames; ++i)
            for (int ch = 0; ch < info.channels; ++ch)
                result.audio.setSample (ch, i, interleaved[(size_t) (i * info.channels + ch)]);
        return result;
    }

    /** The largest difference, sample for sample. */
    float worstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float worst = 0.0f;
        // Only the channels and samples both buffers share are compared; length is checked on its
        // own by the callers.
        for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
            for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
                worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return worst;
    }

    /** Signal to difference ratio in dB once `b` is moved to line up with `a`: a coder may add
        its delay in front (an MP3 without the encoder's length tag). */
    double alignedSnrDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // At 48 kHz a lag of up to 2400 is 50 ms, and the 24000-sample window is the first half
        // second, which holds the first burst.
        const int maxLag = 2400, window = 24000;
        int bestLag = 0;
        double best = -1.0e30;
        // Only forward lags are tried: `b` may start late, never early. The lag with the largest
        // cross-correlation on channel 0 wins.
        for (int lag = 0; lag <= maxLag; ++lag)
        {
            double sum = 0.0;
            for (int i = 0; i < window && i + lag < b.getNumSamples(); ++i)
                sum += (double) a.getSample (0, i) * b.getSample (0, i + lag);
            if (sum > best)
                best = sum, bestLag = lag;
        }
        double signal = 0.0, noise = 0.0;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples() && i + bestLag < b.getNumSamples(); ++i)
            {
                const double d = (double) b.getSample (ch, i + bestLag) - a.getSample (ch, i);
                signal += (double) a.getSample (ch, i) * a.getSample (ch, i);
                noise += d * d;
            }
        // Power ratio in dB: noise at 1/1000 of the signal gives 30 dB. The floor of 1e-30 keeps
        // identical buffers from dividing by zero.
        return 10.0 * std::log10 (signal / std::max (noise, 1.0e-30));
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
        return block;
    }

    // The same settings for the reference and every case, so differences come only from the file
    // format.
    const std::vector<std::string> gateSettings { "--set", "threshold=-30", "--set", "reduction=-40" };
} // namespace

//==============================================================================
TEST (RenderFormats, EveryCommonFileAndSampleFormatRendersAsItsSamples)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    const auto audio = bursts();
    // The float source is the reference's input, so the reference carries no rounding of its own.
    writeAudio (dir.getChildFile ("source.wav"), audio, rate); // 32-bit float
    auto args = gateSettings;
    args.insert (args.begin(), { "source.wav", "-o", "expected.wav" });
    ASSERT_EQ (runRender (args, dir).exitCode, 0);
    const auto expected = readAudio (dir.getChildFile ("expected.wav")).audio;

    struct Case
    {
        const char* name; // of the input file
        juce::StringArray soxOptions; // before the output name; none: written by libsndfile
        int sndfileFormat = 0;
        float tolerance = 0.0f; // largest difference, for lossless formats
        double minSnrDb = 0.0; // else the signal to difference ratio
        int frames = length; // as the file holds them (coders may pad)
    };
    // sox without its dither (-D), so the only difference is the rounding to the format.
    const auto lsb = [] (int bits) { return 1.0f / (float) (1 << (bits - 1)); };
    // Cases with `minSnrDb` above zero are judged by aligned SNR, the rest by their largest
    // difference. `frames` of -1 lets a coder pad the length by up to 4096 frames.
    const Case cases[] {
        { "u8.wav", { "-D", "-e", "unsigned-integer", "-b", "8" }, 0, lsb (8) },
        { "s16.wav", { "-D", "-b", "16" }, 0, lsb (16) },
        { "s24.wav", { "-D", "-b", "24" }, 0, lsb (24) },
        { "s32.wav", { "-b", "32", "-e", "signed-integer" }, 0, 1.0e-6f },
        { "float.wav", { "-e", "floating-point", "-b", "32" }, 0, 0.0f },
        { "double.wav", { "-e", "floating-point", "-b", "64" }, 0, 0.0f },
        { "s24-plain.wav", { "-D", "-b", "24", "-t", "wavpcm" }, 0, lsb (24) },
        { "ulaw.wav", { "-e", "u-law" }, 0, 0.0f, 32.0 },
        { "alaw.wav", { "-e", "a-law" }, 0, 0.0f, 32.0 },
        { "ima-adpcm.wav", { "-e", "ima-adpcm" }, 0, 0.0f, 22.0, -1 },
        { "ms-adpcm.wav", { "-e", "ms-adpcm" }, 0, 0.0f, 25.0, -1 },
        { "rf64.wav", {}, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 0.0f },
        { "s16.w64", { "-D", "-b", "16" }, 0, lsb (16) },
        { "s8.aiff", { "-D", "-b", "8" }, 0, lsb (8) },
        { "s16.aiff", { "-D", "-b", "16" }, 0, lsb (16) },
        { "s24.aif", { "-D", "-b", "24" }, 0, lsb (24) },
        { "s32.aiff", { "-b", "32" }, 0, 1.0e-6f },
        { "float.aifc", { "-e", "floating-point", "-b", "32" }, 0, 0.0f },
        { "s8.flac", { "-D", "-b", "8" }, 0, lsb (8) },
        { "s16.flac", { "-D", "-b", "16" }, 0, lsb (16) },
        { "s24.flac", { "-D", "-b", "24" }, 0, lsb (24) },
        { "vorbis.ogg", { "-C", "6" }, 0, 0.0f, 25.0 },
        { "opus.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.0f, 25.0, -1 },
        { "mp3.mp3", { "-C", "256" }, 0, 0.0f, 30.0, -1 },
        { "s16.caf", { "-D", "-b", "16" }, 0, lsb (16) },
        { "s24.caf", { "-D", "-b", "24" }, 0, lsb (24) },
        { "float.caf", { "-e", "floating-point", "-b", "32" }, 0, 0.0f },
        { "alac.caf", {}, SF_FORMAT_CAF | SF_FORMAT_ALAC_16, lsb (16) },
        // Known by their content, not by their names.
        { "flac-named.wav", { "-D", "-b", "16", "-t", "flac" }, 0, lsb (16) },
        { "aiff-named.ogg", { "-D", "-b", "16", "-t", "aiff" }, 0, lsb (16) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = dir.getChildFile (c.name);
        juce::StringArray soxArgs { dir.getChildFile ("source.wav").getFullPathName() };
        soxArgs.addArray (c.soxOptions);
        soxArgs.add (input.getFullPathName());
        // A nonzero `sndfileFormat` writes with libsndfile; otherwise sox converts `source.wav`,
        // picking the format from the extension or from `-t`.
        const bool made = c.sndfileFormat != 0 ? sndfileWrite (input, audio, c.sndfileFormat) : sox (soxArgs);
        // The failure was already recorded by `sox` or `sndfileWrite`; skipping keeps the other
        // formats tested.
        if (! made)
            continue;

        auto renderArgs = gateSettings;
        renderArgs.insert (renderArgs.begin(), { c.name, "-o", "out.wav" });
        const auto r = runRender (renderArgs, dir);
        // A failed render stops the whole test, since no output would exist to read.
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (r.err, "");
        const auto out = readAudio (dir.getChildFile ("out.wav")).audio;
        // Every case is made from the stereo source, so every output must be stereo.
        ASSERT_EQ (out.getNumChannels(), 2);
        if (c.frames >= 0)
            EXPECT_EQ (out.getNumSamples(), c.frames);
        else
            EXPECT_NEAR (out.getNumSamples(), length, 4096);

        if (c.minSnrDb > 0.0)
            EXPECT_GT (alignedSnrDb (expected, out), c.minSnrDb);
        else
            EXPECT_LE (worstDifference (expected, out), c.tolerance * 1.01f + 1.0e-7f);
    }
}

// Each file is cut to 60% of its bytes while its header still declares 72000 frames. The renderer
// must render the frames it finds and add one note on stderr.
TEST (RenderFormats, ContainersCutShortRenderWhatTheyHoldWithANote)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("source.wav"), bursts(), rate);
    struct Case
    {
        const char* name;
        juce::StringArray soxOptions; // none: written by libsndfile
        int sndfileFormat = 0;
    };
    const Case cases[] {
        { "s16.wav", { "-D", "-b", "16" } },
        { "s24.aiff", { "-D", "-b", "24" } },
        { "rf64.wav", {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_16 },
        { "s16.flac", { "-D", "-b", "16" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = dir.getChildFile (c.name);
        juce::StringArray soxArgs { dir.getChildFile ("source.wav").getFullPathName() };
        soxArgs.addArray (c.soxOptions);
        soxArgs.add (input.getFullPathName());
        // The same seeded audio as `source.wav`; written directly when libsndfile makes the file.
        if (! (c.sndfileFormat != 0 ? sndfileWrite (input, bursts(), c.sndfileFormat) : sox (soxArgs)))
            continue;
        juce::MemoryBlock whole;
        ASSERT_TRUE (input.loadFileAsData (whole));
        // Header bytes count in the 60%, so fewer frames remain than 60% of 72000; hence the range
        // below of 36000 to 50400.
        ASSERT_TRUE (input.replaceWithData (whole.getData(), whole.getSize() * 6 / 10));

        // Bypass gives an output as long as the audio read, so its length shows how much was
        // rendered.
        const auto r = runRender ({ c.name, "-o", "out.wav", "--set", "bypass=1" }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto frames = readAudio (dir.getChildFile ("out.wav")).audio.getNumSamples();
        EXPECT_GT (frames, length / 2);
        EXPECT_LT (frames, length * 7 / 10);
        // The note gives the frame count and its seconds to two decimals: 43000 frames would read
        // "43000 (0.90 s)".
        EXPECT_EQ (r.err, "velmora-render: note: the input is cut short: its header declares 72000 samples but the "
                          "file holds "
                              + std::to_string (frames) + " (" + juce::String (frames / rate, 2).toStdString()
                              + " s); only those are rendered\n");
    }
}

// The output format comes from the extension and `--bits`, and libsndfile must report exactly
// that. Defaults are float for .wav and .aiff and 24-bit for .flac; .wave and .aifc are accepted
// too.
TEST (RenderFormats, OutputFormatComesFromTheNameAndBits)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    const auto audio = bursts();
    writeAudio (dir.getChildFile ("in.wav"), audio, rate);
    auto args = gateSettings;
    args.insert (args.begin(), { "in.wav", "-o", "float.wav" });
    ASSERT_EQ (runRender (args, dir).exitCode, 0);
    const auto expected = readAudio (dir.getChildFile ("float.wav")).audio;

    struct Case
    {
        const char* name;
        std::vector<std::string> bits;
        int format; // as libsndfile reports it
        float tolerance;
        double minSnrDb = 0.0;
    };
    // One step of 16-bit samples (2^-15) and of 24-bit samples (2^-23).
    const float lsb16 = 1.0f / 32768.0f, lsb24 = 1.0f / 8388608.0f;
    const Case cases[] {
        { "default.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f },
        { "float.wave", { "--bits", "float" }, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f },
        { "s32.wav", { "--bits", "32" }, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1.0e-7f },
        { "s24.wav", { "--bits", "24" }, SF_FORMAT_WAV | SF_FORMAT_PCM_24, lsb24 },
        // Dithered: rounding and triangular noise of one step each way.
        { "s16.wav", { "--bits", "16" }, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2.0f * lsb16 },
        { "default.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, lsb24 },
        { "s16.flac", { "--bits", "16" }, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.5f * lsb16 },
        { "default.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0.0f },
        { "s24.aif", { "--bits", "24" }, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, lsb24 },
        { "s32.aifc", { "--bits", "32" }, SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 1.0e-7f },
        { "s16.aiff", { "--bits", "16" }, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1.5f * lsb16 },
        { "vorbis.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.0f, 20.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto renderArgs = gateSettings;
        renderArgs.insert (renderArgs.begin(), { "in.wav", "-o", c.name });
        renderArgs.insert (renderArgs.end(), c.bits.begin(), c.bits.end());
        const auto r = runRender (renderArgs, dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_EQ (r.err, "");
        const auto out = sndfileRead (dir.getChildFile (c.name));
        // Printed in hex, where the major format and subtype bits can be read apart.
        EXPECT_EQ (out.format, c.format) << std::hex << out.format;
        EXPECT_EQ (out.audio.getNumChannels(), 2);
        // Every format must keep all 72000 frames, even the lossy Ogg Vorbis.
        EXPECT_EQ (out.audio.getNumSamples(), length);
        if (c.minSnrDb > 0.0)
            EXPECT_GT (alignedSnrDb (expected, out.audio), c.minSnrDb);
        else
            EXPECT_LE (worstDifference (expected, out.audio), c.tolerance * 1.01f);
    }
    // Nothing but the outputs, and the same bytes from the same options.
    EXPECT_EQ (listFolder (dir).size(), 2 + (int) std::size (cases));
    auto again = gateSettings;
    again.insert (again.begin(), { "in.wav", "-o", "again.wav", "--bits", "16" });
    ASSERT_EQ (runRender (again, dir).exitCode, 0);
    // The dithered 16-bit output repeats byte for byte from the same options, so the dither noise
    // is the same on every run.
    EXPECT_TRUE (bytesOf (dir.getChildFile ("again.wav")) == bytesOf (dir.getChildFile ("s16.wav")));
}

TEST (RenderFormats, SixteenBitsAreDitheredWithTriangularNoise)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    // A quiet sine of a few steps: plain rounding would leave an error of at most one step.
    juce::AudioBuffer<float> quiet (1, 48000);
    for (int i = 0; i < quiet.getNumSamples(); ++i)
        quiet.setSample (0, i, (float) (3.3 / 32768.0 * std::sin (2.0 * M_PI * 100.0 * i / rate)));
    writeAudio (dir.getChildFile ("in.wav"), quiet, rate);

    struct Case
    {
        const char* name;
        const char* bits;
        bool dithered;
    };
    for (const auto& c : { Case { "out.wav", "16", true }, Case { "out.flac", "16", true },
                           Case { "out.aiff", "16", true }, Case { "out24.wav", "24", false } })
    {
        SCOPED_TRACE (c.name);
        // Bypass makes the output the input plus the sample format's rounding and dither, and
        // nothing else.
        const auto r = runRender ({ "in.wav", "-o", c.name, "--bits", c.bits, "--set", "bypass=1" }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto out = sndfileRead (dir.getChildFile (c.name)).audio;
        ASSERT_EQ (out.getNumSamples(), quiet.getNumSamples());
        // One step for these bits: 2^(1 - 16) = 1/32768 for 16-bit output.
        const double step = std::ldexp (1.0, 1 - std::atoi (c.bits));
        double sum = 0.0, squares = 0.0, worst = 0.0;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            // Error in steps of the output format.
            const double e = ((double) out.getSample (0, i) - quiet.getSample (0, i)) / step;
            sum += e;
            squares += e * e;
            worst = std::max (worst, std::abs (e));
        }
        // The mean is removed, so a constant offset would not count as noise.
        const double n = out.getNumSamples(), mean = sum / n, variance = squares / n - mean * mean;
        if (c.dithered)
        {
            // Triangular noise of one step each way has a variance of 1/6 step², rounding adds 1/12.
            EXPECT_NEAR (variance, 0.25, 0.05);
            // Half a step of rounding plus up to one step of triangular noise is 1.5 steps, inside
            // this bound.
            EXPECT_LE (worst, 2.0);
        }
        else
        {
            // 24-bit output is not dithered, so the error stays within one step, with a little
            // slack.
            EXPECT_LE (worst, 1.0 + 1.0e-3);
        }
    }
}

// Each case names an output the format cannot hold or an unknown bit depth. The render must be
// refused with one stderr line, write nothing to stdout, and leave `in.wav` the only file. Opus,
// read in the format test above, is refused as an output name.
TEST (RenderFormats, BitsTheOutputCannotHoldAreRefused)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("in.wav"), bursts(), rate);
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    const auto path = [&] (const char* name)
    { return "'" + dir.getChildFile (name).getFullPathName().toStdString() + "'"; };
    const Case cases[] {
        { { "-o", "out.flac", "--bits", "32" },
          "cannot write " + path ("out.flac") + ": FLAC holds 16- or 24-bit samples; choose --bits 16 or 24" },
        { { "-o", "out.flac", "--bits", "float" },
          "cannot write " + path ("out.flac") + ": FLAC holds 16- or 24-bit samples; choose --bits 16 or 24" },
        { { "-o", "out.ogg", "--bits", "16" },
          "cannot write " + path ("out.ogg") + ": Ogg Vorbis stores no bit depth; leave out --bits" },
        { { "-o", "out.opus" },
          "cannot write " + path ("out.opus")
              + ": the output's format is chosen by its name: .wav, .flac, .aiff or .ogg" },
        { { "-o", "out.wav", "--bits", "8" }, "bad value '8' for --bits: expected 16, 24, 32 or float" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        auto args = c.args;
        args.insert (args.begin(), "in.wav");
        const auto r = runRender (args, dir);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.out, "");
        EXPECT_EQ (r.err, "velmora-render: " + c.message + "\n");
        EXPECT_EQ (listFolder (dir).joinIntoString ("|"), "in.wav");
    }
}
} // namespace velmora::cli::test
