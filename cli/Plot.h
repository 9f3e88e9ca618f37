#pragma once

#include "engine/DisplayFrame.h"

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace velmora::cli
{
inline constexpr int plotWidth = 1600;
inline constexpr int plotHeight = 700;

struct PlotLabels
{
    juce::String title; // normally the input's file name
    std::vector<std::pair<juce::String, juce::String>> settings; // name and value, shown under the title
    float thresholdDb = -40.0f;
    juce::String footnote; // how output and gain line up with the input
};

/** Draws levels (input and output envelopes, detector, threshold) over a gain panel against time.
    Frame k covers [k, k + 1) × framePeriodSeconds; its fields must already line up in time. */
juce::Image drawPlot (const std::vector<DisplayFrame>& frames, double framePeriodSeconds, const PlotLabels& labels,
                      int width = plotWidth, int height = plotHeight);
} // namespace velmora::cli
