#pragma once

#include "processor/PluginProcessor.h"
#include "processor/Settings.h"
#include "views/VelmoraLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

namespace juce
{
// JUCE's own message pump (runDispatchLoopUntil needs modal loops, which the library leaves off).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::test
{
inline void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** A real window on the (virtual) display with the editor's look and feel, as the content is. */
class TestWindow : public juce::Component
{
public:
    TestWindow (juce::Component& child, juce::Rectangle<int> childBounds)
    {
        setLookAndFeel (&lookAndFeel);
        setBounds (0, 0, 400, 300);
        child.setBounds (childBounds);
        addAndMakeVisible (child);
        addToDesktop (0);
        setVisible (true);
        pumpMessages();
    }

    ~TestWindow() override
    {
        removeFromDesktop();
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }

    /** Brings the window to the front and waits (boundedly) for the X server to say that this
        process is the foreground one, as a user's click on the window would. */
    bool activate()
    {
        toFront (true);
        for (int i = 0; i < 400 && ! juce::Process::isForegroundProcess(); ++i)
        {
            pumpMessages();
            juce::Thread::sleep (5);
        }
        return juce::Process::isForegroundProcess();
    }

    VelmoraLookAndFeel lookAndFeel;
};

/** Mouse events sent the way the platform layer sends them: through the window's peer, so that
    JUCE decides which component gets them, counts double clicks and tracks drags. */
class Mouse
{
public:
    explicit Mouse (juce::Component& target) : component (target) {}

    void press (juce::Point<float> p, juce::ModifierKeys keys = {})
    {
        send (p, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void drag (juce::Point<float> p, juce::ModifierKeys keys = {})
    {
        send (p, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void release (juce::Point<float> p, juce::ModifierKeys keys = {}) { send (p, keys); }

    void click (juce::Point<float> p)
    {
        press (p);
        release (p);
    }

    void doubleClick (juce::Point<float> p)
    {
        click (p);
        click (p);
    }

    void wheel (juce::Point<float> p, float deltaY, bool reversed = false)
    {
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = reversed;
        details.isSmooth = false;
        details.isInertial = false;
        time += 50;
        auto* peer = component.getPeer();
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, inPeer (p), time, details);
    }

private:
    juce::Component& component;
    // Events 20 ms apart: two clicks in a row count as a double click.
    juce::int64 time = juce::Time::currentTimeMillis();

    juce::Point<float> inPeer (juce::Point<float> p) const
    {
        return component.getPeer()->getComponent().getLocalPoint (&component, p);
    }

    void send (juce::Point<float> p, juce::ModifierKeys keys)
    {
        time += 20;
        juce::ModifierKeys::currentModifiers = keys;
        component.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer (p), keys,
                                               juce::MouseInputSource::defaultPressure,
                                               juce::MouseInputSource::defaultOrientation, time);
    }
};

/** Counts the host gestures of one parameter. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override
    {
        if (starting)
        {
            ++begins;
            EXPECT_FALSE (open) << "a gesture began inside another";
        }
        else
        {
            ++ends;
        }
        open = starting;
    }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
    bool open = false;
};

/** Paints a component over the panel colour, as the editor shows it. */
inline juce::Image paintOnPanel (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (Palette::panel);
    c.paintEntireComponent (g, true);
    return image;
}

/** Saves a picture for people to look at, in the build folder. */
inline void savePicture (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (VELMORA_PICTURE_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
}

/** The component painted at four times its size as well, for a closer look. */
inline void savePicture (const juce::Image& image, juce::Component& c, const juce::String& name)
{
    savePicture (image, name);
    juce::Image large (juce::Image::ARGB, c.getWidth() * 4, c.getHeight() * 4, true);
    juce::Graphics g (large);
    g.addTransform (juce::AffineTransform::scale (4.0f));
    g.fillAll (Palette::panel);
    c.paintEntireComponent (g, true);
    savePicture (large, name + "-x4");
}

inline bool isNear (juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** Pixels of the image near the colour. */
inline int countNear (const juce::Image& image, juce::Colour colour, int tolerance = 8)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += isNear (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return n;
}

/** Keeps the tests' language changes out of the user's settings file. */
class ScopedSettingsFile
{
public:
    ScopedSettingsFile()
        : file (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("velmora-editor-test-" + juce::String ((int) ::getpid()) + ".settings")),
          previous (isEnglish())
    {
        setSettingsFileForTesting (file);
    }

    ~ScopedSettingsFile()
    {
        setEnglish (previous);
        setSettingsFileForTesting ({});
        file.deleteFile();
    }

private:
    juce::File file;
    bool previous;
};
} // namespace velmora::test
