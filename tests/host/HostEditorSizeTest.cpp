// The editor's size in hosts with ideas of their own: a window that grows but never shrinks and
// hands its size back to the plug-in, a host resizing the window to the user's size, and the
// stored scale through the advanced panel opening and closing.
#include "HostedEditor.h"

#include <gtest/gtest.h>

// After the test framework: Xlib defines names such as None as macros.
#include "../editor/WindowCapture.h"

#include <cstring>

namespace velmora::test
{
namespace
{
    /** The plug-in's own saved document inside the block a host keeps: VST3 wraps it in a document
        of its own, LV2 in a Turtle string; either holds it base64-encoded. Null when not found. */
    std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostBlock;
        plugin.getStateInformation (hostBlock);

        juce::StringArray encoded;
        if (auto outer = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize()))
        {
            if (auto* component = outer->getChildByName ("IComponent"))
                encoded.add (component->getAllSubText());
        }
        else
        {
            encoded.addTokens (hostBlock.toString(), "\"", {});
        }

        for (const auto& text : encoded)
        {
            juce::MemoryBlock own;
            if (text.length() < 16 || ! own.fromBase64Encoding (text.trim()))
                continue;
            const auto* bytes = static_cast<const char*> (own.getData());
            for (size_t i = 0; i + 8 <= own.getSize(); ++i)
                if (std::memcmp (bytes + i, "VC2!", 4) == 0)
                    if (auto xml = juce::AudioProcessor::getXmlFromBinary (bytes + i, (int) (own.getSize() - i)))
                        return xml;
        }
        return {};
    }

    double storedScale (juce::AudioPluginInstance& plugin)
    {
        auto state = pluginState (plugin);
        return state != nullptr ? state->getDoubleAttribute ("uiScale", -1.0) : -1.0;
    }

    /** A host's window around the editor the format gives. A following window takes every size the
        plug-in asks for; a never-shrinking one, as a GTK socket is, grows to what is asked, keeps
        its size when less is asked, and hands its own size back to the plug-in, on a later turn of
        the message loop, each time it changed. */
    class HostFrame : public juce::Component, private juce::AsyncUpdater
    {
    public:
        HostFrame (juce::AudioPluginInstance& p, bool shrinks) : plugin (p), followsShrinking (shrinks)
        {
            editor.reset (p.createEditorIfNeeded());
            if (editor == nullptr)
                return;
            setOpaque (true);
            addAndMakeVisible (*editor);
            editor->setTopLeftPosition (0, 0);
            setSize (juce::jmax (1, editor->getWidth()), juce::jmax (1, editor->getHeight()));
            addToDesktop (0);
            setVisible (true);
        }

        ~HostFrame() override
        {
            cancelPendingUpdate();
            // The hosting side of the embedding answers the plug-in window's moves with messages
            // that point at itself: let them run before it goes away.
            pumpMessagesUntil ([] { return false; }, 200);
            if (editor != nullptr)
                removeChildComponent (editor.get());
            editor.reset();
            pumpMessagesUntil ([] { return false; }, 50);
            removeFromDesktop();
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        void childBoundsChanged (juce::Component* child) override
        {
            if (child != editor.get() || handingBack)
                return;
            if (followsShrinking)
            {
                setSize (editor->getWidth(), editor->getHeight());
                return;
            }
            setSize (juce::jmax (getWidth(), editor->getWidth()), juce::jmax (getHeight(), editor->getHeight()));
            if (editor->getBounds() != getLocalBounds())
                triggerAsyncUpdate();
        }

        /** The host resizing its window, as a user dragging its border does. */
        void resizeTo (int w, int h)
        {
            setSize (w, h);
            editor->setSize (w, h);
        }

        juce::Point<int> at (juce::Point<int> logical, double scale) const
        {
            return getScreenPosition() + (logical.toDouble() * scale).roundToInt();
        }

        juce::AudioPluginInstance& plugin;
        std::unique_ptr<juce::AudioProcessorEditor> editor;

    private:
        void handleAsyncUpdate() override
        {
            // What the plug-in makes of the size handed back is its own answer, not a new request.
            const juce::ScopedValueSetter<bool> answering (handingBack, true);
            editor->setSize (getWidth(), getHeight());
        }

        bool followsShrinking;
        bool handingBack = false;
    };

    void settle (int ms)
    {
        pumpMessagesUntil ([] { return false; }, ms);
    }

    bool isNear (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
               && std::abs (a.getBlue() - b.getBlue()) <= 2;
    }

    /** Where the content is drawn in a picture of the host's window, told by the plate behind the
        knob row (and the advanced panel under it): it spans 872 of the content's 900 logical pixels
        and starts 14 in from its left edge, so its runs give the content's scale and place. */
    struct DrawnContent
    {
        bool found = false;
        double scale = 0.0;
        juce::Rectangle<int> plate;
        bool marginRight = false, marginBelow = false;
    };

    DrawnContent findContent (const juce::Image& shot)
    {
        const juce::Colour plate (0xff16161a), background (0xff0e0e11);
        DrawnContent d;
        std::vector<juce::Range<int>> runs ((size_t) shot.getHeight());
        int longest = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
        {
            juce::Range<int> best;
            for (int x = 0; x < shot.getWidth();)
            {
                int end = x;
                while (end < shot.getWidth() && isNear (shot.getPixelAt (end, y), plate))
                    ++end;
                if (end - x > best.getLength())
                    best = { x, end };
                x = end + 1;
            }
            runs[(size_t) y] = best;
            longest = juce::jmax (longest, best.getLength());
        }
        if (longest < 100)
            return d;

        int top = -1, bottom = -1, left = shot.getWidth(), right = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            if (runs[(size_t) y].getLength() >= longest * 9 / 10)
            {
                top = top < 0 ? y : top;
                bottom = y + 1;
                left = juce::jmin (left, runs[(size_t) y].getStart());
                right = juce::jmax (right, runs[(size_t) y].getEnd());
            }

        d.found = true;
        d.plate = { left, top, right - left, bottom - top };
        d.scale = (double) d.plate.getWidth() / 872.0;
        const int gap = juce::jmax (1, juce::roundToInt (7 * d.scale));
        const int midRow = d.plate.getY() + 4 * gap;
        d.marginRight = right + gap < shot.getWidth() && isNear (shot.getPixelAt (right + gap, midRow), background);
        d.marginBelow = bottom + gap < shot.getHeight()
                        && isNear (shot.getPixelAt (d.plate.getCentreX(), bottom + gap), background);
        return d;
    }

    /** Waits until the window shows the content drawn whole, at the scale, inside the window. */
    ::testing::AssertionResult showsWholeContent (HostFrame& frame, double scale, const char* pictureName)
    {
        juce::Image shot;
        DrawnContent d;
        const auto whole = [&]
        {
            return d.found && d.marginRight && d.marginBelow && std::abs (d.scale - scale) < 0.02 * scale
                   && std::abs (d.plate.getX() - 14 * scale) <= 2;
        };
        pumpMessagesUntil (
            [&]
            {
                settle (50);
                shot = grabWindow (frame);
                d = shot.isValid() ? findContent (shot) : DrawnContent {};
                return whole();
            },
            4000);

        if (shot.isValid())
            writePicture (shot, juce::File (VELMORA_PICTURE_DIR).getChildFile (juce::String (pictureName) + ".png"));
        if (whole())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "window " << frame.getWidth() << " x " << frame.getHeight() << ", plate " << d.plate.toString()
               << " (scale " << d.scale << ", expected " << scale << "), margin right " << d.marginRight << ", below "
               << d.marginBelow;
    }

    bool clickAdvanced (XSession& x, HostFrame& frame, double scale, int expectedHeight)
    {
        x.click (frame.at (layout::advanced, scale));
        return pumpMessagesUntil ([&] { return std::abs (frame.editor->getHeight() - expectedHeight) <= 1; }, 5000);
    }
} // namespace

struct HostWindowsThatNeverShrink : ::testing::TestWithParam<bool>
{
};

TEST_P (HostWindowsThatNeverShrink, TogglingThePanelKeepsTheContentInsideAndTheScale)
{
    const bool lv2 = GetParam();
    auto plugin = lv2 ? PluginHost::get().createLv2 (48000.0, 256) : PluginHost::get().createVst3 (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    XSession x;
    ASSERT_TRUE (x.isOpen());
    const auto name = juce::String (lv2 ? "lv2" : "vst3") + "-never-shrinks";
    double scale = 0.0;
    {
        HostFrame frame (*plugin, false);
        ASSERT_NE (frame.editor, nullptr);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return frame.editor->getWidth() >= 720; }));
        scale = storedScale (*plugin);
        ASSERT_GT (scale, 0.0);
        ASSERT_TRUE (showsWholeContent (frame, scale, (name + "-0").toRawUTF8()));

        ASSERT_TRUE (clickAdvanced (x, frame, scale, juce::roundToInt (800 * scale)));
        EXPECT_TRUE (showsWholeContent (frame, scale, (name + "-1-open").toRawUTF8()));
        clickAdvanced (x, frame, scale, juce::roundToInt (540 * scale));
        settle (300);
        EXPECT_TRUE (showsWholeContent (frame, scale, (name + "-2-closed").toRawUTF8()));
        EXPECT_NEAR (storedScale (*plugin), scale, 1e-4);
    }
    settle (100);

    HostFrame again (*plugin, false);
    ASSERT_NE (again.editor, nullptr);
    EXPECT_TRUE (pumpMessagesUntil (
        [&]
        {
            return again.editor->getWidth() == juce::roundToInt (900 * scale)
                   && again.editor->getHeight() == juce::roundToInt (540 * scale);
        }))
        << again.editor->getWidth() << " x " << again.editor->getHeight();
    EXPECT_TRUE (showsWholeContent (again, scale, (name + "-3-reopened").toRawUTF8()));
    EXPECT_NEAR (storedScale (*plugin), scale, 1e-4);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostWindowsThatNeverShrink, ::testing::Values (false, true),
                          [] (const auto& format) { return format.param ? "Lv2" : "Vst3"; });

TEST (Vst3EditorSize, AUserSizeSurvivesThePanelOpeningAndClosing)
{
    auto plugin = PluginHost::get().createVst3 (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    XSession x;
    ASSERT_TRUE (x.isOpen());
    HostFrame frame (*plugin, true);
    ASSERT_NE (frame.editor, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return frame.editor->getWidth() == 900; }));

    frame.resizeTo (1151, 690);
    settle (200);
    const auto user = frame.editor->getBounds();
    const auto scale = storedScale (*plugin);
    ASSERT_NEAR (scale, user.getWidth() / 900.0, 0.002) << user.toString();
    ASSERT_NEAR (scale, 1.279, 0.003);
    ASSERT_TRUE (showsWholeContent (frame, scale, "vst3-user-size-0"));

    ASSERT_TRUE (clickAdvanced (x, frame, scale, juce::roundToInt (800 * scale)))
        << frame.editor->getBounds().toString();
    settle (200);
    EXPECT_EQ (frame.editor->getWidth(), user.getWidth());
    EXPECT_NEAR (storedScale (*plugin), scale, 1e-4);
    EXPECT_TRUE (showsWholeContent (frame, scale, "vst3-user-size-1-open"));

    ASSERT_TRUE (clickAdvanced (x, frame, scale, user.getHeight())) << frame.editor->getBounds().toString();
    settle (200);
    EXPECT_EQ (frame.editor->getBounds(), user);
    EXPECT_NEAR (storedScale (*plugin), scale, 1e-4);
    EXPECT_TRUE (showsWholeContent (frame, scale, "vst3-user-size-2-closed"));
}
} // namespace velmora::test
