#pragma once

#include "EditorTestHelpers.h"

#include <map>

namespace velmora::viewtest
{
using test::Mouse;
using test::savePicture;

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

    /** IDs of every parameter the host heard anything about, sorted. */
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

/** Sorted IDs, to compare with HostEars::touched. */
inline juce::StringArray ids (std::initializer_list<const char*> list)
{
    juce::StringArray a;
    for (auto* id : list)
        a.add (id);
    a.sort (false);
    return a;
}

/** The view alone in a real window of its own size, so that mouse events reach it through the
    window's peer as the platform sends them. */
class OnScreen
{
public:
    explicit OnScreen (juce::Component& view) : window (view, view.getLocalBounds())
    {
        window.setSize (view.getWidth(), view.getHeight());
        test::pumpMessages();
    }

    juce::Component& getWindow() noexcept { return window; }

private:
    test::TestWindow window;
};

/** Moves the mouse without a button, as hovering does (the helper's release sends no button). */
inline void hover (Mouse& mouse, juce::Point<float> p) { mouse.release (p); }

/** Press, drag through the points, release. */
inline void dragThrough (Mouse& mouse, juce::Point<float> from, std::initializer_list<juce::Point<float>> path)
{
    mouse.press (from);
    auto last = from;
    for (auto p : path)
        mouse.drag (last = p);
    mouse.release (last);
}

/** The component painted into an image at a scale, as the editor's transform would draw it. */
inline juce::Image paintAt (juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

/** English texts while it lives, without touching the user's settings file. */
class EnglishForPictures
{
public:
    EnglishForPictures() { setEnglish (true); }

private:
    test::ScopedSettingsFile settings;
};

/** The colour a fill of `over` leaves on an opaque `under`. */
inline juce::Colour blended (juce::Colour under, juce::Colour over) { return under.overlaidWith (over); }

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3) { return test::isNear (a, b, tolerance); }

/** True when a pixel within `radius` of the point (rounded down) is near the colour: a thin
    antialiased line covers the pixel it passes through, or its neighbour. */
inline bool nearAround (const juce::Image& image, juce::Point<float> p, juce::Colour colour, int tolerance = 40,
                        int radius = 1)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (near (image.getPixelAt ((int) p.x + dx, (int) p.y + dy), colour, tolerance))
                return true;
    return false;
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
