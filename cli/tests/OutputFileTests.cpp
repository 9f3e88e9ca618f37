/*
 * Checks how velmora-render treats the places it writes to (the -o audio, --save-state and --plot)
 * on a real file system. Named pipes, folders, devices and link loops are refused before anything
 * changes. Symbolic links are written through and stay links. A replaced file keeps its mode,
 * while a new one follows the umask. No target is replaced when one output fails to fit. Names of
 * 255 bytes work, and an interrupting signal leaves no temporary file. Each test builds a
 * TempFolder holding a noise input and its fixtures, runs the renderer as a separate process, and
 * compares the exit code, stderr, stdout and the folder's snapshot or listing.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::cli::test
{
namespace
{
    // Every input in this file is written at this rate, and the hand-built WAV header below spells
    // out the same 48000.
    constexpr double rate = 48000.0;

    // Fixed seed, so every run writes the same samples. nextFloat is in [0, 1), so after the
    // mapping each sample lies in [-0.3, 0.3).
    juce::AudioBuffer<float> noise (int channels, int length)
    {
        juce::Random random (5);
        juce::AudioBuffer<float> b (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
        return b;
    }

    int modeOf (const juce::File& f)
    {
        struct stat info
        {
        };
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits, so a regular file with st_mode 0100644 gives 0644. A failed stat gives
        // -1, which never equals an expected mode.
        return ::stat (f.getFullPathName().toStdString().c_str(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    bool isOneMessageLine (const std::string& err)
    {
        // rfind at position 0 only tests the prefix. The newline count must be exactly one, but it
        // is not required to be the last character.
        return err.rfind ("velmora-render: ", 0) == 0 && std::count (err.begin(), err.end(), '\n') == 1;
    }

    void link (const char* target, const juce::File& at)
    {
        // Being a fatal gtest assertion inside a void helper, a failure returns from this helper
        // only, and the calling test goes on. The target is stored as given, so a relative target
        // resolves against the link's own folder.
        ASSERT_EQ (::symlink (target, at.getFullPathName().toStdString().c_str()), 0) << at.getFullPathName();
    }
} // namespace

//==============================================================================
TEST (RenderOutputs, TargetsThatAreNotRegularFilesAreRefusedBeforeAnythingIsWritten)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("in.wav"), noise (2, 4800), rate);
    // Three FIFOs, one for each kind of output, so each output path is shown to check the file
    // type.
    for (const auto* name : { "pipe.wav", "pipe.state", "pipe.png" })
        ASSERT_EQ (::mkfifo (dir.getChildFile (name).getFullPathName().toStdString().c_str(), 0644), 0);
    // A link to a pipe, so the message must name both the link and the pipe it resolves to.
    link ("pipe.state", dir.getChildFile ("to-pipe.state"));
    // These two links point at each other. Resolving either one fails with ELOOP, whose system
    // text is what the loop case expects.
    link ("loop-b.wav", dir.getChildFile ("loop-a.wav"));
    link ("loop-a.wav", dir.getChildFile ("loop-b.wav"));
    dir.getChildFile ("folder.state").createDirectory();
    // A link to a folder, used as the audio output in the last case.
    link ("folder.state", dir.getChildFile ("to-folder.wav"));
    // A device like /dev/null, made where replacing it would harm nothing; only root may make one.
    const bool haveDevice = ::mknod (dir.getChildFile ("null.state").getFullPathName().toStdString().c_str(),
                                     S_IFCHR | 0666, makedev (1, 3))
                            == 0;
    // Taken after every fixture exists. Each refused run is compared against it, so any file a
    // refused run creates, removes or changes fails the case.
    const auto before = snapshot (dir);
    // Builds the absolute path, since the renderer's messages name targets by their full path.
    const auto path = [&] (const char* name) { return dir.getChildFile (name).getFullPathName().toStdString(); };

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    // Messages are matched as substrings, so several cases give only the part of the sentence that
    // matters. The last case checks only the link's description, not the leading "cannot write".
    std::vector<Case> cases {
        { "output is a named pipe",
          { "-o", "pipe.wav" },
          "cannot write '" + path ("pipe.wav") + "': it is a named pipe, not a regular file" },
        { "state is a named pipe",
          { "--save-state", "pipe.state" },
          "cannot write '" + path ("pipe.state") + "': it is a named pipe" },
        { "plot is a named pipe",
          { "--plot", "pipe.png" },
          "cannot write '" + path ("pipe.png") + "': it is a named pipe" },
        { "state links to a named pipe",
          { "--save-state", "to-pipe.state" },
          "cannot write '" + path ("to-pipe.state") + "': it links to '" + path ("pipe.state")
              + "', a named pipe, not a regular file" },
        { "output links in a loop",
          { "-o", "loop-a.wav" },
          "cannot write '" + path ("loop-a.wav") + "': Too many levels of symbolic links" },
        { "state is a folder",
          { "--save-state", "folder.state" },
          "cannot write '" + path ("folder.state") + "': it is a folder" },
        { "output links to a folder",
          { "-o", "to-folder.wav" },
          "it links to '" + path ("folder.state") + "', a folder" },
    };
    // Only a root user can make the device node, so that case is added only when mknod succeeded.
    if (haveDevice)
        cases.push_back ({ "state is a device",
                           { "--save-state", "null.state" },
                           "cannot write '" + path ("null.state") + "': it is a device, not a regular file" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The input comes first in every case. Cases without -o leave the audio output at its
        // default name.
        std::vector<std::string> args { "in.wav" };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto r = runRender (args, dir);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (isOneMessageLine (r.err)) << r.err;
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        EXPECT_EQ (r.out, "");
        // Every refusal must leave the folder as it was, including no temporary file.
        EXPECT_EQ (snapshot (dir), before);
    }
}

TEST (RenderOutputs, LinksAreWrittenThroughAndStayLinks)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("in.wav"), noise (2, 4800), rate);
    dir.getChildFile ("sub").createDirectory();
    dir.getChildFile ("sub/real.wav").replaceWithText ("old");
    dir.getChildFile ("sub/plot.png").replaceWithText ("old");
    link ("sub/real.wav", dir.getChildFile ("out.wav"));
    link ("sub/new.state", dir.getChildFile ("dangling.state")); // to a file not there yet
    link ("second.png", dir.getChildFile ("first.png"));
    link (dir.getChildFile ("sub/plot.png").getFullPathName().toRawUTF8(), dir.getChildFile ("second.png"));

    // One run writes all three outputs through their links.
    const auto r = runRender ({ "in.wav", "-o", "out.wav", "--save-state", "dangling.state", "--plot", "first.png" },
                              dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // The listing names the contents of sub as well. The link names are still present,
    // sub/new.state appears, and no temporary file is left in either folder.
    EXPECT_EQ (listFolder (dir).joinIntoString ("|"),
               "dangling.state|first.png|in.wav|out.wav|second.png|sub|sub/new.state|sub/plot.png|sub/real.wav");
    for (const auto* name : { "out.wav", "dangling.state", "first.png", "second.png" })
        EXPECT_TRUE (dir.getChildFile (name).isSymbolicLink()) << name;
    // 4800 samples is the input's length, so the old three-byte text in the real file was replaced
    // by the render.
    EXPECT_EQ (readAudio (dir.getChildFile ("sub/real.wav")).audio.getNumSamples(), 4800);
    // A width of 1600 is the plot's size, so the picture landed in the file at the end of the
    // two-link chain.
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (dir.getChildFile ("sub/plot.png")).getWidth(), 1600);
    // The created state file holds the renderer's saved-state block, which begins with this text.
    EXPECT_TRUE (dir.getChildFile ("sub/new.state").loadFileAsString().startsWith ("VC2!"));
}

// New outputs get 0666 with the umask bits removed: umask 022 gives 0644, 0 gives 0666 and 077
// gives 0600. A replaced file keeps its own mode even when the umask would strip bits, as 0604
// under 077 shows, and a read-only 0444 file is still replaced.
TEST (RenderOutputs, ReplacedFilesKeepTheirModeNewOnesFollowTheUmask)
{
    struct Case
    {
        const char* what;
        int existingMode; // -1: no file there yet
        int umask, expectedMode;
    };
    const Case cases[] {
        { "new file, umask 022", -1, 022, 0644 },
        { "new file, umask 0", -1, 0, 0666 },
        { "new file, umask 077", -1, 077, 0600 },
        { "replaced, 0640", 0640, 022, 0640 },
        { "replaced, 0604 under umask 077", 0604, 077, 0604 },
        { "replaced, read-only", 0444, 022, 0444 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        const auto& dir = tmp.folder;
        writeAudio (dir.getChildFile ("in.wav"), noise (1, 2400), rate);
        const char* outputs[] { "out.wav", "levels.png", "saved.state" };
        // For the replaced cases, each output is made beforehand with the mode under test.
        if (c.existingMode >= 0)
            for (const auto* name : outputs)
            {
                dir.getChildFile (name).replaceWithText ("old");
                ASSERT_EQ (::chmod (dir.getChildFile (name).getFullPathName().toRawUTF8(), (mode_t) c.existingMode), 0);
            }
        RunSetup setup;
        // The umask applies to the renderer's process, not to this test's process.
        setup.umask = c.umask;
        const auto r = runRender ({ "in.wav", "-o", "out.wav", "--plot", "levels.png", "--save-state", "saved.state" },
                                  dir, setup);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        for (const auto* name : outputs)
        {
            EXPECT_EQ (modeOf (dir.getChildFile (name)), c.expectedMode) << name;
            // The content must differ from "old", so a kept mode cannot come from the file having
            // been left alone.
            EXPECT_NE (dir.getChildFile (name).loadFileAsString(), "old") << name;
        }
    }
}

// A file-size limit makes one output fail with "File too large". With 16-bit mono, the audio takes
// 2 bytes per sample: 2000 samples is 4000 bytes, under 8000, so only the plot is too big; 100
// samples is 200 bytes, so the state exceeds 1000 alone; 24000 samples is 48000 bytes, over 30000,
// so the audio fails.
TEST (RenderOutputs, NoTargetIsReplacedUnlessEveryOutputWasWritten)
{
    struct Case
    {
        const char* what;
        int inputLength;
        std::vector<std::string> args;
        juce::int64 fileSizeLimit;
        const char* failing; // the output that does not fit
    };
    // A limit on file sizes makes one output fail as a full disk would; the audio is the largest
    // output or the smallest, as needed.
    const Case cases[] {
        { "the picture does not fit",
          2000,
          { "--plot", "levels.png", "--save-state", "saved.state" },
          8000,
          "levels.png" },
        { "the state does not fit", 100, { "--save-state", "saved.state" }, 1000, "saved.state" },
        { "the audio does not fit",
          24000,
          { "--plot", "levels.png", "--save-state", "saved.state" },
          30000,
          "out.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder tmp;
        const auto& dir = tmp.folder;
        // The input and the output (--bits 16 below) are both 16-bit, so the audio's size follows
        // the sample count.
        writeAudio (dir.getChildFile ("in.wav"), noise (1, c.inputLength), rate, FileKind::wav, 16);
        for (const auto* name : { "out.wav", "levels.png", "saved.state" })
            dir.getChildFile (name).replaceWithText (juce::String ("old ") + name);
        const auto before = snapshot (dir);

        std::vector<std::string> args { "in.wav", "-o", "out.wav", "--bits", "16" };
        args.insert (args.end(), c.args.begin(), c.args.end());
        RunSetup setup;
        setup.fileSizeLimit = c.fileSizeLimit;
        const auto r = runRender (args, dir, setup);
        EXPECT_EQ (r.exitCode, 1);
        // The whole stderr is compared, so exactly one line names the output that did not fit.
        EXPECT_EQ (r.err, "velmora-render: cannot write '"
                              + dir.getChildFile (c.failing).getFullPathName().toStdString() + "': File too large\n");
        EXPECT_EQ (r.out, "");
        // Outputs that did fit must not have replaced their targets either.
        EXPECT_EQ (snapshot (dir), before);
    }
}

TEST (RenderOutputs, NamesOfUpTo255BytesCanBeWritten)
{
    TempFolder tmp;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("in.wav"), noise (2, 2400), rate);
    // A name of 251 characters plus a four-byte extension is 255 bytes, and the state name is 255
    // bytes with no extension. 255 bytes is the usual longest file name on Linux file systems.
    const auto wavName = std::string (251, 'w') + ".wav", pngName = std::string (251, 'p') + ".png",
               stateName = std::string (255, 's');
    const auto r = runRender ({ "in.wav", "-o", wavName, "--plot", pngName, "--save-state", stateName }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (readAudio (dir.getChildFile (wavName)).audio.getNumSamples(), 2400);
    // The input plus the three outputs, so no temporary file remains.
    EXPECT_EQ (listFolder (dir).size(), 4);
    EXPECT_TRUE (dir.getChildFile (pngName).existsAsFile());
    EXPECT_TRUE (dir.getChildFile (stateName).existsAsFile());
}

TEST (RenderOutputs, SignalsLeaveNoTemporaryFileBehind)
{
    // The test runs once for each of the three signals, each time in a fresh folder.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (strsignal (signal));
        TempFolder tmp;
        const auto& dir = tmp.folder;
        // An hour of silence (a sparse file, so it takes no room) keeps the render busy for a while.
        const auto input = dir.getChildFile ("in.wav");
        // One hour of 48 kHz stereo 32-bit float: 3600 × 48000 × 2 × 4 = 1,382,400,000 bytes,
        // which still fits in an int. The RIFF size 36 + dataBytes fits as well.
        constexpr int dataBytes = 3600 * 48000 * 2 * 4;
        {
            juce::FileOutputStream header (input);
            header.write ("RIFF", 4);
            header.writeInt (36 + dataBytes);
            header.write ("WAVEfmt ", 8);
            // The fmt chunk fields written as 32-bit little-endian words: the chunk size 16, the
            // format tag 3 (IEEE float) with 2 channels in the high half, a rate of 48000, a byte
            // rate of 48000 × 8, and a block alignment of 8 with 32 bits per sample in the high
            // half.
            for (const int v : { 16, 3 | (2 << 16), 48000, 48000 * 8, 8 | (32 << 16) })
                header.writeInt (v);
            header.write ("data", 4);
            header.writeInt (dataBytes);
        }
        // The header above is 12 + 8 + 16 + 8 = 44 bytes. Extending the file to 44 + dataBytes
        // adds the data as zeros without writing them.
        ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), 44 + (off_t) dataBytes), 0);

        // startRender returns the child's pid without waiting, unlike runRender.
        const int pid = startRender ({ "in.wav", "-o", "out.wav", "--save-state", "saved.state" }, dir);
        ASSERT_GT (pid, 0);
        // Once the audio is being written, the temporary files are there: the moment to interrupt.
        auto audioBeingWritten = [&]
        {
            // Temporary files are the names beginning with a dot. A size above zero means the
            // audio writing has started.
            for (const auto& name : listFolder (dir))
                if (name.startsWithChar ('.') && dir.getChildFile (name).getSize() > 0)
                    return true;
            return false;
        };
        // Polls once a millisecond for about 20 seconds at most before giving up.
        for (int i = 0; i < 20000 && ! audioBeingWritten(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_TRUE (audioBeingWritten());
        ::kill (pid, signal);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        // The process must end by the signal it was sent, not with an exit code.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << status;
        // Only the input remains: no temporary file and no partial output.
        EXPECT_EQ (listFolder (dir).joinIntoString ("|"), "in.wav");
    }
}
} // namespace velmora::cli::test
