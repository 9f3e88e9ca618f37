// The plug-in's own editor, opened by a host through the built VST3 and LV2 on a virtual X display:
// repeated opening and closing while audio runs, the stored scale, and host resizing.
#include "HostedPlugin.h"

#include <gtest/gtest.h>

// After the test framework: Xlib defines names such as None as macros.
#include "../editor/WindowCapture.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
# define VELMORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
# if __has_feature(address_sanitizer)
#  define VELMORA_ADDRESS_SANITIZER 1
# endif
#endif

namespace velmora::test
{
namespace
{
    /** The plug-in's own state inside the VST3 host's wrapper, as XML; null when it cannot be read. */
    std::unique_ptr<juce::XmlElement> vst3PluginState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock block;
        plugin.getStateInformation (block);
        auto outer = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (outer == nullptr || outer->getChildByName ("IComponent") == nullptr)
            return {};
        juce::MemoryBlock inner;
        if (! inner.fromBase64Encoding (outer->getChildByName ("IComponent")->getAllSubText()))
            return {};
        return juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
    }

    /** Stores a scale in the plug-in's state as a saved project would hold it. */
    void setStoredScale (juce::AudioPluginInstance& plugin, double scale)
    {
        juce::MemoryBlock block;
        plugin.getStateInformation (block);
        auto outer = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (outer, nullptr);
        auto* component = outer->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);
        juce::MemoryBlock inner;
        ASSERT_TRUE (inner.fromBase64Encoding (component->getAllSubText()));
        auto state = juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
        ASSERT_NE (state, nullptr);
        state->setAttribute ("uiScale", scale);
        juce::MemoryBlock rewritten;
        juce::AudioProcessor::copyXmlToBinary (*state, rewritten);
        component->deleteAllTextElements();
        component->addTextElement (rewritten.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (*outer, wrapped);
        plugin.setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    }

    double storedScale (juce::AudioPluginInstance& plugin)
    {
        auto state = vst3PluginState (plugin);
        return state != nullptr ? state->getDoubleAttribute ("uiScale", -1.0) : -1.0;
    }

    /** Windows on the X server, the root's whole tree. */
    int countXWindows()
    {
        using OpenFn = Display* (*) (const char*);
        using QueryFn = int (*) (Display*, Window, Window*, Window*, Window**, unsigned int*);
        using FreeFn = int (*) (void*);
        using CloseFn = int (*) (Display*);
        static auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
        if (x11 == nullptr)
            return -1;
        auto openDisplay = reinterpret_cast<OpenFn> (::dlsym (x11, "XOpenDisplay"));
        auto queryTree = reinterpret_cast<QueryFn> (::dlsym (x11, "XQueryTree"));
        auto xFree = reinterpret_cast<FreeFn> (::dlsym (x11, "XFree"));
        auto closeDisplay = reinterpret_cast<CloseFn> (::dlsym (x11, "XCloseDisplay"));
        auto* display = openDisplay (nullptr);
        if (display == nullptr)
            return -1;

        int count = 0;
        std::function<void (Window)> visit = [&] (Window w)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (queryTree (display, w, &root, &parent, &children, &n) == 0)
                return;
            count += (int) n;
            for (unsigned int i = 0; i < n; ++i)
                visit (children[i]);
            if (children != nullptr)
                xFree (children);
        };
        visit (DefaultRootWindow (display));
        closeDisplay (display);
        return count;
    }

    bool isNear (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
               && std::abs (a.getBlue() - b.getBlue()) <= 2;
    }

    /** Waits until the plug-in has drawn into the host's window (the knob plate at its place), then
        keeps the picture in the build folder for people to look at. */
    bool showsTheEditor (juce::Component& frame, float scale, const char* pictureName,
                         const std::function<bool()>& giveUpWhen = {})
    {
        const juce::Colour plate (0xff16161a), background (0xff0e0e11);
        juce::Image shot;
        bool drawn = false;
        pumpMessagesUntil (
            [&]
            {
                shot = grabWindow (frame);
                drawn = shot.isValid()
                        && isNear (shot.getPixelAt (juce::roundToInt (20 * scale), juce::roundToInt (500 * scale)),
                                   plate)
                        && isNear (shot.getPixelAt (juce::roundToInt (5 * scale), juce::roundToInt (60 * scale)),
                                   background);
                return drawn || (giveUpWhen && giveUpWhen());
            },
            5000);

        if (shot.isValid())
            writePicture (shot, juce::File (VELMORA_PICTURE_DIR).getChildFile (juce::String (pictureName) + ".png"));
        return drawn;
    }

    /** True when a window inside the host's window is mapped at 1 x 1: JUCE 7.0.5's LV2 hosting
        leaves its embedding window so when the plug-in's window is configured before the
        embedding has started. */
    bool hasCollapsedEmbedding (juce::Component& frame)
    {
        using OpenFn = Display* (*) (const char*);
        using QueryFn = int (*) (Display*, Window, Window*, Window*, Window**, unsigned int*);
        using AttributesFn = int (*) (Display*, Window, XWindowAttributes*);
        using FreeFn = int (*) (void*);
        using CloseFn = int (*) (Display*);
        static auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;
        auto openDisplay = reinterpret_cast<OpenFn> (::dlsym (x11, "XOpenDisplay"));
        auto queryTree = reinterpret_cast<QueryFn> (::dlsym (x11, "XQueryTree"));
        auto attributes = reinterpret_cast<AttributesFn> (::dlsym (x11, "XGetWindowAttributes"));
        auto xFree = reinterpret_cast<FreeFn> (::dlsym (x11, "XFree"));
        auto closeDisplay = reinterpret_cast<CloseFn> (::dlsym (x11, "XCloseDisplay"));
        auto* display = openDisplay (nullptr);
        if (display == nullptr)
            return false;

        // The embedding is the 1 x 1 window that holds the plug-in's full-size one; the framework's
        // own 1 x 1 helper windows hold nothing.
        bool collapsed = false;
        std::function<void (Window, int, int)> visit = [&] (Window w, int width, int height)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (queryTree (display, w, &root, &parent, &children, &n) == 0)
                return;
            for (unsigned int i = 0; i < n; ++i)
            {
                XWindowAttributes a;
                if (attributes (display, children[i], &a) == 0 || a.map_state != IsViewable)
                    continue;
                if (width <= 1 && height <= 1 && a.width > 1 && a.height > 1)
                    collapsed = true;
                visit (children[i], a.width, a.height);
            }
            if (children != nullptr)
                xFree (children);
        };
        visit ((Window) (juce::pointer_sized_uint) frame.getWindowHandle(), frame.getWidth(), frame.getHeight());
        closeDisplay (display);
        return collapsed;
    }

    long residentKilobytes()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stol (line.substr (6));
        return -1;
    }

    /** Plays silence through the plug-in on a thread of its own, as a host's audio thread does. */
    class AudioThread
    {
    public:
        explicit AudioThread (juce::AudioProcessor& p) : processor (p)
        {
            thread = std::thread (
                [this]
                {
                    juce::AudioBuffer<float> buffer (
                        std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 256);
                    juce::MidiBuffer midi;
                    while (! stop.load())
                    {
                        for (int c = 0; c < buffer.getNumChannels(); ++c)
                            for (int i = 0; i < buffer.getNumSamples(); ++i)
                                buffer.setSample (c, i, 0.3f * std::sin ((float) (blocks * 256 + i) * 0.05f));
                        processor.processBlock (buffer, midi);
                        ++blocks;
                        std::this_thread::sleep_for (std::chrono::microseconds (500));
                    }
                });
        }

        ~AudioThread()
        {
            stop = true;
            thread.join();
        }

        std::atomic<int> blocks { 0 };

    private:
        juce::AudioProcessor& processor;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    /** A host's plug-in window: the editor the format gives, in a window of its own on the display. */
    class HostWindow
    {
    public:
        explicit HostWindow (juce::AudioPluginInstance& p) : plugin (p)
        {
            editor = p.createEditorIfNeeded();
            if (editor == nullptr)
                return;
            frame.setOpaque (true);
            frame.addAndMakeVisible (editor);
            frame.setSize (editor->getWidth(), editor->getHeight());
            frame.addToDesktop (0);
            frame.setVisible (true);
        }

        ~HostWindow()
        {
            // JUCE's hosting side of the embedded window answers a configure event of the plug-in's
            // window with a message that points at itself: let those run before it goes away.
            pumpMessagesUntil ([] { return false; }, 60);
            if (editor != nullptr)
            {
                frame.removeChildComponent (editor);
                plugin.editorBeingDeleted (editor);
                delete editor;
            }
            frame.removeFromDesktop();
        }

        /** Waits until the editor has taken the size the plug-in asks for. */
        bool settleAt (int width, int height)
        {
            return pumpMessagesUntil ([&] { return editor->getWidth() == width && editor->getHeight() == height; },
                                      5000);
        }

        juce::AudioPluginInstance& plugin;
        juce::AudioProcessorEditor* editor = nullptr;
        juce::Component frame;
    };

    struct ScaleCase
    {
        double stored;
        int width, height;
        double written;
    };
} // namespace

TEST (Vst3Editor, OpensAndClosesTwentyTimesWhileAudioRuns)
{
    auto plugin = PluginHost::get().createVst3 (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    AudioThread audio (*plugin);

    const ScaleCase scales[] { { 0.8, 720, 432, 0.8 }, { 1.0, 900, 540, 1.0 }, { 2.0, 1800, 1080, 2.0 } };
    // The first window leaves the framework's lasting windows behind; every later one leaves nothing.
    int windowsAfterFirst = -1;
    long residentAfterFirst = 0;

    for (int round = 0; round < 20; ++round)
    {
        const auto& s = scales[round % 3];
        setStoredScale (*plugin, s.stored);
        const int windowsBefore = countXWindows();
        {
            HostWindow window (*plugin);
            ASSERT_NE (window.editor, nullptr);
            ASSERT_TRUE (window.settleAt (s.width, s.height))
                << round << ": " << window.editor->getWidth() << " x " << window.editor->getHeight();
            EXPECT_GT (countXWindows(), windowsBefore) << "round " << round;
            const int blocks = audio.blocks.load();
            pumpMessagesUntil ([&] { return audio.blocks.load() > blocks + 4; });
        }
        pumpMessagesUntil ([] { return false; }, 20);
        if (round == 0)
            windowsAfterFirst = countXWindows();
        pumpMessagesUntil ([&] { return countXWindows() <= windowsAfterFirst; }, 1000);
        EXPECT_EQ (countXWindows(), windowsAfterFirst) << "round " << round;
        if (round == 2)
            residentAfterFirst = residentKilobytes();
    }

    // Seventeen more windows after the first three cost (next to) nothing. AddressSanitizer holds
    // freed memory back on purpose, so there the leak checker speaks instead.
#if ! VELMORA_ADDRESS_SANITIZER
    EXPECT_LT (residentKilobytes() - residentAfterFirst, 16 * 1024);
#else
    (void) residentAfterFirst;
#endif
    EXPECT_GT (audio.blocks.load(), 20);
}

TEST (Vst3Editor, StoredScaleOutOfRangeOpensClampedAndIsWrittenBack)
{
    auto plugin = PluginHost::get().createVst3 (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    const ScaleCase cases[] { { 0.5, 720, 432, 0.8 }, { 3.0, 1800, 1080, 2.0 }, { 1.5, 1350, 810, 1.5 } };

    for (const auto& c : cases)
    {
        setStoredScale (*plugin, c.stored);
        HostWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        EXPECT_TRUE (window.settleAt (c.width, c.height))
            << c.stored << ": " << window.editor->getWidth() << " x " << window.editor->getHeight();
        EXPECT_NEAR (storedScale (*plugin), c.written, 1e-6) << c.stored;
    }
}

TEST (Vst3Editor, HostResizeKeepsTheAspectRatioAndStoresTheScale)
{
    auto plugin = PluginHost::get().createVst3 (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    setStoredScale (*plugin, 1.0);
    HostWindow window (*plugin);
    ASSERT_NE (window.editor, nullptr);
    ASSERT_TRUE (window.settleAt (900, 540));

    EXPECT_TRUE (showsTheEditor (window.frame, 1.0f, "vst3-host-window"));

    window.editor->setSize (1350, 810);
    EXPECT_TRUE (window.settleAt (1350, 810));
    window.frame.setSize (1350, 810);
    EXPECT_TRUE (showsTheEditor (window.frame, 1.5f, "vst3-host-window-resized"));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (storedScale (*plugin) - 1.5) < 1e-6; }, 2000))
        << storedScale (*plugin);

    // Proposals off the ratio come back on it, within the limits.
    struct Proposal
    {
        int width, height;
    };
    for (auto p : { Proposal { 1500, 700 }, Proposal { 800, 900 }, Proposal { 3000, 3000 }, Proposal { 300, 200 } })
    {
        window.editor->setSize (p.width, p.height);
        // The editor answers with a size on the ratio and stores its scale; wait for both.
        pumpMessagesUntil (
            [&]
            {
                const auto w = window.editor->getWidth(), h = window.editor->getHeight();
                return std::abs ((double) w / h - 900.0 / 540.0) < 0.01
                       && std::abs (storedScale (*plugin) - w / 900.0) < 0.005;
            },
            3000);
        const auto w = window.editor->getWidth(), h = window.editor->getHeight();
        EXPECT_NEAR ((double) w / h, 900.0 / 540.0, 0.01) << p.width << " x " << p.height << " -> " << w << " x " << h;
        EXPECT_GE (w, 720);
        EXPECT_LE (w, 1800);
        EXPECT_NEAR (storedScale (*plugin), w / 900.0, 0.005);
    }
}

TEST (Lv2Editor, OpensAndClosesWhileAudioRuns)
{
#if VELMORA_ADDRESS_SANITIZER
    // JUCE 7.0.5's X embedding, on the host's side, posts a callback holding its own address for a
    // resize notice and can be deleted before the callback runs: the sanitizer stops in the test
    // host's framework code, not in the plug-in. The Release suite runs this test.
    GTEST_SKIP() << "the test host's X embedding uses itself after deletion under AddressSanitizer";
#endif
    auto plugin = PluginHost::get().createLv2 (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    plugin->prepareToPlay (48000.0, 256);
    AudioThread audio (*plugin);
    int windowsAfterFirst = -1;

    for (int round = 0; round < 20; ++round)
    {
        {
            HostWindow window (*plugin);
            ASSERT_NE (window.editor, nullptr);
            // The LV2 state carries no scale this host could set: the editor opens at the one it had.
            ASSERT_TRUE (pumpMessagesUntil (
                [&] { return window.editor->getWidth() >= 720 && window.editor->getHeight() >= 432; }))
                << round << ": " << window.editor->getWidth() << " x " << window.editor->getHeight();
            EXPECT_NEAR ((double) window.editor->getWidth() / window.editor->getHeight(), 900.0 / 540.0, 0.01);
            if (round == 0)
            {
                const auto w = window.editor->getWidth(), h = window.editor->getHeight();
                const float scale = (float) w / 900.0f;
                if (! showsTheEditor (window.frame, scale, "lv2-host-window",
                                      [&] { return hasCollapsedEmbedding (window.frame); }))
                {
                    // Only the host's collapsed embedding excuses a missing first draw; a host resize
                    // sets it right, and then the editor must show.
                    ASSERT_TRUE (hasCollapsedEmbedding (window.frame))
                        << "the editor did not draw into the host's window";
                    window.editor->setSize (w + 30, h + 18);
                    pumpMessagesUntil ([&] { return window.editor->getWidth() != w; }, 3000);
                    window.editor->setSize (w, h);
                    pumpMessagesUntil ([&] { return window.editor->getWidth() == w; }, 3000);
                    EXPECT_TRUE (showsTheEditor (window.frame, scale, "lv2-host-window"));
                    EXPECT_FALSE (hasCollapsedEmbedding (window.frame));
                }
            }
            const int blocks = audio.blocks.load();
            pumpMessagesUntil ([&] { return audio.blocks.load() > blocks + 4; });
            // The embedding's pending resize callbacks run while it still exists.
            pumpMessagesUntil ([] { return false; }, 50);
        }
        pumpMessagesUntil ([] { return false; }, 20);
        if (round == 0)
            windowsAfterFirst = countXWindows();
        pumpMessagesUntil ([&] { return countXWindows() <= windowsAfterFirst; }, 1000);
        EXPECT_EQ (countXWindows(), windowsAfterFirst) << "round " << round;
    }
}
} // namespace velmora::test
