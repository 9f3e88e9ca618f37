#pragma once

// Reads a window back from the X server, embedded windows included: what a user would see.
// Shared by the editor tests and the host tests that open editors; the framework must already be
// included (the editor and host test programs each build it differently).
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdint>

namespace velmora::test
{
/** The window as the X server shows it; invalid when it cannot be read. */
inline juce::Image grabWindow (juce::Component& window)
{
    using OpenFn = Display* (*) (const char*);
    using GetImageFn = XImage* (*) (Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int);
    using CloseFn = int (*) (Display*);
    static auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    if (x11 == nullptr)
        return {};
    auto openDisplay = reinterpret_cast<OpenFn> (::dlsym (x11, "XOpenDisplay"));
    auto getImage = reinterpret_cast<GetImageFn> (::dlsym (x11, "XGetImage"));
    auto closeDisplay = reinterpret_cast<CloseFn> (::dlsym (x11, "XCloseDisplay"));
    auto* display = openDisplay (nullptr);
    if (display == nullptr)
        return {};

    juce::Image result;
    const auto w = window.getWidth(), h = window.getHeight();
    if (auto* xi = getImage (display, (Drawable) (juce::pointer_sized_uint) window.getWindowHandle(), 0, 0,
                             (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
    {
        if (xi->bits_per_pixel == 32)
        {
            result = juce::Image (juce::Image::RGB, w, h, false);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const auto px = *reinterpret_cast<const uint32_t*> (xi->data + y * xi->bytes_per_line + x * 4);
                    result.setPixelAt (x, y, juce::Colour ((uint8_t) (px >> 16), (uint8_t) (px >> 8), (uint8_t) px));
                }
        }
        xi->f.destroy_image (xi);
    }
    closeDisplay (display);
    return result;
}

/** Writes a picture for people to look at; a test that draws it goes on whether or not it could. */
inline bool writePicture (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace velmora::test
