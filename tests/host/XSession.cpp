/*
 * Drives the X display the way a user would: one connection opened at construction sends fake
 * pointer, button and key events through the XTest extension. Every action ends in flush, which
 * waits for the server to handle the requests and then runs the host's message loop, so the
 * plug-in's window receives the events before the call returns. click, drag and typeLine are built
 * from moveTo, press, release and key. shownWindows and capture also sync first, then read the
 * root window's viewable children or its pixels.
 */
#include "XSession.h"

#include "HostedPlugin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmora::test
{
namespace
{
    // The header stores display as void* and includes no Xlib header, so each call casts it back
    // here.
    Display* dpy (void* d) { return static_cast<Display*> (d); }
} // namespace

// XOpenDisplay with nullptr uses the DISPLAY environment variable; if it fails, display stays null
// and isOpen returns false. The other methods use display without checking it, so callers must
// check isOpen first.
XSession::XSession() : display (XOpenDisplay (nullptr)) {}

XSession::~XSession()
{
    if (display != nullptr)
        XCloseDisplay (dpy (display));
}

void XSession::settle (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    // With the default of 60 ms, this pumps messages until the millisecond counter reaches now +
    // 60.
    pumpMessagesUntil ([end] { return juce::Time::getMillisecondCounter() >= end; }, ms + 1000);
}

void XSession::flush()
{
    // False keeps the queued events; XSync returns only after the server has processed every
    // request sent so far, and only then does the message loop run.
    XSync (dpy (display), False);
    settle();
}

void XSession::moveTo (juce::Point<int> p)
{
    // Arrive from a neighbouring pixel: a window that has just appeared under a pointer that did
    // not move has not heard of it yet.
    XTestFakeMotionEvent (dpy (display), -1, p.x + 1, p.y + 1, CurrentTime);
    // A screen argument of -1 means the current screen, so these are root coordinates.
    XTestFakeMotionEvent (dpy (display), -1, p.x, p.y, CurrentTime);
    flush();
}

void XSession::press (int button)
{
    XTestFakeButtonEvent (dpy (display), (unsigned) button, True, CurrentTime);
    flush();
}

void XSession::release (int button)
{
    XTestFakeButtonEvent (dpy (display), (unsigned) button, False, CurrentTime);
    flush();
}

void XSession::click (juce::Point<int> p)
{
    moveTo (p);
    // press and release each flush, so the plug-in handles the press before the release arrives.
    press();
    release();
}

void XSession::doubleClick (juce::Point<int> p)
{
    moveTo (p);
    // Both clicks well inside the double-click time, without waiting in between.
    for (int i = 0; i < 2; ++i)
    {
        XTestFakeButtonEvent (dpy (display), 1, True, CurrentTime);
        XTestFakeButtonEvent (dpy (display), 1, False, CurrentTime);
    }
    flush();
}

void XSession::drag (juce::Point<int> from, juce::Point<int> to, int steps)
{
    moveTo (from);
    press();
    for (int i = 1; i <= steps; ++i)
        moveTo (from + (to - from) * i / steps);
    release();
}

void XSession::wheel (juce::Point<int> p, int notches)
{
    moveTo (p);
    // X reports wheel motion as buttons 4 (up) and 5 (down). With notches of 0, button 5 is chosen
    // but never pressed.
    const unsigned button = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs (notches); ++i)
    {
        XTestFakeButtonEvent (dpy (display), button, True, CurrentTime);
        XTestFakeButtonEvent (dpy (display), button, False, CurrentTime);
        // Flushing after each notch delivers every notch as a separate event.
        flush();
    }
}

void XSession::key (unsigned long keysym, bool control, bool shift)
{
    auto* d = dpy (display);
    const auto controlCode = XKeysymToKeycode (d, XK_Control_L);
    const auto shiftCode = XKeysymToKeycode (d, XK_Shift_L);
    // Keycodes come from the server's current keymap; a keysym with no key there maps to 0.
    const auto code = XKeysymToKeycode (d, (KeySym) keysym);

    // Modifiers go down before the key and come up in the reverse order, so they are held for the
    // whole keystroke.
    if (control)
        XTestFakeKeyEvent (d, controlCode, True, CurrentTime);
    if (shift)
        XTestFakeKeyEvent (d, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent (d, code, True, CurrentTime);
    XTestFakeKeyEvent (d, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent (d, shiftCode, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent (d, controlCode, False, CurrentTime);
    flush();
}

void XSession::typeLine (const juce::String& text)
{
    for (auto c : text)
    {
        if (c == '.')
            key (XK_period);
        else if (c == '-')
            key (XK_minus);
        else if (c == ' ')
            key (XK_space);
        else
            key ((unsigned long) c); // digits and lower-case letters are their own keysyms
    }
    // Return is sent even when text is empty.
    key (XK_Return);
}

std::map<unsigned long, juce::Rectangle<int>> XSession::shownWindows()
{
    std::map<unsigned long, juce::Rectangle<int>> shown;
    auto* d = dpy (display);
    XSync (d, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    // Only the root's direct children are listed; if the query fails, the map comes back empty.
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &n) == 0)
        return shown;
    for (unsigned int i = 0; i < n; ++i)
    {
        XWindowAttributes a;
        // IsViewable requires the window and all of its ancestors to be mapped. Because the parent
        // is the root, a.x and a.y are screen coordinates.
        if (XGetWindowAttributes (d, children[i], &a) != 0 && a.map_state == IsViewable)
            shown[(unsigned long) children[i]] = { a.x, a.y, a.width, a.height };
    }
    // The children array is allocated by Xlib and must be released with XFree.
    if (children != nullptr)
        XFree (children);
    return shown;
}

juce::Image XSession::capture (juce::Rectangle<int> area)
{
    auto* d = dpy (display);
    XSync (d, False);
    auto* x = XGetImage (d, DefaultRootWindow (d), area.getX(), area.getY(), (unsigned) area.getWidth(),
                         (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    // If the read fails, the cleared (black) image of the requested size is returned.
    if (x == nullptr)
        return image;

    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int row = 0; row < area.getHeight(); ++row)
        for (int col = 0; col < area.getWidth(); ++col)
        {
            const auto pixel = XGetPixel (x, col, row);
            // The shifts assume 8-bit channels at bits 16, 8 and 0. For example, pixel 0x336699
            // gives red 0x33, green 0x66 and blue 0x99.
            out.setPixelColour (col, row,
                                juce::Colour ((juce::uint8) ((pixel & x->red_mask) >> 16),
                                              (juce::uint8) ((pixel & x->green_mask) >> 8),
                                              (juce::uint8) (pixel & x->blue_mask)));
        }
    // Frees the XImage together with its pixel data.
    XDestroyImage (x);
    return image;
}
} // namespace velmora::test
