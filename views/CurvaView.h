#pragma once

#include "engine/EngineConfig.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
class VelmoraAudioProcessor;

/** The static transfer curve of the GENERAL mode, drawn with the engine's own gain function,
    with a dot at the detector's level and readouts of the level and the gain it gets. */
class CurvaView : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** The square plot for a width: input -80..0 dB along x, output -80..top dB up y. */
    struct Plot
    {
        Plot (float width, bool boost) noexcept;

        juce::Rectangle<float> r;
        float topDb = 0.0f;

        float xOf (double inputDb) const noexcept;
        float yOf (double outputDb) const noexcept;
    };

    explicit CurvaView (VelmoraAudioProcessor& processor);

    /** The curve's parameters, read once. */
    static GateCurve readCurve (const VelmoraAudioProcessor& processor);

    /** A tick's frames: the dot jumps up to their loudest level at once and otherwise falls
        1.5 dB per tick, never below -120. */
    void followLevel (float loudestDetectorDb) noexcept;
    float getCurveLevel() const noexcept { return curveLevel; }
    void setCurveLevel (float levelDb) noexcept { curveLevel = levelDb; }

    void paint (juce::Graphics&) override;

private:
    void paintCurves (juce::Graphics&, const Plot&, const GateCurve&) const;
    void paintReadouts (juce::Graphics&, const Plot&, const GateCurve&) const;

    VelmoraAudioProcessor& processor;
    float curveLevel = -120.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurvaView)
};
} // namespace velmora
