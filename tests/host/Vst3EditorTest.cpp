// The VST3's editor as a user meets it: a host window on a virtual display, the real pointer and
// keyboard of that display, and the pixels the screen shows.
#include "HostedEditor.h"

#include <gtest/gtest.h>

// After the test framework: Xlib defines names such as None as macros.
#include "../editor/WindowCapture.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace velmora::test
{
namespace
{
    using namespace layout;

    void savePicture (const juce::Image& image, const juce::String& name)
    {
        const auto file = juce::File (VELMORA_PICTURE_DIR).getChildFile (name + ".png");
        EXPECT_TRUE (writePicture (image, file)) << file.getFullPathName();
    }

    bool differIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    }

    /** The rows of a menu's picture that hold text (bright pixels), top to bottom. */
    std::vector<juce::Range<int>> textRows (const juce::Image& image)
    {
        std::vector<juce::Range<int>> rows;
        bool inRow = false;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            bool bright = false;
            for (int x = 4; x < image.getWidth() - 4 && ! bright; ++x) // inside the border
                bright = image.getPixelAt (x, y).getBrightness() > 0.6f;
            if (bright && ! inRow)
                rows.push_back ({ y, y + 1 });
            else if (bright)
                rows.back().setEnd (y + 1);
            inRow = bright;
        }
        // Lines of a pixel or two are the border and the separators, not text.
        rows.erase (std::remove_if (rows.begin(), rows.end(), [] (auto r) { return r.getLength() <= 2; }), rows.end());
        return rows;
    }

    /** An attribute of the plug-in's own saved state, inside the block the host keeps in its
        project (the host wraps the plug-in's component state in a document of its own). */
    juce::String stateAttribute (juce::AudioProcessor& plugin, const char* name)
    {
        juce::MemoryBlock hostBlock;
        plugin.getStateInformation (hostBlock);
        const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize());
        const auto* component = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return "?";

        juce::MemoryBlock own;
        own.fromBase64Encoding (component->getAllSubText());
        for (size_t i = 0; i + 8 <= own.getSize(); ++i)
            if (std::memcmp (static_cast<const char*> (own.getData()) + i, "VC2!", 4) == 0)
                if (auto xml = juce::AudioProcessor::getXmlFromBinary (static_cast<const char*> (own.getData()) + i,
                                                                       (int) (own.getSize() - i)))
                    return xml->getStringAttribute (name);
        return "?";
    }

    /** The parameters whose texts differ, for failure messages. */
    juce::String differences (const std::map<juce::String, juce::String>& a,
                              const std::map<juce::String, juce::String>& b)
    {
        juce::String d;
        for (const auto& [name, text] : a)
            if (b.at (name) != text)
                d << name << ": " << text << " / " << b.at (name) << "; ";
        return d;
    }

    /** What one user action should change, checked after it. */
    struct Step
    {
        const char* what;
        std::function<void (HostedEditor&)> act;
        std::function<bool (HostedEditor&)> expect;
    };

    std::function<bool (HostedEditor&)> textIs (const char* name, const char* text)
    {
        return [=] (HostedEditor& e) { return e.text (name) == text; };
    }

    std::function<bool (HostedEditor&)> textIsNot (const char* name, const char* text)
    {
        return [=] (HostedEditor& e) { return e.text (name) != text; };
    }

    struct Hosted : ::testing::Test
    {
        void SetUp() override
        {
            editor = std::make_unique<HostedEditor>();
            ASSERT_TRUE (editor->isOpen()) << "no editor, or no X display with the test extension";
            ASSERT_TRUE (editor->waitForSize (900, 540)) << editor->editorSize().toString();
        }

        void TearDown() override { editor.reset(); }

        void openPanel()
        {
            editor->x.click (editor->at (advanced));
            ASSERT_TRUE (editor->waitForSize (900, 800)) << editor->editorSize().toString();
        }

        /** Runs the steps (a wheel notch is a step of its own: the knobs' attachments make it one),
            each as its own undo step, then walks them all back with the undo
            button and forward again with redo. */
        void runAndUndo (const std::vector<Step>& steps)
        {
            auto& e = *editor;
            std::vector<std::map<juce::String, juce::String>> before, after;
            for (const auto& step : steps)
            {
                before.push_back (e.snapshot());
                e.clickBackground();
                step.act (e);
                // A loaded machine may take a moment longer to let the plug-in see the event.
                EXPECT_TRUE (pumpMessagesUntil ([&] { return step.expect (e); }, 3000)) << step.what;
                EXPECT_NE (e.snapshot(), before.back()) << step.what << ": nothing changed";
                after.push_back (e.snapshot());
            }

            for (size_t i = steps.size(); i-- > 0;)
            {
                e.x.click (e.at (undo));
                pumpMessagesUntil ([&] { return e.snapshot() == before[i]; }, 3000);
                const auto now = e.snapshot();
                EXPECT_EQ (now, before[i]) << "undo of " << steps[i].what << ": " << differences (now, before[i]);
            }
            // Forward one step at a time: a redo that jumped further would miss the state between.
            for (size_t i = 0; i < steps.size(); ++i)
            {
                e.x.click (e.at (redo));
                pumpMessagesUntil ([&] { return e.snapshot() == after[i]; }, 3000);
                const auto now = e.snapshot();
                EXPECT_EQ (now, after[i]) << "redo of " << steps[i].what << ": " << differences (now, after[i]);
            }
        }

        std::unique_ptr<HostedEditor> editor;
    };

    juce::Point<int> up (juce::Point<int> p, int by) { return p.translated (0, -by); }

    // The waveform view, 626 x 326 at (14, 82), as it draws itself: the wave area's upper half is
    // 117 pixels from y 30 (0 dB) to its centre at y 147 (-80 dB); the reduction strip is 44 pixels
    // from y 272, down to 120 dB of reduction; the TOL tag hangs 3 pixels under the tolerance line
    // at the plot's left, 28 x 13.
    constexpr int waveX = 14 + 300;
    int waveLevelY (double db)
    {
        return 82 + juce::roundToInt (147.0 - (juce::jlimit (-80.0, 0.0, db) + 80.0) * 117.0 / 80.0);
    }
    juce::Point<int> thresholdLine (double db) { return { waveX, waveLevelY (db) }; }
    juce::Point<int> reductionLine (double db)
    {
        return { waveX, 82 + juce::roundToInt (272.0 + 44.0 * juce::jlimit (0.0, 1.0, -db / 120.0)) };
    }
    juce::Point<int> tolTag (double thresholdDb, double toleranceDb)
    {
        return { 14 + 10 + 14, waveLevelY (thresholdDb - toleranceDb) + 3 + 6 };
    }
} // namespace

//==============================================================================
TEST_F (Hosted, ThePanelGrowsTheWindowAndIsSavedWithTheProject)
{
    EXPECT_EQ (stateAttribute (*editor->plugin, "avanzado"), "0");
    openPanel();
    EXPECT_EQ (stateAttribute (*editor->plugin, "avanzado"), "1");

    // The project saved with the panel open reopens it, in another instance.
    juce::MemoryBlock saved;
    editor->plugin->getStateInformation (saved);
    editor.reset();
    editor = std::make_unique<HostedEditor>();
    ASSERT_TRUE (editor->isOpen());
    ASSERT_TRUE (editor->waitForSize (900, 540));
    editor->plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (editor->waitForSize (900, 800)) << editor->editorSize().toString();

    editor->x.click (editor->at (advanced));
    EXPECT_TRUE (editor->waitForSize (900, 540)) << editor->editorSize().toString();
    EXPECT_EQ (stateAttribute (*editor->plugin, "avanzado"), "0");
}

TEST_F (Hosted, ListenPlaysWhatTheDetectorHearsUntilThePanelCloses)
{
    auto& e = *editor;
    openPanel();

    // A plain signal: with LISTEN the output is the input itself, not delayed by the lookahead.
    const auto latencyOf = [&]
    {
        juce::AudioBuffer<float> in (4, 4800);
        in.clear();
        for (int c = 0; c < 4; ++c)
            in.setSample (c, 1000, 0.5f);
        const auto out = renderThrough (*e.plugin, in, 480);
        for (int i = 0; i < 4800; ++i)
            if (std::abs (out.getSample (0, i)) > 0.25f)
                return i - 1000;
        return -1;
    };
    e.set ("Reduction", "0.0"); // the gate passes everything, delayed by the lookahead
    const auto delayed = latencyOf();
    EXPECT_EQ (delayed, 240); // 5 ms lookahead

    e.x.click (e.at (listen));
    latencyOf(); // the switch glides in
    EXPECT_EQ (latencyOf(), 0);

    e.x.click (e.at (advanced)); // closing the panel switches LISTEN off
    ASSERT_TRUE (e.waitForSize (900, 540));
    latencyOf();
    EXPECT_EQ (latencyOf(), delayed);

    openPanel(); // and it stays off when the panel opens again
    latencyOf();
    EXPECT_EQ (latencyOf(), delayed);
}

TEST_F (Hosted, EveryMainControlByMouseAndUndoWalksBack)
{
    openPanel(); // BOOST is shown by the panel's FUNCTION choice

    runAndUndo ({
        // The waveform's lines first, at the defaults (GENERAL GATE, threshold -40 dB, tolerance 0,
        // reduction -40 dB).
        { "TOL tag pulled down",
          [] (HostedEditor& h)
          { h.x.drag (h.at (tolTag (-40.0, 0.0)), h.at (tolTag (-40.0, 0.0)).translated (0, 20)); },
          [] (HostedEditor& h)
          { return h.text ("Tolerance").getFloatValue() > 3.0f && h.text ("Threshold") == "-40.0"; } },
        { "threshold line raised",
          [] (HostedEditor& h) { h.x.drag (h.at (thresholdLine (-40.0)), h.at (thresholdLine (-20.0))); },
          [] (HostedEditor& h)
          {
              const float t = h.text ("Threshold").getFloatValue();
              return t > -23.0f && t < -17.0f;
          } },
        { "reduction line raised",
          [] (HostedEditor& h) { h.x.drag (h.at (reductionLine (-40.0)), h.at (reductionLine (-20.0))); },
          [] (HostedEditor& h)
          {
              const float r = h.text ("Reduction").getFloatValue();
              return r > -25.0f && r < -15.0f;
          } },
        { "THRESHOLD drag", [] (HostedEditor& h) { h.x.drag (h.at (threshold), h.at (up (threshold, 40))); },
          [] (HostedEditor& h) { return h.text ("Threshold").getFloatValue() > -40.0f; } },
        { "THRESHOLD typed",
          [] (HostedEditor& h)
          {
              h.x.doubleClick (h.at (threshold));
              h.x.typeLine ("-22.5");
          },
          textIs ("Threshold", "-22.5") },
        { "REDUCTION wheel", [] (HostedEditor& h) { h.x.wheel (h.at (reduction), 1); },
          [] (HostedEditor& h) { return h.text ("Reduction").getFloatValue() > -40.0f; } },
        { "FUNCTION BOOST", [] (HostedEditor& h) { h.x.click (h.at (segment (0, 2, 3))); },
          textIs ("Function", "BOOST") },
        { "BOOST wheel", [] (HostedEditor& h) { h.x.wheel (h.at (reduction), -1); }, textIsNot ("Boost", "12.0") },
        { "mode KICK", [] (HostedEditor& h) { h.x.click (h.at (modeButton (0))); }, textIs ("Mode", "KICK") },
        { "BLEED drag", [] (HostedEditor& h) { h.x.drag (h.at (bleed), h.at (up (bleed, 30))); },
          textIsNot ("Bleed", "0") },
        { "LENGTH typed",
          [] (HostedEditor& h)
          {
              h.x.doubleClick (h.at (length));
              h.x.typeLine ("500");
          },
          textIs ("Length", "500") },
        { "SOFT HITS", [] (HostedEditor& h) { h.x.click (h.at (softHits)); }, textIs ("Soft Hits", "On") },
        { "mode SNARE", [] (HostedEditor& h) { h.x.click (h.at (modeButton (1))); }, textIs ("Mode", "SNARE") },
        { "mode TOMS", [] (HostedEditor& h) { h.x.click (h.at (modeButton (2))); }, textIs ("Mode", "TOMS") },
        { "mode GENERAL", [] (HostedEditor& h) { h.x.click (h.at (modeButton (3))); }, textIs ("Mode", "GENERAL") },
        { "DELTA", [] (HostedEditor& h) { h.x.click (h.at (delta)); }, textIs ("Delta", "On") },
        { "BYPASS", [] (HostedEditor& h) { h.x.click (h.at (bypass)); }, textIs ("Bypass", "On") },
        { "SIDECHAIN", [] (HostedEditor& h) { h.x.click (h.at (sidechain)); }, textIs ("External Sidechain", "On") },
    });
}

TEST_F (Hosted, EveryPanelControlByMouseAndUndoWalksBack)
{
    openPanel();

    runAndUndo ({
        { "ATTACK wheel", [] (HostedEditor& h) { h.x.wheel (h.at (attack), 1); }, textIsNot ("Attack", "0.50") },
        { "HOLD drag", [] (HostedEditor& h) { h.x.drag (h.at (hold), h.at (up (hold, 30))); },
          textIsNot ("Hold", "10") },
        { "RELEASE typed",
          [] (HostedEditor& h)
          {
              h.x.doubleClick (h.at (release));
              h.x.typeLine ("250");
          },
          textIs ("Release", "250") },
        { "KEEP", [] (HostedEditor& h) { h.x.click (h.at (keep)); }, textIs ("Keep", "On") },
        { "RATIO wheel", [] (HostedEditor& h) { h.x.wheel (h.at (ratio), -1); }, textIsNot ("Ratio", "100.0") },
        { "KNEE drag", [] (HostedEditor& h) { h.x.drag (h.at (knee), h.at (up (knee, 30))); },
          textIsNot ("Knee", "0.0") },
        { "TOLERANCE typed",
          [] (HostedEditor& h)
          {
              h.x.doubleClick (h.at (tolerance));
              h.x.typeLine ("6");
          },
          textIs ("Tolerance", "6.0") },
        { "FUNCTION DUCK", [] (HostedEditor& h) { h.x.click (h.at (segment (0, 1, 3))); },
          textIs ("Function", "DUCK") },
        { "FUNCTION BOOST", [] (HostedEditor& h) { h.x.click (h.at (segment (0, 2, 3))); },
          textIs ("Function", "BOOST") },
        { "BOOST RATIO wheel", [] (HostedEditor& h) { h.x.wheel (h.at (ratio), 1); },
          textIsNot ("Boost Ratio", "3.0") },
        { "FUNCTION GATE", [] (HostedEditor& h) { h.x.click (h.at (segment (0, 0, 3))); },
          textIs ("Function", "GATE") },
        { "DETECTOR RMS", [] (HostedEditor& h) { h.x.click (h.at (segment (1, 2, 3))); }, textIs ("Detector", "RMS") },
        { "WINDOW typed",
          [] (HostedEditor& h)
          {
              h.x.doubleClick (h.at (window));
              h.x.typeLine ("35");
          },
          textIs ("RMS Window", "35.0") },
        { "LOOKAHEAD 100", [] (HostedEditor& h) { h.x.click (h.at (segment (2, 3, 4))); },
          textIs ("Lookahead", "100 ms") },
        { "DETECT MID", [] (HostedEditor& h) { h.x.click (h.at (segment (3, 3, 5))); }, textIs ("Detect", "MID") },
        { "PROCESS SIDE", [] (HostedEditor& h) { h.x.click (h.at (segment (4, 4, 5))); }, textIs ("Process", "SIDE") },
        { "MIX drag", [] (HostedEditor& h) { h.x.drag (h.at (mix), h.at (up (mix, -30))); }, textIsNot ("Mix", "100") },
        { "OUTPUT wheel", [] (HostedEditor& h) { h.x.wheel (h.at (output), 1); }, textIsNot ("Output", "0.0") },
        { "wet phase", [] (HostedEditor& h) { h.x.click (h.at (phase)); }, textIs ("Wet Phase", "On") },
        { "EQ", [] (HostedEditor& h) { h.x.click (h.at (eq)); }, textIs ("Sidechain EQ", "On") },
        { "bell 1 dragged",
          [] (HostedEditor& h) { h.x.drag (h.at (eqNode (500.0, 0.0)), h.at (eqNode (1000.0, 12.0))); },
          [] (HostedEditor& h)
          {
              return h.text ("EQ Bell 1") == "On" && h.text ("EQ Bell 1 Hz") != "500"
                     && h.text ("EQ Bell 1 dB").getFloatValue() > 6.0f;
          } },
        { "bell 1 widened",
          [] (HostedEditor& h) {
              h.x.wheel (
                  h.at (eqNode (h.text ("EQ Bell 1 Hz").getDoubleValue(), h.text ("EQ Bell 1 dB").getDoubleValue())),
                  1);
          },
          textIsNot ("EQ Bell 1 Q", "1.00") },
        { "bell 1 switched off",
          [] (HostedEditor& h)
          {
              h.x.doubleClick (
                  h.at (eqNode (h.text ("EQ Bell 1 Hz").getDoubleValue(), h.text ("EQ Bell 1 dB").getDoubleValue())));
          },
          textIs ("EQ Bell 1", "Off") },
        { "low cut dragged", [] (HostedEditor& h) { h.x.drag (h.at (eqNode (80.0, 0.0)), h.at (eqNode (160.0, 0.0))); },
          [] (HostedEditor& h) { return h.text ("EQ Low Cut") == "On" && h.text ("EQ Low Cut Hz") != "80"; } },
        { "bell 2 dragged",
          [] (HostedEditor& h) { h.x.drag (h.at (eqNode (3000.0, 0.0)), h.at (eqNode (1500.0, -12.0))); },
          [] (HostedEditor& h)
          {
              return h.text ("EQ Bell 2") == "On" && h.text ("EQ Bell 2 Hz").getFloatValue() < 2500.0f
                     && h.text ("EQ Bell 2 dB").getFloatValue() < -6.0f;
          } },
        { "high cut dragged",
          [] (HostedEditor& h) { h.x.drag (h.at (eqNode (12000.0, 0.0)), h.at (eqNode (5000.0, 10.0))); },
          [] (HostedEditor& h)
          {
              // A cut has no gain: only its frequency follows the pointer.
              return h.text ("EQ High Cut") == "On" && h.text ("EQ High Cut Hz").getFloatValue() < 8000.0f;
          } },
    });
}

TEST_F (Hosted, UndoAndRedoKeysInTheHostWindow)
{
    auto& e = *editor;
    const auto initial = e.snapshot();
    e.clickBackground();
    e.x.drag (e.at (threshold), e.at (up (threshold, 40)));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return e.snapshot() != initial; }, 3000));
    const auto changed = e.snapshot();

    struct Keys
    {
        const char* what;
        unsigned long keysym;
        bool control, shift;
        bool toChanged; // else back to the initial settings
    };
    const Keys presses[] {
        { "Ctrl+Z", XK_z, true, false, false },
        { "Ctrl+Shift+Z", XK_z, true, true, true },
        { "Ctrl+Z again", XK_z, true, false, false },
        { "Ctrl+Y", XK_y, true, false, true },
        { "Z alone does nothing", XK_z, false, false, true },
    };
    for (const auto& k : presses)
    {
        e.x.moveTo (e.at (background)); // the keys go to the window under the pointer: the host's
        e.x.key (k.keysym, k.control, k.shift);
        const auto& expected = k.toChanged ? changed : initial;
        pumpMessagesUntil ([&] { return e.snapshot() == expected; }, 3000);
        EXPECT_EQ (e.snapshot(), expected) << k.what << ": " << differences (e.snapshot(), expected);
    }
}

TEST_F (Hosted, CornerDragResizesOnTheRatioAndStoresTheScale)
{
    auto& e = *editor;
    struct Drag
    {
        int dx, dy;
        int expectedWidth; // 0: larger or smaller than before, as the drag goes
    };
    // The corner's grip is the editor's last pixels; the size keeps 900 : 540 and stays within
    // 0.8 to 2 times it (720 to 1800 wide), however far the pointer goes.
    const Drag drags[] {
        { 180, 108, 0 }, { 3000, 3000, 1800 }, { -200, -30, 0 }, { -3000, -3000, 720 }, { 40, 40, 0 }
    };
    for (const auto& d : drags)
    {
        const auto size = e.editorSize();
        const auto corner = e.at (size.getWidth() - 3, size.getHeight() - 3);
        e.x.drag (corner, corner.translated (d.dx, d.dy), 4);
        pumpMessagesUntil (
            [&]
            {
                const auto now = e.editorSize();
                return now != size
                       && std::abs (stateAttribute (*e.plugin, "uiScale").getDoubleValue() - now.getWidth() / 900.0)
                              < 0.005;
            },
            3000);
        const auto now = e.editorSize();
        SCOPED_TRACE (juce::String (d.dx) + ", " + juce::String (d.dy) + ": " + size.toString() + " -> "
                      + now.toString());
        EXPECT_NEAR ((double) now.getWidth() / now.getHeight(), 900.0 / 540.0, 0.01);
        if (d.expectedWidth != 0)
            EXPECT_EQ (now.getWidth(), d.expectedWidth);
        else if (d.dx > 0)
            EXPECT_GT (now.getWidth(), size.getWidth());
        else
            EXPECT_LT (now.getWidth(), size.getWidth());
        EXPECT_NEAR (stateAttribute (*e.plugin, "uiScale").getDoubleValue(), now.getWidth() / 900.0, 0.005);
    }
}

TEST_F (Hosted, AbSlotsLanguageAndPresetsByMouse)
{
    auto& e = *editor;

    const auto thresholdIs = [&e] (const juce::String& text)
    { return pumpMessagesUntil ([&] { return e.text ("Threshold") == text; }, 3000); };

    // B starts as A; a change in B stays in B.
    e.x.click (e.at (slotB));
    EXPECT_TRUE (thresholdIs ("-40.0")) << e.text ("Threshold");
    e.x.drag (e.at (threshold), e.at (up (threshold, 40)));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return e.text ("Threshold") != "-40.0"; }, 3000));
    const auto inB = e.text ("Threshold");
    e.x.click (e.at (slotA));
    EXPECT_TRUE (thresholdIs ("-40.0")) << e.text ("Threshold");
    e.x.click (e.at (slotB));
    EXPECT_TRUE (thresholdIs (inB)) << e.text ("Threshold");

    // The language button changes the texts, and back.
    const juce::Rectangle<int> modeNames { 14, 48, 164, 26 }; // KICK SNARE / BOMBO TAROLA
    const auto english = e.capture();
    e.x.click (e.at (language));
    juce::Image spanish;
    EXPECT_TRUE (pumpMessagesUntil (
        [&]
        {
            spanish = e.capture();
            return differIn (english, spanish, modeNames) && differIn (english, spanish, { 850, 14, 36, 22 });
        },
        3000));
    e.x.click (e.at (language));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! differIn (english, e.capture(), modeNames); }, 3000));

    // The preset menu opens under its button as a window of its own. Its rows are found in its own
    // picture: the first is the "Factory" header, the second the first factory preset.
    const auto windowsBefore = e.x.shownWindows();
    e.x.click (e.at (presets));
    juce::Rectangle<int> menu;
    std::vector<juce::Range<int>> rows;
    ASSERT_TRUE (pumpMessagesUntil (
        [&]
        {
            for (const auto& [id, area] : e.x.shownWindows())
                if (windowsBefore.count (id) == 0)
                    menu = area;
            rows = menu.isEmpty() ? std::vector<juce::Range<int>>() : textRows (e.x.capture (menu));
            return rows.size() >= 10;
        },
        5000))
        << "no menu with its rows: " << menu.toString() << ", " << rows.size() << " rows";
    savePicture (e.x.capture ({ 0, 0, 900, 540 }), "hosted-preset-menu");
    EXPECT_GE (menu.getY(), e.at (presets).y) << "under its button";

    const juce::Point<int> firstPreset (menu.getX() + menu.getWidth() / 3,
                                        menu.getY() + rows[1].getStart() + rows[1].getLength() / 2);
    const auto unlit = e.x.capture (menu);
    e.x.moveTo (firstPreset);
    // The item under the pointer lights up: it is an item, not the header or a gap.
    const juce::Rectangle<int> itemRow (0, rows[1].getStart(), menu.getWidth(), rows[1].getLength());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return differIn (unlit, e.x.capture (menu), itemRow); }, 3000));
    e.x.click (firstPreset);
    EXPECT_TRUE (
        pumpMessagesUntil ([&] { return stateAttribute (*e.plugin, "presetName") == "Vocal, soft expander"; }, 3000))
        << stateAttribute (*e.plugin, "presetName");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return e.x.shownWindows().size() == windowsBefore.size(); }, 3000))
        << "the menu closes";
}

TEST_F (Hosted, PicturesOfTheWindow)
{
    auto& e = *editor;
    e.play (1.0);
    savePicture (e.capture(), "hosted-closed-en");

    openPanel();
    struct State
    {
        const char* name;
        std::vector<Setting> settings;
        int mode;
        bool eqOn;
    };
    const State states[] {
        { "general-gate-rms-eq",
          { { "Mode", "GENERAL" },
            { "Function", "GATE" },
            { "Detector", "RMS" },
            { "Sidechain EQ", "On" },
            { "EQ Low Cut", "On" },
            { "EQ Bell 1", "On" },
            { "EQ Bell 1 dB", "9.0" },
            { "Threshold", "-30.0" } },
          3,
          true },
        { "duck-sidechain",
          { { "Function", "DUCK" }, { "External Sidechain", "On" }, { "Detector", "PEAK" } },
          3,
          true },
        { "boost", { { "Function", "BOOST" }, { "External Sidechain", "Off" }, { "Boost Ratio", "2.0" } }, 3, true },
        { "snare", { { "Mode", "SNARE" }, { "Function", "GATE" } }, 1, true }, // the EQ stays on from above
    };
    // A lit button is lilac at its left end, clear of its text.
    const auto lit = [] (const juce::Image& image, juce::Point<int> p)
    {
        const auto c = image.getPixelAt (p.x, p.y);
        const juce::Colour lilac (0xffc6b2f2);
        return std::abs (c.getRed() - lilac.getRed()) <= 12 && std::abs (c.getGreen() - lilac.getGreen()) <= 12
               && std::abs (c.getBlue() - lilac.getBlue()) <= 12;
    };
    std::map<juce::String, juce::Image> englishPictures;
    for (const bool english : { true, false })
    {
        if (! english)
            e.x.click (e.at (language));
        for (const auto& state : states)
        {
            ASSERT_TRUE (applySettings (*e.plugin, state.settings)) << state.name;
            e.play (1.0);
            const auto image = e.capture();
            EXPECT_EQ (image.getWidth(), 900);
            EXPECT_EQ (image.getHeight(), 800);
            savePicture (image, juce::String ("hosted-") + state.name + (english ? "-en" : "-es"));

            // The state's mode lit and no other, the panel's button and the EQ switch as set; the
            // texts, and only they, change with the language.
            for (int m = 0; m < 4; ++m)
                EXPECT_EQ (lit (image, modeButton (m) - juce::Point<int> (34, 0)), m == state.mode)
                    << state.name << " mode " << m;
            EXPECT_TRUE (lit (image, advanced - juce::Point<int> (68, 0))) << state.name;
            EXPECT_EQ (lit (image, eq - juce::Point<int> (15, 0)), state.eqOn) << state.name;
            if (english)
                englishPictures[state.name] = image;
            else
                EXPECT_TRUE (differIn (englishPictures[state.name], image, { 14, 48, 330, 26 })) << state.name;
        }
    }
    e.x.click (e.at (language));
}
} // namespace velmora::test
