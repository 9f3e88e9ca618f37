#pragma once

#include "HostedPlugin.h"
#include "XSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

namespace velmora::test
{
/** The built VST3 with its editor open in a top-level window at the screen's corner, as a host
    shows it, driven by the pointer and the keyboard of the (virtual) X display. */
class HostedEditor
{
public:
    HostedEditor();
    ~HostedEditor();

    bool isOpen() const { return editor != nullptr && x.isOpen(); }

    /** A point of the editor, in its logical pixels at scale 1, on the screen. */
    juce::Point<int> at (int lx, int ly) const;
    juce::Point<int> at (juce::Point<int> logical) const { return at (logical.x, logical.y); }
    juce::Rectangle<int> editorSize() const;
    /** Waits until the editor has the size (the plug-in asks the host for it asynchronously). */
    bool waitForSize (int width, int height);

    /** The text the plug-in gives for a parameter's current value. */
    juce::String text (const char* name) const;
    float value (const char* name) const;
    void set (const char* name, const char* text);

    /** All 40 parameters' texts, by host name. */
    std::map<juce::String, juce::String> snapshot() const;

    /** Plays the gate test signal through the plug-in in 10 ms blocks, with ticks between. */
    void play (double seconds);

    /** The editor's pixels as the screen shows them. */
    juce::Image capture();

    /** A click on a spot where no control stands: the next change is a new undo step. */
    void clickBackground();

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    XSession x;

private:
    class Window;
    std::unique_ptr<Window> window;
    juce::AudioBuffer<float> signal;
    int playPosition = 0;
};

/** The content's and the panel's controls, in the editor's logical pixels (scale 1). */
namespace layout
{
    inline constexpr juce::Point<int> panelOrigin { 14, 534 };

    inline juce::Point<int> centre (int x, int y, int w, int h) { return { x + w / 2, y + h / 2 }; }
    inline juce::Point<int> inPanel (int x, int y, int w, int h) { return panelOrigin + centre (x, y, w, h); }

    inline juce::Point<int> modeButton (int i) { return centre (14 + 84 * i, 48, 82, 26); }
    inline const juce::Point<int> presets = centre (312, 14, 118, 22);
    inline const juce::Point<int> slotA = centre (438, 14, 24, 22);
    inline const juce::Point<int> slotB = centre (464, 14, 24, 22);
    inline const juce::Point<int> undo = centre (496, 14, 24, 22);
    inline const juce::Point<int> redo = centre (522, 14, 24, 22);
    inline const juce::Point<int> delta = centre (556, 14, 60, 22);
    inline const juce::Point<int> bypass = centre (620, 14, 68, 22);
    inline const juce::Point<int> language = centre (850, 14, 36, 22);
    inline const juce::Point<int> sidechain = centre (782, 48, 104, 26);
    inline const juce::Point<int> threshold = centre (37, 421, 110, 100);
    inline const juce::Point<int> reduction = centre (193, 421, 110, 100);
    inline const juce::Point<int> bleed = centre (349, 421, 110, 100);
    inline const juce::Point<int> length = centre (505, 421, 110, 100);
    inline const juce::Point<int> softHits = centre (692, 436, 150, 30);
    inline const juce::Point<int> advanced = centre (692, 474, 150, 30);
    inline const juce::Point<int> background { 760, 24 };

    inline const juce::Point<int> attack = inPanel (14, 22, 82, 82);
    inline const juce::Point<int> hold = inPanel (110, 22, 82, 82);
    inline const juce::Point<int> release = inPanel (206, 22, 82, 82);
    inline const juce::Point<int> keep = inPanel (322, 50, 124, 26);
    inline const juce::Point<int> ratio = inPanel (500, 22, 82, 82);
    inline const juce::Point<int> knee = inPanel (616, 22, 82, 82);
    inline const juce::Point<int> tolerance = inPanel (732, 22, 82, 82);
    inline const juce::Point<int> window = inPanel (336, 136, 82, 82);
    inline const juce::Point<int> mix = inPanel (416, 136, 82, 82);
    inline const juce::Point<int> output = inPanel (496, 136, 82, 82);
    inline const juce::Point<int> phase = inPanel (435, 222, 44, 24);
    inline const juce::Point<int> eq = inPanel (738, 121, 38, 20);
    inline const juce::Point<int> listen = inPanel (780, 121, 84, 20);

    /** Segment i of choice row r (0 FUNCTION .. 4 PROCESS) with n segments. */
    inline juce::Point<int> segment (int row, int i, int n)
    {
        const int w = (316 - 78) / n;
        return inPanel (12 + 78 + w * i, 140 + 22 * row, w, 20);
    }

    /** A sidechain EQ node at a frequency and gain, as the view plots it (284 × 136). */
    inline juce::Point<int> eqNode (double hz, double db)
    {
        const double pw = 284 - 20, ph = 136 - 36;
        const double x = 10 + pw * std::log10 (hz / 20.0) / 3.0;
        const double y = 28 + ph / 2 - db / 24.0 * ph / 2;
        return panelOrigin + juce::Point<int> (588 + juce::roundToInt (x), 116 + juce::roundToInt (y));
    }
} // namespace layout
} // namespace velmora::test
