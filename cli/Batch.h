#pragma once

#include "cli/Arguments.h"

#include <vector>

namespace velmora::cli
{
/** More renders at once than this gain nothing but memory: each holds its own processor. */
inline constexpr size_t maxBatchThreads = 32;

struct BatchJob
{
    juce::File input, output, sidechain;
};

/** The files of a batch in the order given, a folder's audio files (by their names) sorted in its
    place, each with its output in the output folder. Throws CliError for what dooms the whole
    batch: an output folder that cannot be, nothing to render, two inputs of one name. */
std::vector<BatchJob> planBatch (const RenderOptions& options, juce::StringArray& notes);

/** The one audio file in `folder` named as `input` is, extensions aside. Throws CliError. */
juce::File pairedSidechain (const juce::File& folder, const juce::File& input);
} // namespace velmora::cli
