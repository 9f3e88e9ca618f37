/*
 * Shows the sidechain EQ's response and lets the user edit it with four nodes: a low cut, two
 * bells and a high cut. paint reads the parameters, builds a Plot for the current size and strokes
 * a path that curveFor caches, rebuilding it only when the settings, sample rate or area change. A
 * press on a node switches that node and the whole EQ on, then opens gestures on its frequency
 * and, for bells, its gain. Drags move these through the Plot's inverse mappings. endDrag closes
 * the gestures on release, on the next press and on destruction.
 */
#include "views/SideEqView.h"

#include "editor/Texts.h"
#include "processor/PluginProcessor.h"
#include "views/VelmoraLookAndFeel.h"

#include <cmath>

namespace velmora
{
namespace
{
    constexpr TextPair eqTooltip {
        "Lo que escucha el detector, no lo que suena. Pulsa un nodo para encenderlo y arrástralo; doble clic "
        "lo apaga. En las campanas, la rueda cambia la anchura.",
        "What the detector hears, not what you hear. Click a node to turn it on and drag it; double-click "
        "turns it off. On the bells, the wheel changes the width."
    };
    constexpr TextPair eqTitle { "EQ DEL SIDECHAIN", "SIDECHAIN EQ" };
    // A press must land strictly closer than 10 px to a node's centre to grab it.
    constexpr float grabRadius = 10.0f;
    // Each wheel event multiplies or divides Q by this factor: 1.0 becomes 1.15 or about 0.87.
    constexpr float qStep = 1.15f;

    bool isOn (const VelmoraAudioProcessor& p, const char* id) { return readParameter (p, id) > 0.5f; }

    /** One step of a drag: clamped into the range before it narrows to float, so that a mouse far
    outside the plot asks for the end of the range. */
    void moveTo (juce::RangedAudioParameter& parameter, double value)
    {
        const auto& range = parameter.getNormalisableRange();
        const auto plain = (float) juce::jlimit ((double) range.start, (double) range.end, value);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
    }
} // namespace

// Node indices are fixed: 0 is the low cut, 1 and 2 are the bells, 3 is the high cut, matching
// nodePosition and the switch list in paint. The cuts have no gain or Q ID, which the drag and
// wheel code test for.
const std::array<SideEqView::Node, SideEqView::numNodes> SideEqView::nodes { {
    { ID::eqGraves, ID::eqGravesHz, nullptr, nullptr },
    { ID::eqC1, ID::eqC1Hz, ID::eqC1Db, ID::eqC1Q },
    { ID::eqC2, ID::eqC2Hz, ID::eqC2Db, ID::eqC2Q },
    { ID::eqAgudos, ID::eqAgudosHz, nullptr, nullptr },
} };

//==============================================================================
SideEqView::Plot::Plot (float width, float height) noexcept
{
    // There are 10 px margins at the sides, a 28 px title strip above and 8 px below, each size
    // floored at 0. For example, 320×200 gives pw 300, ph 164, hh 82 and y0 110, the 0 dB line.
    pw = std::max (0.0f, width - 20.0f);
    ph = std::max (0.0f, std::max (0.0f, height - 28.0f) - 8.0f);
    hh = ph / 2.0f;
    y0 = hh + 28.0f;
}

float SideEqView::Plot::xOfFrequency (double hz) const noexcept
{
    // Spreads three decades from 20 Hz across pw: 20 Hz lands at x 10 and 20 kHz at pw + 10. With
    // pw 300, 1 kHz lands near 180.
    return (float) std::log10 (hz / 20.0) * pw / 3.0f + 10.0f;
}

float SideEqView::Plot::yOfGain (double db) const noexcept { return y0 - hh * (float) db / 24.0f; }

double SideEqView::Plot::frequencyOfX (float x) const noexcept
{
    // This is the inverse of xOfFrequency: with pw 300, x 160 gives 20 × 10^1.5 ≈ 632 Hz.
    return 20.0 * std::pow (10.0, (double) (x - 10.0f) * 3.0 / (double) pw);
}

// This is the inverse of yOfGain: with hh 82 and y0 110, y 69 gives +12 dB.
double SideEqView::Plot::gainOfY (float y) const noexcept { return (double) (y0 - y) / (double) hh * 24.0; }

//==============================================================================
SideEqView::Response SideEqView::Response::design (const EqSettings& settings, double rate) noexcept
{
    // The engine's own sections, in its order; each node counts whether or not the whole EQ is
    // on, which only changes the colours here.
    auto shown = settings;
    shown.on = true;
    Response response;
    response.sampleRate = rate;
    for (const auto& section : eqSectionSpecs (shown))
        if (section.enabled)
            response.sections[(size_t) response.count++] = designEqFilter (section, rate);
    return response;
}

double SideEqView::Response::magnitudeDb (double hz) const noexcept
{
    // The curve is drawn flat from 0.49 of the rate upwards, which at 48 kHz is 23 520 Hz.
    if (hz >= 0.49 * sampleRate)
        return 0.0;
    double db = 0.0;
    // Cascaded magnitudes multiply, so their dB values add. The 1e-15 floor keeps log10 finite, at
    // -300 dB per section.
    for (int i = 0; i < count; ++i)
        db += 20.0 * std::log10 (std::max (1.0e-15, eqMagnitude (sections[(size_t) i], hz, sampleRate)));
    return db;
}

//==============================================================================
SideEqView::SideEqView (VelmoraAudioProcessor& p) : processor (p)
{
    setComponentID ("eqSidechain");
    setTooltip (bilingualText (eqTooltip));
}

// Closes any gesture still open if the view is destroyed mid-drag.
SideEqView::~SideEqView() { endDrag(); }

EqSettings SideEqView::readSettings (const VelmoraAudioProcessor& p)
{
    EqSettings s;
    s.on = isOn (p, ID::eqOn);
    s.lowCutOn = isOn (p, ID::eqGraves);
    s.lowCutHz = readParameter (p, ID::eqGravesHz);
    s.highCutOn = isOn (p, ID::eqAgudos);
    s.highCutHz = readParameter (p, ID::eqAgudosHz);
    s.bell1On = isOn (p, ID::eqC1);
    s.bell1Hz = readParameter (p, ID::eqC1Hz);
    s.bell1Db = readParameter (p, ID::eqC1Db);
    s.bell1Q = readParameter (p, ID::eqC1Q);
    s.bell2On = isOn (p, ID::eqC2);
    s.bell2Hz = readParameter (p, ID::eqC2Hz);
    s.bell2Db = readParameter (p, ID::eqC2Db);
    s.bell2Q = readParameter (p, ID::eqC2Q);
    return s;
}

// Packs every setting and the rate as floats, with switches as 0 or 1, so comparing two keys tells
// whether anything that shapes the curve changed.
SideEqView::SettingsKey SideEqView::keyOf (const EqSettings& s, double rate) noexcept
{
    auto flag = [] (bool b) { return b ? 1.0f : 0.0f; };
    return { flag (s.on),       flag (s.lowCutOn), (float) s.lowCutHz, flag (s.highCutOn), (float) s.highCutHz,
             flag (s.bell1On),  (float) s.bell1Hz, (float) s.bell1Db,  (float) s.bell1Q,   flag (s.bell2On),
             (float) s.bell2Hz, (float) s.bell2Db, (float) s.bell2Q,   (float) rate };
}

juce::Point<float> SideEqView::nodePosition (const Plot& plot, const EqSettings& s, int node) noexcept
{
    switch (node)
    {
        case 0: return { plot.xOfFrequency (s.lowCutHz), plot.y0 };
        case 1: return { plot.xOfFrequency (s.bell1Hz), plot.yOfGain (s.bell1Db) };
        case 2: return { plot.xOfFrequency (s.bell2Hz), plot.yOfGain (s.bell2Db) };
        default: return { plot.xOfFrequency (s.highCutHz), plot.y0 };
    }
}

int SideEqView::nodeAt (const Plot& plot, const EqSettings& s, juce::Point<float> p) noexcept
{
    // The search starts at the grab radius, so only closer nodes count. On a tie the lower index
    // wins, and switched-off nodes can be grabbed too.
    int nearest = -1;
    float nearestDistance = grabRadius;
    for (int node = 0; node < numNodes; ++node)
    {
        const float distance = nodePosition (plot, s, node).getDistanceFrom (p);
        if (distance < nearestDistance)
        {
            nearest = node;
            nearestDistance = distance;
        }
    }
    return nearest;
}

juce::Path SideEqView::responsePath (const Response& response, const Plot& plot)
{
    juce::Path path;
    if (plot.pw <= 0.0f)
        return path;
    // Places one point per whole pixel column, starting at 20 Hz at x 10. Each column's frequency
    // and height use the same scales as xOfFrequency and yOfGain.
    const int columns = (int) plot.pw;
    path.preallocateSpace (3 * (columns + 1));
    for (int i = 0; i <= columns; ++i)
    {
        const double hz = 20.0 * std::pow (10.0, 3.0 * i / (double) plot.pw);
        const juce::Point<float> p (10.0f + (float) i, plot.y0 - (float) response.magnitudeDb (hz) * plot.hh / 24.0f);
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    return path;
}

double SideEqView::sampleRate() const noexcept
{
    const double rate = processor.getSampleRate();
    // Before the processor reports a rate, designs use 48 kHz so the curve can still be drawn.
    return rate > 0.0 ? rate : 48000.0;
}

int SideEqView::nodeUnder (juce::Point<float> p) const { return nodeAt (plot(), readSettings (processor), p); }

//==============================================================================
void SideEqView::refreshIfChanged()
{
    // Repaints only when this key differs from the last one seen here. It is kept apart from
    // curveKey, which belongs to the cached path.
    const auto key = keyOf (readSettings (processor), sampleRate());
    if (key == shownSettings)
        return;
    shownSettings = key;
    repaint();
}

void SideEqView::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (nodeUnder (e.position) >= 0 ? juce::MouseCursor::DraggingHandCursor
                                                : juce::MouseCursor::NormalCursor);
}

void SideEqView::mouseExit (const juce::MouseEvent&) { setMouseCursor (juce::MouseCursor::NormalCursor); }

void SideEqView::mouseDown (const juce::MouseEvent& e)
{
    // The second press of a double-click: the first one has already taken the node.
    if (e.getNumberOfClicks() > 1)
        return;
    endDrag(); // never two gestures open at once
    const int node = nodeUnder (e.position);
    if (node < 0)
        return;

    dragNode = node;
    setParameterPlain (processor, ID::eqOn, 1.0f);
    setParameterPlain (processor, nodes[(size_t) node].switchId, 1.0f);
    auto& state = processor.parameterState;
    dragFrequency = state.getParameter (nodes[(size_t) node].frequencyId);
    dragGain = nodes[(size_t) node].gainId != nullptr ? state.getParameter (nodes[(size_t) node].gainId) : nullptr;
    // The gestures stay open until endDrag, so the host sees one gesture for the whole drag.
    for (auto* parameter : { dragFrequency, dragGain })
        if (parameter != nullptr)
            parameter->beginChangeGesture();
    repaint();
}

void SideEqView::mouseDrag (const juce::MouseEvent& e)
{
    const auto scales = plot();
    // Nothing moves without a grabbed node, and a plot with no width or height would make the
    // inverse mappings divide by zero.
    if (dragNode < 0 || scales.pw <= 0.0f || scales.hh <= 0.0f)
        return;
    // x sets the frequency, and for bells y sets the gain.
    moveTo (*dragFrequency, scales.frequencyOfX (e.position.x));
    if (dragGain != nullptr)
        moveTo (*dragGain, scales.gainOfY (e.position.y));
    repaint();
}

void SideEqView::mouseUp (const juce::MouseEvent&) { endDrag(); }

void SideEqView::endDrag()
{
    // With no drag open, both pointers are null and only the reset happens.
    for (auto* parameter : { dragFrequency, dragGain })
        if (parameter != nullptr)
            parameter->endChangeGesture();
    dragNode = -1;
    dragFrequency = nullptr;
    dragGain = nullptr;
}

void SideEqView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int node = nodeUnder (e.position);
    if (node < 0)
        return;
    // Switches only the node off; the EQ's master switch and the node's other settings are kept.
    setParameterPlain (processor, nodes[(size_t) node].switchId, 0.0f);
    repaint();
}

void SideEqView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int node = nodeUnder (e.position);
    // Only bells take the wheel. Over a cut or empty space the event is dropped, not passed on.
    if (node < 0 || nodes[(size_t) node].qId == nullptr || wheel.deltaY == 0.0f)
        return;
    const char* qId = nodes[(size_t) node].qId;
    const float q = readParameter (processor, qId);
    // Unreversed upward scrolling multiplies Q, which narrows the bell; downward or reversed
    // scrolling divides it.
    const bool wider = (wheel.deltaY > 0.0f) == wheel.isReversed;
    setParameterPlain (processor, qId, wider ? q / qStep : q * qStep);
    repaint();
}

//==============================================================================
const juce::Path& SideEqView::curveFor (const EqSettings& settings, const Plot& scales)
{
    const auto rate = sampleRate();
    const auto key = keyOf (settings, rate);
    // The returned reference stays valid until the next rebuild.
    if (! curveValid || key != curveKey || scales.area() != curveArea)
    {
        curve = responsePath (Response::design (settings, rate), scales);
        curveKey = key;
        curveArea = scales.area();
        curveValid = true;
    }
    return curve;
}

void SideEqView::paint (juce::Graphics& g)
{
    const auto scales = plot();
    const auto settings = readSettings (processor);

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    g.setColour (Palette::textDim);
    g.setFont (boldFont (11.0f));
    g.drawText (pickText (eqTitle), juce::Rectangle<float> (12.0f, 6.0f, 150.0f, 18.0f),
                juce::Justification::centredLeft, false);

    g.setColour (Palette::surface.withAlpha ((juce::uint8) 0x99));
    g.fillRoundedRectangle (scales.area(), 3.0f);
    g.setFont (monoFont (9.5f));
    for (const auto& [hz, label] :
         { std::pair { 100.0, "100" }, std::pair { 1000.0, "1k" }, std::pair { 10000.0, "10k" } })
    {
        const float x = scales.xOfFrequency (hz);
        g.setColour (Palette::text.withAlpha ((juce::uint8) 0x0f));
        g.fillRect (x, 28.0f, 1.0f, scales.ph);
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 0xb2));
        g.drawText (label, juce::Rectangle<float> (x + 3.0f, scales.ph + 28.0f - 13.0f, 30.0f, 12.0f),
                    juce::Justification::centredLeft, false);
    }
    g.setColour (Palette::text.withAlpha ((juce::uint8) 0x24));
    g.fillRect (10.0f, scales.y0, scales.pw, 1.0f);

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (scales.area().toNearestInt());
        // The curve is drawn even with the EQ off, in grey, because design treats the master
        // switch as on.
        g.setColour (settings.on ? Palette::lilac : Palette::grey);
        g.strokePath (curveFor (settings, scales), juce::PathStrokeType (2.0f));
    }

    const bool switches[] = { settings.lowCutOn, settings.bell1On, settings.bell2On, settings.highCutOn };
    for (int node = 0; node < numNodes; ++node)
    {
        const auto centre = nodePosition (scales, settings, node);
        // Switched-on nodes are filled, and dimmed when the whole EQ is off; switched-off nodes
        // are drawn as rings.
        if (switches[node])
        {
            g.setColour (settings.on ? Palette::text : Palette::textDim);
            g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (centre));
        }
        else
        {
            g.setColour (Palette::textDim);
            g.drawEllipse (centre.x - 4.25f, centre.y - 4.25f, 8.5f, 8.5f, 1.5f);
        }
    }
}
} // namespace velmora
