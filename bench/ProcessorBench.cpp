// The audio path as a host drives it: ns per stereo frame at 48 kHz, host blocks of 512 and 64,
// for each detector and lookahead 0 / 100 ms, float and double hosts.
#include "Signal.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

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
} // namespace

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
