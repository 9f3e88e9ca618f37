// The renderer in preset folders and beside state files as users, other programs and crashes leave
// them: it lists, finds and refuses without crashing or blocking, in one line, and writes nothing.
#include "TestHelpers.h"

#include "../../tests/support/HostileFiles.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace velmora::cli::test
{
namespace
{
    // The presets folder under the given home; runRender with that home finds "--preset Good" here
    // by name.
    juce::File presetFolderIn (const juce::File& home)
    {
        return home.getChildFile ("Documents/Corvenal/Velmora/Presets");
    }

    // setValueNotifyingHost takes the normalized value, so the threshold in dB goes through
    // convertTo0to1 first. ASSERT_TRUE in a void helper ends only this helper, so the test carries
    // on even if the save failed.
    void savePreset (const juce::File& file, float threshold)
    {
        VelmoraAudioProcessor p;
        auto* parameter = p.parameterState.getParameter (ID::umbral);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (threshold));
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (p.saveUserPreset (file));
    }

    // Two channels of a quiet sine peaking at 0.03. The 4800 samples are 0.1 s at 48 kHz, and this
    // is the input every row renders.
    void writeTone (const juce::File& file)
    {
        juce::AudioBuffer<float> tone (2, 4800);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (ch, i, 0.03f * (float) std::sin (0.13 * i));
        writeAudio (file, tone, 48000.0);
    }
} // namespace

TEST (RenderHostileFolders, EachCaseSaysWhyInOneLineAndWritesNothing)
{
    TempFolder work, home;
    const auto presets = presetFolderIn (home.folder);
    writeTone (work.folder.getChildFile ("in.wav"));
    savePreset (presets.getChildFile ("Good.vpreset"), -20.0f);
    ASSERT_TRUE (velmora::test::makeFileWithRawName (presets, velmora::test::overlongPresetName(), "<VELMORA/>"));
    ASSERT_TRUE (velmora::test::makeFifo (presets.getChildFile ("Pipe.vpreset")));
    // 300 << 20 is 314572800 bytes, a 300 MiB file that, being sparse, takes almost no disk.
    ASSERT_TRUE (velmora::test::makeSparseFile (presets.getChildFile ("Huge.vpreset"), 300 << 20));
    ASSERT_TRUE (velmora::test::makeFifo (work.folder.getChildFile ("pipe.vpreset")));
    ASSERT_TRUE (velmora::test::makeFifo (work.folder.getChildFile ("pipe.state")));
    ASSERT_TRUE (velmora::test::makeLink (work.folder.getChildFile ("zero.vpreset"), "/dev/zero"));

    // Wraps a full path in single quotes, the way the renderer's messages quote it.
    const auto at = [] (const juce::File& f) { return "'" + f.getFullPathName().toStdString() + "'"; };
    struct Row
    {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string expected; // in the one line on stderr, or on stdout when the run succeeds
        juce::File pipe; // released if the run blocks on it
    };
    const std::vector<std::string> render { "in.wav", "-o", "out.wav" };
    auto with = [&] (std::vector<std::string> more)
    {
        auto args = render;
        args.insert (args.end(), more.begin(), more.end());
        return args;
    };
    // Only Good and Huge are listed. The pipe and the name that is not UTF-8 must not appear,
    // while the 300 MB file still does.
    const Row rows[] = {
        { "a name that is not UTF-8 beside the presets", { "--list-presets" }, 0, "      Good\n      Huge\n", {} },
        { "a preset found beside such a name", with ({ "--preset", "Good", "--raw" }), 0, "preset: Good\n", {} },
        { "a pipe by path", with ({ "--preset", "pipe.vpreset" }), 1,
          "cannot read the preset " + at (work.folder.getChildFile ("pipe.vpreset"))
              + ": it is not a regular file (a pipe or a device)",
          work.folder.getChildFile ("pipe.vpreset") },
        { "a pipe in the presets folder is no preset", with ({ "--preset", "Pipe" }), 1,
          "unknown preset 'Pipe' (--list-presets lists them)", presets.getChildFile ("Pipe.vpreset") },
        { "a device by path",
          with ({ "--preset", "zero.vpreset" }),
          1,
          "cannot read the preset " + at (work.folder.getChildFile ("zero.vpreset"))
              + ": it is not a regular file (a pipe or a device)",
          {} },
        { "a preset of 300 MB",
          with ({ "--preset", "Huge" }),
          1,
          "cannot read the preset " + at (presets.getChildFile ("Huge.vpreset")) + ": too large for a preset",
          {} },
        { "a state that is a pipe", with ({ "--state", "pipe.state" }), 1,
          "cannot read the state " + at (work.folder.getChildFile ("pipe.state"))
              + ": it is not a regular file (a pipe or a device)",
          work.folder.getChildFile ("pipe.state") },
    };
    // Each row is checked against snapshots taken just before it runs, so a row is judged only on
    // what it changes itself.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto workBefore = velmora::test::snapshotTree (work.folder);
        const auto homeBefore = velmora::test::snapshotTree (home.folder);
        RunResult r;
        // finishesPromptly is given the row's pipe, so a run stuck opening it can be released
        // instead of hanging the test.
        EXPECT_TRUE (
            velmora::test::finishesPromptly ([&] { r = runRender (row.args, work.folder, home.folder); }, row.pipe));
        EXPECT_EQ (r.exitCode, row.exitCode) << r.err;
        if (row.exitCode == 0)
        {
            EXPECT_NE (r.out.find (row.expected), std::string::npos) << r.out;
            // Deleting out.wav before the tree comparison makes it the only file a successful run
            // may leave behind. The listing row writes none, so the delete finds nothing to
            // remove.
            work.folder.getChildFile ("out.wav").deleteFile();
        }
        else
        {
            // A refusal must be exactly one line: the program prefix, the message and one newline.
            EXPECT_EQ (r.err, "velmora-render: " + row.expected + "\n");
        }
        // An empty difference means the run created, changed and deleted nothing in either folder.
        EXPECT_EQ (velmora::test::treeDifference (workBefore, velmora::test::snapshotTree (work.folder)), "");
        EXPECT_EQ (velmora::test::treeDifference (homeBefore, velmora::test::snapshotTree (home.folder)), "");
    }
    velmora::test::removeTree (presets);
}
} // namespace velmora::cli::test
