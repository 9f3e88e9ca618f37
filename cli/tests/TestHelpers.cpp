#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::cli::test
{
TempFolder::TempFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("velmora-cli-test-" + juce::String (getpid()) + "-", ""))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                 FileKind kind, int bitsPerSample)
{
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
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    return result;
}

RunResult runRender (const std::vector<std::string>& args, const juce::File& workingFolder, const juce::File& home)
{
    const juce::TemporaryFile outFile (".out"), errFile (".err");
    const std::string exe = VELMORA_RENDER_PATH;
    const std::string outPath = outFile.getFile().getFullPathName().toStdString();
    const std::string errPath = errFile.getFile().getFullPathName().toStdString();
    const std::string cwd = workingFolder.getFullPathName().toStdString();

    // Everything the child needs is built before fork: only async-signal-safe calls follow.
    std::vector<char*> argv { const_cast<char*> (exe.c_str()) };
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (home == juce::File() || std::strncmp (*e, "HOME=", 5) != 0)
            environment.emplace_back (*e);
    if (home != juce::File())
        environment.push_back ("HOME=" + home.getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const pid_t pid = fork();
    if (pid == 0)
    {
        const int o = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || chdir (cwd.c_str()) != 0 || dup2 (o, 1) < 0 || dup2 (e, 2) < 0)
            _exit (126);
        execve (exe.c_str(), argv.data(), envp.data());
        _exit (127);
    }

    RunResult result;
    int status = 0;
    if (pid < 0 || waitpid (pid, &status, 0) != pid)
    {
        ADD_FAILURE() << "cannot start " << exe;
        return result;
    }
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = outFile.getFile().loadFileAsString().toStdString();
    result.err = errFile.getFile().loadFileAsString().toStdString();
    return result;
}

juce::StringArray listFolder (const juce::File& folder)
{
    juce::StringArray names;
    // Hidden files count: an abandoned temporary file would be one.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

int printedLatency (const std::string& out)
{
    std::smatch m;
    static const std::regex pattern ("latency: (\\d+) samples");
    return std::regex_search (out, m, pattern) ? std::stoi (m[1]) : -1;
}
} // namespace velmora::cli::test
