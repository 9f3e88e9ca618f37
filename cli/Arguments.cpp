/*
 * Turns the renderer's command-line arguments into a RenderOptions, resolves user parameter
 * settings and applies them to the processor's state, and builds the help and parameter-list text.
 * parseArguments walks the arguments once. It splits "--name=value" forms and hands each option to
 * readOption through an OptionArgument, which may move the loop's own index forward to take the
 * next argument as the option's value. After the loop, chooseBatch decides between one render and
 * a batch, checking the option combinations that only one mode allows. applySetting resolves a
 * name with findParameterByName, reads the value with parseNumber or the choice and switch words,
 * and clamps it into range. Every rejection is thrown as a CliError whose text is meant for the
 * user.
 */
#include "cli/Arguments.h"

#include "processor/PluginProcessor.h"
#include "processor/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace velmora::cli
{
namespace
{
    // Upper bound for --block; the help text states the same 65536.
    constexpr int maxBlockSize = 65536;

    /** A plain decimal number, as in "-12", "+3.5", ".5" or "1e3"; strtod alone would also take
        hexadecimal, "inf" and "nan". */
    std::optional<double> parseNumber (const juce::String& text)
    {
        // Trimmed and copied into a NUL-terminated buffer, so the pointer walk below stops at the
        // terminator and never runs past the text.
        const auto utf8 = text.trim().toStdString();
        const char* c = utf8.c_str();
        auto digits = [&c]
        {
            const char* from = c;
            while (*c >= '0' && *c <= '9')
                ++c;
            // True only when at least one digit was consumed, so a lone sign or dot does not count
            // as a number.
            return c > from;
        };
        if (*c == '+' || *c == '-')
            ++c;
        bool mantissa = digits();
        if (*c == '.')
        {
            ++c;
            // digits() is called before the ||, so the fraction digits are always consumed even
            // when the integer part already made a mantissa; "1.25" would otherwise stop at "2".
            mantissa = digits() || mantissa;
        }
        // Rejects "", "+", "." and "-.e3": a number needs a digit before or after the point.
        if (! mantissa)
            return std::nullopt;
        if (*c == 'e' || *c == 'E')
        {
            ++c;
            if (*c == '+' || *c == '-')
                ++c;
            // An exponent mark must be followed by digits: "1e" and "1e+" are refused, while "1e3"
            // passes.
            if (! digits())
                return std::nullopt;
        }
        // Anything left over, as in "12dB" or "0x10", makes the whole text no number.
        if (*c != '\0')
            return std::nullopt;
        // The accepted grammar is a subset of what strtod reads, so it consumes the whole string.
        // Overflow such as "1e999" still yields infinity, which applySetting refuses later.
        return std::strtod (utf8.c_str(), nullptr);
    }

    // "100 ms", "100ms" and "100 MS" all name the same choice.
    juce::String looseText (const juce::String& s) { return s.removeCharacters (" \t").toLowerCase(); }

    /** A parameter name as compared: letter case ignored, and spaces, dashes and underscores
        alike, a run of them as one ("Soft Hits", "soft-hits" and "soft_hits" are one name). */
    juce::String nameKey (const juce::String& s)
    {
        // Example: "  Soft__Hits " is trimmed and lowercased to "soft__hits", and the run of
        // underscores becomes one space, giving "soft hits".
        juce::String key;
        bool gap = false;
        const auto lower = s.trim().toLowerCase();
        for (auto c = lower.getCharPointer(); ! c.isEmpty(); ++c)
        {
            const auto ch = *c;
            if (ch == ' ' || ch == '-' || ch == '_' || ch == '\t')
            {
                gap = true;
                continue;
            }
            // A space is only added before a following character, so leading and trailing
            // separators vanish: "-soft-" gives "soft".
            if (gap && key.isNotEmpty())
                key << ' ';
            gap = false;
            key << juce::String::charToString (ch);
        }
        return key;
    }

    // The range as the help and error texts show it: indexed choices ("0 Fast, 1 Slow"), the two
    // switch states, or start .. end of a numeric range.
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

    // Only unsigned digits are accepted, so "-1" and "+4" fail the containsOnly test. The
    // nine-digit cap keeps getIntValue below int overflow before the bounds are compared.
    int parseIntOption (const juce::String& name, const juce::String& text, int lo, int hi)
    {
        const auto t = text.trim();
        if (t.isEmpty() || t.length() > 9 || ! t.containsOnly ("0123456789") || t.getIntValue() < lo
            || t.getIntValue() > hi)
            throw CliError ("bad value '" + text + "' for " + name + ": expected a whole number from "
                            + juce::String (lo) + " to " + juce::String (hi));
        return t.getIntValue();
    }

    /** One option as given: its name, and its value after "=" or in the next argument. */
    struct OptionArgument
    {
        // References to the caller's argument list and loop index, so a value taken from the next
        // argument makes parseArguments skip it.
        const juce::StringArray& args;
        int& index;
        juce::String name, inlineValue;
        bool hasInlineValue = false;

        juce::String value() const
        {
            if (hasInlineValue)
                return inlineValue;
            // An option at the very end of the arguments has no value to take.
            if (index + 1 >= args.size())
                throw CliError (name + " needs a value (see --help)");
            // Advances the shared index, which is why value() must be called at most once per
            // option.
            return args[++index];
        }

        // A switch given as "--raw=1" is an error rather than silently ignored.
        bool flag() const
        {
            if (hasInlineValue)
                throw CliError (name + " takes no value");
            return true;
        }
    };

    /** Reads one option other than --help into `o`; false when there is no such option. */
    bool readOption (RenderOptions& o, const OptionArgument& option, const juce::File& workingFolder)
    {
        // The lambdas only read a value when a branch matches, so an unknown option never consumes
        // the following argument.
        const auto& name = option.name;
        auto value = [&option] { return option.value(); };
        auto flag = [&option] { return option.flag(); };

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
            // Binds a reference to the member this option names, so one assignment fills whichever
            // of the four files it is.
            auto& file = name == "--plot"        ? o.plot
                         : name == "--sidechain" ? o.sidechain
                         : name == "--state"     ? o.state
                                                 : o.saveState;
            file = workingFolder.getChildFile (path);
        }
        else if (name == "--sidechain-dir")
        {
            const auto path = value();
            if (path.isEmpty())
                throw CliError ("empty folder name for --sidechain-dir");
            o.sidechainFolder = workingFolder.getChildFile (path);
        }
        else if (name == "--format")
        {
            const auto text = value();
            // Stored trimmed and lowercased, so " FLAC " is kept as "flac".
            o.format = text.trim().toLowerCase();
            if (! juce::StringArray { "wav", "flac", "aiff", "ogg" }.contains (o.format))
                throw CliError ("bad value '" + text + "' for --format: expected wav, flac, aiff or ogg");
        }
        else if (name == "--preset")
        {
            o.preset = value();
            if (o.preset.trim().isEmpty())
                throw CliError ("empty preset name");
        }
        else if (name == "--list-presets")
            o.listPresets = flag();
        else if (name == "--list-params")
            o.listParameters = flag();
        else if (name == "--set")
        {
            const auto setting = value();
            // "=5" is refused for its empty name. "gain=" passes here and is judged later by
            // applySetting.
            if (! setting.containsChar ('=') || setting.startsWithChar ('='))
                throw CliError ("bad --set '" + setting + "': expected ID=VALUE or NAME=VALUE");
            // Splits at the first '=' only, so the value text may itself contain '='. The name is
            // trimmed here, while the value is trimmed in applySetting.
            o.settings.push_back ({ setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                    setting.fromFirstOccurrenceOf ("=", false, false) });
        }
        else if (name == "--block")
            o.blockSize = parseIntOption ("--block", value(), 1, maxBlockSize);
        else if (name == "--bits")
        {
            const auto text = value();
            const auto t = text.trim().toLowerCase();
            if (! juce::StringArray { "16", "24", "32", "float" }.contains (t))
                throw CliError ("bad value '" + text + "' for --bits: expected 16, 24, 32 or float");
            // "float" means 32-bit float samples; 16, 24 and 32 mean integer samples of that
            // width.
            o.bitsPerSample = t == "float" ? 32 : t.getIntValue();
            o.floatSamples = t == "float";
            // Marks the width as chosen by the user, unlike the default of 32.
            o.bitsGiven = true;
        }
        else if (name == "--double")
            o.doublePrecision = flag();
        else if (name == "--raw")
            o.raw = flag();
        else if (name == "--listen")
            o.listen = flag();
        else
            return false;
        // True tells parseArguments the option was known and consumed.
        return true;
    }
    /** Several inputs, a folder, or an output named as a folder make a batch; a batch needs its
        folder and renders nothing but audio. */
    void chooseBatch (RenderOptions& o, const juce::String& outputText)
    {
        // Whether an input is a folder is asked of the file system at parse time.
        const bool folderInput = std::any_of (o.inputs.begin(), o.inputs.end(),
                                              [] (const juce::File& f) { return f.isDirectory(); });
        // The trailing slash is checked on the raw text, because a juce::File made from "out/" no
        // longer carries it.
        const bool outputIsFolder = outputText.endsWithChar ('/');
        o.batch = o.inputs.size() > 1 || folderInput || outputIsFolder;
        // These two sidechain options exclude each other, and folder pairing needs real inputs
        // rather than the demo.
        if (o.sidechain != juce::File() && o.sidechainFolder != juce::File())
            throw CliError ("--sidechain keys every input and --sidechain-dir pairs them: give one of them");
        if (o.sidechainFolder != juce::File() && o.inputs.empty())
            throw CliError ("--sidechain-dir pairs inputs with keys, and the demo is no input");
        // A single render takes the only input, or none at all, which means the demo.
        if (! o.batch)
        {
            if (! o.inputs.empty())
                o.input = o.inputs.front();
            return;
        }
        const auto& first = o.inputs.front();
        // A batch must have a destination folder. The error names the reason: several inputs, or
        // one input that is a folder.
        if (o.output == juce::File())
        {
            if (o.inputs.size() > 1)
                throw CliError ("more than one input file ('" + first.getFileName() + "' and '"
                                + o.inputs[1].getFileName()
                                + "'): a batch writes into a folder; name it with -o OUT_DIR/");
            throw CliError ("cannot render " + quoted (first)
                            + ": it is a folder; to render the audio files in it, name an output folder with "
                              "-o OUT_DIR/");
        }
        // A plot or saved state describes one render, so neither is allowed in a batch.
        if (o.plot != juce::File() || o.saveState != juce::File())
            throw CliError ("--plot and --save-state describe one render; leave them out of a batch");
        // The output path becomes the batch folder and output is cleared, so later code cannot
        // treat it as a file.
        o.outputFolder = o.output;
        o.output = juce::File();
    }
} // namespace

juce::String formatNumber (float v)
{
    // Two decimals first: 2.5f gives "2.50", 3.0f gives "3.00", -0.001f gives "-0.00".
    auto s = juce::String (v, 2);
    // Zeros are trimmed only after a decimal point, so "100" stays "100". "2.50" becomes "2.5",
    // "3.00" becomes "3", and "-0.00" becomes "-0", which the return turns into "0".
    if (s.containsChar ('.'))
        s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return s == "-0" ? "0" : s;
}

//==============================================================================
RenderOptions parseArguments (const juce::StringArray& args, const juce::File& workingFolder)
{
    // The raw -o text is kept apart because chooseBatch needs its trailing slash.
    RenderOptions o;
    juce::String outputText;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Anything after "--", anything not starting with '-', and a lone "-" count as input
        // paths.
        if (optionsEnded || ! arg.startsWithChar ('-') || arg == "-")
        {
            if (arg.isEmpty())
                throw CliError ("empty input file name");
            o.inputs.push_back (workingFolder.getChildFile (arg));
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        auto name = arg;
        juce::String inlineValue;
        // Only long options may carry "=value". "-o=x" stays a whole name and is reported as
        // unknown.
        const bool hasInlineValue = arg.startsWith ("--") && arg.containsChar ('=');
        if (hasInlineValue)
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        // Help wins at once: later arguments are not read and the batch rules are not checked.
        if (name == "-h" || name == "--help")
        {
            o.showHelp = true;
            return o;
        }
        // Catches the inline form. For the separate form the value is known only after readOption
        // has advanced i.
        if (name == "-o" || name == "--output")
            outputText = inlineValue;
        if (! readOption (o, { args, i, name, inlineValue, hasInlineValue }, workingFolder))
            throw CliError ("unknown option '" + arg + "' (see --help)");
        // Must follow readOption: by now i points at the consumed value, so args[i] is the output
        // text. A repeated -o leaves the last one.
        if ((name == "-o" || name == "--output") && ! hasInlineValue)
            outputText = args[i];
    }
    chooseBatch (o, outputText);
    return o;
}

// Three passes, each in table order: an exact saved ID, then IDs compared through nameKey, then
// English host names compared through nameKey. "Threshold" and "THRESHOLD" both match a host name
// "Threshold".
const ParameterRow* findParameterByName (const juce::String& name)
{
    // A saved ID first, so that no English name can ever hide one.
    for (const auto& row : parameterTable)
        if (name == row.id)
            return &row;
    const auto key = nameKey (name);
    // Pointers to members let one loop compare every row's ID before any row's name.
    for (const auto column : { &ParameterRow::id, &ParameterRow::hostName })
        for (const auto& row : parameterTable)
            if (key == nameKey (row.*column))
                return &row;
    return nullptr;
}

juce::String applySetting (juce::AudioProcessorValueTreeState& state, const ParameterSetting& setting)
{
    // The state is asked by the row's saved ID. A name that matches no row, or a row the state
    // does not hold, is an unknown parameter.
    const auto* row = findParameterByName (setting.id);
    auto* p = row != nullptr ? state.getParameter (row->id) : nullptr;
    if (p == nullptr)
        throw CliError ("unknown parameter '" + setting.id + "' (--list-params lists them)");

    // Trimmed once, so " on " and "on" are read alike and the error quotes the trimmed text.
    const auto text = setting.valueText.trim();
    // The parameter as the user named it: the words they will look for.
    auto badValue = [&] (const juce::String& expected)
    { return CliError ("bad value '" + text + "' for " + setting.id + ": expected " + expected); };

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
    const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (p) != nullptr;
    // Built even for non-choice parameters, where the list part is empty; it is only used when
    // choice is set.
    const auto expectedChoice = "an index or one of: "
                                + (choice != nullptr ? choice->choices.joinIntoString (", ") : "");
    const char* expectedSwitch = "0, 1, on, off, true or false";

    std::optional<double> value = parseNumber (text);
    // A choice or a switch is a whole number: 1.5 is no index, and 0.4 neither off nor on.
    if (value && (choice != nullptr || isSwitch) && std::isfinite (*value) && std::floor (*value) != *value)
        throw badValue (choice != nullptr ? expectedChoice : juce::String (expectedSwitch));
    if (! value)
    {
        if (choice != nullptr)
        {
            // Stops at the first match. looseText on both sides lets "100MS" match a choice "100
            // ms", and the match becomes its index.
            for (int i = 0; i < choice->choices.size() && ! value; ++i)
                if (looseText (choice->choices[i]) == looseText (text))
                    value = i;
            if (! value)
                throw badValue (expectedChoice);
        }
        else if (isSwitch)
        {
            // Yes/no words are accepted too, though the error text lists only the other four
            // pairs.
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
            // A numeric parameter accepts only a plain number, so any word is reported with its
            // range.
            throw badValue ("a number from " + describeRange (*p));
        }
    }
    // Reached by an overflowing number such as "1e999".
    if (! std::isfinite (*value))
        throw badValue ("a finite number");

    const auto& range = p->getNormalisableRange();
    // Clamped in float to the parameter's plain range. For a choice that range runs over its
    // indices, so an index of 7 with three choices lands on 2.
    const float clamped = juce::jlimit (range.start, range.end, (float) *value);
    // setValueNotifyingHost takes a 0..1 value, hence the conversion from the plain one.
    p->setValueNotifyingHost (p->convertTo0to1 (clamped));

    // Compared with the unclamped double, so a value inside the range returns no note.
    if (*value >= (double) range.start && *value <= (double) range.end)
        return {};
    // The note shows the value actually set, as the parameter itself prints it.
    return setting.id + "=" + text + " is out of range (" + describeRange (*p) + "); using "
           + p->getCurrentValueAsText();
}

// The option list is hand-written and must be kept in step with readOption and its limits.
juce::String usageText()
{
    juce::String s;
    s << "Usage: velmora-render [INPUT] [-o|--output OUT] [--state FILE] [--preset NAME]\n"
         "                      [--set NAME=VALUE]... [--save-state FILE] [--block N] [--double]\n"
         "                      [--raw] [--bits 16|24|32|float] [--sidechain KEY] [--listen]\n"
         "                      [--plot PICTURE.png]\n"
         "       velmora-render INPUT|FOLDER... -o OUT_DIR/ [--format wav|flac|aiff|ogg]\n"
         "                      [--sidechain KEY | --sidechain-dir KEY_DIR] [settings as above]\n"
         "       velmora-render --list-presets | --list-params\n"
         "\n"
         "Renders INPUT (WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Opus, MP3, CAF: any file libsndfile\n"
         "reads) through Velmora and writes a WAV, FLAC, AIFF or Ogg Vorbis file, chosen by the\n"
         "output's name. Without INPUT it renders a built-in drum demo (48 kHz stereo) to\n"
         "velmora-demo.wav in the current folder. Several inputs, or folders of them, make a batch:\n"
         "each audio file renders with the same settings into OUT_DIR under its own name, on every\n"
         "core; a file that fails is reported and the others still render, and the exit status is 1\n"
         "when any failed.\n"
         "Settings apply in this order, each overriding the one before: --state, --preset, --set.\n"
         "\n"
         "  -o, --output OUT      output file, .wav, .flac, .aiff or .ogg (default:\n"
         "                        INPUT.velmora.wav next to INPUT); never the input itself. With a\n"
         "                        batch, or ending in /, the folder outputs go to (made if missing)\n"
         "  --format EXT          wav, flac, aiff or ogg: the format of the outputs the renderer\n"
         "                        names (a batch's, the default output) (default wav)\n"
         "  --state FILE          start from a state saved with --save-state\n"
         "  --preset NAME         load a preset: Init (every parameter at its default), a factory\n"
         "                        preset by its English or Spanish name (letter case ignored), a\n"
         "                        ."
      << presetFileExtension
      << " file, or the name of one in the user preset folder\n"
         "  --save-state FILE     after the render, also write the plug-in state as the host would\n"
         "                        save it (bypass and delta included)\n"
         "  --list-presets        list the factory and user presets and exit\n"
         "  --list-params         list every parameter and exit\n"
         "  --set NAME=VALUE      set a parameter by its saved ID or English name (umbral=-30,\n"
         "                        threshold=-30, \"soft hits=1\"), repeatable. VALUE is a plain\n"
         "                        value in the parameter's unit (dB, ms, Hz, %), a choice's\n"
         "                        index or text, 0/1 or on/off for switches; it is clamped into range\n"
         "  --block N             host block size, 1 to 65536 (default 512)\n"
         "  --double              process in double precision\n"
         "  --raw                 keep the latency in the output; by default it is compensated\n"
         "                        so the output lines up with the input\n"
         "  --bits 16|24|32|float 16-, 24- or 32-bit integer or 32-bit float samples (default\n"
         "                        float; 24 for FLAC; Ogg has none). 16 bits are dithered (TPDF)\n"
         "  --sidechain KEY       key the detector with KEY (a mono or stereo audio file at the\n"
         "                        input's sample rate; silence after its end). Switches externo\n"
         "                        (External Sidechain) on unless --set names it\n"
         "  --sidechain-dir DIR   key each input with the audio file in DIR of the same name,\n"
         "                        extensions aside (kick.wav with DIR/kick.flac)\n"
         "  --listen              output what the detector hears (after the sidechain EQ); it is\n"
         "                        not delayed, so no latency is compensated\n"
         "  --plot PICTURE.png    also draw input and output levels, detector, threshold and\n"
         "                        gain over time into a 1600x700 PNG picture\n"
         "  -h, --help            show this help\n"
         "\n"
         "Parameters, named by saved ID or English name (letter case ignored, spaces or dashes\n"
         "between words); --list-params prints this table alone:\n"
      << parameterListText();
    // Ends with the parameter table, the same text --list-params prints.
    return s;
}

// Built from the static parameterTable rather than a live processor, so it needs no state.
juce::String parameterListText()
{
    juce::String s;
    auto line = [&s] (const juce::String& id, const juce::String& name, const juce::String& range,
                      const juce::String& unit, const juce::String& defaultValue)
    {
        // paddedRight only pads, never cuts, so a text longer than its column pushes the rest of
        // that line to the right.
        s << "  " << id.paddedRight (' ', 12) << name.paddedRight (' ', 20) << range.paddedRight (' ', 36)
          << unit.paddedRight (' ', 8) << defaultValue << "\n";
    };
    // Header row, set in the same columns as the rows below it.
    line ("ID", "NAME", "RANGE OR CHOICES", "UNIT", "DEFAULT");
    for (const auto& row : parameterTable)
    {
        juce::String range, unit, defaultValue;
        // Choices and switches keep their default as a float; rounding gives the index shown, such
        // as 1 for 1.0f.
        const int defaultIndex = juce::roundToInt (row.defaultValue);
        switch (row.kind)
        {
            case ParameterKind::choice:
            {
                juce::StringArray items;
                for (int i = 0; i < row.choices.count; ++i)
                    items.add (juce::String (i) + " " + row.choices.texts[(size_t) i]);
                range = items.joinIntoString (", ");
                unit = "choice";
                defaultValue = juce::String (defaultIndex) + " " + row.choices.texts[(size_t) defaultIndex];
                break;
            }
            case ParameterKind::toggle:
                range = "0 off, 1 on";
                unit = "switch";
                defaultValue = juce::String (defaultIndex);
                break;
            case ParameterKind::number:
                range = formatNumber (row.start) + " .. " + formatNumber (row.end);
                // An empty unit prints as "-" so the unit column never looks blank.
                unit = juce::String (row.unit).isEmpty() ? juce::String ("-") : juce::String (row.unit);
                defaultValue = formatNumber (row.defaultValue);
                break;
        }
        // Each row shows the saved ID and the English name, the two names findParameterByName
        // accepts.
        line (row.id, row.hostName, range, unit, defaultValue);
    }
    return s;
}
} // namespace velmora::cli
