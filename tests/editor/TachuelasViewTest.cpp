/*
 * Tests the four-column dot meter: where each of the nine dots in a column sits, how many dots a
 * band's level lights between the reduction floor and 0 dB, and the pixels painted for those dots
 * and for the value printed under each column. BandsRig owns a processor and a view sized 238 by
 * 326 in mode 0, and reads back a dot's colour from its centre pixel. The expected colours are
 * built with litAt, so a dot lit by a fraction shows lilac at that alpha over the surface colour.
 */
#include "ViewTestSupport.h"

#include "views/TachuelasView.h"
#include "views/VelmoraLookAndFeel.h"

using namespace velmora;
using namespace velmora::viewtest;

namespace
{
// Declares the processor before the view so it exists when the view is built with it; each test
// makes a fresh rig so parameter values never carry over from one test to the next.
struct BandsRig
{
    VelmoraAudioProcessor processor;
    TachuelasView view { processor };

    BandsRig()
    {
        setPlain (processor, ID::modo, 0.0f);
        view.setSize (238, 326);
    }

    // Samples the single pixel at the dot's centre, truncated to whole pixels; this only matches
    // an unscaled snapshot, so the scaled picture test multiplies the centre itself.
    juce::Colour dot (const juce::Image& image, int band, int i) const
    {
        const auto centre = view.dotBounds (band, i).getCentre();
        return image.getPixelAt ((int) centre.x, (int) centre.y);
    }
};

// At alpha 0 this is plain surface, at 1 it is lilac over the surface; a partly lit dot lies
// between the two.
juce::Colour litAt (float alpha) { return blended (Palette::surface, Palette::lilac.withAlpha (alpha)); }
} // namespace

TEST (TachuelasViewGeometry, ColumnsOfNineDots)
{
    auto holder = std::make_unique<BandsRig>();
    auto& rig = *holder;
    struct Case
    {
        int band, dot;
        float x, y, d;
    };
    // Columns are (238 − 24) / 4 = 53.5 wide from x 12, so band 0 is centred at 12 + 0.5 × 53.5 =
    // 38.75 and band 3 at 199.25; rows are 26 px apart from y 43, so dot 4 is at 147 and dot 8 at
    // 251, and 15.6 is 0.6 of that pitch.
    for (const auto& c : { Case { 0, 0, 38.75f, 43.0f, 15.6f }, Case { 3, 0, 199.25f, 43.0f, 15.6f },
                           Case { 1, 8, 92.25f, 251.0f, 15.6f }, Case { 2, 4, 145.75f, 147.0f, 15.6f } })
    {
        const auto r = rig.view.dotBounds (c.band, c.dot);
        EXPECT_NEAR (r.getCentreX(), c.x, 1.0e-4) << c.band << "/" << c.dot;
        EXPECT_NEAR (r.getCentreY(), c.y, 1.0e-4) << c.band << "/" << c.dot;
        EXPECT_NEAR (r.getWidth(), c.d, 1.0e-4);
    }
    // Narrow views keep the dots within their columns.
    rig.view.setSize (100, 326);
    // At width 100 each column is (100 − 24) / 4 = 19 px, narrower than the 26 px row pitch, and
    // the expected diameter follows that.
    EXPECT_NEAR (rig.view.dotBounds (0, 0).getWidth(), 19.0f * 0.6f, 1.0e-4);
}

TEST (TachuelasViewLit, ShareOfTheWayFromTheFloor)
{
    struct Case
    {
        float band, reduction;
        bool data;
        float lit;
    };
    // The lit count is 9 times (band − reduction) / −reduction, clamped to 0..9: −10 over a −40
    // floor gives 9 × 30 / 40 = 6.75, −60 over −120 gives 4.5, a band at or below the floor gives
    // 0, a reduction of 0 lights all nine, and no data lights none.
    for (const auto& c :
         { Case { -10.0f, -40.0f, true, 6.75f }, Case { 0.0f, -40.0f, true, 9.0f }, Case { 3.0f, -40.0f, true, 9.0f },
           Case { -40.0f, -40.0f, true, 0.0f }, Case { -120.0f, -40.0f, true, 0.0f }, Case { -60.0f, 0.0f, true, 9.0f },
           Case { -120.0f, -120.0f, true, 0.0f }, Case { -60.0f, -120.0f, true, 4.5f },
           Case { 0.0f, -40.0f, false, 0.0f }, Case { -10.0f, 0.0f, false, 0.0f } })
        EXPECT_FLOAT_EQ (TachuelasView::litDots (c.band, c.reduction, c.data), c.lit)
            << c.band << " " << c.reduction << " " << c.data;
}

TEST (TachuelasViewDrawing, DarkBeforeTheFirstFrame)
{
    auto holder = std::make_unique<BandsRig>();
    auto& rig = *holder;
    setPlain (rig.processor, ID::reduccion, 0.0f); // would light everything once data arrives
    // setBandDb is never called, so the view has no data and litDots gives 0 whatever the
    // reduction.
    const auto image = paintAt (rig.view);
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 9; ++i)
            EXPECT_TRUE (near (rig.dot (image, b, i), Palette::surface, 2)) << b << "/" << i;
}

TEST (TachuelasViewDrawing, ClosingBandsGoDarkFromTheBottomUp)
{
    auto holder = std::make_unique<BandsRig>();
    auto& rig = *holder;
    setPlain (rig.processor, ID::reduccion, -40.0f);
    rig.view.setBandDb ({ 0.0f, -10.0f, -40.0f, -120.0f });
    const auto image = paintAt (rig.view);

    // Band −10 over a −40 floor lights 6.75 dots: dots 0 to 5 fully, dot 6 at 0.75, dots 7 and 8
    // not at all; bands at −40 and −120 sit on or under the floor and stay dark.
    const float expected[4][9] = {
        { 1, 1, 1, 1, 1, 1, 1, 1, 1 },
        { 1, 1, 1, 1, 1, 1, 0.75f, 0, 0 },
        { 0, 0, 0, 0, 0, 0, 0, 0, 0 },
        { 0, 0, 0, 0, 0, 0, 0, 0, 0 },
    };
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 9; ++i)
            EXPECT_TRUE (near (rig.dot (image, b, i), litAt (expected[b][i]), 3))
                << b << "/" << i << " " << rig.dot (image, b, i).toDisplayString (true);

    // With the reduction at 0 the same band values light all nine dots in every column, so each
    // dot shows full lilac.
    setPlain (rig.processor, ID::reduccion, 0.0f);
    const auto open = paintAt (rig.view);
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 9; ++i)
            EXPECT_TRUE (near (rig.dot (open, b, i), Palette::lilac, 3)) << b << "/" << i;
}

TEST (TachuelasViewPictures, DrumModeColumns)
{
    const EnglishForPictures english;
    struct Case
    {
        const char* name;
        bool data;
        float reduction;
        std::array<float, 4> bands;
        float scale;
    };
    const Case cases[] = {
        { "bands-no-data", false, -40.0f, {}, 1.0f },
        { "bands-closing", true, -40.0f, { -2.5f, -10.0f, -27.0f, -120.0f }, 1.0f },
        { "bands-closing-x2", true, -60.0f, { 0.0f, -21.0f, -44.5f, -58.0f }, 2.0f },
    };
    for (const auto& c : cases)
    {
        auto holder = std::make_unique<BandsRig>();
        auto& rig = *holder;
        setPlain (rig.processor, ID::reduccion, c.reduction);
        if (c.data)
            rig.view.setBandDb (c.bands);
        const auto image = paintAt (rig.view, c.scale);
        savePicture (image, c.name);

        // Each dot lit by its share of the way from the floor, the last one partly; the band's value
        // printed under its column only once data has arrived.
        const float columnWidth = (238.0f - 24.0f) * 0.25f;
        for (int b = 0; b < 4; ++b)
        {
            // Uses the same formula as the view, so each picture checks the painting against
            // litDots rather than hand-made numbers; with no data the empty bands array is never
            // read as levels because litDots returns 0.
            const float lit = TachuelasView::litDots (c.bands[(size_t) b], c.reduction, c.data);
            for (int i = 0; i < 9; ++i)
            {
                const auto centre = rig.view.dotBounds (b, i).getCentre() * c.scale;
                const auto pixel = image.getPixelAt ((int) centre.x, (int) centre.y);
                // Dot i shows lilac at alpha lit − i clamped to 0..1, so with 6.75 lit dot 6 gets
                // 0.75 and dot 7 gets nothing.
                EXPECT_TRUE (near (pixel, litAt (juce::jlimit (0.0f, 1.0f, lit - (float) i)), 4))
                    << c.name << " " << b << "/" << i << " " << pixel.toDisplayString (true);
            }
            // An 18 px box from y 286 across the band's full column, centred at 12 plus the
            // column's centre, scaled like the image so the same area is checked at ×2.
            const auto valueBox = juce::Rectangle<float> ((b + 0.5f) * columnWidth + 12.0f - columnWidth / 2.0f, 286.0f,
                                                          columnWidth, 18.0f)
                                  * c.scale;
            int textPixels = 0;
            for (int y = (int) valueBox.getY(); y < (int) valueBox.getBottom(); ++y)
                for (int x = (int) valueBox.getX(); x < (int) valueBox.getRight(); ++x)
                    textPixels += near (image.getPixelAt (x, y), Palette::text, 40) ? 1 : 0;
            // Any pixel close to the text colour counts as text; the value must appear exactly
            // when the view has data.
            EXPECT_EQ (textPixels > 0, c.data) << c.name << " " << b;
        }
    }
}
