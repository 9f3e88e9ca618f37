#pragma once

#include "processor/PluginProcessor.h"
#include "processor/Settings.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace velmora::viewtest
{
inline void setPlain (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameterState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float plain (VelmoraAudioProcessor& p, const char* id)
{
    return p.parameterState.getRawParameterValue (id)->load();
}

/** Counts what the host hears of every parameter: gesture starts and ends and value changes. */
class HostEars : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostEars (VelmoraAudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HostEars() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    struct Counts
    {
        int begins = 0, ends = 0, changes = 0;
    };

    Counts of (const char* id) const
    {
        const auto found = counts.find (id);
        return found != counts.end() ? found->second : Counts {};
    }

    /** IDs of every parameter the host heard anything about. */
    juce::StringArray touched() const
    {
        juce::StringArray ids;
        for (const auto& entry : counts)
            ids.add (entry.first);
        return ids;
    }

    /** True when every gesture begun has been ended, for every parameter. */
    bool gesturesClosed() const
    {
        for (const auto& entry : counts)
            if (entry.second.begins != entry.second.ends)
                return false;
        return true;
    }

private:
    juce::String idOf (int index) const
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        return ranged != nullptr ? ranged->paramID : juce::String();
    }

    void parameterValueChanged (int index, float) override { ++counts[idOf (index)].changes; }

    void parameterGestureChanged (int index, bool starting) override
    {
        auto& c = counts[idOf (index)];
        ++(starting ? c.begins : c.ends);
    }

    VelmoraAudioProcessor& processor;
    std::map<juce::String, Counts> counts;
};

/** Mouse events as JUCE hands them to a component, from the main mouse source. */
class Mouse
{
public:
    explicit Mouse (juce::Component& target) : component (target) {}

    void move (juce::Point<float> p) { component.mouseMove (event (p, {}, 1, false)); }
    void exit (juce::Point<float> p) { component.mouseExit (event (p, {}, 1, false)); }

    void down (juce::Point<float> p, int clicks = 1)
    {
        downAt = p;
        downTime = now();
        component.mouseDown (event (p, juce::ModifierKeys::leftButtonModifier, clicks, false));
        lastClicks = clicks;
    }

    void drag (juce::Point<float> p)
    {
        component.mouseDrag (event (p, juce::ModifierKeys::leftButtonModifier, lastClicks, true));
    }

    void up (juce::Point<float> p) { component.mouseUp (event (p, juce::ModifierKeys::leftButtonModifier, lastClicks, p != downAt)); }

    /** A whole press, drag through the points, release. */
    void dragThrough (juce::Point<float> from, std::initializer_list<juce::Point<float>> path)
    {
        down (from);
        auto last = from;
        for (auto p : path)
            drag (last = p);
        up (last);
    }

    /** What JUCE delivers for a double-click: down, up, down with two clicks, double-click, up. */
    void doubleClick (juce::Point<float> p)
    {
        down (p, 1);
        up (p);
        down (p, 2);
        component.mouseDoubleClick (event (p, juce::ModifierKeys::leftButtonModifier, 2, false));
        up (p);
    }

    void wheel (juce::Point<float> p, float deltaY, bool reversed = false)
    {
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = reversed;
        details.isSmooth = false;
        details.isInertial = false;
        component.mouseWheelMove (event (p, {}, 1, false), details);
    }

private:
    juce::Time now() const { return juce::Time::getCurrentTime(); }

    juce::MouseEvent event (juce::Point<float> p, juce::ModifierKeys mods, int clicks, bool dragged) const
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &component, &component, now(), downAt,
                                 downTime, clicks, dragged);
    }

    juce::Component& component;
    juce::Point<float> downAt;
    juce::Time downTime;
    int lastClicks = 1;
};

/** The component painted into an image at a scale, as the editor's transform would draw it. */
inline juce::Image paintAt (juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

/** Writes the picture under the build folder for a person to look at; returns its file. */
inline juce::File savePicture (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (VELMORA_PICTURE_DIR);
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
    return file;
}

/** English texts while it lives, from a settings file of its own, so that no user's file is
    written; the language as it was before afterwards. */
class EnglishForPictures
{
public:
    EnglishForPictures()
    {
        setSettingsFileForTesting (settings.getFile());
        setEnglish (true);
    }

    ~EnglishForPictures()
    {
        languageCache = previous;
        setSettingsFileForTesting ({});
    }

private:
    int32_t previous = languageCache.load();
    juce::TemporaryFile settings { ".settings" };
};

/** The colour a fill of `over` leaves on an opaque `under`. */
inline juce::Colour blended (juce::Colour under, juce::Colour over)
{
    return under.overlaidWith (over);
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** True when the two images differ anywhere inside the area. */
inline bool differIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;
    return false;
}
} // namespace velmora::viewtest
