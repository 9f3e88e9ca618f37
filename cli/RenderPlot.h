#pragma once

#include "cli/Plot.h"
#include "cli/Render.h"

#include <vector>

namespace velmora::cli
{
class PendingOutput;

/** The title, the settings worth showing and the footnote, from the processor after the render. */
PlotLabels makePlotLabels (VelmoraAudioProcessor& processor, const RenderOptions& options, const RenderResult& result);

/** Frame k of the result carries the input and detector of published frame k, and the output
    and gain of the frames that many periods later. */
std::vector<DisplayFrame> alignFrames (const std::vector<DisplayFrame>& published, size_t count, int outputShift,
                                       int gainShift);

/** Encodes the picture into the output's temporary file. Throws CliError. */
void writePng (const juce::Image& image, PendingOutput& output);
} // namespace velmora::cli
