/*
 * Draws the four band columns of nine dots each. Each column lights, from the top, its band's
 * share of the way from the REDUCTION floor up to 0 dB, with a dB readout under each column and
 * the crossover labels between them. setBandDb stores the newest gains and marks that data has
 * arrived. paint reads the reduction parameter itself on every call, so the floor follows the knob
 * between frames. Until the first setBandDb call, every dot stays dark and no readouts are drawn.
 */
#include "views/TachuelasView.h"

#include "editor/Texts.h"
#include "processor/PluginProcessor.h"
#include "views/VelmoraLookAndFeel.h"

namespace velmora
{
namespace
{
    constexpr TextPair bandsTooltip {
        "Una columna por banda, de graves a agudos. Lila: lo que pasa. Se apagan de abajo arriba a medida "
        "que la banda cierra, hasta REDUCCIÓN. Debajo, los dB de cada banda ahora.",
        "One column per band, from lows to highs. Lilac: what passes. They go out from the bottom up as the "
        "band closes, down to REDUCTION. Below, the dB of each band right now."
    };
    constexpr TextPair bandsTitle { "BANDAS", "BANDS" };
    constexpr const char* crossovers[] = { "500", "2k", "6k" };
    constexpr float dotPitch = 26.0f;
} // namespace

TachuelasView::TachuelasView (VelmoraAudioProcessor& p) : processor (p) { setTooltip (bilingualText (bandsTooltip)); }

float TachuelasView::litDots (float gainDb, float reductionDb, bool data) noexcept
{
    if (! data)
        return 0.0f;
    // A floor at or above 0 dB would divide by zero or invert the scale, so every dot is lit.
    if (reductionDb >= 0.0f)
        return (float) dotsPerBand;
    // Gains above 0 dB clamp to all dots and gains below the floor to none. For example, gain −6
    // with reduction −12 gives 1 − 0.5 = 0.5 of 9, which is 4.5 dots.
    return juce::jlimit (0.0f, 1.0f, 1.0f - gainDb / reductionDb) * (float) dotsPerBand;
}

void TachuelasView::setBandDb (const std::array<float, numBands>& gainsDb) noexcept
{
    bandDb = gainsDb;
    hasData = true;
}

juce::Rectangle<float> TachuelasView::dotBounds (int band, int dot) const noexcept
{
    // The diameter is 0.6 of the smaller of the pitch and the column width, so dots never touch at
    // any component width.
    const float d = std::min (dotPitch, columnWidth()) * 0.6f;
    // Dot centres step 26 px down from 43 (dot 0) to 251 (dot 8), which keeps them above the
    // labels at 268 and 286.
    return { columnCentre (band) - d / 2.0f, ((float) dot + 0.5f) * dotPitch + 30.0f - d / 2.0f, d, d };
}

void TachuelasView::paint (juce::Graphics& g)
{
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    g.setColour (Palette::textDim);
    g.setFont (boldFont (11.0f));
    g.drawText (pickText (bandsTitle),
                juce::Rectangle<float> (12.0f, 6.0f, std::max (0.0f, (float) getWidth() - 24.0f), 18.0f),
                juce::Justification::centredLeft, false);

    const float reduction = readParameter (processor, ID::reduccion);
    const float cw = columnWidth();
    for (int b = 0; b < numBands; ++b)
    {
        const float lit = litDots (bandDb[(size_t) b], reduction, hasData);
        for (int i = 0; i < dotsPerBand; ++i)
        {
            const auto dot = dotBounds (b, i);
            g.setColour (Palette::surface);
            g.fillEllipse (dot);
            // The last lit dot is lit by its share, so a closing band dims smoothly.
            if (lit > (float) i)
            {
                // With lit = 4.5, dots 0–3 get full alpha, dot 4 gets alpha 0.5, and dots 5–8 show
                // only the surface colour.
                g.setColour (Palette::lilac.withAlpha (juce::jlimit (0.0f, 1.0f, lit - (float) i)));
                g.fillEllipse (dot);
            }
        }
        if (hasData)
        {
            g.setColour (Palette::text);
            g.setFont (monoFont (12.0f));
            // Only the text before the first space is kept, which drops the unit: "−6.0 dB"
            // becomes "−6.0".
            g.drawText (formatLevelDb (bandDb[(size_t) b]).upToFirstOccurrenceOf (" ", false, false),
                        juce::Rectangle<float> (columnCentre (b) - cw / 2.0f, 286.0f, cw, 18.0f),
                        juce::Justification::centred, false);
        }
    }

    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 0xb2));
    g.setFont (monoFont (10.0f));
    // Label k is centred on the boundary between columns k−1 and k, at k column widths past the 12
    // px margin.
    for (int k = 1; k <= 3; ++k)
        g.drawText (crossovers[k - 1], juce::Rectangle<float> ((float) k * cw + 12.0f - 20.0f, 268.0f, 40.0f, 12.0f),
                    juce::Justification::centred, false);
}
} // namespace velmora
