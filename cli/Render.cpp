#include "cli/Render.h"

#include "cli/AudioInput.h"
#include "cli/DemoSignal.h"
#include "cli/OutputFiles.h"
#include "cli/Plot.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"
#include "processor/State.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>

namespace velmora::cli
{
namespace
{
    constexpr int maxBlockSize = 65536;
    constexpr double demoSampleRate = 48000.0;
    constexpr double progressMinimumSeconds = 10.0;
    // The plug-in's own cap on the XML text, plus the block's header and closing zero: no file
    // the plug-in would refuse gets this far, and a wrong file (or a device) is never read whole.
    constexpr juce::int64 maxStateFileBytes = (juce::int64) maxStateBytes + 9;

    /** A plain decimal number, as in "-12", "+3.5", ".5" or "1e3"; strtod alone would also take
        hexadecimal, "inf" and "nan". */
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto utf8 = text.trim().toStdString();
        const char* c = utf8.c_str();
        auto digits = [&c] {
            const char* from = c;
            while (*c >= '0' && *c <= '9')
                ++c;
            return c > from;
        };
        if (*c == '+' || *c == '-')
            ++c;
        bool mantissa = digits();
        if (*c == '.')
        {
            ++c;
            mantissa = digits() || mantissa;
        }
        if (! mantissa)
            return std::nullopt;
        if (*c == 'e' || *c == 'E')
        {
            ++c;
            if (*c == '+' || *c == '-')
                ++c;
            if (! digits())
                return std::nullopt;
        }
        if (*c != '\0')
            return std::nullopt;
        return std::strtod (utf8.c_str(), nullptr);
    }

    // "100 ms", "100ms" and "100 MS" all name the same choice.
    juce::String looseText (const juce::String& s)
    {
        return s.removeCharacters (" \t").toLowerCase();
    }

    juce::String formatNumber (float v)
    {
        auto s = juce::String (v, 2);
        if (s.containsChar ('.'))
            s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return s == "-0" ? "0" : s;
    }

    juce::String describeRange (juce::RangedAudioParameter& p)
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            juce::StringArray items;
            for (int i = 0; i < choice->choices.size(); ++i)
                items.add (juce::String (i) + " " + choice->choices[i]);
            return items.joinIntoString (", ");
        }
        if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
            return "0 off, 1 on";
        const auto& range = p.getNormalisableRange();
        return formatNumber (range.start) + " .. " + formatNumber (range.end);
    }

    juce::String describeDefault (juce::RangedAudioParameter& p)
    {
        const float v = p.convertFrom0to1 (p.getDefaultValue());
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
            return juce::String (juce::roundToInt (v)) + " " + choice->choices[juce::roundToInt (v)];
        if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
            return v > 0.5f ? "1" : "0";
        return formatNumber (v);
    }

    int parseIntOption (const juce::String& name, const juce::String& text, int lo, int hi)
    {
        const auto t = text.trim();
        if (t.isEmpty() || t.length() > 9 || ! t.containsOnly ("0123456789") || t.getIntValue() < lo
            || t.getIntValue() > hi)
            throw CliError ("bad value '" + text + "' for " + name + ": expected a whole number from "
                            + juce::String (lo) + " to " + juce::String (hi));
        return t.getIntValue();
    }

    using ReadAudio = std::function<void (juce::AudioBuffer<float>&, juce::int64 start, int numSamples)>;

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
        int channels = 0, sideChannels = 0, blockSize = 512;
        juce::int64 length = 0, sideLength = 0;
        juce::int64 skip = 0;   // processed samples not written: the latency, when compensated
        juce::int64 total = 0;  // processed samples: at least length + skip
        std::function<void (double)> progress;
        std::vector<DisplayFrame>* frames = nullptr;  // gathered as the editor would, when plotting
        bool watchSidechain = false;
        juce::int64 warningAt = -1;  // processed samples when the sidechain warning first showed

        template <typename Sample>
        void run()
        {
            // A host compensating the latency plays the input on and throws away what comes out before
            // the delayed signal arrives; the output keeps the input's length either way.
            const int allChannels = channels + sideChannels;
            juce::AudioBuffer<float> io (allChannels, blockSize);
            juce::AudioBuffer<Sample> work (allChannels, blockSize);
            juce::MidiBuffer midi;
            std::array<DisplayFrame, VelmoraAudioProcessor::maxFramesPerPop> popped;

            for (juce::int64 fed = 0; fed < total;)
            {
                const int n = (int) std::min<juce::int64> (blockSize, total - fed);
                io.setSize (allChannels, n, false, false, true);
                io.clear();
                if (const auto available = (int) std::clamp<juce::int64> (length - fed, 0, n); available > 0)
                {
                    juce::AudioBuffer<float> main (io.getArrayOfWritePointers(), channels, n);
                    readInput (main, fed, available);
                }
                // A shorter key is followed by silence.
                if (const auto available = (int) std::clamp<juce::int64> (sideLength - fed, 0, n);
                    sideChannels > 0 && available > 0)
                {
                    juce::AudioBuffer<float> side (io.getArrayOfWritePointers() + channels, sideChannels, n);
                    readSidechain (side, fed, available);
                }

                if constexpr (std::is_same_v<Sample, float>)
                {
                    processor.processBlock (io, midi);
                }
                else
                {
                    work.makeCopyOf (io, true);
                    processor.processBlock (work, midi);
                    io.makeCopyOf (work, true);
                }

                // Drained after every block, as the editor's timer would, so the FIFO never fills.
                if (frames != nullptr)
                    for (int k; (k = processor.popFrames (popped.data())) > 0;)
                        frames->insert (frames->end(), popped.begin(), popped.begin() + k);
                if (watchSidechain && warningAt < 0 && processor.isSidechainWarningOn())
                    warningAt = fed + n;

                const auto from = std::max (fed, skip), to = std::min (fed + n, skip + length);
                const juce::AudioBuffer<float> main (io.getArrayOfWritePointers(), channels, n);
                if (to > from && ! writer.writeFromAudioSampleBuffer (main, (int) (from - fed), (int) (to - from)))
                    throw CliError ("cannot write " + quoted (output.getTarget()) + ": "
                                    + (output.getError().isNotEmpty() ? output.getError() : juce::String ("writing failed")));
                fed += n;
                if (progress)
                    progress ((double) fed / (double) total);
            }
        }
    };
} // namespace

//==============================================================================
RenderOptions parseArguments (const juce::StringArray& args, const juce::File& workingFolder)
{
    RenderOptions o;
    bool haveInput = false;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (optionsEnded || ! arg.startsWithChar ('-') || arg == "-")
        {
            if (haveInput)
                throw CliError ("more than one input file ('" + o.input.getFileName() + "' and '" + arg + "')");
            if (arg.isEmpty())
                throw CliError ("empty input file name");
            o.input = workingFolder.getChildFile (arg);
            haveInput = true;
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        auto name = arg;
        juce::String inlineValue;
        const bool hasInlineValue = arg.startsWith ("--") && arg.containsChar ('=');
        if (hasInlineValue)
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }
        auto value = [&]() -> juce::String {
            if (hasInlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                throw CliError (name + " needs a value (see --help)");
            return args[++i];
        };
        auto flag = [&] {
            if (hasInlineValue)
                throw CliError (name + " takes no value");
            return true;
        };

        if (name == "-h" || name == "--help")
        {
            o.showHelp = true;
            return o;
        }
        if (name == "-o" || name == "--output")
        {
            const auto path = value();
            if (path.isEmpty())
                throw CliError ("empty output file name");
            o.output = workingFolder.getChildFile (path);
        }
        else if (name == "--sidechain" || name == "--plot" || name == "--state" || name == "--save-state")
        {
            const auto path = value();
            if (path.isEmpty())
                throw CliError ("empty file name for " + name);
            auto& file = name == "--plot"        ? o.plot
                         : name == "--sidechain" ? o.sidechain
                         : name == "--state"     ? o.state
                                                 : o.saveState;
            file = workingFolder.getChildFile (path);
        }
        else if (name == "--preset")
        {
            o.preset = value();
            if (o.preset.trim().isEmpty())
                throw CliError ("empty preset name");
        }
        else if (name == "--list-presets")
            o.listPresets = flag();
        else if (name == "--set")
        {
            const auto setting = value();
            if (! setting.containsChar ('=') || setting.startsWithChar ('='))
                throw CliError ("bad --set '" + setting + "': expected ID=VALUE");
            o.settings.push_back ({ setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                    setting.fromFirstOccurrenceOf ("=", false, false) });
        }
        else if (name == "--block")
            o.blockSize = parseIntOption ("--block", value(), 1, maxBlockSize);
        else if (name == "--bits")
        {
            const auto text = value();
            if (! juce::StringArray { "16", "24", "32" }.contains (text.trim()))
                throw CliError ("bad value '" + text + "' for --bits: expected 16, 24 or 32");
            o.bitsPerSample = text.getIntValue();
        }
        else if (name == "--double")
            o.doublePrecision = flag();
        else if (name == "--raw")
            o.raw = flag();
        else if (name == "--listen")
            o.listen = flag();
        else
            throw CliError ("unknown option '" + arg + "' (see --help)");
    }
    return o;
}

juce::String applySetting (juce::AudioProcessorValueTreeState& state, const ParameterSetting& setting)
{
    auto* p = state.getParameter (setting.id);
    if (p == nullptr)
        throw CliError ("unknown parameter '" + setting.id + "' (--help lists them)");

    const auto text = setting.valueText.trim();
    auto badValue = [&] (const juce::String& expected) {
        return CliError ("bad value '" + text + "' for " + setting.id + ": expected " + expected);
    };

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
    const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (p) != nullptr;
    const auto expectedChoice = "an index or one of: " + (choice != nullptr ? choice->choices.joinIntoString (", ") : "");
    const char* expectedSwitch = "0, 1, on, off, true or false";

    std::optional<double> value = parseNumber (text);
    // A choice or a switch is a whole number: 1.5 is no index, and 0.4 neither off nor on.
    if (value && (choice != nullptr || isSwitch) && std::isfinite (*value) && std::floor (*value) != *value)
        throw badValue (choice != nullptr ? expectedChoice : juce::String (expectedSwitch));
    if (! value)
    {
        if (choice != nullptr)
        {
            for (int i = 0; i < choice->choices.size() && ! value; ++i)
                if (looseText (choice->choices[i]) == looseText (text))
                    value = i;
            if (! value)
                throw badValue (expectedChoice);
        }
        else if (isSwitch)
        {
            const auto t = text.toLowerCase();
            if (t == "on" || t == "true" || t == "yes")
                value = 1.0;
            else if (t == "off" || t == "false" || t == "no")
                value = 0.0;
            else
                throw badValue (expectedSwitch);
        }
        else
        {
            throw badValue ("a number from " + describeRange (*p));
        }
    }
    if (! std::isfinite (*value))
        throw badValue ("a finite number");

    const auto& range = p->getNormalisableRange();
    const float clamped = juce::jlimit (range.start, range.end, (float) *value);
    p->setValueNotifyingHost (p->convertTo0to1 (clamped));

    if (*value >= (double) range.start && *value <= (double) range.end)
        return {};
    return setting.id + "=" + text + " is out of range (" + describeRange (*p) + "); using "
           + p->getCurrentValueAsText();
}

//==============================================================================
namespace
{
    float plainValue (VelmoraAudioProcessor& processor, const char* id)
    {
        return processor.parameterState.getRawParameterValue (id)->load();
    }

    juce::String choiceText (VelmoraAudioProcessor& processor, const char* id)
    {
        return processor.parameterState.getParameter (id)->getCurrentValueAsText();
    }

    juce::String decibels (float v, bool plus = false)
    {
        if (v <= -119.95f)
            return juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e dB");
        auto s = juce::String (std::abs (v), 1);
        return (v < 0.0f && s.getDoubleValue() != 0.0 ? juce::String::fromUTF8 ("\xe2\x88\x92")
                : plus                                 ? juce::String ("+")
                                                       : juce::String())
               + s + " dB";
    }

    PlotLabels makePlotLabels (VelmoraAudioProcessor& processor, const RenderOptions& options,
                               const RenderResult& result)
    {
        PlotLabels labels;
        labels.title = options.input == juce::File() ? juce::String ("Built-in drum demo") : options.input.getFileName();
        labels.thresholdDb = plainValue (processor, ID::umbral);

        auto& s = labels.settings;
        auto ms = [&] (const char* id) { return formatNumber (plainValue (processor, id)) + " ms"; };
        const bool general = juce::roundToInt (plainValue (processor, ID::modo)) == 3;
        s.push_back ({ "Mode", choiceText (processor, ID::modo) });
        if (general)
            s.push_back ({ "Function", choiceText (processor, ID::funcion) });
        s.push_back ({ "Threshold", decibels (labels.thresholdDb) });
        if (general && juce::roundToInt (plainValue (processor, ID::funcion)) == 2)
            s.push_back ({ "Boost", decibels (plainValue (processor, ID::subida), true) });
        else if (general)
            s.push_back ({ "Reduction", decibels (plainValue (processor, ID::reduccion)) });
        if (general)
        {
            s.push_back ({ "Attack", ms (ID::ataque) });
            s.push_back ({ "Hold", ms (ID::hold) });
            s.push_back ({ "Release", ms (ID::release) });
            s.push_back ({ "Lookahead", choiceText (processor, ID::lookahead) });
        }
        else
        {
            s.push_back ({ "Bleed", formatNumber (plainValue (processor, ID::sangrado)) + " %" });
            s.push_back ({ "Length", ms (ID::largo) });
        }
        if (result.externalSidechain)
            s.push_back ({ "Key", options.sidechain.getFileName() });
        if (plainValue (processor, ID::eqOn) > 0.5f)
            s.push_back ({ "Sidechain EQ", "on" });
        if (options.listen)
            s.push_back ({ "Listening to", "detector" });

        const auto latencyMs = juce::String (1000.0 * result.latencySamples / result.sampleRate, 1) + " ms";
        auto& note = labels.footnote;
        if (result.latencySamples == 0)
            note = "No latency: output and gain line up with the input";
        else if (options.listen)
            note = "Output: the detector signal, not delayed; gain "
                   + (options.raw ? "as produced, " + latencyMs + " behind the input (--raw)"
                                  : "moved back by the " + latencyMs + " latency");
        else if (options.raw)
            note = "Output and gain as produced, " + latencyMs + " behind the input (--raw)";
        else
            note = "Output and gain moved back by the " + latencyMs + " latency, as in the WAV file";
        note << juce::String::fromUTF8 ("  \xc2\xb7  ") << (int) result.plotFrames.size() << " frames of "
             << formatNumber ((float) (1000.0 * result.framePeriodSamples / result.sampleRate)) << " ms";
        return labels;
    }

    /** Frame k of the result carries the input and detector of published frame k, and the output
        and gain of the frames that many periods later. */
    std::vector<DisplayFrame> alignFrames (const std::vector<DisplayFrame>& published, size_t count, int outputShift,
                                           int gainShift)
    {
        std::vector<DisplayFrame> aligned (count);
        if (published.empty())
            return aligned;
        auto at = [&] (size_t k) -> const DisplayFrame& { return published[std::min (k, published.size() - 1)]; };
        for (size_t k = 0; k < count; ++k)
        {
            auto& f = aligned[k];
            f = at (k);
            const auto& out = at (k + (size_t) outputShift);
            f.outMax = out.outMax;
            f.outMin = out.outMin;
            const auto& gain = at (k + (size_t) gainShift);
            f.gainDb = gain.gainDb;
            f.bandDb = gain.bandDb;
        }
        return aligned;
    }

    /** Writes the whole of `data` into the output's temporary file; a failure shows when it is committed. */
    void writeBytes (PendingOutput& output, const void* data, size_t numBytes)
    {
        output.createStream()->write (data, numBytes);
    }

    void writePng (const juce::Image& image, PendingOutput& output)
    {
        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (image, png))
            throw CliError ("cannot write " + quoted (output.getTarget()) + ": PNG encoding failed");
        writeBytes (output, png.getData(), png.getDataSize());
    }

    void writeState (VelmoraAudioProcessor& processor, PendingOutput& output)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        writeBytes (output, block.getData(), block.getSize());
    }

    /** The processor itself ignores a block it cannot use; here that is an error the user sees. */
    void loadState (VelmoraAudioProcessor& processor, const juce::File& file)
    {
        auto fail = [&] (const juce::String& why) { return CliError ("cannot read the state " + quoted (file) + ": " + why); };
        if (! file.exists())
            throw fail ("no such file");
        if (file.isDirectory())
            throw fail ("it is a folder");
        if (! file.hasReadAccess())
            throw fail ("permission denied");
        // A size the file system knows is checked before a byte is read; one it does not (a pipe)
        // bounds the reading.
        if (file.getSize() > maxStateFileBytes)
            throw fail ("too large for a saved state");
        juce::FileInputStream in (file);
        if (! in.openedOk())
            throw fail (in.getStatus().getErrorMessage().trim());
        juce::MemoryBlock bytes;
        if (in.readIntoMemoryBlock (bytes, (ssize_t) maxStateFileBytes + 1) > (size_t) maxStateFileBytes)
            throw fail ("too large for a saved state");
        const auto xml = readStateBlock (bytes.getData(), (int) bytes.getSize());
        if (xml == nullptr || ! stateTreeFromXml (*xml).isValid())
            throw fail ("not a saved Velmora state, or damaged");
        processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
    }

    /** The file in the user preset folder with this name (with or without the extension), an exact
        match before one that differs in letter case; none when there is no such file. */
    juce::File findUserPresetFile (const juce::String& name)
    {
        const auto files = listUserPresetFiles (VelmoraAudioProcessor::getUserPresetFolder());
        for (const bool ignoreCase : { false, true })
            for (const auto& f : files)
                for (const auto& candidate : { presetNameForFile (f), f.getFileName() })
                    if (ignoreCase ? name.equalsIgnoreCase (candidate) : name == candidate)
                        return f;
        return {};
    }
} // namespace

juce::String applyPreset (VelmoraAudioProcessor& processor, const juce::String& preset, const juce::File& workingFolder)
{
    const auto name = preset.trim();
    if (name.equalsIgnoreCase ("init"))
    {
        processor.loadInitPreset();
        return "Init";
    }
    if (const int index = findFactoryPreset (name); index >= 0)
    {
        const bool english = name.equalsIgnoreCase (VelmoraAudioProcessor::getFactoryPresetName (index, true));
        processor.loadFactoryPreset (index, english);
        return VelmoraAudioProcessor::getFactoryPresetName (index, english);
    }

    if (preset.isEmpty())
        throw CliError ("empty preset name");
    const bool isPath = preset.containsChar ('/');
    auto file = workingFolder.getChildFile (preset);
    if (! file.existsAsFile() && ! isPath)
        if (const auto inUserFolder = findUserPresetFile (preset); inUserFolder != juce::File())
            file = inUserFolder;
    if (! file.exists() && ! isPath && ! file.hasFileExtension (presetFileExtension))
        throw CliError ("unknown preset '" + preset + "' (--list-presets lists them)");

    auto fail = [&] (const juce::String& why) { return CliError ("cannot read the preset " + quoted (file) + ": " + why); };
    if (! file.exists())
        throw fail ("no such file");
    if (file.isDirectory())
        throw fail ("it is a folder");
    if (! file.hasReadAccess())
        throw fail ("permission denied");
    if (! processor.loadUserPreset (file))
        throw fail ("not a Velmora preset file, or damaged");
    return processor.getCurrentPresetName();
}

RenderResult renderFile (const RenderOptions& options, const RenderCallbacks& callbacks,
                         const juce::File& workingFolder)
{
    auto note = [&] (const juce::String& text) {
        if (callbacks.note)
            callbacks.note (text);
    };

    // The state first, then the preset, then the single values, each overriding what came before.
    VelmoraAudioProcessor processor;
    if (options.state != juce::File())
        loadState (processor, options.state);
    RenderResult result;
    if (options.preset.isNotEmpty())
        result.presetName = applyPreset (processor, options.preset, workingFolder);
    bool externoSetByUser = false;
    for (const auto& setting : options.settings)
    {
        if (auto n = applySetting (processor.parameterState, setting); n.isNotEmpty())
            note (n);
        externoSetByUser = externoSetByUser || setting.id == ID::externo;
    }

    std::unique_ptr<juce::AudioFormatReader> reader, sideReader;
    auto open = [&] (const juce::File& file, const char* what, const char* role) {
        auto opened = openAudioInput (file, what, role);
        for (const auto& n : opened.notes)
            note (n);
        return std::move (opened.reader);
    };
    juce::AudioBuffer<float> demo;
    int fileChannels = 0;
    juce::int64 length = 0;
    const bool useDemo = options.input == juce::File();
    const auto& input = options.input;

    if (useDemo)
    {
        demo = makeDemoSignal (demoSampleRate);
        result.sampleRate = demoSampleRate;
        fileChannels = demo.getNumChannels();
        length = demo.getNumSamples();
    }
    else
    {
        reader = open (input, "", "the input");
        result.sampleRate = reader->sampleRate;
        fileChannels = (int) reader->numChannels;
        length = reader->lengthInSamples;
    }

    const int channels = std::min (fileChannels, 2);
    if (fileChannels > 2)
        note ("the input has " + juce::String (fileChannels) + " channels; only the first two are processed");

    const bool haveSidechain = options.sidechain != juce::File();
    if (haveSidechain)
    {
        sideReader = open (options.sidechain, "the sidechain ", "the sidechain");
        if (sideReader->sampleRate != result.sampleRate)
            throw CliError ("the sidechain " + quoted (options.sidechain) + " runs at "
                            + juce::String (sideReader->sampleRate) + " Hz but the input at "
                            + juce::String (result.sampleRate) + " Hz; resample one of them to match");
        result.sidechainChannels = std::min ((int) sideReader->numChannels, 2);
        if (sideReader->numChannels > 2)
            note ("the sidechain has " + juce::String (sideReader->numChannels)
                  + " channels; only the first two are used");
    }

    result.output = options.output != juce::File() ? options.output
                    : useDemo ? workingFolder.getChildFile ("velmora-demo.wav")
                              : input.getSiblingFile (input.getFileNameWithoutExtension() + ".velmora.wav");
    std::vector<ReadFile> reads { { useDemo ? juce::File() : input, "the input" },
                                  { options.sidechain, "the sidechain" } };
    {
        // The saved state may replace the state it was loaded from, but no other file.
        auto readsWithState = reads;
        readsWithState.push_back ({ options.state, "the state" });
        checkTargetFile (result.output, readsWithState, "-o", ".wav;.wave", "the output is a WAV file and needs a .wav name");
        if (options.plot != juce::File())
        {
            if (options.plot == result.output)
                throw CliError ("the plot and the output are both " + quoted (result.output));
            checkTargetFile (options.plot, readsWithState, "--plot", ".png", "the plot is a PNG file and needs a .png name");
        }
    }
    if (options.saveState != juce::File())
    {
        reads.push_back ({ result.output, "the output" });
        reads.push_back ({ options.plot, "the plot" });
        checkTargetFile (options.saveState, reads, "--save-state", nullptr, nullptr);
        // A state block in the preset folder would show in the preset list and fail to load.
        if (options.saveState.hasFileExtension (presetFileExtension))
            throw CliError ("cannot write " + quoted (options.saveState) + ": a saved state is no preset file; choose a name not ending in ."
                            + presetFileExtension);
    }

    // A key file is given to key the detector; only an explicit externo=0 keeps it from doing so.
    if (haveSidechain && ! externoSetByUser)
    {
        applySetting (processor.parameterState, { ID::externo, "1" });
        result.externalSwitchedOnByFile = true;
    }
    const bool externo = plainValue (processor, ID::externo) > 0.5f;
    result.externalSidechain = haveSidechain && externo;
    if (externo && ! haveSidechain)
        note ("externo is on but no --sidechain was given; the detector hears the input");
    if (result.externalSidechain && sideReader->lengthInSamples < length)
        note ("the sidechain is shorter than the input (" + juce::String (sideReader->lengthInSamples / result.sampleRate, 2)
              + " s of " + juce::String (length / result.sampleRate, 2) + " s); silence follows its end");

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    const auto sideSet = result.sidechainChannels == 0   ? juce::AudioChannelSet::disabled()
                         : result.sidechainChannels == 1 ? juce::AudioChannelSet::mono()
                                                         : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.inputBuses.add (sideSet);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        throw CliError ("the processor does not accept a " + set.getDescription() + " input with a "
                        + sideSet.getDescription() + " sidechain");

    processor.listenDetector = options.listen;
    processor.setProcessingPrecision (options.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                              : juce::AudioProcessor::singlePrecision);
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (result.sampleRate, options.blockSize);
    processor.prepareToPlay (result.sampleRate, options.blockSize);
    result.latencySamples = processor.getLatencySamples();
    result.numChannels = channels;
    result.lengthInSamples = length;
    // What the detector hears is not delayed, so listening needs no compensation.
    result.latencyCompensated = ! options.raw && ! options.listen && result.latencySamples > 0;

    // Every output goes to a hidden file beside its target; the targets are replaced together,
    // once all of them were written in full.
    PendingOutput wavFile (result.output);
    std::optional<PendingOutput> plotFile, stateFile;
    if (options.plot != juce::File())
        plotFile.emplace (options.plot);
    if (options.saveState != juce::File())
        stateFile.emplace (options.saveState);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        wavFile.createStream().release(), result.sampleRate, (unsigned int) channels, options.bitsPerSample, {}, 0));
    if (writer == nullptr)
        throw CliError ("cannot write " + quoted (result.output) + ": no WAV writer for this format");

    RenderLoop loop (processor, *writer, wavFile);
    loop.readInput = [&] (juce::AudioBuffer<float>& buffer, juce::int64 start, int n) {
        if (useDemo)
        {
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, demo, ch, (int) start, n);
        }
        else if (! reader->read (&buffer, 0, n, start, true, true))
        {
            throw CliError ("cannot read " + quoted (input) + ": " + describeReadFailure (*reader));
        }
    };
    loop.readSidechain = [&] (juce::AudioBuffer<float>& buffer, juce::int64 start, int n) {
        if (! sideReader->read (&buffer, 0, n, start, true, true))
            throw CliError ("cannot read the sidechain " + quoted (options.sidechain) + ": "
                            + describeReadFailure (*sideReader));
    };
    loop.channels = channels;
    loop.sideChannels = result.sidechainChannels;
    loop.blockSize = options.blockSize;
    loop.length = length;
    loop.sideLength = haveSidechain ? sideReader->lengthInSamples : 0;
    loop.skip = result.latencyCompensated ? result.latencySamples : 0;
    loop.total = length + loop.skip;
    loop.watchSidechain = result.externalSidechain;

    // The frames cover the raw output; the picture moves output and gain back as the WAV file does.
    // Input and detector are never delayed.
    std::vector<DisplayFrame> published;
    int outputShift = 0, gainShift = 0;
    size_t frameCount = 0;
    if (options.plot != juce::File())
    {
        result.framePeriodSamples = std::max (1, roundToInt (result.sampleRate * 0.0025));
        const int period = result.framePeriodSamples;
        const int latencyFrames = roundToInt ((double) result.latencySamples / period);
        outputShift = result.latencyCompensated ? latencyFrames : 0;
        gainShift = options.raw ? 0 : latencyFrames;
        frameCount = (size_t) (length / period);
        loop.total = std::max (loop.total, ((juce::int64) frameCount + std::max (outputShift, gainShift)) * period);
        loop.blockSize = std::min (loop.blockSize, (VelmoraAudioProcessor::displayCapacity - 1) * period);
        loop.frames = &published;
        published.reserve (frameCount + (size_t) std::max (outputShift, gainShift) + 1);
        processor.editorOpen = true;
    }

    if (callbacks.progress && length > (juce::int64) (progressMinimumSeconds * result.sampleRate))
        loop.progress = callbacks.progress;

    if (options.doublePrecision)
        loop.run<double>();
    else
        loop.run<float>();
    processor.releaseResources();

    if (processor.getPendingLatency() != result.latencySamples)
        note ("the latency changed during the render; the output may be misaligned");
    if (loop.warningAt >= 0)
        note ("the sidechain was silent for two seconds while the input played (warning from "
              + juce::String (std::max<juce::int64> (0, loop.warningAt - loop.skip) / result.sampleRate, 2) + " s)");

    writer.reset();  // completes the header
    std::vector<PendingOutput*> outputs { &wavFile };
    if (plotFile)
    {
        result.plotFrames = alignFrames (published, frameCount, outputShift, gainShift);
        const auto labels = makePlotLabels (processor, options, result);
        writePng (drawPlot (result.plotFrames, result.framePeriodSamples / result.sampleRate, labels), *plotFile);
        outputs.push_back (&*plotFile);
    }
    if (stateFile)
    {
        writeState (processor, *stateFile);
        outputs.push_back (&*stateFile);
    }
    PendingOutput::commitAll (outputs);
    return result;
}

//==============================================================================
juce::String usageText()
{
    juce::String s;
    s << "Usage: velmora-render [INPUT] [-o|--output OUT.wav] [--state FILE] [--preset NAME]\n"
         "                      [--set ID=VALUE]... [--save-state FILE] [--block N] [--double]\n"
         "                      [--raw] [--bits 16|24|32] [--sidechain KEY] [--listen]\n"
         "                      [--plot PICTURE.png]\n"
         "       velmora-render --list-presets\n"
         "\n"
         "Renders INPUT (WAV or FLAC) through Velmora and writes a WAV file. Without INPUT it\n"
         "renders a built-in drum demo (48 kHz stereo) to velmora-demo.wav in the current folder.\n"
         "Settings apply in this order, each overriding the one before: --state, --preset, --set.\n"
         "\n"
         "  -o, --output OUT.wav  output file (default: INPUT.velmora.wav next to INPUT);\n"
         "                        never the input itself\n"
         "  --state FILE          start from a state saved with --save-state\n"
         "  --preset NAME         load a preset: Init (every parameter at its default), a factory\n"
         "                        preset by its English or Spanish name (letter case ignored), a\n"
         "                        ." << presetFileExtension << " file, or the name of one in the user preset folder\n"
         "  --save-state FILE     after the render, also write the plug-in state as the host would\n"
         "                        save it (bypass and delta included)\n"
         "  --list-presets        list the factory and user presets and exit\n"
         "  --set ID=VALUE        set a parameter, repeatable. VALUE is a plain value in the\n"
         "                        parameter's unit (dB, ms, Hz, %), a choice's index or text,\n"
         "                        0/1 or on/off for switches; it is clamped into range\n"
         "  --block N             host block size, 1 to 65536 (default 512)\n"
         "  --double              process in double precision\n"
         "  --raw                 keep the latency in the output; by default it is compensated\n"
         "                        so the output lines up with the input\n"
         "  --bits 16|24|32       16- or 24-bit integer or 32-bit float output (default 32)\n"
         "  --sidechain KEY       key the detector with KEY (mono or stereo WAV or FLAC at the\n"
         "                        input's sample rate; silence after its end). Switches externo\n"
         "                        on unless --set externo=... is given\n"
         "  --listen              output what the detector hears (after the sidechain EQ); it is\n"
         "                        not delayed, so no latency is compensated\n"
         "  --plot PICTURE.png    also draw input and output levels, detector, threshold and\n"
         "                        gain over time into a 1600x700 PNG picture\n"
         "  -h, --help            show this help\n"
         "\n"
         "Parameters (ID, name, range or choices, default):\n";

    VelmoraAudioProcessor processor;
    for (auto* base : processor.getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (base))
            s << "  " << p->getParameterID().paddedRight (' ', 12) << p->getName (64).paddedRight (' ', 20)
              << describeRange (*p) << "  [" << describeDefault (*p) << "]\n";
    return s;
}

juce::String presetListText()
{
    juce::String s;
    s << "Factory presets (English name, Spanish name):\n";
    for (int i = 0; i < VelmoraAudioProcessor::getFactoryPresetCount(); ++i)
        s << juce::String (i + 1).paddedLeft (' ', 4) << "  "
          << VelmoraAudioProcessor::getFactoryPresetName (i, true).paddedRight (' ', 28)
          << VelmoraAudioProcessor::getFactoryPresetName (i, false) << "\n";
    s << "Init sets every parameter to its default.\n";

    const auto folder = VelmoraAudioProcessor::getUserPresetFolder();
    const auto files = listUserPresetFiles (folder);
    s << "User presets in " << folder.getFullPathName() << ":" << (files.isEmpty() ? " none" : "") << "\n";
    for (const auto& f : files)
        s << "      " << presetNameForFile (f) << "\n";
    return s;
}

int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool progressBar)
{
    auto oneLine = [] (const juce::String& s) {
        return s.replaceCharacters ("\r\n", "  ").toStdString();
    };

    try
    {
        const auto options = parseArguments (args);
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

        RenderCallbacks callbacks;
        callbacks.note = [&] (const juce::String& text) { err << "velmora-render: note: " << oneLine (text) << std::endl; };
        int shownPercent = -1;
        if (progressBar)
        {
            callbacks.progress = [&] (double fraction) {
                const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
                if (percent == shownPercent)
                    return;
                shownPercent = percent;
                const int filled = percent * 40 / 100;
                err << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ')
                    << "] " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
            };
        }

        const auto result = renderFile (options, callbacks);
        if (options.preset.isNotEmpty())
            out << "preset: " << result.presetName << "\n";
        out << "latency: " << result.latencySamples << " samples ("
            << juce::String (1000.0 * result.latencySamples / result.sampleRate, 3) << " ms)"
            << (options.listen ? ", not applied: the detector signal is not delayed"
                : options.raw  ? ", kept in the output"
                               : ", compensated")
            << "\n";
        if (options.sidechain != juce::File())
        {
            out << "sidechain: " << options.sidechain.getFullPathName() << " (" << result.sidechainChannels << " ch) "
                << (! result.externalSidechain          ? "not used: externo is off"
                    : result.externalSwitchedOnByFile ? "keys the detector; externo switched on"
                                                      : "keys the detector")
                << "\n";
        }
        if (options.plot != juce::File())
            out << "plot: wrote " << options.plot.getFullPathName() << " (" << plotWidth << "x" << plotHeight << ", "
                << result.plotFrames.size() << " frames)\n";
        out << "wrote " << result.output.getFullPathName() << " (" << result.numChannels << " ch, "
            << result.sampleRate << " Hz, " << result.lengthInSamples << " samples, "
            << (options.bitsPerSample == 32 ? juce::String ("32-bit float")
                                            : juce::String (options.bitsPerSample) + "-bit")
            << ")\n";
        if (options.saveState != juce::File())
            out << "state: wrote " << options.saveState.getFullPathName() << "\n";
        out << std::flush;
        return 0;
    }
    catch (const CliError& e)
    {
        err << "velmora-render: " << oneLine (e.what()) << std::endl;
    }
    catch (const std::exception& e)
    {
        err << "velmora-render: internal error: " << oneLine (e.what()) << std::endl;
    }
    return 1;
}
} // namespace velmora::cli
