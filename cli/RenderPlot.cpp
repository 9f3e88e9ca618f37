/*
 * Turns a finished render into what its plot shows: the title, the list of settings, the threshold
 * and a latency footnote, plus frames lined up for drawing, and encodes the drawn image as PNG.
 * makePlotLabels reads the processor's parameter values after the render and lists different
 * settings depending on mode and function. alignFrames takes output and gain fields from later
 * published frames to undo the latency shift. writePng encodes in memory before any bytes reach
 * the pending output.
 */
#include "cli/RenderPlot.h"

#include "cli/Arguments.h"
#include "cli/OutputFiles.h"
#include "processor/PluginProcessor.h"

namespace velmora::cli
{
namespace
{
    // The parameter's value in its own units, not normalised.
    float plainValue (VelmoraAudioProcessor& processor, Param p)
    {
        return processor.parameterState.getRawParameterValue (parameterId (p))->load();
    }

    // The text the parameter itself gives for its current value.
    juce::String choiceText (VelmoraAudioProcessor& processor, Param p)
    {
        return processor.parameter (p).getCurrentValueAsText();
    }

    // At or below -119.95 a fixed label is returned. Otherwise the magnitude gets one decimal, and
    // a fixed prefix is added only when the value is negative and its text is not zero, so a tiny
    // negative value shows without a sign; with plus, 3 gives +3.0 dB.
    juce::String decibels (float v, bool plus = false)
    {
        if (v <= -119.95f)
            return juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e dB");
        auto s = juce::String (std::abs (v), 1);
        return (v < 0.0f && s.getDoubleValue() != 0.0 ? juce::String::fromUTF8 ("\xe2\x88\x92")
                : plus                                ? juce::String ("+")
                                                      : juce::String())
               + s + " dB";
    }
} // namespace

PlotLabels makePlotLabels (VelmoraAudioProcessor& processor, const RenderOptions& options, const RenderResult& result)
{
    PlotLabels labels;
    labels.title = options.input == juce::File() ? juce::String ("Built-in drum demo") : options.input.getFileName();
    labels.thresholdDb = plainValue (processor, Param::threshold);

    auto& s = labels.settings;
    auto ms = [&] (Param p) { return formatNumber (plainValue (processor, p)) + " ms"; };
    // Mode 3 lists the function and its timing controls; any other mode lists bleed and length
    // instead.
    const bool general = juce::roundToInt (plainValue (processor, Param::mode)) == 3;
    s.push_back ({ "Mode", choiceText (processor, Param::mode) });
    if (general)
        s.push_back ({ "Function", choiceText (processor, Param::function) });
    s.push_back ({ "Threshold", decibels (labels.thresholdDb) });
    // Function 2 shows a boost with a sign; the other functions show the reduction.
    if (general && juce::roundToInt (plainValue (processor, Param::function)) == 2)
        s.push_back ({ "Boost", decibels (plainValue (processor, Param::boost), true) });
    else if (general)
        s.push_back ({ "Reduction", decibels (plainValue (processor, Param::reduction)) });
    if (general)
    {
        s.push_back ({ "Attack", ms (Param::attack) });
        s.push_back ({ "Hold", ms (Param::hold) });
        s.push_back ({ "Release", ms (Param::release) });
        s.push_back ({ "Lookahead", choiceText (processor, Param::lookahead) });
    }
    else
    {
        s.push_back ({ "Bleed", formatNumber (plainValue (processor, Param::bleed)) + " %" });
        s.push_back ({ "Length", ms (Param::length) });
    }
    // The key file is named only when it actually keyed the detector.
    if (result.externalSidechain)
        s.push_back ({ "Key", options.sidechain.getFileName() });
    if (plainValue (processor, Param::eqOn) > 0.5f)
        s.push_back ({ "Sidechain EQ", "on" });
    if (options.listen)
        s.push_back ({ "Listening to", "detector" });

    const auto latencyMs = juce::String (1000.0 * result.latencySamples / result.sampleRate, 1) + " ms";
    auto& note = labels.footnote;
    // Zero latency is checked first, then listening, then raw, so listening with raw still takes
    // the listen text.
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
    // Example: a period of 120 samples at 48 kHz appends frames of 2.5 ms.
    note << juce::String::fromUTF8 ("  \xc2\xb7  ") << (int) result.plotFrames.size() << " frames of "
         << formatNumber ((float) (1000.0 * result.framePeriodSamples / result.sampleRate)) << " ms";
    return labels;
}

std::vector<DisplayFrame> alignFrames (const std::vector<DisplayFrame>& published, size_t count, int outputShift,
                                       int gainShift)
{
    std::vector<DisplayFrame> aligned (count);
    // No published frames leave count default frames.
    if (published.empty())
        return aligned;
    // Indices past the end repeat the last published frame, so shifted reads near the end stay in
    // range.
    auto at = [&] (size_t k) -> const DisplayFrame& { return published[std::min (k, published.size() - 1)]; };
    for (size_t k = 0; k < count; ++k)
    {
        auto& f = aligned[k];
        f = at (k);
        // Example: with an output shift of 2, frame 0 takes its output range from published frame
        // 2; the input and detector fields stay unshifted.
        const auto& out = at (k + (size_t) outputShift);
        f.outMax = out.outMax;
        f.outMin = out.outMin;
        const auto& gain = at (k + (size_t) gainShift);
        f.gainDb = gain.gainDb;
        f.bandDb = gain.bandDb;
    }
    return aligned;
}

void writePng (const juce::Image& image, PendingOutput& output)
{
    juce::MemoryOutputStream png;
    // A failed encoding throws before anything is written to the output.
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        throw CliError ("cannot write " + quoted (output.getTarget()) + ": PNG encoding failed");
    writeBytes (output, png.getData(), png.getDataSize());
}
} // namespace velmora::cli
