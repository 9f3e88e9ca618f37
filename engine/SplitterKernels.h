#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velmora
{
/** The drum modes' band splitter crossovers, low to high. */
constexpr int32_t numSplitterKernels = 3;
constexpr std::array<double, numSplitterKernels> splitterCrossoverHz { 500.0, 2000.0, 6000.0 };

/** Half-length M of the drum modes' linear-phase band splitter, which is also its latency. */
int32_t bandSplitterLatency (double sampleRate) noexcept;

/** The splitter's three linear-phase low-pass kernels, one per crossover: 2M + 1 taps of a
    Kaiser-windowed sinc (beta 5), each summing to 1. Pure; allocates. */
std::array<std::vector<double>, numSplitterKernels> designSplitterKernels (double sampleRate, int32_t halfLength);
} // namespace velmora
