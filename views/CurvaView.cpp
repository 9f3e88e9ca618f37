/*
 * Draws the gate's static input-to-output curve with the engine's own computeStaticGain, on a
 * square plot with a grid and a unity diagonal, plus a dot and two readouts for a followed
 * detector level. Each paint rereads the parameters through readCurve, builds a Plot for the
 * current width and hands both to paintCurves and paintReadouts. curveLevel is the only state kept
 * between paints; followLevel moves it and setCurveLevel overrides it.
 */
#include "views/CurvaView.h"

#include "editor/Texts.h"
#include "engine/GateCore.h"
#include "processor/PluginProcessor.h"
#include "views/VelmoraLookAndFeel.h"

namespace velmora
{
namespace
{
    constexpr TextPair levelLabel { "NIVEL", "LEVEL" };
    constexpr TextPair gainLabel { "GANANCIA", "GAIN" };

    // 401 points cover -80 to 0 dB in 0.2 dB steps, so point 400 lands exactly on 0 dB.
    constexpr int curvePoints = 401;

    // The threshold is a separate argument so the same curve can be drawn again at a shifted
    // threshold. Each point's height is the input level plus the gain the engine gives it.
    juce::Path curvePath (const CurvaView::Plot& plot, const GateCurve& curve, double thresholdDb)
    {
        juce::Path path;
        path.preallocateSpace (3 * curvePoints);
        for (int i = 0; i < curvePoints; ++i)
        {
            const double level = -80.0 + 0.2 * i;
            const juce::Point<float> p (plot.xOf (level),
                                        plot.yOf (level + computeStaticGain (curve, level, thresholdDb)));
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        return path;
    }
} // namespace

//==============================================================================
CurvaView::Plot::Plot (float width, bool boost) noexcept
    : r (12.0f, 30.0f, width - 24.0f, width - 24.0f), topDb (boost ? 24.0f : 0.0f)
{
}

float CurvaView::Plot::xOf (double inputDb) const noexcept
{
    // Input -80..0 dB spans the width: in a 224-pixel view the side is 200, so -40 dB lands at x
    // 112.
    return r.getX() + (float) (inputDb + 80.0) * r.getWidth() / 80.0f;
}

float CurvaView::Plot::yOf (double outputDb) const noexcept
{
    // Output -80 dB sits at the bottom and topDb at the top. With topDb 24, the span up to 0 dB
    // takes 80/104 of the height, leaving room above for boost.
    return r.getBottom() - (float) (outputDb + 80.0) * r.getHeight() / (topDb + 80.0f);
}

//==============================================================================
CurvaView::CurvaView (VelmoraAudioProcessor& p) : processor (p) {}

GateCurve CurvaView::readCurve (const VelmoraAudioProcessor& p)
{
    GateCurve curve;
    curve.function = (int32_t) readParameter (p, ID::funcion);
    curve.thresholdDb = readParameter (p, ID::umbral);
    curve.toleranceDb = readParameter (p, ID::tolerancia);
    curve.reductionDb = readParameter (p, ID::reduccion);
    curve.ratio = readParameter (p, ID::ratio);
    curve.kneeDb = readParameter (p, ID::rodilla);
    curve.boostMaxDb = readParameter (p, ID::subida);
    curve.boostRatio = readParameter (p, ID::ratioSubir);
    return curve;
}

void CurvaView::followLevel (float loudestDetectorDb) noexcept
{
    // From -20, a reading of -30 gives -21.5 and a reading of -10 gives -10.
    curveLevel = std::max (curveLevel - 1.5f, std::max (loudestDetectorDb, -120.0f));
}

void CurvaView::paint (juce::Graphics& g)
{
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    g.setColour (Palette::textDim);
    g.setFont (boldFont (11.0f));
    g.drawText (pickText (texts::curve),
                juce::Rectangle<float> (12.0f, 6.0f, std::max (0.0f, (float) getWidth() - 24.0f), 18.0f),
                juce::Justification::centredLeft, false);

    const auto curve = readCurve (processor);
    // The plot's top rises to +24 dB only for the boost function.
    const Plot plot ((float) getWidth(), curve.function == functionBoost);

    g.setColour (Palette::surface.withAlpha ((juce::uint8) 0x99));
    g.fillRoundedRectangle (plot.r, 3.0f);

    g.setColour (Palette::text.withAlpha ((juce::uint8) 0x0f));
    for (const double u : { -60.0, -40.0, -20.0 })
    {
        g.fillRect (plot.xOf (u), plot.r.getY(), 1.0f, plot.r.getHeight());
        g.fillRect (plot.r.getX(), plot.yOf (u), plot.r.getWidth(), 1.0f);
    }

    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 0x59));
    // This is the unity line, where output equals input; in boost mode it ends below the plot's
    // top.
    g.drawLine (plot.xOf (-80.0), plot.yOf (-80.0), plot.xOf (0.0), plot.yOf (0.0), 1.0f);

    {
        juce::Graphics::ScopedSaveState saved (g);
        // The curves can run past the plot, so they are clipped to it. The level dot is drawn
        // inside the same clip.
        g.reduceClipRegion (plot.r.toNearestInt());
        paintCurves (g, plot, curve);
    }

    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 0xb2));
    g.setFont (monoFont (10.0f));
    const juce::Rectangle<float> axis (plot.r.getX(), plot.r.getBottom() + 2.0f, plot.r.getWidth(), 12.0f);
    g.drawText (formatNumber (-80.0, 0, false), axis, juce::Justification::centredLeft, false);
    g.drawText ("0 dB", axis, juce::Justification::centredRight, false);

    paintReadouts (g, plot, curve);
}

void CurvaView::paintCurves (juce::Graphics& g, const Plot& plot, const GateCurve& curve) const
{
    const juce::PathStrokeType thin (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const juce::PathStrokeType thick (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    // The level at which an open gate closes again.
    if (curve.function == functionGate && curve.toleranceDb > 0.0)
    {
        g.setColour (Palette::grey);
        // This is the same function with the threshold lowered by the tolerance.
        g.strokePath (curvePath (plot, curve, curve.thresholdDb - curve.toleranceDb), thin);
    }
    g.setColour (Palette::lilac);
    g.strokePath (curvePath (plot, curve, curve.thresholdDb), thick);

    // The dot shows only above -80 dB. Its x stays at the right edge for levels above 0 dB, and
    // the clip bounds its height.
    if (curveLevel > -80.0f)
    {
        const double gain = computeStaticGain (curve, curveLevel, curve.thresholdDb);
        const juce::Point<float> centre (plot.xOf (std::min (curveLevel, 0.0f)), plot.yOf (curveLevel + gain));
        g.setColour (Palette::text);
        g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (centre));
    }
}

void CurvaView::paintReadouts (juce::Graphics& g, const Plot& plot, const GateCurve& curve) const
{
    const auto levelText = curveLevel > -80.0f ? formatNumber (curveLevel, 1, false) + " dB"
                                               : juce::String::fromUTF8 ("−∞ dB");
    // The gain readout is computed even at or below -80 dB, where the level readout shows minus
    // infinity.
    const auto gainText = formatLevelDb (computeStaticGain (curve, curveLevel, curve.thresholdDb));

    auto row = juce::Rectangle<float> (plot.r.getX(), plot.r.getBottom() + 18.0f, plot.r.getWidth(), 20.0f);
    // The two rows start 18 px under the plot and sit 22 px apart, each with its label on the left
    // and its value on the right.
    for (const auto& [label, value] : { std::pair { levelLabel, levelText }, std::pair { gainLabel, gainText } })
    {
        g.setColour (Palette::textDim);
        g.setFont (boldFont (10.0f));
        g.drawText (pickText (label), row, juce::Justification::centredLeft, false);
        g.setColour (Palette::text);
        g.setFont (monoFont (13.0f));
        g.drawText (value, row, juce::Justification::centredRight, false);
        row.translate (0.0f, 22.0f);
    }
}
} // namespace velmora
