#pragma once

#include "engine/SidechainEq.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace juce
{
class RangedAudioParameter;
}

namespace velmora
{
class VelmoraAudioProcessor;

/** The sidechain EQ's editor: the summed response of the switched-on sections, designed by the
    engine's own filter design, and four nodes to click on, drag, switch off and widen. */
class SideEqView : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int numNodes = 4;

    /** A node's parameters, in node order: low cut, bell 1, bell 2, high cut. Cuts have no
        gain and no Q (null). */
    struct Node
    {
        const char* switchId;
        const char* frequencyId;
        const char* gainId;
        const char* qId;
    };
    static const std::array<Node, numNodes> nodes;

    /** Frequency and gain scales for a size: 20 Hz..20 kHz over three decades, ±24 dB. */
    struct Plot
    {
        Plot (float width, float height) noexcept;

        float pw = 0.0f, ph = 0.0f, hh = 0.0f, y0 = 28.0f;

        juce::Rectangle<float> area() const noexcept { return { 10.0f, 28.0f, pw, ph }; }
        float xOfFrequency (double hz) const noexcept;
        float yOfGain (double db) const noexcept;
        double frequencyOfX (float x) const noexcept;
        double gainOfY (float y) const noexcept;
    };

    /** The designed sections of the switched-on nodes, whether or not the whole EQ is on. */
    struct Response
    {
        std::array<EqStages, numNodes> sections {};
        int count = 0;
        double sampleRate = 48000.0;

        static Response design (const EqSettings& settings, double sampleRate) noexcept;
        /** The summed magnitude in dB; flat from 0.49 times the sample rate up. */
        double magnitudeDb (double hz) const noexcept;
    };

    /** What the view was last drawn or refreshed from: the settings' 13 values and the rate. */
    using SettingsKey = std::array<float, 14>;

    explicit SideEqView (VelmoraAudioProcessor& processor);
    /** Ends a drag still in progress: the host never sees a gesture left open. */
    ~SideEqView() override;

    static EqSettings readSettings (const VelmoraAudioProcessor& processor);
    static SettingsKey keyOf (const EqSettings& settings, double sampleRate) noexcept;
    static juce::Point<float> nodePosition (const Plot& plot, const EqSettings& settings, int node) noexcept;
    /** The node nearest the point, closer than 10 pixels; ties go to the lower node; -1 for none. */
    static int nodeAt (const Plot& plot, const EqSettings& settings, juce::Point<float> p) noexcept;
    /** The response path: one point per pixel column of the plot. */
    static juce::Path responsePath (const Response& response, const Plot& plot);

    /** Repaints when a parameter the view shows, or the sample rate, has changed since the
        last refresh; called from the advanced panel's periodic refresh. */
    void refreshIfChanged();

    int getDragNode() const noexcept { return dragNode; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    Plot plot() const noexcept { return { (float) getWidth(), (float) getHeight() }; }
    double sampleRate() const noexcept;
    int nodeUnder (juce::Point<float> p) const;
    void endDrag();
    const juce::Path& curveFor (const EqSettings& settings, const Plot& plot);

    VelmoraAudioProcessor& processor;
    int dragNode = -1;
    juce::RangedAudioParameter* dragFrequency = nullptr;
    juce::RangedAudioParameter* dragGain = nullptr;
    SettingsKey shownSettings {};

    // The response path is redesigned only when the settings, the rate or the size change.
    juce::Path curve;
    SettingsKey curveKey {};
    juce::Rectangle<float> curveArea;
    bool curveValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SideEqView)
};
} // namespace velmora
