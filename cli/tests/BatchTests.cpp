/*
 * Checks batch renders through the command line: each test builds its inputs in a temporary
 * folder, runs `runRender` there and reads the exit code, stdout and stderr it returns. Outputs
 * are checked byte for byte against `singleRender`, a one-file render of the same input with the
 * same `settings`, so a batch must behave exactly like single renders. Refused batches must exit
 * 1, print nothing on stdout and leave the folder listing as it was. `hits` gives every input its
 * own seeded content, so outputs swapped between inputs would not match.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace velmora::cli::test
{
namespace
{
    // Rate of most inputs; one file is written at 44100 Hz and another at 1 MHz to vary it.
    constexpr double rate = 48000.0;

    /** Hits of noise over a quiet floor, different for every seed. */
    juce::AudioBuffer<float> hits (int channels, int length, int seed)
    {
        // A seeded juce::Random gives the same sequence for the same seed, so a file and its
        // single render see identical samples.
        juce::Random random (seed);
        juce::AudioBuffer<float> b (channels, length);
        // Period of the hits: seed 1 gives 3500 samples, seed 2 gives 4000, each starting with 800
        // loud samples.
        const int period = 3000 + 500 * seed;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, (i % period < 800 ? 0.7f : 0.005f) * (random.nextFloat() * 2.0f - 1.0f));
        return b;
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        // EXPECT rather than ASSERT: a missing file records a failure and returns an empty block,
        // so the comparison that follows fails instead of ending the test.
        EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
        return block;
    }

    // `args` is taken by value, so the caller's list is untouched and the joined copy is returned.
    std::vector<std::string> with (std::vector<std::string> args, const std::vector<std::string>& more)
    {
        args.insert (args.end(), more.begin(), more.end());
        return args;
    }

    // Passed to both the batch and every single render, so any byte difference comes from the
    // batch itself.
    const std::vector<std::string> settings { "--set", "threshold=-30", "--set", "hold=5", "--set", "release=40" };

    /** A single render of `input` with the same settings, as the batch's output should be. */
    juce::MemoryBlock singleRender (const juce::File& dir, const std::string& input,
                                    const std::vector<std::string>& extra = {})
    {
        const auto r = runRender (with (with ({ input, "-o", "single.wav" }, settings), extra), dir);
        EXPECT_EQ (r.exitCode, 0) << input << ": " << r.err;
        auto bytes = bytesOf (dir.getChildFile ("single.wav"));
        // Without this, a later single render that failed would leave this file behind to be
        // compared against.
        dir.getChildFile ("single.wav").deleteFile();
        return bytes;
    }
} // namespace

//==============================================================================
TEST (RenderBatch, FilesAndFoldersRenderIntoTheOutputFolderAsSingleRendersWould)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    dir.getChildFile ("stems").createDirectory();
    // Different channel counts, sample rates and formats in one batch; `b.flac` must still come
    // out as `b.wav`.
    writeAudio (dir.getChildFile ("a.wav"), hits (2, 30000, 1), rate);
    writeAudio (dir.getChildFile ("b.flac"), hits (1, 20000, 2), 44100.0, FileKind::flac, 24);
    // More files than cores, so renders run side by side, each on its own processor.
    for (int i = 0; i < 6; ++i)
        writeAudio (dir.getChildFile ("stems/s" + juce::String (i) + ".wav"), hits (2, 24000 + 1000 * i, 3 + i), rate);
    // Neither the text file nor the hidden file may be rendered: the exit code must be 0 and the
    // listing below must hold only the eight outputs.
    dir.getChildFile ("stems/notes.txt").replaceWithText ("not audio: left alone");
    dir.getChildFile ("stems/.hidden.wav").replaceWithText ("hidden: left alone");

    // The trailing slash names `out` as a folder, and it does not exist yet; `--bits 24` applies
    // to every file of the batch.
    const auto r = runRender (with ({ "a.wav", "b.flac", "stems", "-o", "out/", "--bits", "24" }, settings), dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");

    // Files named directly come first, in command order, then the folder's files in name order.
    const std::vector<std::string> inputs { "a.wav",        "b.flac",       "stems/s0.wav", "stems/s1.wav",
                                            "stems/s2.wav", "stems/s3.wav", "stems/s4.wav", "stems/s5.wav" };
    std::string expectedLines;
    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input);
        const auto name = juce::File (input).getFileNameWithoutExtension() + ".wav";
        const auto output = dir.getChildFile ("out").getChildFile (name);
        // Only the part up to "(" is fixed by this test; what follows on each line is not
        // compared.
        expectedLines += "wrote " + output.getFullPathName().toStdString() + " (";
        // The single render gets the same `--bits 24`, otherwise the bytes would differ.
        EXPECT_TRUE (bytesOf (output) == singleRender (dir, input, { "--bits", "24" }));
    }
    // One line per file, in the order given.
    std::string printedStarts;
    // Builds the same "wrote PATH (" prefixes from stdout, skipping blank lines, so both order and
    // count are checked.
    for (const auto& line : juce::StringArray::fromLines (r.out.c_str()))
        if (line.isNotEmpty())
            printedStarts += line.upToFirstOccurrenceOf ("(", true, false).toStdString();
    EXPECT_EQ (printedStarts, expectedLines);
    EXPECT_EQ (listFolder (dir.getChildFile ("out")).joinIntoString ("|"),
               "a.wav|b.wav|s0.wav|s1.wav|s2.wav|s3.wav|s4.wav|s5.wav");
}

// Three kinds of failure in one batch: content that is not audio, a missing file and a sample rate
// above the limit. Each gets one stderr line, prefixed with the name given on the command line,
// and a summary line closes the report.
TEST (RenderBatch, AFailedFileIsReportedInOneLineAndTheOthersStillRender)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("good1.wav"), hits (2, 20000, 1), rate);
    writeAudio (dir.getChildFile ("good2.wav"), hits (1, 20000, 2), rate);
    dir.getChildFile ("junk.wav").replaceWithText ("this is no audio");
    writeAudio (dir.getChildFile ("fast.wav"), hits (1, 20000, 3), 1000000.0);
    dir.getChildFile ("out").createDirectory();
    // An earlier output with the same name as the failing input; it must survive the failed render
    // untouched.
    dir.getChildFile ("out/junk.wav").replaceWithText ("an old output, kept as it was");

    const auto r = runRender (
        with ({ "good1.wav", "junk.wav", "missing.wav", "fast.wav", "good2.wav", "-o", "out" }, settings), dir);
    // Any failed file makes the exit code 1, even though two outputs are written.
    EXPECT_EQ (r.exitCode, 1);
    auto path = [&] (const char* name) { return dir.getChildFile (name).getFullPathName().toStdString(); };
    EXPECT_EQ (r.err, "velmora-render: junk.wav: cannot read '" + path ("junk.wav")
                          + "': not an audio file the renderer reads (WAV, RF64, W64, AIFF, AIFC, FLAC, Ogg Vorbis, "
                            "Opus, MP3, CAF)\n"
                          + "velmora-render: missing.wav: cannot read '" + path ("missing.wav") + "': no such file\n"
                          + "velmora-render: fast.wav: cannot read '" + path ("fast.wav")
                          + "': its sample rate of 1000000 Hz is above the 768000 Hz the renderer handles\n"
                          + "velmora-render: 3 of 5 files failed\n");
    // One stdout line for each of the two files that rendered.
    EXPECT_EQ (std::count (r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_TRUE (bytesOf (dir.getChildFile ("out/good1.wav")) == singleRender (dir, "good1.wav"));
    EXPECT_TRUE (bytesOf (dir.getChildFile ("out/good2.wav")) == singleRender (dir, "good2.wav"));
    // A failed input does not replace or remove the output already there.
    EXPECT_EQ (dir.getChildFile ("out/junk.wav").loadFileAsString(), "an old output, kept as it was");
    EXPECT_EQ (listFolder (dir.getChildFile ("out")).joinIntoString ("|"), "good1.wav|good2.wav|junk.wav");
}

// `--sidechain` feeds one key to every input; `--sidechain-dir` gives each input the audio file in
// that folder with the same base name, whatever its extension.
TEST (RenderBatch, OneKeyForAllOrEachPairedByName)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    dir.getChildFile ("keys").createDirectory();
    writeAudio (dir.getChildFile ("kick.wav"), hits (2, 24000, 1), rate);
    writeAudio (dir.getChildFile ("bass.wav"), hits (2, 24000, 2), rate);
    writeAudio (dir.getChildFile ("pad.wav"), hits (1, 24000, 3), rate);
    writeAudio (dir.getChildFile ("key.wav"), hits (1, 24000, 4), rate);
    writeAudio (dir.getChildFile ("keys/kick.flac"), hits (1, 24000, 5), rate, FileKind::flac, 24);
    writeAudio (dir.getChildFile ("keys/bass.wav"), hits (2, 24000, 6), rate);
    const std::vector<std::string> duck { "--set", "function=DUCK" };

    const auto shared = runRender (
        with (with ({ "kick.wav", "bass.wav", "-o", "shared", "--sidechain", "key.wav" }, settings), duck), dir);
    ASSERT_EQ (shared.exitCode, 0) << shared.err;
    for (const auto* name : { "kick.wav", "bass.wav" })
    {
        SCOPED_TRACE (name);
        const auto keyed = singleRender (dir, name, with ({ "--sidechain", "key.wav" }, duck));
        EXPECT_TRUE (bytesOf (dir.getChildFile ("shared").getChildFile (name)) == keyed);
        // The keyed render must differ from an unkeyed one, otherwise the equality above would not
        // prove the key was used.
        EXPECT_FALSE (keyed == singleRender (dir, name, duck));
    }

    const auto paired = runRender (
        with (with ({ "kick.wav", "bass.wav", "pad.wav", "-o", "paired", "--sidechain-dir", "keys" }, settings), duck),
        dir);
    // `pad.wav` has no match in `keys`, so that file fails and the other two still render.
    EXPECT_EQ (paired.exitCode, 1);
    EXPECT_EQ (paired.err, "velmora-render: pad.wav: no sidechain for '"
                               + dir.getChildFile ("pad.wav").getFullPathName().toStdString() + "' in '"
                               + dir.getChildFile ("keys").getFullPathName().toStdString()
                               + "' (an audio file named 'pad.*')\nvelmora-render: 1 of 3 files failed\n");
    // `kick.wav` is paired with `keys/kick.flac`, which shows that matching ignores the extension.
    EXPECT_TRUE (bytesOf (dir.getChildFile ("paired/kick.wav"))
                 == singleRender (dir, "kick.wav", with ({ "--sidechain", "keys/kick.flac" }, duck)));
    EXPECT_TRUE (bytesOf (dir.getChildFile ("paired/bass.wav"))
                 == singleRender (dir, "bass.wav", with ({ "--sidechain", "keys/bass.wav" }, duck)));
    // The failed `pad.wav` leaves no output behind.
    EXPECT_EQ (listFolder (dir.getChildFile ("paired")).joinIntoString ("|"), "bass.wav|kick.wav");

    // A single input is paired the same way.
    const auto one = runRender (with ({ "kick.wav", "-o", "one.wav", "--sidechain-dir", "keys" }, duck), dir);
    ASSERT_EQ (one.exitCode, 0) << one.err;
    // A single render names its key on stdout.
    EXPECT_NE (one.out.find ("sidechain: " + dir.getChildFile ("keys/kick.flac").getFullPathName().toStdString()),
               std::string::npos)
        << one.out;
}

// Each case is invalid as a whole and must be refused before any file or folder is created. The
// cases are: two files without an output folder, a folder without `-o`, two inputs mapping to one
// output name, an empty folder, an output that is a file, a missing parent folder, plot or state
// options in a batch, both sidechain options, `--sidechain-dir` with no input, and an unknown
// format.
TEST (RenderBatch, BatchesThatCannotBeAreRefusedBeforeAnythingIsWritten)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    dir.getChildFile ("stems").createDirectory();
    dir.getChildFile ("keys").createDirectory();
    writeAudio (dir.getChildFile ("a.wav"), hits (1, 4800, 1), rate);
    writeAudio (dir.getChildFile ("stems/a.flac"), hits (1, 4800, 2), rate, FileKind::flac, 24);
    writeAudio (dir.getChildFile ("stems/b.wav"), hits (1, 4800, 3), rate);
    dir.getChildFile ("empty").createDirectory();
    dir.getChildFile ("file.txt").replaceWithText ("a file");
    // Listing taken before the cases; each case is compared against it.
    const auto before = listFolder (dir);
    auto path = [&] (const char* name) { return "'" + dir.getChildFile (name).getFullPathName().toStdString() + "'"; };

    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] {
        { { "a.wav", "stems/b.wav" },
          "more than one input file ('a.wav' and 'b.wav'): a batch writes into a folder; name it with -o OUT_DIR/" },
        { { "stems" },
          "cannot render " + path ("stems")
              + ": it is a folder; to render the audio files in it, name an output folder with -o OUT_DIR/" },
        { { "a.wav", "stems", "-o", "out" },
          path ("a.wav") + " and " + path ("stems/a.flac") + " would both be written to " + path ("out/a.wav")
              + "; rename one of them" },
        { { "empty", "-o", "out" }, "nothing to render" },
        { { "stems", "-o", "file.txt" }, "cannot write into " + path ("file.txt") + ": it is not a folder" },
        { { "stems", "-o", "nowhere/out/" },
          "cannot write into " + path ("nowhere/out") + ": the folder " + path ("nowhere") + " does not exist" },
        { { "stems", "-o", "out", "--plot", "p.png" },
          "--plot and --save-state describe one render; leave them out of a batch" },
        { { "stems", "-o", "out", "--sidechain", "a.wav", "--sidechain-dir", "keys" },
          "--sidechain keys every input and --sidechain-dir pairs them: give one of them" },
        { { "--sidechain-dir", "keys" }, "--sidechain-dir pairs inputs with keys, and the demo is no input" },
        { { "stems", "-o", "out", "--format", "mp3" },
          "bad value 'mp3' for --format: expected wav, flac, aiff or ogg" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto r = runRender (c.args, dir);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.out, "");
        EXPECT_EQ (r.err, "velmora-render: " + c.message + "\n");
        // The same listing means no output folder or partial file was made, not even for cases
        // that name one.
        EXPECT_EQ (listFolder (dir).joinIntoString ("|"), before.joinIntoString ("|"));
    }

    // Into the folder it reads: an output that would replace an input is refused, the others written.
    const auto intoItself = runRender ({ "stems", "-o", "stems" }, dir);
    EXPECT_EQ (intoItself.exitCode, 1);
    EXPECT_EQ (intoItself.err, "velmora-render: b.wav: refusing to overwrite the input " + path ("stems/b.wav")
                                   + "; choose another name with -o\nvelmora-render: 1 of 2 files failed\n");
    // The input is unchanged and still holds its 4800 samples.
    EXPECT_EQ (readAudio (dir.getChildFile ("stems/b.wav")).audio.getNumSamples(), 4800);
    EXPECT_TRUE (dir.getChildFile ("stems/a.wav").existsAsFile());
}

TEST (RenderBatch, FormatNamesTheOutputsAndASlashMakesAFolder)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("a.wav"), hits (2, 4800, 1), rate);
    writeAudio (dir.getChildFile ("b.wav"), hits (2, 4800, 2), rate);
    // `--format flac` sets the extension of every output, and `--bits 16` sets their sample
    // format.
    const auto r = runRender ({ "a.wav", "b.wav", "-o", "out/", "--format", "flac", "--bits", "16" }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (listFolder (dir.getChildFile ("out")).joinIntoString ("|"), "a.flac|b.flac");
    const auto a = readAudio (dir.getChildFile ("out/a.flac"));
    EXPECT_EQ (a.bitsPerSample, 16);
    // The output keeps the input's 4800 frames.
    EXPECT_EQ (a.audio.getNumSamples(), 4800);

    // One input and an output named as a folder: into the folder, under the input's name.
    const auto one = runRender ({ "a.wav", "-o", "single/" }, dir);
    // With one input, "single/" still means a folder, so the output takes the input's name.
    ASSERT_EQ (one.exitCode, 0) << one.err;
    EXPECT_EQ (listFolder (dir.getChildFile ("single")).joinIntoString ("|"), "a.wav");
}
} // namespace velmora::cli::test
