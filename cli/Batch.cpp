/*
 * Renders many inputs into one output folder in parallel. planBatch expands folders into their
 * audio files and fixes each output's name from the input's name and the chosen extension,
 * refusing any clash before anything is written. runBatch then starts worker threads that pull job
 * indices from a shared atomic counter. Each worker renders with a copy of the options narrowed to
 * one input, while the calling thread redraws a ProgressLine until every job has called finish.
 * Outcomes are kept per job and printed in job order only after all threads join, so the report
 * does not depend on scheduling; the exit code is 1 when any file failed.
 */
#include "cli/Batch.h"

#include "cli/Render.h"
#include "processor/UserFiles.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace velmora::cli
{
namespace
{
    /** What a folder of inputs or keys is searched for, by name: the files libsndfile reads. */
    constexpr const char* audioExtensions[] { "wav",  "wave", "rf64", "w64",  "aif", "aiff", "aifc",
                                              "flac", "ogg",  "oga",  "opus", "mp3", "caf" };

    /** The audio files in a folder, by name; names that are not UTF-8 cannot be named in a message
        or an output and are left out, with a note. */
    std::vector<juce::File> audioFilesIn (const juce::File& folder, juce::StringArray& notes)
    {
        // Sorted by name so jobs run and report in a fixed order; unique then drops a file listed
        // twice.
        std::vector<juce::File> files;
        for (const auto* extension : audioExtensions)
            for (auto& f : listRegularFiles (folder, extension))
                if (! f.getFileName().startsWithChar ('.'))
                    files.push_back (f);
        std::sort (files.begin(), files.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
        files.erase (std::unique (files.begin(), files.end()), files.end());
        if (holdsUnreadableNames (folder))
            notes.add (quoted (folder) + " holds names that are not UTF-8; those files are left out");
        return files;
    }

    // The name without its extension pairs inputs with sidechains and names outputs: "take.wav"
    // and "take.flac" share the key "take".
    juce::String nameKey (const juce::File& f) { return f.getFileNameWithoutExtension(); }

    /** One line that redraws itself: the whole batch's progress. */
    class ProgressLine
    {
    public:
        // One fraction per job, each between 0 and 1; finished counts jobs that called finish.
        ProgressLine (std::ostream& e, bool shown, int files) : err (e), visible (shown), fractions ((size_t) files) {}

        void set (size_t job, double fraction)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fractions[job] = fraction;
            changed = true;
            wake.notify_one();
        }

        void finish (size_t job)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fractions[job] = 1.0;
            ++finished;
            changed = true;
            wake.notify_one();
        }

        /** Draws until every job finished; on the calling thread. */
        void run()
        {
            std::unique_lock<std::mutex> lock (mutex);
            for (;;)
            {
                // Wakes on any change or every 100 ms; drawing happens with the lock held, so the
                // fractions are read consistently.
                wake.wait_for (lock, std::chrono::milliseconds (100), [this] { return changed; });
                changed = false;
                draw();
                // If every job finished before run() began, the loop still draws once and then
                // stops.
                if (finished == fractions.size())
                    break;
            }
            // A newline ends the bar only if one was drawn, so later messages start on their own
            // line.
            if (visible && shownPercent >= 0)
                err << "\n" << std::flush;
        }

    private:
        void draw()
        {
            if (! visible)
                return;
            double sum = 0.0;
            for (const auto f : fractions)
                sum += f;
            // The mean of all fractions: three jobs at 1.0, 0.5 and 0 show 50%.
            const int percent = juce::jlimit (0, 100, (int) (100.0 * sum / (double) fractions.size()));
            // Redrawn only when the percent or the finished count changed, not on every wake.
            if (percent == shownPercent && finished == shownFinished)
                return;
            shownPercent = percent;
            shownFinished = finished;
            // A bar 40 characters wide: 50% fills 20 with '#'.
            const int filled = percent * 40 / 100;
            err << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
                << percent << "% (" << finished << " of " << fractions.size() << " files)" << std::flush;
        }

        std::ostream& err;
        bool visible;
        std::mutex mutex;
        std::condition_variable wake;
        std::vector<double> fractions;
        size_t finished = 0, shownFinished = 0;
        int shownPercent = -1;
        bool changed = false;
    };

    struct Outcome
    {
        bool rendered = false;
        juce::String line; // the summary, or the one-line reason
        juce::StringArray notes;
    };
} // namespace

//==============================================================================
juce::File pairedSidechain (const juce::File& folder, const juce::File& input)
{
    // The sidechain is the single audio file in the folder with the input's key; notes about
    // unreadable names are dropped here.
    if (! folder.isDirectory())
        throw CliError ("cannot read the sidechain folder " + quoted (folder)
                        + (folder.exists() ? ": it is not a folder" : ": no such folder"));
    juce::StringArray ignored;
    std::vector<juce::File> matches;
    for (const auto& key : audioFilesIn (folder, ignored))
        if (nameKey (key) == nameKey (input))
            matches.push_back (key);
    if (matches.empty())
        throw CliError ("no sidechain for " + quoted (input) + " in " + quoted (folder) + " (an audio file named '"
                        + nameKey (input) + ".*')");
    // With "a.wav" and "a.flac" both present the error names the first two in name order.
    if (matches.size() > 1)
        throw CliError ("more than one sidechain for " + quoted (input) + " in " + quoted (folder) + " ('"
                        + matches[0].getFileName() + "' and '" + matches[1].getFileName() + "')");
    return matches.front();
}

std::vector<BatchJob> planBatch (const RenderOptions& options, juce::StringArray& notes)
{
    const auto& folder = options.outputFolder;
    // The output folder may be missing, but its parent must exist, since runBatch creates only the
    // folder itself.
    if (folder.exists() && ! folder.isDirectory())
        throw CliError ("cannot write into " + quoted (folder) + ": it is not a folder");
    if (! folder.getParentDirectory().isDirectory())
        throw CliError ("cannot write into " + quoted (folder) + ": the folder " + quoted (folder.getParentDirectory())
                        + " does not exist");

    std::vector<BatchJob> jobs;
    for (const auto& input : options.inputs)
    {
        if (input.isDirectory())
        {
            const auto found = audioFilesIn (input, notes);
            // An empty folder is only a note; the batch fails only when no input yields a job.
            if (found.empty())
                notes.add (quoted (input) + " holds no audio files");
            for (const auto& f : found)
                jobs.push_back ({ f, {}, {} });
        }
        else
        {
            jobs.push_back ({ input, {}, {} });
        }
    }
    if (jobs.empty())
        throw CliError ("nothing to render");

    // Two inputs of one name would write one output: refused before anything is written.
    std::map<juce::String, juce::File> byOutput;
    for (auto& job : jobs)
    {
        // Input "take.flac" with format "wav" writes "take.wav" in the output folder.
        job.output = folder.getChildFile (nameKey (job.input) + "." + options.format);
        // Keyed by file name as written, so "take.wav" and "take.flac" both aiming at take.wav are
        // refused here.
        const auto [at, added] = byOutput.emplace (job.output.getFileName(), job.input);
        if (! added)
            throw CliError (quoted (at->second) + " and " + quoted (job.input) + " would both be written to "
                            + quoted (job.output) + "; rename one of them");
    }
    return jobs;
}

int runBatch (const RenderOptions& options, std::ostream& out, std::ostream& err, bool progressBar)
{
    // Carriage returns and line feeds become spaces so each message stays on one line.
    auto oneLine = [] (const juce::String& s) { return s.replaceCharacters ("\r\n", "  ").toStdString(); };
    juce::StringArray notes;
    const auto jobs = planBatch (options, notes);
    for (const auto& n : notes)
        err << "velmora-render: note: " << oneLine (n) << "\n";
    if (! options.outputFolder.isDirectory() && ! options.outputFolder.createDirectory())
        throw CliError ("cannot create the folder " + quoted (options.outputFolder));

    // Every input is read by some job: no job may write over one.
    std::vector<ReadFile> inputs;
    for (const auto& job : jobs)
        inputs.push_back ({ job.input, "an input of the batch" });

    std::vector<Outcome> outcomes (jobs.size());
    ProgressLine progress (err, progressBar, (int) jobs.size());
    std::atomic<size_t> next { 0 };

    auto work = [&]
    {
        // The atomic post-increment hands each index to exactly one thread; i is set before it is
        // read.
        for (size_t i; (i = next++) < jobs.size();)
        {
            auto& outcome = outcomes[i];
            try
            {
                // Each job edits its own copy, never the shared options; batch is off so
                // renderFile handles one file.
                auto jobOptions = options;
                jobOptions.batch = false;
                jobOptions.inputs.clear();
                jobOptions.input = jobs[i].input;
                jobOptions.output = jobs[i].output;
                jobOptions.alsoRead = inputs;
                if (options.sidechainFolder != juce::File())
                    jobOptions.sidechain = pairedSidechain (options.sidechainFolder, jobs[i].input);

                RenderCallbacks callbacks;
                // Each job writes only its own outcome, so notes need no lock.
                callbacks.note = [&outcome] (const juce::String& text) { outcome.notes.add (text); };
                callbacks.progress = [&progress, i] (double fraction) { progress.set (i, fraction); };
                callbacks.progressAlways = true;
                const auto result = renderFile (jobOptions, callbacks);
                outcome.rendered = true;
                outcome.line << "wrote " << result.output.getFullPathName() << " (" << result.numChannels << " ch, "
                             << result.sampleRate << " Hz, " << result.lengthInSamples << " samples, "
                             << result.outputFormat.describe() << "; latency " << result.latencySamples << " samples, "
                             << (result.latencyCompensated ? "compensated" : "not compensated") << ")";
            }
            catch (const CliError& e)
            {
                outcome.line = e.what();
            }
            catch (const std::exception& e)
            {
                outcome.line = juce::String ("internal error: ") + e.what();
            }
            catch (...)
            {
                outcome.line = "internal error";
            }
            progress.finish (i);
        }
    };

    // hardware_concurrency may report 0, hence at least one thread; the count is also capped by
    // the job count and maxBatchThreads.
    const auto cores = (size_t) std::max (1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min ({ cores, jobs.size(), maxBatchThreads }); ++t)
        threads.emplace_back (work);
    // Draws on the calling thread while the workers run; it returns once every job has finished,
    // before the joins.
    progress.run();
    for (auto& t : threads)
        t.join();

    int failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& o = outcomes[i];
        const auto name = jobs[i].input.getFileName();
        for (const auto& n : o.notes)
            err << "velmora-render: note: " << oneLine (name) << ": " << oneLine (n) << "\n";
        if (o.rendered)
            out << oneLine (o.line) << "\n";
        else
            err << "velmora-render: " << oneLine (name) << ": " << oneLine (o.line) << "\n", ++failed;
    }
    if (failed > 0)
        err << "velmora-render: " << failed << " of " << jobs.size() << " files failed\n";
    out << std::flush;
    err << std::flush;
    // Any failed file makes the whole batch exit 1, even when others were written.
    return failed > 0 ? 1 : 0;
}
} // namespace velmora::cli
