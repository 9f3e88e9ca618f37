// The editor's four views: one full paint each into an image at scale 1 and 2, from a full
// display history, and the sidechain EQ's response recomputation. The editor repaints them on a
// 33 ms tick; all four together should stay well under a quarter of it at scale 2.
#include "processor/PluginProcessor.h"
#include "views/CurvaView.h"
#include "views/SideEqView.h"
#include "views/TachuelasView.h"
#include "views/WaveView.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace velmora;

namespace
{
void setPlain (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameterState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** A processor whose every view has something to draw: GATE with tolerance and the sidechain
    on (the detector line), every EQ node on, 5 ms of latency. */
struct Scene
{
    VelmoraAudioProcessor processor;
    std::unique_ptr<HistoryRing> ring = std::make_unique<HistoryRing>();
    WaveView wave { processor, ring.get() };
    CurvaView curve { processor };
    TachuelasView bands { processor };
    SideEqView eq { processor };

    Scene()
    {
        setPlain (processor, ID::umbral, -30.0f);
        setPlain (processor, ID::tolerancia, 6.0f);
        setPlain (processor, ID::rodilla, 6.0f);
        setPlain (processor, ID::externo, 1.0f);
        for (const char* id : { ID::eqOn, ID::eqGraves, ID::eqAgudos, ID::eqC1, ID::eqC2 })
            setPlain (processor, id, 1.0f);
        setPlain (processor, ID::eqC1Db, -9.0f);
        setPlain (processor, ID::eqC2Db, 10.0f);
        processor.setLatencySamples (240);

        // A full history of bursts and gaps with a moving gain.
        for (int i = 0; i < HistoryRing::capacity; ++i)
        {
            const float phase = (float) (i % 160) / 160.0f;
            const float in = phase < 0.3f ? 0.7f * std::exp (-6.0f * phase) : 0.02f;
            const float gain = phase < 0.35f ? 0.0f : -30.0f;
            DisplayFrame f;
            f.inMax = in;
            f.inMin = -0.9f * in;
            f.outMax = in * std::pow (10.0f, gain / 20.0f);
            f.outMin = -f.outMax;
            f.gainDb = gain;
            f.detectorDb = 20.0f * std::log10 (in);
            f.bandDb = { gain, gain * 1.2f, gain * 1.5f, gain * 2.0f };
            ring->push (f);
        }
        curve.setCurveLevel (-24.0f);
        bands.setBandDb (ring->newest().bandDb);

        wave.setSize (626, 326);
        curve.setSize (238, 326);
        bands.setSize (238, 326);
        eq.setSize (284, 136);
    }
};

// Made in main, after JUCE has started, and gone before it stops.
Scene* currentScene = nullptr;

Scene& scene() { return *currentScene; }

void paintInto (juce::Component& view, juce::Image& image, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    view.paintEntireComponent (g, false);
}

juce::Image imageFor (juce::Component& view, float scale)
{
    return { juce::Image::ARGB, juce::roundToInt ((float) view.getWidth() * scale),
             juce::roundToInt ((float) view.getHeight() * scale), true };
}

template <typename Pick>
void paintOne (benchmark::State& state, Pick pick)
{
    auto& view = pick (scene());
    const float scale = (float) state.range (0);
    auto image = imageFor (view, scale);
    for (auto _ : state)
    {
        paintInto (view, image, scale);
        benchmark::ClobberMemory();
    }
}

void BM_PaintWave (benchmark::State& state)
{
    paintOne (state, [] (Scene& s) -> juce::Component& { return s.wave; });
}
void BM_PaintCurve (benchmark::State& state)
{
    paintOne (state, [] (Scene& s) -> juce::Component& { return s.curve; });
}
void BM_PaintBands (benchmark::State& state)
{
    paintOne (state, [] (Scene& s) -> juce::Component& { return s.bands; });
}
// The response as drawn last time: a paint on hover or during a drag of something else.
void BM_PaintSideEq (benchmark::State& state)
{
    paintOne (state, [] (Scene& s) -> juce::Component& { return s.eq; });
}

/** The EQ's response for new settings: the engine's designs and one magnitude per pixel column
    (columns of the layout: a larger scale draws the same path larger). */
void BM_EqResponse (benchmark::State& state)
{
    const auto settings = SideEqView::readSettings (scene().processor);
    const SideEqView::Plot plot (284.0f, 136.0f);
    for (auto _ : state)
    {
        auto path = SideEqView::responsePath (SideEqView::Response::design (settings, 48000.0), plot);
        benchmark::DoNotOptimize (path);
    }
}

/** One tick's worst case: all four views, the EQ with a node moved so its response is redone. */
void BM_PaintAllFour (benchmark::State& state)
{
    auto& s = scene();
    const float scale = (float) state.range (0);
    std::array<juce::Component*, 4> views { &s.wave, &s.curve, &s.bands, &s.eq };
    std::vector<juce::Image> images;
    for (auto* v : views)
        images.push_back (imageFor (*v, scale));
    float hz = 400.0f;
    for (auto _ : state)
    {
        state.PauseTiming();
        hz = hz > 900.0f ? 400.0f : hz + 7.0f;
        setPlain (s.processor, ID::eqC1Hz, hz);
        state.ResumeTiming();
        for (size_t i = 0; i < views.size(); ++i)
            paintInto (*views[i], images[i], scale);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_PaintWave)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintCurve)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintBands)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintSideEq)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EqResponse)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintAllFour)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    auto s = std::make_unique<Scene>();
    currentScene = s.get();
    benchmark::RunSpecifiedBenchmarks();
    currentScene = nullptr;
    s.reset();
    benchmark::Shutdown();
    return 0;
}
