#include "cli/Render.h"

#include "cli/DemoSignal.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>

namespace velmora::cli
{
namespace
{
    constexpr int maxBlockSize = 65536;
    constexpr double demoSampleRate = 48000.0;
    constexpr double progressMinimumSeconds = 10.0;

    juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto utf8 = text.trim().toStdString();
        if (utf8.empty())
            return std::nullopt;
        char* end = nullptr;
        const double v = std::strtod (utf8.c_str(), &end);
        if (end != utf8.c_str() + utf8.size())
            return std::nullopt;
        return v;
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

    void checkOutputFile (const juce::File& output, const juce::File& input)
    {
        if (output.isDirectory())
            throw CliError ("cannot write " + quoted (output) + ": it is a folder");
        if (input != juce::File())
        {
            std::error_code ec;
            const bool sameFile = output == input
                                  || (output.exists()
                                      && std::filesystem::equivalent (output.getFullPathName().toStdString(),
                                                                      input.getFullPathName().toStdString(), ec));
            if (sameFile)
                throw CliError ("refusing to overwrite the input " + quoted (input)
                                + "; choose another output with -o");
        }
        if (! output.hasFileExtension (".wav;.wave"))
            throw CliError ("cannot write " + quoted (output) + ": the output is a WAV file and needs a .wav name");
        if (! output.getParentDirectory().isDirectory())
            throw CliError ("cannot write " + quoted (output) + ": the folder "
                            + quoted (output.getParentDirectory()) + " does not exist");
    }

    using ReadInput = std::function<void (juce::AudioBuffer<float>&, juce::int64 start, int numSamples)>;

    template <typename Sample>
    void renderLoop (juce::AudioProcessor& processor, const ReadInput& readInput, juce::AudioFormatWriter& writer,
                     int channels, juce::int64 length, int blockSize, juce::int64 skip,
                     const std::function<void (double)>& progress, const juce::File& output)
    {
        // A host compensating the latency plays the input on and throws away what comes out before
        // the delayed signal arrives; the output keeps the input's length either way.
        const juce::int64 total = length + skip;
        juce::AudioBuffer<float> io (channels, blockSize);
        juce::AudioBuffer<Sample> work (channels, blockSize);
        juce::MidiBuffer midi;

        for (juce::int64 fed = 0; fed < total;)
        {
            const int n = (int) std::min<juce::int64> (blockSize, total - fed);
            io.setSize (channels, n, false, false, true);
            io.clear();
            const auto available = (int) std::clamp<juce::int64> (length - fed, 0, n);
            if (available > 0)
                readInput (io, fed, available);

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

            const auto dropped = (int) std::clamp<juce::int64> (skip - fed, 0, n);
            if (n > dropped && ! writer.writeFromAudioSampleBuffer (io, dropped, n - dropped))
                throw CliError ("cannot write " + quoted (output) + ": writing failed");
            fed += n;
            if (progress)
                progress ((double) fed / (double) total);
        }
    }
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

    std::optional<double> value = parseNumber (text);
    if (! value)
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
        {
            for (int i = 0; i < choice->choices.size() && ! value; ++i)
                if (looseText (choice->choices[i]) == looseText (text))
                    value = i;
            if (! value)
                throw badValue ("an index or one of: " + choice->choices.joinIntoString (", "));
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
        {
            const auto t = text.toLowerCase();
            if (t == "on" || t == "true" || t == "yes")
                value = 1.0;
            else if (t == "off" || t == "false" || t == "no")
                value = 0.0;
            else
                throw badValue ("0, 1, on, off, true or false");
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
RenderResult renderFile (const RenderOptions& options, const RenderCallbacks& callbacks,
                         const juce::File& workingFolder)
{
    auto note = [&] (const juce::String& text) {
        if (callbacks.note)
            callbacks.note (text);
    };

    VelmoraAudioProcessor processor;
    for (const auto& setting : options.settings)
        if (auto n = applySetting (processor.parameterState, setting); n.isNotEmpty())
            note (n);

    RenderResult result;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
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
        if (! input.exists())
            throw CliError ("cannot read " + quoted (input) + ": no such file");
        if (input.isDirectory())
            throw CliError ("cannot read " + quoted (input) + ": it is a folder");
        if (! input.hasReadAccess())
            throw CliError ("cannot read " + quoted (input) + ": permission denied");
        reader.reset (formats.createReaderFor (input));
        if (reader == nullptr)
            throw CliError ("cannot read " + quoted (input) + ": not a WAV or FLAC file, or damaged");
        result.sampleRate = reader->sampleRate;
        fileChannels = (int) reader->numChannels;
        length = reader->lengthInSamples;
        if (! (result.sampleRate > 0.0) || fileChannels <= 0 || length < 0)
            throw CliError ("cannot read " + quoted (input) + ": no usable audio in it");
    }

    const int channels = std::min (fileChannels, 2);
    if (fileChannels > 2)
        note ("the input has " + juce::String (fileChannels) + " channels; only the first two are processed");

    result.output = options.output != juce::File() ? options.output
                    : useDemo ? workingFolder.getChildFile ("velmora-demo.wav")
                              : input.getSiblingFile (input.getFileNameWithoutExtension() + ".velmora.wav");
    checkOutputFile (result.output, useDemo ? juce::File() : input);

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        throw CliError ("the processor does not accept a " + set.getDescription() + " input");

    processor.setProcessingPrecision (options.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                              : juce::AudioProcessor::singlePrecision);
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (result.sampleRate, options.blockSize);
    processor.prepareToPlay (result.sampleRate, options.blockSize);
    result.latencySamples = processor.getLatencySamples();
    result.numChannels = channels;
    result.lengthInSamples = length;

    // Everything goes to a hidden file beside the target, which replaces it only once complete.
    juce::TemporaryFile temp (result.output, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
    if (stream->failedToOpen())
        throw CliError ("cannot write " + quoted (result.output) + ": "
                        + stream->getStatus().getErrorMessage().trim());
    auto* rawStream = stream.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (rawStream, result.sampleRate, (unsigned int) channels, options.bitsPerSample, {}, 0));
    if (writer == nullptr)
        throw CliError ("cannot write " + quoted (result.output) + ": no WAV writer for this format");
    stream.release();

    const ReadInput readInput = [&] (juce::AudioBuffer<float>& buffer, juce::int64 start, int n) {
        if (useDemo)
        {
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, demo, ch, (int) start, n);
        }
        else if (! reader->read (&buffer, 0, n, start, true, true))
        {
            throw CliError ("cannot read " + quoted (input) + ": read error");
        }
    };

    std::function<void (double)> progress;
    if (callbacks.progress && length > (juce::int64) (progressMinimumSeconds * result.sampleRate))
        progress = callbacks.progress;

    const juce::int64 skip = options.raw ? 0 : result.latencySamples;
    if (options.doublePrecision)
        renderLoop<double> (processor, readInput, *writer, channels, length, options.blockSize, skip, progress,
                            result.output);
    else
        renderLoop<float> (processor, readInput, *writer, channels, length, options.blockSize, skip, progress,
                           result.output);
    processor.releaseResources();

    if (processor.getPendingLatency() != result.latencySamples)
        note ("the latency changed during the render; the output may be misaligned");

    writer->flush();
    if (rawStream->getStatus().failed())
        throw CliError ("cannot write " + quoted (result.output) + ": "
                        + rawStream->getStatus().getErrorMessage().trim());
    writer.reset();
    if (! temp.overwriteTargetFileWithTemporary())
        throw CliError ("cannot write " + quoted (result.output) + ": could not move the finished file into place");
    return result;
}

//==============================================================================
juce::String usageText()
{
    juce::String s;
    s << "Usage: velmora-render [INPUT] [-o|--output OUT.wav] [--set ID=VALUE]... [--block N]\n"
         "                      [--double] [--raw] [--bits 16|24|32]\n"
         "\n"
         "Renders INPUT (WAV or FLAC) through Velmora and writes a WAV file. Without INPUT it\n"
         "renders a built-in drum demo (48 kHz stereo) to velmora-demo.wav in the current folder.\n"
         "\n"
         "  -o, --output OUT.wav  output file (default: INPUT.velmora.wav next to INPUT);\n"
         "                        never the input itself\n"
         "  --set ID=VALUE        set a parameter, repeatable. VALUE is a plain value in the\n"
         "                        parameter's unit (dB, ms, Hz, %), a choice's index or text,\n"
         "                        0/1 or on/off for switches; it is clamped into range\n"
         "  --block N             host block size, 1 to 65536 (default 512)\n"
         "  --double              process in double precision\n"
         "  --raw                 keep the latency in the output; by default it is compensated\n"
         "                        so the output lines up with the input\n"
         "  --bits 16|24|32       16- or 24-bit integer or 32-bit float output (default 32)\n"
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
        out << "latency: " << result.latencySamples << " samples ("
            << juce::String (1000.0 * result.latencySamples / result.sampleRate, 3) << " ms)"
            << (options.raw ? ", kept in the output" : ", compensated") << "\n"
            << "wrote " << result.output.getFullPathName() << " (" << result.numChannels << " ch, "
            << result.sampleRate << " Hz, " << result.lengthInSamples << " samples, "
            << (options.bitsPerSample == 32 ? juce::String ("32-bit float")
                                            : juce::String (options.bitsPerSample) + "-bit")
            << ")" << std::endl;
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
