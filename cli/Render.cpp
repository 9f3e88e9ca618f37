/*
 * Renders an audio file, or a built-in demo signal, through a new processor and writes the
 * processed audio, plus an optional PNG plot and saved state, all replaced together at the end.
 * renderFile builds a Render whose run goes through fixed stages, and each stage reads what
 * earlier ones stored in its members and in the shared RenderResult: applySettings, openInputs,
 * checkTargets, switchSidechain, prepareProcessor, then renderAndCommit. RenderLoop feeds blocks
 * through processBlock, drops the first latency samples when they are compensated, and writes the
 * rest. runCommandLine parses the arguments, answers help, list and batch requests, otherwise
 * renders once, and turns any exception into a message and exit code 1.
 */
#include "cli/Render.h"

#include "cli/AudioInput.h"
#include "cli/AudioOutput.h"
#include "cli/Batch.h"
#include "cli/DemoSignal.h"
#include "cli/OutputFiles.h"
#include "cli/Plot.h"
#include "cli/RenderPlot.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <optional>
#include <ostream>

namespace velmora::cli
{
namespace
{
    // The demo is generated at this rate, and it becomes the render's sample rate.
    constexpr double demoSampleRate = 48000.0;
    // At 48 kHz this threshold is 480000 samples; only longer inputs report progress unless
    // progressAlways is set.
    constexpr double progressMinimumSeconds = 10.0;

    using ReadAudio = std::function<void (juce::AudioBuffer<float>&, juce::int64 start, int numSamples)>;

    // Carries references to the processor, writer and pending output; configureLoop and
    // configurePlot fill in the readers, counts and optional pointers before run is called.
    struct RenderLoop
    {
        RenderLoop (VelmoraAudioProcessor& p, juce::AudioFormatWriter& w, const PendingOutput& out)
            : processor (p), writer (w), output (out)
        {
        }

        VelmoraAudioProcessor& processor;
        juce::AudioFormatWriter& writer;
        const PendingOutput& output;
        ReadAudio readInput, readSidechain;
        // The default block size is replaced by the one from the options in configureLoop.
        int channels = 0, sideChannels = 0, blockSize = 512;
        juce::int64 length = 0, sideLength = 0;
        juce::int64 skip = 0; // processed samples not written: the latency, when compensated
        juce::int64 total = 0; // processed samples: at least length + skip
        // Empty unless a progress callback applies; it receives fed / total after each block,
        // which reaches 1.0 on the last one.
        std::function<void (double)> progress;
        Dither* dither = nullptr; // before a reduction to 16 bits
        std::vector<DisplayFrame>* frames = nullptr; // gathered as the editor would, when plotting
        bool watchSidechain = false;
        juce::int64 warningAt = -1; // processed samples when the sidechain warning first showed

        // Sample is the processing precision; io stays float in both cases because the readers,
        // the dither and the writer all work on float buffers.
        template <typename Sample>
        void run()
        {
            // A host compensating the latency plays the input on and throws away what comes out before
            // the delayed signal arrives; the output keeps the input's length either way.
            const int allChannels = channels + sideChannels;
            // Main channels come first and sidechain channels after them, in one buffer, as
            // processBlock receives the input buses.
            juce::AudioBuffer<float> io (allChannels, blockSize);
            juce::AudioBuffer<Sample> work (allChannels, blockSize);
            juce::MidiBuffer midi;
            std::array<DisplayFrame, VelmoraAudioProcessor::maxFramesPerPop> popped;

            // total can exceed length by the skipped latency and by the plot's extra frames.
            // Example: length 1000, skip 64, block 512 gives blocks of 512, 512 and 40 samples.
            for (juce::int64 fed = 0; fed < total;)
            {
                // Only the last block is shorter than blockSize.
                const int n = (int) std::min<juce::int64> (blockSize, total - fed);
                // The buffer is shrunk without freeing its memory, then cleared, so samples past
                // the end of the input stay silent.
                io.setSize (allChannels, n, false, false, true);
                io.clear();
                // available counts the input samples inside this block. Example: length 1000, fed
                // 512, n 512 gives 488; once fed passes length it is 0 and nothing is read.
                if (const auto available = (int) std::clamp<juce::int64> (length - fed, 0, n); available > 0)
                {
                    // A view onto io's first channels, so the reader fills io directly.
                    juce::AudioBuffer<float> main (io.getArrayOfWritePointers(), channels, n);
                    readInput (main, fed, available);
                }
                // A shorter key is followed by silence.
                if (const auto available = (int) std::clamp<juce::int64> (sideLength - fed, 0, n);
                    sideChannels > 0 && available > 0)
                {
                    // A view starting just after the main channels.
                    juce::AudioBuffer<float> side (io.getArrayOfWritePointers() + channels, sideChannels, n);
                    readSidechain (side, fed, available);
                }

                // Single precision processes io in place.
                if constexpr (std::is_same_v<Sample, float>)
                {
                    processor.processBlock (io, midi);
                }
                else
                {
                    // Double precision converts to work, processes there and converts back, so the
                    // output below is read from io either way.
                    work.makeCopyOf (io, true);
                    processor.processBlock (work, midi);
                    io.makeCopyOf (work, true);
                }

                // Drained after every block, as the editor's timer would, so the FIFO never fills.
                if (frames != nullptr)
                    for (int k; (k = processor.popFrames (popped.data())) > 0;)
                        frames->insert (frames->end(), popped.begin(), popped.begin() + k);
                // Only the first time is kept, as a count of processed samples that still includes
                // the skipped latency.
                if (watchSidechain && warningAt < 0 && processor.isSidechainWarningOn())
                    warningAt = fed + n;

                // The written window is [skip, skip + length) in processed samples. Example: skip
                // 64, length 1000: block 0 writes 448 samples from offset 64, block 512 writes 512
                // and block 1024 writes 40, 1000 in all.
                const auto from = std::max (fed, skip), to = std::min (fed + n, skip + length);
                // Only the main channels reach the file; the sidechain channels in io are dropped.
                juce::AudioBuffer<float> main (io.getArrayOfWritePointers(), channels, n);
                // Dither covers exactly the samples about to be written, so the skipped latency
                // never affects its state.
                if (dither != nullptr && to > from)
                    dither->apply (main, (int) (from - fed), (int) (to - from));
                // A write failure shows the pending output's own error when it has one, otherwise
                // a generic text.
                if (to > from && ! writer.writeFromAudioSampleBuffer (main, (int) (from - fed), (int) (to - from)))
                    throw CliError (
                        "cannot write " + quoted (output.getTarget()) + ": "
                        + (output.getError().isNotEmpty() ? output.getError() : juce::String ("writing failed")));
                fed += n;
                if (progress)
                    progress ((double) fed / (double) total);
            }
        }
    };

    /** One render, step by step: settings, inputs, targets, processor, then the blocks and the outputs. */
    class Render
    {
    public:
        // Only references are kept, so options, callbacks and folder must outlive the Render;
        // renderFile uses it within one expression.
        Render (const RenderOptions& o, const RenderCallbacks& c, const juce::File& folder)
            : options (o), callbacks (c), workingFolder (folder)
        {
        }

        // The order matters: openInputs sets useDemo and length for checkTargets and
        // switchSidechain, and prepareProcessor needs the sidechain channel count and sets the
        // latency the render uses.
        RenderResult run()
        {
            const bool sidechainSetByUser = applySettings();
            openInputs();
            checkTargets();
            switchSidechain (sidechainSetByUser);
            prepareProcessor();
            renderAndCommit();
            return result;
        }

    private:
        const RenderOptions& options;
        const RenderCallbacks& callbacks;
        const juce::File& workingFolder;
        // A fresh processor for each render, so no state carries over between files.
        VelmoraAudioProcessor processor;
        RenderResult result;

        // reader stays null for the demo and sideReader when no sidechain is given; every use is
        // guarded by useDemo or haveSidechain.
        std::unique_ptr<juce::AudioFormatReader> reader, sideReader;
        juce::AudioBuffer<float> demo;
        bool useDemo = false, haveSidechain = false;
        int channels = 0;
        // Length of the input in samples; the output always gets the same length.
        juce::int64 length = 0;

        /** What the plot needs of the render: the frames as published and how to line them up. */
        struct PlotFrames
        {
            // Frames in the order the processor published them, before any alignment.
            std::vector<DisplayFrame> published;
            // Shifts in frames, not samples, applied by alignFrames.
            int outputShift = 0, gainShift = 0;
            // Number of whole frame periods in the input, the frame count of the plot.
            size_t count = 0;
        };

        // Notes are dropped when no callback is set.
        void note (const juce::String& text) const
        {
            if (callbacks.note)
                callbacks.note (text);
        }

        /** The state first, then the preset, then the single values, each overriding what came
            before. Returns whether a setting named externo. */
        bool applySettings()
        {
            // A default juce::File means the option was not given, here and throughout.
            if (options.state != juce::File())
                loadState (processor, options.state);
            if (options.preset.isNotEmpty())
                result.presetName = applyPreset (processor, options.preset, workingFolder);
            bool sidechainSetByUser = false;
            for (const auto& setting : options.settings)
            {
                // A non-empty return is something worth telling the user, not a failure.
                if (auto n = applySetting (processor.parameterState, setting); n.isNotEmpty())
                    note (n);
                // Any setting naming the external sidechain parameter counts, whatever its value,
                // so an explicit externo=0 keeps switchSidechain from turning it on.
                sidechainSetByUser = sidechainSetByUser
                                     || findParameterByName (setting.id) == &rowOf (Param::externalSidechain);
            }
            return sidechainSetByUser;
        }

        // The opener's notes are passed on before its reader is returned.
        std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file, const char* what, const char* role)
        {
            auto opened = openAudioInput (file, what, role);
            for (const auto& n : opened.notes)
                note (n);
            return std::move (opened.reader);
        }

        void openInputs()
        {
            int fileChannels = 0;
            // No input file selects the demo signal.
            useDemo = options.input == juce::File();
            if (useDemo)
            {
                demo = makeDemoSignal (demoSampleRate);
                result.sampleRate = demoSampleRate;
                fileChannels = demo.getNumChannels();
                length = demo.getNumSamples();
            }
            else
            {
                reader = open (options.input, "", "the input");
                result.sampleRate = reader->sampleRate;
                fileChannels = (int) reader->numChannels;
                length = reader->lengthInSamples;
            }

            // At most two channels are processed; a six-channel file is rendered as stereo, with a
            // note.
            channels = std::min (fileChannels, 2);
            if (fileChannels > 2)
                note ("the input has " + juce::String (fileChannels) + " channels; only the first two are processed");

            haveSidechain = options.sidechain != juce::File();
            if (haveSidechain)
            {
                sideReader = open (options.sidechain, "the sidechain ", "the sidechain");
                // Rates must match exactly, since the sidechain is read sample for sample
                // alongside the input.
                if (sideReader->sampleRate != result.sampleRate)
                    throw CliError ("the sidechain " + quoted (options.sidechain) + " runs at "
                                    + juce::String (sideReader->sampleRate) + " Hz but the input at "
                                    + juce::String (result.sampleRate) + " Hz; resample one of them to match");
                // Stays 0 without a sidechain, which prepareProcessor turns into a disabled bus.
                result.sidechainChannels = std::min ((int) sideReader->numChannels, 2);
                if (sideReader->numChannels > 2)
                    note ("the sidechain has " + juce::String (sideReader->numChannels)
                          + " channels; only the first two are used");
            }
        }

        /** Chooses the output and refuses, before anything is written, targets that would overwrite
            an input or each other. */
        void checkTargets()
        {
            const auto& input = options.input;
            // Example: input song.wav with format wav writes song.velmora.wav beside it; the demo
            // writes velmora-demo.wav in the working folder.
            result.output = options.output != juce::File() ? options.output
                            : useDemo ? workingFolder.getChildFile ("velmora-demo." + options.format)
                                      : input.getSiblingFile (input.getFileNameWithoutExtension() + ".velmora."
                                                              + options.format);
            // For the demo the input entry is a default juce::File, as is the sidechain entry when
            // none was given.
            std::vector<ReadFile> reads { { useDemo ? juce::File() : input, "the input" },
                                          { options.sidechain, "the sidechain" } };
            reads.insert (reads.end(), options.alsoRead.begin(), options.alsoRead.end());
            {
                // The saved state may replace the state it was loaded from, but no other file.
                auto readsWithState = reads;
                readsWithState.push_back ({ options.state, "the state" });
                // The format is chosen only after the target has passed the check.
                checkTargetFile (result.output, readsWithState, "-o", nullptr, nullptr);
                result.outputFormat = chooseOutputFormat (result.output, options.bitsPerSample, options.floatSamples,
                                                          options.bitsGiven);
                if (options.plot != juce::File())
                {
                    // Plot and output writing the same file would have one replace the other at
                    // commit.
                    if (options.plot == result.output)
                        throw CliError ("the plot and the output are both " + quoted (result.output));
                    checkTargetFile (options.plot, readsWithState, "--plot", ".png",
                                     "the plot is a PNG file and needs a .png name");
                }
            }
            if (options.saveState != juce::File())
            {
                // The saved state must also not collide with the output or the plot.
                reads.push_back ({ result.output, "the output" });
                reads.push_back ({ options.plot, "the plot" });
                checkTargetFile (options.saveState, reads, "--save-state", nullptr, nullptr);
                // A state block in the preset folder would show in the preset list and fail to load.
                if (options.saveState.hasFileExtension (presetFileExtension))
                    throw CliError ("cannot write " + quoted (options.saveState)
                                    + ": a saved state is no preset file; choose a name not ending in ."
                                    + presetFileExtension);
            }
        }

        void switchSidechain (bool sidechainSetByUser)
        {
            // A key file is given to key the detector; only an explicit externo=0 keeps it from doing so.
            if (haveSidechain && ! sidechainSetByUser)
            {
                // Its note return is not used here; the summary reports the switch through
                // externalSwitchedOnByFile.
                applySetting (processor.parameterState, { ID::externo, "1" });
                result.externalSwitchedOnByFile = true;
            }
            // Read after all settings and the automatic switch, so it reflects whatever set it
            // last.
            const bool sidechainOn =
                processor.parameterState.getRawParameterValue (parameterId (Param::externalSidechain))->load() > 0.5f;
            // The detector is keyed by the file only when the parameter is on and a file exists.
            result.externalSidechain = haveSidechain && sidechainOn;
            if (sidechainOn && ! haveSidechain)
                note ("externo is on but no --sidechain was given; the detector hears the input");
            // Example: 96000 sidechain samples at 48 kHz against 144000 input samples report 2.00
            // s of 3.00 s.
            if (result.externalSidechain && sideReader->lengthInSamples < length)
                note ("the sidechain is shorter than the input ("
                      + juce::String (sideReader->lengthInSamples / result.sampleRate, 2) + " s of "
                      + juce::String (length / result.sampleRate, 2) + " s); silence follows its end");
        }

        void prepareProcessor()
        {
            // Output and main input share one layout: mono for one channel, stereo otherwise.
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            const auto sideSet = result.sidechainChannels == 0   ? juce::AudioChannelSet::disabled()
                                 : result.sidechainChannels == 1 ? juce::AudioChannelSet::mono()
                                                                 : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.inputBuses.add (sideSet);
            layout.outputBuses.add (set);
            // A refused layout stops the render before anything is written.
            if (! processor.setBusesLayout (layout))
                throw CliError ("the processor does not accept a " + set.getDescription() + " input with a "
                                + sideSet.getDescription() + " sidechain");

            processor.listenDetector = options.listen;
            processor.setProcessingPrecision (options.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                                      : juce::AudioProcessor::singlePrecision);
            // Rate and block size are set before prepareToPlay, and the latency is read only after
            // it.
            processor.setNonRealtime (true);
            processor.setRateAndBufferSizeDetails (result.sampleRate, options.blockSize);
            processor.prepareToPlay (result.sampleRate, options.blockSize);
            // Kept as the latency the render was aligned to; renderBlocks compares the pending
            // latency against it afterwards.
            result.latencySamples = processor.getLatencySamples();
            result.numChannels = channels;
            result.lengthInSamples = length;
            // What the detector hears is not delayed, so listening needs no compensation.
            result.latencyCompensated = ! options.raw && ! options.listen && result.latencySamples > 0;
        }

        void configureLoop (RenderLoop& loop)
        {
            // Both readers capture this; the loop only asks for ranges inside each file's length,
            // as clamped by available.
            loop.readInput = [this] (juce::AudioBuffer<float>& buffer, juce::int64 start, int n)
            {
                if (useDemo)
                {
                    // The demo is copied from its buffer at the same offset a file would be read
                    // from.
                    for (int ch = 0; ch < channels; ++ch)
                        buffer.copyFrom (ch, 0, demo, ch, (int) start, n);
                }
                else if (! reader->read (&buffer, 0, n, start, true, true))
                {
                    // A failed read ends the render with the reader's description of the failure.
                    throw CliError ("cannot read " + quoted (options.input) + ": " + describeReadFailure (*reader));
                }
            };
            loop.readSidechain = [this] (juce::AudioBuffer<float>& buffer, juce::int64 start, int n)
            {
                if (! sideReader->read (&buffer, 0, n, start, true, true))
                    throw CliError ("cannot read the sidechain " + quoted (options.sidechain) + ": "
                                    + describeReadFailure (*sideReader));
            };
            loop.channels = channels;
            loop.sideChannels = result.sidechainChannels;
            loop.blockSize = options.blockSize;
            loop.length = length;
            // A length of 0 stops the loop from ever reading the sidechain.
            loop.sideLength = haveSidechain ? sideReader->lengthInSamples : 0;
            // The skip equals the latency only when compensating, so the file starts where the
            // delayed signal arrives.
            loop.skip = result.latencyCompensated ? result.latencySamples : 0;
            // Processing runs on for skip samples past the input so the written part still holds
            // length samples.
            loop.total = length + loop.skip;
            loop.watchSidechain = result.externalSidechain;
            // Example: at 44100 Hz the threshold is 441000 samples, and an input of exactly that
            // length reports no progress.
            if (callbacks.progress
                && (callbacks.progressAlways || length > (juce::int64) (progressMinimumSeconds * result.sampleRate)))
                loop.progress = callbacks.progress;
        }

        /** The frames cover the raw output; the picture moves output and gain back as the WAV file
            does. Input and detector are never delayed. */
        void configurePlot (RenderLoop& loop, PlotFrames& plot)
        {
            // One frame per 2.5 ms: 120 samples at 48 kHz, never less than 1.
            result.framePeriodSamples = std::max (1, roundToInt (result.sampleRate * 0.0025));
            const int period = result.framePeriodSamples;
            // Latency rounded to whole frames. Example: 256 samples at a period of 120 gives 2.
            const int latencyFrames = roundToInt ((double) result.latencySamples / period);
            // Output frames move back only when the audio file is compensated; gain frames move
            // back unless raw, even while listening.
            plot.outputShift = result.latencyCompensated ? latencyFrames : 0;
            plot.gainShift = options.raw ? 0 : latencyFrames;
            // Whole periods only: 48100 samples at 120 give 400 frames.
            plot.count = (size_t) (length / period);
            const int maxShift = std::max (plot.outputShift, plot.gainShift);
            // Enough processing for count + maxShift frames. Example: 400 frames, shift 2, period
            // 120 needs 48240 samples, more than a 48000 + 0 total.
            loop.total = std::max (loop.total, ((juce::int64) plot.count + maxShift) * period);
            // Caps one block below the display capacity in frames, so draining after each block
            // keeps the FIFO from filling.
            loop.blockSize = std::min (loop.blockSize, (VelmoraAudioProcessor::displayCapacity - 1) * period);
            loop.frames = &plot.published;
            plot.published.reserve (plot.count + (size_t) maxShift + 1);
            // Set before the render, as the frames are gathered the way the editor would receive
            // them.
            processor.editorOpen = true;
        }

        void renderBlocks (RenderLoop& loop)
        {
            // The sample type follows the precision given to the processor in prepareProcessor.
            if (options.doublePrecision)
                loop.run<double>();
            else
                loop.run<float>();
            // Released before the pending latency is compared.
            processor.releaseResources();

            if (processor.getPendingLatency() != result.latencySamples)
                note ("the latency changed during the render; the output may be misaligned");
            // Subtracting the skip gives the warning's time in the written output, never below 0.
            if (loop.warningAt >= 0)
                note ("the sidechain was silent for two seconds while the input played (warning from "
                      + juce::String (std::max<juce::int64> (0, loop.warningAt - loop.skip) / result.sampleRate, 2)
                      + " s)");
        }

        void renderAndCommit()
        {
            // Every output goes to a hidden file beside its target; the targets are replaced together,
            // once all of them were written in full.
            PendingOutput audioFile (result.output);
            // The plot and state outputs exist only when their options were given.
            std::optional<PendingOutput> plotFile, stateFile;
            if (options.plot != juce::File())
                plotFile.emplace (options.plot);
            if (options.saveState != juce::File())
                stateFile.emplace (options.saveState);
            // The writer writes into the hidden file of audioFile, not the target itself.
            auto writer = createAudioWriter (audioFile, result.outputFormat, result.sampleRate, channels);

            RenderLoop loop (processor, *writer, audioFile);
            configureLoop (loop);
            std::optional<Dither> dither;
            // Dither only for 16-bit output, as the reduction from float happens there.
            if (result.outputFormat.bits == 16)
                loop.dither = &dither.emplace (channels);
            PlotFrames plot;
            // Runs after configureLoop because it raises total and lowers blockSize from the
            // values set there.
            if (plotFile)
                configurePlot (loop, plot);
            renderBlocks (loop);

            writer.reset(); // completes the header
            std::vector<PendingOutput*> outputs { &audioFile };
            if (plotFile)
            {
                // Aligned after the render, once every frame is published.
                result.plotFrames = alignFrames (plot.published, plot.count, plot.outputShift, plot.gainShift);
                const auto labels = makePlotLabels (processor, options, result);
                // The second argument is the duration of one frame in seconds.
                writePng (drawPlot (result.plotFrames, result.framePeriodSamples / result.sampleRate, labels),
                          *plotFile);
                outputs.push_back (&*plotFile);
            }
            if (stateFile)
            {
                writeState (processor, *stateFile);
                outputs.push_back (&*stateFile);
            }
            // Nothing replaces its target until every output was written in full.
            PendingOutput::commitAll (outputs);
        }
    };
} // namespace

//==============================================================================
RenderResult renderFile (const RenderOptions& options, const RenderCallbacks& callbacks,
                         const juce::File& workingFolder)
{
    // The Render lives only for this call.
    return Render (options, callbacks, workingFolder).run();
}

namespace
{
    /** What was applied and written, on standard output. */
    void printSummary (std::ostream& out, const RenderOptions& options, const RenderResult& result)
    {
        if (options.preset.isNotEmpty())
            out << "preset: " << result.presetName << "\n";
        // Example: 256 samples at 48 kHz prints 5.333 ms. Listen is tested before raw, matching
        // how prepareProcessor decides compensation.
        out << "latency: " << result.latencySamples << " samples ("
            << juce::String (1000.0 * result.latencySamples / result.sampleRate, 3) << " ms)"
            << (options.listen ? ", not applied: the detector signal is not delayed"
                : options.raw  ? ", kept in the output"
                               : ", compensated")
            << "\n";
        if (options.sidechain != juce::File())
        {
            // The three texts follow externalSidechain and externalSwitchedOnByFile as set by
            // switchSidechain.
            out << "sidechain: " << options.sidechain.getFullPathName() << " (" << result.sidechainChannels << " ch) "
                << (! result.externalSidechain        ? "not used: externo is off"
                    : result.externalSwitchedOnByFile ? "keys the detector; externo switched on"
                                                      : "keys the detector")
                << "\n";
        }
        if (options.plot != juce::File())
            out << "plot: wrote " << options.plot.getFullPathName() << " (" << plotWidth << "x" << plotHeight << ", "
                << result.plotFrames.size() << " frames)\n";
        // Length in samples is the input's, which the output always matches.
        out << "wrote " << result.output.getFullPathName() << " (" << result.numChannels << " ch, " << result.sampleRate
            << " Hz, " << result.lengthInSamples << " samples, " << result.outputFormat.describe() << ")\n";
        if (options.saveState != juce::File())
            out << "state: wrote " << options.saveState.getFullPathName() << "\n";
    }
} // namespace

int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool progressBar)
{
    // CR and LF each become a space, so a message stays on one line of the log.
    auto oneLine = [] (const juce::String& s) { return s.replaceCharacters ("\r\n", "  ").toStdString(); };

    try
    {
        const auto options = parseArguments (args);
        // Help, the preset list, the parameter list and batch mode each return before a single
        // render.
        if (options.showHelp)
        {
            out << usageText() << std::flush;
            return 0;
        }
        if (options.listPresets)
        {
            out << presetListText() << std::flush;
            return 0;
        }
        if (options.listParameters)
        {
            out << parameterListText() << std::flush;
            return 0;
        }
        if (options.batch)
            return runBatch (options, out, err, progressBar);

        RenderCallbacks callbacks;
        callbacks.note = [&] (const juce::String& text)
        { err << "velmora-render: note: " << oneLine (text) << std::endl; };
        // Last percent drawn; the bar is redrawn only when the whole percent changes.
        int shownPercent = -1;
        if (progressBar)
        {
            callbacks.progress = [&] (double fraction)
            {
                const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
                if (percent == shownPercent)
                    return;
                shownPercent = percent;
                // The bar has 40 cells: 37% fills 14 of them.
                const int filled = percent * 40 / 100;
                err << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
                    << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
            };
        }

        // With a sidechain folder, the sidechain paired with the input replaces any given
        // directly.
        auto single = options;
        if (options.sidechainFolder != juce::File() && options.input != juce::File())
            single.sidechain = pairedSidechain (options.sidechainFolder, options.input);
        // Renders relative to the current working directory, the default folder.
        const auto result = renderFile (single, callbacks);
        printSummary (out, single, result);
        out << std::flush;
        return 0;
    }
    catch (const CliError& e)
    {
        // Expected failures print their message alone; anything else is marked as an internal
        // error, and both end with exit code 1.
        err << "velmora-render: " << oneLine (e.what()) << std::endl;
    }
    catch (const std::exception& e)
    {
        err << "velmora-render: internal error: " << oneLine (e.what()) << std::endl;
    }
    return 1;
}
} // namespace velmora::cli
