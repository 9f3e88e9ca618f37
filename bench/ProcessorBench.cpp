// The audio path as a host drives it: ns per stereo frame at 48 kHz, host blocks of 512 and 64,
// for each detector and lookahead 0 / 100 ms, float and double hosts.
#include "Signal.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <array>

using namespace velmora;

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

template <typename Sample>
void BM_ProcessBlock (benchmark::State& state)
{
    VelmoraAudioProcessor p;
    auto set = [&p] (const char* id, float plain)
    {
        auto* param = p.parameterState.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set (ID::detector, (float) state.range (0));
    set (ID::lookahead, state.range (1) == 100 ? 3.0f : 0.0f);
    set (ID::umbral, -30.0f);
    const auto block = (int) state.range (2);
    p.setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                             : juce::AudioProcessor::singlePrecision);
    p.prepareToPlay (rate, block);

    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    juce::AudioBuffer<Sample> buffer (2, block);
    juce::MidiBuffer midi;
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            buffer.setSample (0, i, (Sample) signal[pos]);
            buffer.setSample (1, i, (Sample) (0.9 * signal[pos]));
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
        }
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The audio path with the editor open (the display feed gathers a frame every 2.5 ms) against
    the same path closed, on the same signal, host blocks of 512 in float; GENERAL (mode 3) or KICK
    with bleed 100 % (mode 0), threshold -30 dB, lookahead 5 ms. The frames are drained every 16
    blocks, outside the timing, as the editor's timer would. compare.sh puts open ÷ closed in its
    table. */
void BM_EditorOpen (benchmark::State& state)
{
    VelmoraAudioProcessor p;
    auto set = [&p] (const char* id, float plain)
    {
        auto* param = p.parameterState.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set (ID::modo, (float) state.range (1));
    set (ID::umbral, -30.0f);
    set (ID::lookahead, 1.0f);
    set (ID::sangrado, 100.0f);
    p.setPlayConfigDetails (2, 2, rate, blockSize);
    p.prepareToPlay (rate, blockSize);
    p.editorOpen = state.range (0) != 0;

    const auto signal = bench::drumLikeSignal ((int) rate, rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::array<DisplayFrame, VelmoraAudioProcessor::maxFramesPerPop> frames;
    size_t pos = 0;
    int blocks = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample (0, i, (float) signal[pos]);
            buffer.setSample (1, i, (float) (0.9 * signal[pos]));
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
        }
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        if (++blocks % 16 == 0)
        {
            state.PauseTiming();
            while (p.popFrames (frames.data()) > 0)
            {
            }
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_EditorOpen)->ArgNames ({ "open", "mode" })->ArgsProduct ({ { 0, 1 }, { 3, 0 } });
BENCHMARK_TEMPLATE (BM_ProcessBlock, float)
    ->ArgNames ({ "detector", "lookaheadMs", "block" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 100 }, { 512, 64 } });
BENCHMARK_TEMPLATE (BM_ProcessBlock, double)
    ->ArgNames ({ "detector", "lookaheadMs", "block" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 100 }, { 512, 64 } });

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
