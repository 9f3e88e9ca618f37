#pragma once

#include "views/HistoryRing.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
class RangedAudioParameter;
}

namespace velmora
{
class VelmoraAudioProcessor;

/** The scrolling view of what comes in and goes out, with the detector's level, the draggable
    threshold and tolerance, and a strip of the gain change with its draggable floor. */
class WaveView : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** What the mouse is over or drags. */
    enum Target : int
    {
        noTarget = 0,
        thresholdTarget = 1,
        toleranceTarget = 2,
        stripTarget = 3
    };

    /** Where everything sits for one size: a mirrored level scale over the wave area, the
        strip below it and the header above. */
    struct Geometry
    {
        Geometry (float width, float height) noexcept;

        float pw = 0.0f, wh = 0.0f, hh = 0.0f, c = 30.0f;
        float st = 0.0f, sh = 0.0f;

        float right() const noexcept { return 10.0f + pw; }
        float mirror (float y) const noexcept { return 2.0f * c - y; }
        /** Upper-half y of a level: 0 dB at the top of the wave area, -80 dB on the centre. */
        float yOf (float db) const noexcept;
        /** The level a y asks for, either half, unclamped. */
        float dbOf (float y) const noexcept;
        /** Where the strip draws a gain change of g dB (positive) on a scale of range dB. */
        float stripY (float g, float range) const noexcept;
    };

    /** The parameters one paint, one hit test or one drag step works from, each read once. */
    struct Settings
    {
        float threshold = -40.0f, tolerance = 0.0f, reduction = -40.0f, boostMax = 12.0f;
        int mode = 3;
        bool boost = false, gate = true, detectorLine = false;

        static Settings read (VelmoraAudioProcessor& processor);
        float stripRange() const noexcept { return boost ? 24.0f : 120.0f; }
        /** The strip line's value: the boost, or the reduction as a positive gain change. */
        float stripValue() const noexcept { return boost ? boostMax : -reduction; }
    };

    WaveView (VelmoraAudioProcessor& processor, const HistoryRing* history);
    /** Ends a drag still in progress: the host never sees a gesture left open. */
    ~WaveView() override;

    /** What a point is over, for a size and settings. */
    static int targetAt (const Geometry& geometry, const Settings& settings, juce::Point<float> p) noexcept;
    /** The latency in whole display frames (2.5 ms each). */
    static int latencyFrames (int latencySamples, double sampleRate) noexcept;
    /** Columns drawn: two frames each, the input's lying the latency further back. */
    static int columnCount (int historyCount, int delayFrames, float plotWidth) noexcept;

    int getHoverTarget() const noexcept { return hoverTarget; }
    int getDragTarget() const noexcept { return dragTarget; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    Geometry geometry() const noexcept;
    double sampleRate() const noexcept;
    void setHover (int target);
    void endDrag();
    bool isActive (int target) const noexcept { return hoverTarget == target || dragTarget == target; }

    void paintGrid (juce::Graphics&, const Geometry&, const Settings&) const;
    void paintColumns (juce::Graphics&, const Geometry&, const Settings&, int columns, int delay) const;
    void paintDetectorLine (juce::Graphics&, const Geometry&, int columns, int delay) const;
    void paintTolerance (juce::Graphics&, const Geometry&, const Settings&) const;
    void paintThreshold (juce::Graphics&, const Geometry&, const Settings&) const;
    void paintStrip (juce::Graphics&, const Geometry&, const Settings&) const;
    void paintHeader (juce::Graphics&, const Settings&) const;

    VelmoraAudioProcessor& processor;
    const HistoryRing* history = nullptr;
    int hoverTarget = noTarget;
    int dragTarget = noTarget;
    juce::RangedAudioParameter* dragParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveView)
};
} // namespace velmora
