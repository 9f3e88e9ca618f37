#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velmora
{
class VelmoraAudioProcessor;

/** The drum modes' four bands, lows to highs: a column of nine dots each, lit from the top
    down while the band is open and going dark from the bottom up as it closes to the floor. */
class TachuelasView : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int numBands = 4;
    static constexpr int dotsPerBand = 9;

    explicit TachuelasView (VelmoraAudioProcessor& processor);

    /** How many dots a band lights (0..9, fractional): the share of the way from the floor
        (the reduction) up to 0 dB. */
    static float litDots (float bandDb, float reductionDb, bool hasData) noexcept;

    /** The band gains of the newest frame; from now on the view has data. */
    void setBandDb (const std::array<float, numBands>& gainsDb) noexcept;
    const std::array<float, numBands>& getBandDb() const noexcept { return bandDb; }
    bool getHasData() const noexcept { return hasData; }

    /** Where dot i (0 at the top) of band b sits. */
    juce::Rectangle<float> dotBounds (int band, int dot) const noexcept;

    void paint (juce::Graphics&) override;

private:
    float columnWidth() const noexcept { return ((float) getWidth() - 24.0f) * 0.25f; }
    float columnCentre (int band) const noexcept { return ((float) band + 0.5f) * columnWidth() + 12.0f; }

    VelmoraAudioProcessor& processor;
    std::array<float, numBands> bandDb {};
    bool hasData = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TachuelasView)
};
} // namespace velmora
