// The whole editor: one full paint at scale 1 and 2 from a full display history; a timer tick with
// nothing new (it should repaint nothing and cost microseconds); a tick that drains a tick's worth of
// frames; and the audio path with an editor open (the display feed on) against the same path closed.
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace velmora;

namespace
{
constexpr int blockSize = 480; // four display frames at 48 kHz

void setPlain (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameterState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** Bursts and gaps, one block at a time, through the processor's audio entry. */
struct Player
{
    explicit Player (VelmoraAudioProcessor& p) : processor (p), buffer (2, blockSize) {}

    void block()
    {
        const float level = (count % 40) < 10 ? 0.6f : 0.01f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, level * std::sin ((float) (count * blockSize + i) * 0.0577f));
        processor.processBlock (buffer, midi);
        ++count;
    }

    VelmoraAudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int count = 0;
};

/** A prepared processor in GENERAL GATE with tolerance and the sidechain EQ on, and its editor. */
struct Scene
{
    explicit Scene (float scale)
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);
        setPlain (processor, ID::umbral, -30.0f);
        setPlain (processor, ID::tolerancia, 6.0f);
        setPlain (processor, ID::eqOn, 1.0f);
        processor.uiScale = scale;
        editor = std::make_unique<VelmoraAudioProcessorEditor> (processor);
    }

    /** More than the history holds, drained tick by tick as the editor does. */
    void fillHistory()
    {
        Player player (processor);
        for (int tick = 0; tick < 12; ++tick)
        {
            for (int b = 0; b < 100; ++b)
                player.block();
            editor->getContent().timerCallback();
        }
    }

    VelmoraAudioProcessor processor;
    std::unique_ptr<VelmoraAudioProcessorEditor> editor;
};

void BM_PaintEditor (benchmark::State& state)
{
    Scene scene ((float) state.range (0));
    scene.fillHistory();
    auto& editor = *scene.editor;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}

/** Nine parameter reads and refreshState: what every 33 ms costs while nothing happens. */
void BM_TickNothingNew (benchmark::State& state)
{
    Scene scene (1.0f);
    auto& content = scene.editor->getContent();
    content.timerCallback();
    for (auto _ : state)
        content.timerCallback();
}

/** A tick that drains 33 ms of frames (13 or 14) into the history and marks the views for repainting. */
void BM_TickWithFrames (benchmark::State& state)
{
    Scene scene (1.0f);
    Player player (scene.processor);
    auto& content = scene.editor->getContent();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int b = 0; b < 3; ++b)
            player.block();
        state.ResumeTiming();
        content.timerCallback();
    }
}

/** The audio path, editor open (first argument 1: the display feed gathers and publishes frames) or
    closed (0), in a mode (second argument: 3 GENERAL, 0 KICK). The queue is drained every 64 blocks,
    outside the timing, as the editor's timer would. */
void BM_AudioPath (benchmark::State& state)
{
    VelmoraAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    processor.editorOpen = state.range (0) != 0;
    setPlain (processor, ID::modo, (float) state.range (1));
    Player player (processor);
    std::array<DisplayFrame, VelmoraAudioProcessor::maxFramesPerPop> frames;
    int blocks = 0;
    for (auto _ : state)
    {
        player.block();
        if (++blocks % 64 == 0)
        {
            state.PauseTiming();
            while (processor.popFrames (frames.data()) > 0)
            {
            }
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (BM_PaintEditor)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TickNothingNew)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TickWithFrames)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AudioPath)
    ->ArgNames ({ "editorOpen", "mode" })
    ->Args ({ 0, 3 })
    ->Args ({ 1, 3 })
    ->Args ({ 0, 0 })
    ->Args ({ 1, 0 })
    ->Unit (benchmark::kMicrosecond)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
