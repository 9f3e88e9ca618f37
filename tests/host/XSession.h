#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>

namespace velmora::test
{
/** The user's side of the X display: the pointer and the keyboard moved through the server's test
    extension, so events reach whichever window is under the pointer exactly as a person's would,
    and the screen read back as an image. Each action waits until the server has handled it and
    then runs the host's message loop for a moment, so the plug-in's window sees it. */
class XSession
{
public:
    XSession();
    ~XSession();

    bool isOpen() const noexcept { return display != nullptr; }

    void moveTo (juce::Point<int> screen);
    void press (int button = 1);
    void release (int button = 1);
    void click (juce::Point<int> screen);
    void doubleClick (juce::Point<int> screen);
    /** Press at from, move to `to` in steps, release there. */
    void drag (juce::Point<int> from, juce::Point<int> to, int steps = 8);
    /** Wheel notches at the point: positive up, negative down. */
    void wheel (juce::Point<int> screen, int notches);
    /** Types the text's characters (ASCII) and presses Return. */
    void typeLine (const juce::String& text);
    /** A key (X keysym) with Control and Shift held as asked. */
    void key (unsigned long keysym, bool control = false, bool shift = false);

    /** The top-level windows the server shows now, by id, with their areas on the screen: a popup
        menu is one of its own. */
    std::map<unsigned long, juce::Rectangle<int>> shownWindows();

    /** The screen's pixels in the area. */
    juce::Image capture (juce::Rectangle<int> screenArea);

    /** Runs the host's message loop, which also serves the plug-in's window. */
    static void settle (int ms = 60);

private:
    void flush();

    void* display = nullptr;
};
} // namespace velmora::test
