/*
 * Test helpers for the command-line renderer. They write and read WAV or FLAC files through JUCE,
 * run the render executable in a forked child, and turn folder contents into sorted text that
 * tests can compare. runRender builds a ChildCommand before fork, waits for the child, and returns
 * its exit code along with the stdout and stderr it wrote to temporary files. startRender forks
 * the same way but does not wait, and returns the pid. snapshot and listFolder describe a folder
 * tree, and printedLatency reads a number from captured output.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <csignal>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::cli::test
{
// The pid prefix plus getNonexistentChildFile keeps folders from concurrent test processes, and
// several folders within one process, from colliding.
TempFolder::TempFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("velmora-cli-test-" + juce::String (getpid()) + "-", ""))
{
    folder.createDirectory();
}

// Removes the whole tree, including anything a run left inside it.
TempFolder::~TempFolder() { folder.deleteRecursively(); }

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, FileKind kind,
                 int bitsPerSample)
{
    // The old file is deleted first because a JUCE FileOutputStream writes after any existing
    // content rather than truncating it.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormat> format;
    if (kind == FileKind::wav)
        format = std::make_unique<juce::WavAudioFormat>();
    else
        format = std::make_unique<juce::FlacAudioFormat>();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
    ASSERT_NE (writer, nullptr);
    // Ownership of the stream passes to the writer only once the writer exists, so the stream is
    // released after the null check and not before it.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

LoadedAudio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    LoadedAudio result;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return result;
    }
    // lengthInSamples is 64-bit and is narrowed to int here, so files longer than INT_MAX samples
    // do not fit.
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    return result;
}

namespace
{
    /** Everything a child needs, built before fork: only async-signal-safe calls follow it. */
    struct ChildCommand
    {
        ChildCommand (const std::vector<std::string>& arguments, const juce::File& workingFolder, const RunSetup& setup)
            : cwd (workingFolder.getFullPathName().toStdString()), args (arguments)
        {
            // argv and envp point into strings owned by this object, so it must outlive the exec
            // call, and args and environment must not change size afterwards.
            argv.push_back (const_cast<char*> (exe.c_str()));
            for (auto& a : this->args)
                argv.push_back (a.data());
            argv.push_back (nullptr);

            for (char** e = environ; *e != nullptr; ++e)
                if (setup.home == juce::File() || std::strncmp (*e, "HOME=", 5) != 0)
                    environment.emplace_back (*e);
            if (setup.home != juce::File())
                environment.push_back ("HOME=" + setup.home.getFullPathName().toStdString());
            for (auto& e : environment)
                envp.push_back (e.data());
            envp.push_back (nullptr);
        }

        /** In the child: sets it up, runs the program, never returns. */
        [[noreturn]] void exec (const char* outPath, const char* errPath, const RunSetup& setup)
        {
            const int o = open (outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open (errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The codes 126 (setup), 125 (limit) and 127 (execve) let a test see from exitCode
            // which step failed.
            if (o < 0 || e < 0 || chdir (cwd.c_str()) != 0 || dup2 (o, 1) < 0 || dup2 (e, 2) < 0)
                _exit (126);
            // Ignored signal dispositions survive exec, so they are reset to default here. A run
            // that exceeds the file size limit is then killed by SIGXFSZ.
            for (const int s : { SIGINT, SIGTERM, SIGHUP, SIGXFSZ })
                signal (s, SIG_DFL);
            // A negative value in either field leaves the inherited setting as it is.
            if (setup.umask >= 0)
                umask ((mode_t) setup.umask);
            if (setup.fileSizeLimit >= 0)
            {
                // Soft and hard limits are equal. With fileSizeLimit 4096, a write past 4096 bytes
                // raises SIGXFSZ, and runRender reports exitCode -1.
                const rlimit limit { (rlim_t) setup.fileSizeLimit, (rlim_t) setup.fileSizeLimit };
                if (setrlimit (RLIMIT_FSIZE, &limit) != 0)
                    _exit (125);
            }
            execve (exe.c_str(), argv.data(), envp.data());
            _exit (127);
        }

        const std::string exe = VELMORA_RENDER_PATH;
        std::string cwd;
        std::vector<std::string> args, environment;
        std::vector<char*> argv, envp;
    };
} // namespace

RunResult runRender (const std::vector<std::string>& args, const juce::File& workingFolder, const RunSetup& given)
{
    // Never the real HOME: a run that writes there must not touch the user's files, and a test
    // that checks HOME must see only what this run did.
    const TempFolder scratchHome;
    // A caller's home is used as given; only an empty one is replaced with the scratch folder,
    // which is deleted when this call returns.
    RunSetup setup = given;
    if (setup.home == juce::File())
        setup.home = scratchHome.folder;
    // Both files are deleted when this call returns, so their contents are loaded first.
    const juce::TemporaryFile outFile (".out"), errFile (".err");
    const std::string outPath = outFile.getFile().getFullPathName().toStdString();
    const std::string errPath = errFile.getFile().getFullPathName().toStdString();
    ChildCommand command (args, workingFolder, setup);

    const pid_t pid = fork();
    if (pid == 0)
        command.exec (outPath.c_str(), errPath.c_str(), setup);

    RunResult result;
    int status = 0;
    // A failed fork and a failed waitpid both show up as exitCode left at its default.
    if (pid < 0 || waitpid (pid, &status, 0) != pid)
    {
        ADD_FAILURE() << "cannot start " << command.exe;
        return result;
    }
    // A child killed by a signal did not exit normally, so it gets -1.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = outFile.getFile().loadFileAsString().toStdString();
    result.err = errFile.getFile().loadFileAsString().toStdString();
    return result;
}

RunResult runRender (const std::vector<std::string>& args, const juce::File& workingFolder, const juce::File& home)
{
    RunSetup setup;
    setup.home = home;
    return runRender (args, workingFolder, setup);
}

int startRender (const std::vector<std::string>& args, const juce::File& workingFolder)
{
    // The folder is static, so it lasts until the test program exits and is shared by every
    // started run.
    static const TempFolder startedHome; // the run outlives this call
    RunSetup setup;
    setup.home = startedHome.folder;
    ChildCommand command (args, workingFolder, setup);
    const pid_t pid = fork();
    if (pid == 0)
        command.exec ("/dev/null", "/dev/null", setup);
    if (pid < 0)
        ADD_FAILURE() << "cannot start " << command.exe;
    // The caller must reap or kill the child; a failed fork returns -1.
    return (int) pid;
}

// Each entry becomes one line holding its relative name, file type and permission numbers, then
// either the link target or the size and an FNV-1a hash. Sorting the lines makes the result
// independent of directory order.
std::string snapshot (const juce::File& folder, const juce::StringArray& except)
{
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    const std::function<void (const fs::path&, const std::string&)> walk =
        [&] (const fs::path& dir, const std::string& prefix)
    {
        for (const auto& entry : fs::directory_iterator (dir))
        {
            const auto name = prefix + entry.path().filename().string();
            // Names are relative with '/' separators, for example "sub/a.wav". An excluded
            // directory is also not descended into.
            if (except.contains (juce::String (name)))
                continue;
            // symlink_status does not follow links, so a link to a directory is recorded once and
            // never walked.
            const auto status = entry.symlink_status();
            auto line = name + " " + std::to_string ((int) status.type()) + " "
                        + std::to_string ((int) status.permissions());
            if (fs::is_symlink (status))
                line += " -> " + fs::read_symlink (entry.path()).string();
            else if (fs::is_regular_file (status))
            {
                // Every byte, read as bytes: a text reading stops at the first zero of a WAV header.
                std::ifstream in (entry.path(), std::ios::binary);
                const std::string bytes { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
                std::uint64_t hash = 14695981039346656037ull; // FNV-1a
                for (const char b : bytes)
                    hash = (hash ^ (unsigned char) b) * 1099511628211ull;
                line += " " + std::to_string (bytes.size()) + " bytes " + std::to_string (hash);
                // A read that stopped before end of file is marked, so a partly read file still
                // differs from a clean one.
                if (! in.good() && ! in.eof())
                    line += " (unreadable)";
            }
            lines.push_back (line);
            if (fs::is_directory (status))
                walk (entry.path(), name + "/");
        }
    };
    walk (fs::path (folder.getFullPathName().toStdString()), "");
    std::sort (lines.begin(), lines.end());
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

juce::StringArray listFolder (const juce::File& folder)
{
    juce::StringArray names;
    // Hidden files count: an abandoned temporary file would be one.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));
    // The sort is case-sensitive, which gives a stable order for comparing lists.
    names.sort (false);
    return names;
}

int printedLatency (const std::string& out)
{
    std::smatch m;
    static const std::regex pattern ("latency: (\\d+) samples");
    // Only the first match counts, so "latency: 512 samples" gives 512. When no match is found the
    // result is -1.
    return std::regex_search (out, m, pattern) ? std::stoi (m[1]) : -1;
}
} // namespace velmora::cli::test
