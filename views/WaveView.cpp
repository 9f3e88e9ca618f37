/*
 * Draws a scrolling level display and turns mouse drags on it into parameter changes. Geometry
 * maps dB levels to pixels on a scale mirrored about a centre line, with a gain-change strip at
 * the bottom, and Settings reads the parameters once per paint, hit test or drag step. Each paint
 * reads columns from the HistoryRing, pairing each output frame with the input frame that lies the
 * latency further back, and then draws the markers and header over them. mouseDown picks a target
 * with targetAt and opens a host change gesture on its parameter. mouseDrag converts y back into a
 * value, and endDrag closes the gesture.
 */
#include "views/WaveView.h"

#include "editor/Texts.h"
#include "processor/PluginProcessor.h"
#include "processor/Settings.h"
#include "views/VelmoraLookAndFeel.h"

#include <cmath>

namespace velmora
{
namespace
{
    constexpr TextPair waveTooltip {
        "Gris: lo que entra. Lila: lo que sale. Línea fina, con sidechain o su EQ: lo que oye el detector. "
        "Arrastra la línea de UMBRAL para mover el nivel de apertura y la etiqueta TOL para separar la "
        "TOLERANCIA. Abajo, cuánto se baja en cada instante: arrastra su línea para cambiar la REDUCCIÓN.",
        "Grey: what comes in. Lilac: what comes out. Thin line, with sidechain or its EQ: what the detector "
        "hears. Drag the THRESHOLD line to move the opening level and the TOL tag to pull TOLERANCE apart. "
        "Below, how much is lowered at each moment: drag its line to change the REDUCTION."
    };
    constexpr TextPair modeNames[] = { texts::kick, texts::snare, texts::toms, texts::general };

    // The plot's left edge. Points left of it never hit a target.
    constexpr float left = 10.0f;
    // The header band above the wave area. yOf puts 0 dB at this y.
    constexpr float top = 30.0f;
    // Pixels a pointer may be from a line and still grab it.
    constexpr float grabDistance = 6.0f;

    // The TOL tag sits 3 px below the tolerance line, at the plot's left edge, so targetAt and
    // paintTolerance hit-test and draw the same rectangle.
    juce::Rectangle<float> tolTag (float tolY) noexcept { return { left, tolY + 3.0f, 28.0f, 13.0f }; }

    // Largest absolute sample of a frame, from its max and min.
    float peakOf (float maxValue, float minValue) noexcept { return std::max (maxValue, -minValue); }

    // Floors the peak at 1e-9 (-180 dB) so silence never reaches log10(0); yOf then clamps it to
    // the centre. Example: peak 0.1 gives -20 dB.
    float peakDb (float peak) noexcept { return 20.0f * std::log10 (std::max (peak, 1.0e-9f)); }

    /** The input bar as far as the opaque output bar over it leaves it visible: a pixel more than
    that, so the output's edge pixels blend over the input exactly as over the whole bar. */
    void fillInputBar (juce::Graphics& g, const WaveView::Geometry& geo, float x, float yIn, float yOut)
    {
        // One pixel past the output bar's top, so the input piece overlaps the output's
        // antialiased edge.
        const float end = yOut + 1.0f;
        // The output has no height here (at or below -80 dB), so the whole mirrored input bar
        // shows.
        if (end >= geo.c)
        {
            g.fillRect (x, yIn, 1.0f, 2.0f * (geo.c - yIn));
            return;
        }
        // Only when the input reaches above the output; otherwise the output bar covers it
        // entirely and nothing is drawn. Example: c=130, yIn=60, yOut=90 fills 60..91 and its
        // mirror 169..200.
        if (end > yIn)
        {
            g.fillRect (x, yIn, 1.0f, end - yIn);
            g.fillRect (x, geo.mirror (end), 1.0f, end - yIn);
        }
    }

    void drawTag (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
    {
        g.setColour (Palette::lilac);
        g.fillRoundedRectangle (area, 2.0f);
        g.setColour (Palette::onLilac);
        g.setFont (monoFont (11.0f));
        g.drawText (text, area, juce::Justification::centred, false);
    }
} // namespace

//==============================================================================
WaveView::Geometry::Geometry (float width, float height) noexcept
{
    // Plot width: the width less the 10 px left margin and 46 px on the right for the value tags,
    // never negative.
    pw = std::max (0.0f, std::max (0.0f, width - 10.0f) - 46.0f);
    // The wave area's height: the 30 px header and 62 px below it are removed; hh is half of it,
    // and the centre c sits hh below the header.
    wh = std::max (0.0f, std::max (0.0f, height - 30.0f) - 62.0f);
    hh = wh / 2.0f;
    c = hh + top;
    // The strip is the last 44 px (fewer if the view is short) above a 10 px bottom margin.
    const float s = std::max (0.0f, height - 10.0f);
    sh = std::min (s, 44.0f);
    st = s - sh;
}

float WaveView::Geometry::yOf (float db) const noexcept
{
    // Linear over -80..0 dB. Example: hh=100 puts -40 dB at y = 130 - 50 = 80.
    return hh + top - (juce::jlimit (-80.0f, 0.0f, db) + 80.0f) * hh / 80.0f;
}

// Inverse of yOf on either half, so the mirrored line drags the same level. Example: hh=100,
// c=130, y=80 or y=180 gives -40 dB. It is not clamped, and it divides by hh, so callers first
// check that hh is positive.
float WaveView::Geometry::dbOf (float y) const noexcept { return -80.0f + 80.0f * std::abs (y - c) / hh; }

float WaveView::Geometry::stripY (float g, float range) const noexcept
{
    // Example: a 40 dB reduction on the 120 dB scale with sh=44 lies 14.7 px below the strip top.
    return st + sh * juce::jlimit (0.0f, 1.0f, g / range);
}

WaveView::Settings WaveView::Settings::read (VelmoraAudioProcessor& processor)
{
    Settings s;
    s.threshold = readParameter (processor, ID::umbral);
    s.tolerance = readParameter (processor, ID::tolerancia);
    s.reduction = readParameter (processor, ID::reduccion);
    s.boostMax = readParameter (processor, ID::subida);
    // Clamped to 0..3 because paintHeader uses it to index the four mode names.
    s.mode = juce::jlimit (0, 3, (int) readParameter (processor, ID::modo));
    s.boost = isBoostView (processor);
    s.gate = isGateView (processor);
    // Either switch above one half counts as on.
    s.detectorLine = readParameter (processor, ID::externo) > 0.5f || readParameter (processor, ID::eqOn) > 0.5f;
    return s;
}

//==============================================================================
WaveView::WaveView (VelmoraAudioProcessor& p, const HistoryRing* ring) : processor (p), history (ring)
{
    setComponentID ("visor");
    setTooltip (bilingualText (waveTooltip));
}

WaveView::~WaveView() { endDrag(); }

// The order of the checks sets the priority: strip, then the TOL tag, then the threshold line,
// then the tolerance line.
int WaveView::targetAt (const Geometry& geo, const Settings& s, juce::Point<float> p) noexcept
{
    if (p.x < left)
        return noTarget;

    // Inside the strip band (with 3 px of slack), only the strip line can be hit, even over empty
    // strip space.
    if (p.y >= geo.st - 3.0f && p.y < geo.st + geo.sh + 3.0f && p.x < geo.right())
        return std::abs (p.y - geo.stripY (s.stripValue(), s.stripRange())) <= grabDistance ? stripTarget : noTarget;

    if (p.y < top || p.x >= geo.right() || p.y >= top + geo.wh)
        return noTarget;

    const float tolY = geo.yOf (s.threshold - s.tolerance);
    // The tag is tested before the lines, so it wins where it overlaps the threshold line.
    if (s.gate && tolTag (tolY).contains (p))
        return toleranceTarget;

    // Either half: the distance from the centre is what the mirrored scale measures.
    const float fromCentre = std::abs (p.y - geo.c);
    if (std::abs (fromCentre - (geo.c - geo.yOf (s.threshold))) <= grabDistance)
        return thresholdTarget;

    // Skipped at zero tolerance, where the line coincides with the threshold line, which was
    // tested first.
    if (s.gate && s.tolerance > 0.0f && std::abs (fromCentre - (geo.c - tolY)) <= grabDistance)
        return toleranceTarget;

    return noTarget;
}

int WaveView::latencyFrames (int latencySamples, double rate) noexcept
{
    // One display frame is 2.5 ms. Example: 480 samples at 48 kHz are 480 / 120 = 4 frames.
    return juce::roundToInt ((double) latencySamples / (rate * 0.0025));
}

int WaveView::columnCount (int historyCount, int delayFrames, float plotWidth) noexcept
{
    // Each column consumes two frames, and the delayed input needs delayFrames more, capped at one
    // column per plot pixel. Example: 1000 frames, delay 4 and pw 300 give 300.
    return std::max (0, std::min ((historyCount - delayFrames) / 2, (int) plotWidth));
}

WaveView::Geometry WaveView::geometry() const noexcept { return { (float) getWidth(), (float) getHeight() }; }

double WaveView::sampleRate() const noexcept
{
    const double rate = processor.getSampleRate();
    // Falls back to 48 kHz before the processor knows its rate, so latency divisions never divide
    // by zero.
    return rate > 0.0 ? rate : 48000.0;
}

//==============================================================================
void WaveView::setHover (int target)
{
    // Repaints only when the target changes, not on every mouse move.
    if (target == hoverTarget)
        return;
    hoverTarget = target;
    setMouseCursor (target != noTarget ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void WaveView::mouseMove (const juce::MouseEvent& e)
{
    setHover (targetAt (geometry(), Settings::read (processor), e.position));
}

void WaveView::mouseExit (const juce::MouseEvent&) { setHover (noTarget); }

void WaveView::mouseDown (const juce::MouseEvent& e)
{
    endDrag(); // never two gestures open at once
    const auto s = Settings::read (processor);
    dragTarget = targetAt (geometry(), s, e.position);
    // The strip line edits the boost maximum in boost view and the reduction otherwise.
    const char* id = dragTarget == thresholdTarget   ? ID::umbral
                     : dragTarget == toleranceTarget ? ID::tolerancia
                     : dragTarget == stripTarget     ? (s.boost ? ID::subida : ID::reduccion)
                                                     : nullptr;
    // If no parameter is found, no gesture opens and mouseDrag ignores the drag.
    dragParameter = id != nullptr ? processor.parameterState.getParameter (id) : nullptr;
    if (dragParameter != nullptr)
        dragParameter->beginChangeGesture();
}

void WaveView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragParameter == nullptr)
        return;

    const auto geo = geometry();
    const float y = e.position.y;
    float value;
    if (dragTarget == stripTarget)
    {
        if (geo.sh <= 0.0f)
            return;
        // Not clamped, so dragging past the strip asks for values beyond its range. Boost maps the
        // strip onto 0..24 dB, and reduction maps it onto 0..-120 dB.
        const float fraction = (y - geo.st) / geo.sh;
        value = dragParameter->paramID == ID::subida ? fraction * 24.0f : fraction * -120.0f;
    }
    else
    {
        if (geo.hh <= 0.0f)
            return;
        // Tolerance is stored as the distance below the current threshold. Example: threshold -40
        // and a drag to the -55 dB level give 15.
        value = dragTarget == thresholdTarget ? geo.dbOf (y) : readParameter (processor, ID::umbral) - geo.dbOf (y);
    }
    dragParameter->setValueNotifyingHost (dragParameter->convertTo0to1 (value));
    repaint();
}

void WaveView::mouseUp (const juce::MouseEvent&) { endDrag(); }

void WaveView::endDrag()
{
    if (dragParameter != nullptr)
        dragParameter->endChangeGesture();
    dragTarget = noTarget;
    dragParameter = nullptr;
}

//==============================================================================
void WaveView::paint (juce::Graphics& g)
{
    const auto geo = geometry();
    const auto s = Settings::read (processor);

    // Later layers draw over earlier ones: grid, columns, detector line, then the markers and
    // header on top.
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    paintGrid (g, geo, s);

    const int delay = latencyFrames (processor.getLatencySamples(), sampleRate());
    // Without a history ring no columns are drawn, and paintDetectorLine returns before touching
    // the ring.
    const int columns = history != nullptr ? columnCount (history->historyCount, delay, geo.pw) : 0;
    paintColumns (g, geo, s, columns, delay);
    if (s.detectorLine)
        paintDetectorLine (g, geo, columns, delay);

    if (s.gate)
        paintTolerance (g, geo, s);
    paintThreshold (g, geo, s);
    paintStrip (g, geo, s);
    paintHeader (g, s);
}

void WaveView::paintGrid (juce::Graphics& g, const Geometry& geo, const Settings& s) const
{
    g.setFont (monoFont (10.0f));
    const float thrY = geo.yOf (s.threshold);
    for (const float v : { 0.0f, -20.0f, -40.0f, -60.0f })
    {
        const float y = geo.yOf (v);
        // The 0 dB line is drawn stronger than the others.
        g.setColour (Palette::text.withAlpha (v == 0.0f ? 0.14f : 0.06f));
        g.fillRect (left, y, geo.pw, 1.0f);
        g.fillRect (left, geo.mirror (y), geo.pw, 1.0f);
        // Labels next to the threshold tag would sit under it.
        if (std::abs (y - thrY) > 14.0f)
        {
            g.setColour (Palette::textDim.withAlpha (0.7f));
            g.drawText (formatNumber (v, 0, false), juce::Rectangle<float> (geo.right() + 6.0f, y - 7.0f, 34.0f, 14.0f),
                        juce::Justification::centredLeft, false);
        }
    }

    g.setColour (Palette::text.withAlpha (0.1f));
    // The centre line marks -80 dB for both halves.
    g.fillRect (left, geo.c, geo.pw, 1.0f);

    g.setColour (Palette::surface.withAlpha (0.6f));
    g.fillRoundedRectangle (left, geo.st, geo.pw, geo.sh, 3.0f);
}

void WaveView::paintColumns (juce::Graphics& g, const Geometry& geo, const Settings& s, int columns, int delay) const
{
    const int w = history != nullptr ? history->historyWriteIndex : 0;
    const float range = s.stripRange();
    const auto inColour = Palette::grey.withAlpha (0.5f);
    const auto stripColour = Palette::grey.withAlpha (0.85f);

    for (int j = 0; j < columns; ++j)
    {
        // Column 0 is the newest pair of frames, at the plot's right edge, and older ones step
        // left one pixel each.
        const float x = left + geo.pw - 1.0f - (float) j;
        // The input lies the latency further back, beside the output it produced.
        const auto& in1 = history->at (w - 1 - 2 * j - delay);
        const auto& in2 = history->at (w - 2 - 2 * j - delay);
        const auto& out1 = history->at (w - 1 - 2 * j);
        const auto& out2 = history->at (w - 2 - 2 * j);

        const float inPeak = std::max ({ 0.0f, peakOf (in1.inMax, in1.inMin), peakOf (in2.inMax, in2.inMin) });
        const float outPeak = std::max ({ 0.0f, peakOf (out1.outMax, out1.outMin), peakOf (out2.outMax, out2.outMin) });
        // The strip shows the larger gain change of the pair, whether cut or boost.
        const float change = std::max ({ 0.0f, std::abs (out1.gainDb), std::abs (out2.gainDb) });

        const float yIn = geo.yOf (peakDb (inPeak));
        const float yOut = geo.yOf (peakDb (outPeak));
        g.setColour (inColour);
        fillInputBar (g, geo, x, yIn, yOut);

        g.setColour (Palette::lilac);
        // The output bar is opaque and symmetric about the centre, so it hides the input beneath
        // it.
        g.fillRect (x, yOut, 1.0f, 2.0f * (geo.c - yOut));

        g.setColour (stripColour);
        // The strip bar hangs down from the strip top, scaled by the strip range and cut off at
        // its bottom.
        g.fillRect (x, geo.st, 1.0f, geo.sh * juce::jlimit (0.0f, 1.0f, change / range));
    }
}

void WaveView::paintDetectorLine (juce::Graphics& g, const Geometry& geo, int columns, int delay) const
{
    if (columns <= 0)
        return;

    const int w = history->historyWriteIndex;
    juce::Path line;
    line.preallocateSpace (3 * columns);
    for (int i = 0; i < columns; ++i)
    {
        // The input-side frames are read, as for the grey bars. The -120 floor applies to the
        // pair's maximum, and yOf clamps to -80 in any case.
        const float level = std::max (std::max (history->at (w - 1 - 2 * i - delay).detectorDb, -120.0f),
                                      history->at (w - 2 - 2 * i - delay).detectorDb);
        // Points sit on pixel centres, half a pixel in from each column's left edge.
        const juce::Point<float> p (left + geo.pw - 0.5f - (float) i, geo.yOf (level));
        if (i == 0)
            line.startNewSubPath (p);
        else
            line.lineTo (p);
    }
    g.setColour (Palette::text.withAlpha (0.8f));
    g.strokePath (line, juce::PathStrokeType (1.0f));
}

void WaveView::paintTolerance (juce::Graphics& g, const Geometry& geo, const Settings& s) const
{
    const float tolY = geo.yOf (s.threshold - s.tolerance);
    const bool active = isActive (toleranceTarget);
    g.setColour (Palette::textDim.withAlpha (active ? 1.0f : 0.7f));
    if (s.tolerance > 0.0f)
    {
        const float dashes[] = { 2.0f, 4.0f };
        // Both halves get a dashed line, thicker while hovered or dragged.
        for (const float y : { tolY, geo.mirror (tolY) })
            g.drawDashedLine ({ left, y, geo.right(), y }, dashes, 2, active ? 2.0f : 1.0f);
    }

    // The tag stays even at zero tolerance, so there is always something to pull down.
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (tolTag (tolY), 2.0f);
    g.setColour (active ? Palette::text : Palette::textDim);
    g.setFont (boldFont (8.5f));
    g.drawText ("TOL", tolTag (tolY), juce::Justification::centred, false);
}

void WaveView::paintThreshold (juce::Graphics& g, const Geometry& geo, const Settings& s) const
{
    const float thrY = geo.yOf (s.threshold);
    const bool active = isActive (thresholdTarget);
    const float dashes[] = { 5.0f, 4.0f };

    // When idle, the upper threshold line is dimmed only slightly, and the mirrored one more.
    g.setColour (active ? Palette::text : Palette::text.withAlpha ((juce::uint8) 0xbf));
    g.drawDashedLine ({ left, thrY, geo.right(), thrY }, dashes, 2, active ? 2.0f : 1.0f);
    const float mirrorY = geo.mirror (thrY);
    g.setColour (Palette::text.withAlpha (active ? 0.6f : 0.3f));
    g.drawDashedLine ({ left, mirrorY, geo.right(), mirrorY }, dashes, 2, 1.0f);

    // The tag is centred on the threshold line, to the right of the plot, showing one decimal.
    drawTag (g, { geo.right() + 3.0f, thrY - 8.0f, 40.0f, 16.0f }, formatNumber (s.threshold, 1, false));
}

void WaveView::paintStrip (juce::Graphics& g, const Geometry& geo, const Settings& s) const
{
    const float lineY = geo.stripY (s.stripValue(), s.stripRange());
    const float t = isActive (stripTarget) ? 2.0f : 1.0f;
    g.setColour (Palette::lilac);
    // Clamped so that a full-range value still draws its line inside the strip rather than below
    // it.
    g.fillRect (left, std::min (geo.st + geo.sh - t, lineY), geo.pw, t);

    g.setColour (Palette::textDim);
    g.setFont (boldFont (8.5f));
    g.drawText (
        pickText (s.boost ? texts::boost : texts::reduction),
        juce::Rectangle<float> (16.0f, geo.st + 3.0f, std::max (0.0f, geo.pw - 12.0f), std::max (0.0f, geo.sh - 6.0f)),
        juce::Justification::bottomLeft, false);

    const float ty = geo.st > lineY - 8.0f ? geo.st : std::min (geo.st + geo.sh - 16.0f, lineY - 8.0f);
    const auto value = s.boost ? formatNumber (s.boostMax, 1, true)
                               : formatLevelDb (s.reduction).upToFirstOccurrenceOf (" ", false, false);
    drawTag (g, { geo.right() + 3.0f, ty, 40.0f, 16.0f }, value);
}

void WaveView::paintHeader (juce::Graphics& g, const Settings& s) const
{
    const juce::Rectangle<float> header (12.0f, 6.0f, std::max (0.0f, (float) getWidth() - 24.0f), 18.0f);
    const auto title = pickText (modeNames[s.mode]) + juce::String::fromUTF8 ("  ·  ")
                       + pickText (s.boost ? texts::boost : texts::reduction);
    const auto titleFont = boldFont (11.0f);
    g.setColour (Palette::textDim);
    g.setFont (titleFont);
    g.drawText (title, header, juce::Justification::centredLeft, false);

    // The gain readout starts 10 px after the title's end (the header starts at x=12).
    const float x = 22.0f + textWidth (titleFont, title);
    g.setColour (Palette::text);
    g.setFont (monoFont (13.0f));
    g.drawText (formatNumber (processor.currentGainDb.load(), 1, true) + " dB",
                juce::Rectangle<float> (x, 6.0f, std::max (0.0f, (float) getWidth() - 12.0f - x), 18.0f),
                juce::Justification::centredLeft, false);

    const double rate = sampleRate();
    g.setColour (Palette::textDim);
    g.setFont (monoFont (11.0f));
    // Latency in milliseconds. Example: 480 samples at 48 kHz shows "10.0 ms".
    g.drawText (juce::String ((double) processor.getLatencySamples() * 1000.0 / rate, 1) + " ms", header,
                juce::Justification::centredRight, false);
}
} // namespace velmora
