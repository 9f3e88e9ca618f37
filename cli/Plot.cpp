/*
 * Draws the analysis picture into a new ARGB image, with a header holding the title, settings and
 * legend, a level panel over a gain panel, a time axis and a footnote. drawPlot fixes the layout
 * from pixel margins, then reduceToColumns turns the frames into one Column per pixel column.
 * columnLine and closedArea turn those columns into paths for the fills and outlines. gainScale
 * picks a gain range from the frames. Drawing order matters: grids and labels go first, then the
 * envelopes, detector and gain, and the threshold goes last so nothing covers it.
 */
#include "cli/Plot.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace velmora::cli
{
namespace
{
    namespace Colours
    {
        // Colours are 0xAARRGGBB with full alpha. drawLegend tells the input swatch apart by
        // comparing against Colours::input, so input and output must stay different colours.
        const juce::Colour background { 0xff101217 };
        const juce::Colour panel { 0xff171a21 };
        const juce::Colour frame { 0xff2a2f3a };
        const juce::Colour text { 0xffe4e7ee };
        const juce::Colour textDim { 0xff8a92a2 };
        const juce::Colour input { 0xffb4bfd0 };
        const juce::Colour output { 0xffff9f1c };
        const juce::Colour detector { 0xff38c9ea };
        const juce::Colour threshold { 0xffff4d6d };
        const juce::Colour gain { 0xffb08cff };
    } // namespace Colours

    // Levels are clamped to this floor, which is the bottom of the level panel. The level grid
    // runs from 0 down to it in 10 dB steps, so −80 gives nine labels.
    constexpr float levelFloorDb = -80.0f;
    // Gains are clamped to this floor. The gain scale's bottom never goes below it, and a label at
    // the floor gets a symbol instead of a number.
    constexpr float gainFloorDb = -120.0f;

    // This is shared by signedText and by the label at the gain floor.
    const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

    juce::Font font (float height, bool bold = false)
    {
        return juce::Font (juce::Font::getDefaultSansSerifFontName(), height,
                           bold ? juce::Font::bold : juce::Font::plain);
    }

    // A typographic minus: the hyphen looks too short next to digits.
    juce::String signedText (double v, int decimals)
    {
        // The magnitude is formatted first, and the minus is added only when the rounded text is
        // not zero. So −0.04 with one decimal prints "0.0", not "−0.0".
        const auto s = juce::String (std::abs (v), decimals);
        return v < 0.0 && s.getDoubleValue() != 0.0 ? minus + s : s;
    }

    // Magnitudes are clamped at 1e‑6, so silence maps to −120 dB rather than minus infinity. That
    // value matches the Column defaults.
    float toDb (float magnitude) { return 20.0f * std::log10 (std::max (magnitude, 1.0e-6f)); }

    /** What one pixel column shows: the loudest input, output and detector of its frames, and the
        range of the gain, so a short dip or peak survives when many frames share a column. */
    struct Column
    {
        // A Column with no frames keeps these defaults: levels at the toDb floor and no gain
        // change.
        float inDb = -120.0f, outDb = -120.0f, detectorDb = -120.0f;
        float gainLowDb = 0.0f, gainHighDb = 0.0f, gainExtremeDb = 0.0f; // extreme: the farthest from 0 dB
    };

    // Column c takes frames [c·n/columns, (c+1)·n/columns), with at least one frame per column.
    // With 10 frames and 4 columns the runs are 0–1, 2–4, 5–6 and 7–9. With 2 frames and 4
    // columns, each frame fills two columns. The products use int64, so long files do not
    // overflow. Empty input gives default columns.
    std::vector<Column> reduceToColumns (const std::vector<DisplayFrame>& frames, int columns)
    {
        std::vector<Column> result ((size_t) columns);
        const auto count = (juce::int64) frames.size();
        if (count == 0)
            return result;
        for (int c = 0; c < columns; ++c)
        {
            const auto k0 = std::min<juce::int64> (c * count / columns, count - 1);
            const auto k1 = std::max<juce::int64> (k0 + 1, (c + 1) * count / columns);
            Column col;
            col.gainLowDb = col.gainHighDb = frames[(size_t) k0].gainDb;
            float inPeak = 0.0f, outPeak = 0.0f;
            for (auto k = k0; k < k1; ++k)
            {
                const auto& f = frames[(size_t) k];
                // Each peak is the larger of the maximum and the negated minimum, so a
                // negative-going excursion counts as fully as a positive one.
                inPeak = std::max ({ inPeak, f.inMax, -f.inMin });
                outPeak = std::max ({ outPeak, f.outMax, -f.outMin });
                col.detectorDb = std::max (col.detectorDb, f.detectorDb);
                col.gainLowDb = std::min (col.gainLowDb, f.gainDb);
                col.gainHighDb = std::max (col.gainHighDb, f.gainDb);
            }
            // The extreme is the gain farthest from 0 dB, and a tie picks the high value. For
            // example, low −6 and high +2 gives −6.
            col.gainExtremeDb = std::abs (col.gainLowDb) > std::abs (col.gainHighDb) ? col.gainLowDb : col.gainHighDb;
            col.inDb = toDb (inPeak);
            col.outDb = toDb (outPeak);
            result[(size_t) c] = col;
        }
        return result;
    }

    /** A round step giving at most `maxTicks` intervals over `range`. */
    double niceStep (double range, int maxTicks, std::initializer_list<double> steps)
    {
        // Steps must be listed in ascending order: the first one that fits wins. For a range of 30
        // with 6 ticks, 1, 2 and 3 give too many intervals and 6 gives 5, so 6 is chosen.
        for (const double s : steps)
            if (range / s <= maxTicks)
                return s;
        return *(steps.end() - 1);
    }

    struct GainScale
    {
        double bottom, top, step;
    };

    GainScale gainScale (const std::vector<DisplayFrame>& frames)
    {
        // lo and hi start at 0, so 0 dB always lies inside the gain scale.
        float lo = 0.0f, hi = 0.0f;
        for (const auto& f : frames)
        {
            lo = std::min (lo, f.gainDb);
            hi = std::max (hi, f.gainDb);
        }
        lo = std::max (lo, gainFloorDb);
        const double range = std::max (6.0, (double) hi - (double) lo);
        const double step = niceStep (range, 6, { 1.0, 2.0, 3.0, 6.0, 12.0, 24.0 });
        // The ends are rounded outward to multiples of step. The 1e‑9 stops an exact multiple from
        // moving a whole step further. Gains from −13.5 to 0 give step 3 and a scale from −15 to
        // 0.
        GainScale s { -std::ceil (-lo / step - 1.0e-9) * step, std::ceil (hi / step - 1.0e-9) * step, step };
        // When every gain is 0, both ends round to 0, and this opens the scale to −6..0.
        if (s.top - s.bottom < 6.0)
            s.bottom = s.top - 6.0;
        // This keeps the bottom no lower than the floor that the gain labels treat specially.
        s.bottom = std::max (s.bottom, (double) gainFloorDb);
        return s;
    }

    void drawRotatedText (juce::Graphics& g, const juce::String& text, float centreX, float centreY)
    {
        // The saved state undoes the rotation once this function returns, so later drawing is not
        // turned.
        juce::Graphics::ScopedSaveState save (g);
        // The text is turned a quarter turn counter-clockwise about its centre, so it reads bottom
        // to top. The 240 px box is centred on that point before turning.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centreX, centreY));
        g.drawText (text, juce::Rectangle<float> (centreX - 120.0f, centreY - 9.0f, 240.0f, 18.0f),
                    juce::Justification::centred, false);
    }

    void drawPanel (juce::Graphics& g, juce::Rectangle<float> area)
    {
        g.setColour (Colours::panel);
        g.fillRect (area);
        g.setColour (Colours::frame);
        g.drawRect (area, 1.0f);
    }

    /** Draws "name value" pairs in one line, names dim and values bright; returns the end x. */
    float drawSettings (juce::Graphics& g, const std::vector<std::pair<juce::String, juce::String>>& settings, float x,
                        float y, float right)
    {
        const auto nameFont = font (13.0f);
        const auto valueFont = font (13.0f, true);
        for (size_t i = 0; i < settings.size(); ++i)
        {
            const auto& [name, value] = settings[i];
            const float nameWidth = name.isEmpty() ? 0.0f : nameFont.getStringWidthFloat (name + " ");
            const float valueWidth = valueFont.getStringWidthFloat (value);
            // The first pair that would pass `right` stops the row, and every later pair is
            // dropped, even a shorter one.
            if (x + nameWidth + valueWidth > right)
                break;
            g.setFont (nameFont);
            g.setColour (Colours::textDim);
            g.drawText (name, juce::Rectangle<float> (x, y, nameWidth + 2.0f, 18.0f), juce::Justification::centredLeft,
                        false);
            g.setFont (valueFont);
            g.setColour (Colours::text);
            g.drawText (value, juce::Rectangle<float> (x + nameWidth, y, valueWidth + 2.0f, 18.0f),
                        juce::Justification::centredLeft, false);
            // Each pair is followed by a 22 px gap, and the separator dot is drawn inside that
            // gap.
            x += nameWidth + valueWidth + 22.0f;
            if (i + 1 < settings.size())
            {
                g.setColour (Colours::frame.brighter (0.4f));
                g.fillEllipse (x - 13.0f, y + 8.0f, 3.0f, 3.0f);
            }
        }
        return x;
    }

    void drawLegend (juce::Graphics& g, float right, float centreY)
    {
        enum class Mark
        {
            fill,
            line,
            dashed
        };
        struct Entry
        {
            const char* name;
            juce::Colour colour;
            Mark mark;
        };
        const Entry entries[] {
            { "Input", Colours::input, Mark::fill },       { "Output", Colours::output, Mark::fill },
            { "Detector", Colours::detector, Mark::line }, { "Threshold", Colours::threshold, Mark::dashed },
            { "Gain", Colours::gain, Mark::line },
        };
        const auto f = font (13.0f);
        constexpr float swatch = 18.0f, gap = 6.0f, spacing = 18.0f;
        float width = 0.0f;
        // The total width is measured first so the row can be right-aligned. Each entry's trailing
        // spacing is counted, then added back to the start, so the last label ends exactly at
        // `right`.
        for (const auto& e : entries)
            width += swatch + gap + f.getStringWidthFloat (e.name) + spacing;
        float x = right - width + spacing;

        g.setFont (f);
        for (const auto& e : entries)
        {
            const juce::Rectangle<float> mark (x, centreY - 5.0f, swatch, 10.0f);
            switch (e.mark)
            {
                case Mark::fill:
                    // The fills copy the plot's look: the input is fainter than the output, and
                    // each has a bright 1.5 px top edge like the envelope outlines.
                    g.setColour (e.colour.withAlpha (e.colour == Colours::input ? 0.4f : 0.7f));
                    g.fillRect (mark);
                    g.setColour (e.colour);
                    g.fillRect (mark.withHeight (1.5f));
                    break;
                case Mark::line:
                    g.setColour (e.colour);
                    g.fillRect (mark.withSizeKeepingCentre (swatch, 2.0f));
                    break;
                case Mark::dashed:
                {
                    const float dashes[] { 4.0f, 3.0f };
                    g.setColour (e.colour);
                    g.drawDashedLine ({ mark.getX(), centreY, mark.getRight(), centreY }, dashes, 2, 1.5f);
                    break;
                }
            }
            x += swatch + gap;
            const float w = f.getStringWidthFloat (e.name);
            g.setColour (Colours::text);
            g.drawText (e.name, juce::Rectangle<float> (x, centreY - 9.0f, w + 2.0f, 18.0f),
                        juce::Justification::centredLeft, false);
            x += w + spacing;
        }
    }

    /** The outline through the column centres, from the left edge to the right edge. */
    juce::Path columnLine (const std::vector<Column>& columns, float left, float Column::*field,
                           const std::function<float (float)>& yOf)
    {
        // front() and back() require at least one column. The line starts at the left edge, passes
        // each column centre at left + c + 0.5 and ends at left + columns.size(). Because drawPlot
        // makes one column per pixel, that end is `right`.
        juce::Path p;
        p.startNewSubPath (left, yOf (columns.front().*field));
        for (size_t c = 0; c < columns.size(); ++c)
            p.lineTo (left + (float) c + 0.5f, yOf (columns[c].*field));
        p.lineTo (left + (float) columns.size(), yOf (columns.back().*field));
        return p;
    }

    /** The line closed down (or up) to `baseY`, for a filled area. */
    juce::Path closedArea (juce::Path line, float left, float right, float baseY)
    {
        // The line arrives by value, so the caller's copy stays open for stroking.
        line.lineTo (right, baseY);
        line.lineTo (left, baseY);
        line.closeSubPath();
        return line;
    }
} // namespace

juce::Image drawPlot (const std::vector<DisplayFrame>& frames, double framePeriodSeconds, const PlotLabels& labels,
                      int width, int height)
{
    // The image is created cleared, and then filled with the background.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (Colours::background);

    const float w = (float) width, h = (float) height;
    // With the default 1600 × 700 size, right is 1572 and gainBottom is 638. panelsHeight is 540,
    // so the level panel ends at 80 + 389 = 469 and the gain panel spans 487..638.
    const float left = 78.0f, right = w - 28.0f;
    const float levelTop = 80.0f, gainBottom = h - 62.0f;
    const float panelsHeight = gainBottom - levelTop - 18.0f;
    const float levelBottom = levelTop + std::round (panelsHeight * 0.72f);
    const float gainTop = levelBottom + 18.0f;
    const juce::Rectangle<float> levelArea (left, levelTop, right - left, levelBottom - levelTop);
    const juce::Rectangle<float> gainArea (left, gainTop, right - left, gainBottom - gainTop);
    // Each pixel column between the margins gets one Column, 1494 at the default width. The max
    // keeps at least one column in a very narrow image.
    const int columnCount = std::max (1, (int) (right - left));

    // Header: title and settings on the left, legend on the right.
    g.setColour (Colours::text);
    g.setFont (font (22.0f, true));
    g.drawText (labels.title, juce::Rectangle<float> (left, 12.0f, right - left - 560.0f, 28.0f),
                juce::Justification::centredLeft, true);
    drawLegend (g, right, 26.0f);
    drawSettings (g, labels.settings, left, 46.0f, right);

    drawPanel (g, levelArea);
    drawPanel (g, gainArea);

    const double duration = (double) frames.size() * framePeriodSeconds;
    const auto scale = gainScale (frames);
    auto levelY = [&] (float db)
    { return levelTop + (std::clamp (db, levelFloorDb, 0.0f) / levelFloorDb) * levelArea.getHeight(); };
    auto gainY = [&] (float db)
    {
        const double clamped = std::clamp ((double) db, scale.bottom, scale.top);
        // The scale's top maps to gainTop, and values outside the scale are clamped to its edges.
        return gainTop + (float) ((scale.top - clamped) / (scale.top - scale.bottom)) * gainArea.getHeight();
    };

    // Level grid and labels.
    g.setFont (font (12.0f));
    for (int db = 0; db >= (int) levelFloorDb; db -= 10)
    {
        const float y = levelY ((float) db);
        g.setColour (juce::Colours::white.withAlpha (db == 0 ? 0.16f : 0.06f));
        // No line is drawn at the floor, because there it would lie on the panel's frame. The
        // floor's label is still drawn.
        if (db > (int) levelFloorDb)
            g.fillRect (juce::Rectangle<float> (left + 1.0f, y, right - left - 2.0f, 1.0f));
        g.setColour (Colours::textDim);
        g.drawText (db == 0 ? "0" : signedText (db, 0), juce::Rectangle<float> (left - 44.0f, y - 8.0f, 38.0f, 16.0f),
                    juce::Justification::centredRight, false);
    }
    // Labels step down from the top, and the 1e‑9 tolerances absorb rounding in the repeated
    // subtraction. Lines are drawn only strictly inside the panel. The 0 dB line is brighter, and
    // positive values get a "+".
    for (double v = scale.top; v >= scale.bottom - 1.0e-9; v -= scale.step)
    {
        const float y = gainY ((float) v);
        g.setColour (juce::Colours::white.withAlpha (std::abs (v) < 1.0e-9 ? 0.16f : 0.06f));
        if (v < scale.top - 1.0e-9 && v > scale.bottom + 1.0e-9)
            g.fillRect (juce::Rectangle<float> (left + 1.0f, y, right - left - 2.0f, 1.0f));
        g.setColour (Colours::textDim);
        const auto text = v <= gainFloorDb + 1.0e-9 ? minus + juce::String::charToString ((juce::juce_wchar) 0x221e)
                                                    : (v > 0.0 ? "+" : "") + signedText (v, 0);
        g.drawText (text, juce::Rectangle<float> (left - 44.0f, y - 8.0f, 38.0f, 16.0f),
                    juce::Justification::centredRight, false);
    }

    g.setColour (Colours::textDim);
    g.setFont (font (13.0f));
    drawRotatedText (g, "Level (dBFS)", 22.0f, levelArea.getCentreY());
    drawRotatedText (g, "Gain (dB)", 22.0f, gainArea.getCentreY());

    // Time grid and labels.
    if (duration > 0.0)
    {
        const double minSpacingPx = 90.0;
        // Ticks must stay at least 90 px apart, so the default width allows 1494 / 90 = 16
        // intervals. A 10 s file tries 0.5 (20 intervals, too many) and then 1.0 (10), so step 1
        // with no decimals.
        const double step = niceStep (duration, std::max (1, (int) ((right - left) / minSpacingPx)),
                                      { 0.001, 0.002, 0.005, 0.01,  0.02,   0.05,   0.1,   0.2,
                                        0.25,  0.5,   1.0,   2.0,   5.0,    10.0,   15.0,  30.0,
                                        60.0,  120.0, 300.0, 600.0, 1200.0, 1800.0, 3600.0 });
        // Decimals follow the step's size. 0.25 needs two, so 0.75 is not shown rounded.
        const int decimals = step < 0.01 ? 3 : step < 0.1 ? 2 : step < 1.0 ? (step == 0.25 ? 2 : 1) : 0;
        g.setFont (font (12.0f));
        for (int i = 0;; ++i)
        {
            const double t = i * step;
            if (t > duration + 1.0e-9)
                break;
            const float x = left + (float) (t / duration) * (right - left);
            g.setColour (juce::Colours::white.withAlpha (0.05f));
            // The tick at time 0 and any tick within a pixel of the right edge get no grid line,
            // since each would lie on a frame, but they still get a tick mark and label.
            if (i > 0 && x < right - 1.0f)
            {
                g.fillRect (juce::Rectangle<float> (x, levelTop + 1.0f, 1.0f, levelArea.getHeight() - 2.0f));
                g.fillRect (juce::Rectangle<float> (x, gainTop + 1.0f, 1.0f, gainArea.getHeight() - 2.0f));
            }
            g.setColour (Colours::frame.brighter (0.5f));
            g.fillRect (juce::Rectangle<float> (x, gainBottom, 1.0f, 4.0f));
            g.setColour (Colours::textDim);
            g.drawText (juce::String (t, decimals), juce::Rectangle<float> (x - 40.0f, gainBottom + 5.0f, 80.0f, 16.0f),
                        juce::Justification::centred, false);
        }
    }
    g.setColour (Colours::textDim);
    g.setFont (font (13.0f));
    g.drawText ("Time (s)", juce::Rectangle<float> (left, gainBottom + 21.0f, right - left, 18.0f),
                juce::Justification::centred, false);
    g.setFont (font (12.0f));
    g.drawText (labels.footnote, juce::Rectangle<float> (left, h - 22.0f, right - left, 16.0f),
                juce::Justification::centredLeft, true);

    // levelY clamps, so a threshold below the level floor is drawn on the panel's bottom and one
    // above 0 dB on its top.
    const auto thresholdY = levelY (labels.thresholdDb);
    if (frames.empty())
    {
        g.setColour (Colours::textDim);
        g.setFont (font (16.0f));
        g.drawText ("no audio to plot", levelArea.withHeight (levelArea.getHeight() * 0.4f),
                    juce::Justification::centred, false);
    }
    else
    {
        // The columns are built only here, because columnLine needs at least one column.
        const auto columns = reduceToColumns (frames, columnCount);
        {
            juce::Graphics::ScopedSaveState save (g);
            // The clip stays one pixel inside the frame, so fills and strokes never paint over the
            // panel border.
            g.reduceClipRegion (levelArea.reduced (1.0f).toNearestInt());
            // The lambda is wrapped to match columnLine's parameter type.
            const std::function<float (float)> yOf = levelY;

            // Fills fade towards the floor so the quiet end stays readable; the input's outline goes
            // over the output so it still shows where the output is raised above it.
            auto fade = [&] (juce::Colour c, float topAlpha, float bottomAlpha)
            {
                // The gradient runs only vertically, from the panel top to its bottom, so every
                // column fades the same way.
                return juce::ColourGradient (c.withAlpha (topAlpha), 0.0f, levelTop, c.withAlpha (bottomAlpha), 0.0f,
                                             levelBottom, false);
            };
            const auto inLine = columnLine (columns, left, &Column::inDb, yOf);
            const auto outLine = columnLine (columns, left, &Column::outDb, yOf);
            g.setGradientFill (fade (Colours::input, 0.34f, 0.14f));
            g.fillPath (closedArea (inLine, left, right, levelBottom));
            g.setGradientFill (fade (Colours::output, 0.62f, 0.22f));
            g.fillPath (closedArea (outLine, left, right, levelBottom));
            g.setColour (Colours::output);
            g.strokePath (outLine, juce::PathStrokeType (1.1f));
            g.setColour (Colours::input.withAlpha (0.7f));
            g.strokePath (inLine, juce::PathStrokeType (0.9f));

            g.setColour (Colours::detector);
            g.strokePath (columnLine (columns, left, &Column::detectorDb, yOf),
                          juce::PathStrokeType (1.4f, juce::PathStrokeType::curved));
        }
        {
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (gainArea.reduced (1.0f).toNearestInt());
            const std::function<float (float)> yOf = gainY;
            g.setColour (Colours::gain.withAlpha (0.22f));
            // The area is closed to the 0 dB line, so a reduction fills downward from 0 dB and a
            // boost fills upward.
            g.fillPath (
                closedArea (columnLine (columns, left, &Column::gainExtremeDb, yOf), left, right, gainY (0.0f)));

            // Where a column's frames disagree the gain is a band between its lowest and highest value.
            const auto low = columnLine (columns, left, &Column::gainLowDb, yOf);
            const auto high = columnLine (columns, left, &Column::gainHighDb, yOf);
            // The band follows the high values forward and the low values back, then closes. A
            // column whose frames hold −3 and −9 dB gets a band from −3 to −9.
            juce::Path band (high);
            band.lineTo (right, yOf (columns.back().gainLowDb));
            for (size_t c = columns.size(); c-- > 0;)
                band.lineTo (left + (float) c + 0.5f, yOf (columns[c].gainLowDb));
            band.lineTo (left, yOf (columns.front().gainLowDb));
            band.closeSubPath();
            g.setColour (Colours::gain.withAlpha (0.55f));
            g.fillPath (band);
            g.setColour (Colours::gain);
            const juce::PathStrokeType stroke (1.4f, juce::PathStrokeType::curved);
            g.strokePath (low, stroke);
            g.strokePath (high, stroke);
        }
    }

    // Threshold on top of everything, with its value at the right end.
    // A dark band under the dashes keeps the line visible over a filled area of any colour.
    const float dashes[] { 8.0f, 5.0f };
    g.setColour (Colours::background.withAlpha (0.55f));
    g.fillRect (juce::Rectangle<float> (left + 1.0f, thresholdY - 2.0f, right - left - 2.0f, 4.0f));
    g.setColour (Colours::threshold);
    g.drawDashedLine ({ left + 1.0f, thresholdY, right - 1.0f, thresholdY }, dashes, 2, 1.8f);
    const auto tagText = signedText (labels.thresholdDb, 1) + " dB";
    g.setFont (font (12.0f, true));
    const float tagWidth = g.getCurrentFont().getStringWidthFloat (tagText) + 12.0f;
    // The tag sits just above the line at the right end. withY keeps it inside the panel when the
    // threshold is near 0 dB, where it would otherwise start above the top.
    const auto tag = juce::Rectangle<float> (right - tagWidth - 6.0f, thresholdY - 19.0f, tagWidth, 16.0f)
                         .withY (std::max (levelTop + 3.0f, thresholdY - 19.0f));
    g.setColour (Colours::background.withAlpha (0.85f));
    g.fillRoundedRectangle (tag, 3.0f);
    g.setColour (Colours::threshold);
    g.drawRoundedRectangle (tag, 3.0f, 1.0f);
    g.drawText (tagText, tag, juce::Justification::centred, false);

    return image;
}
} // namespace velmora::cli
