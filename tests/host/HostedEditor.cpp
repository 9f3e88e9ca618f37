/*
 * Opens the built VST3 in a bare top-level window, as a host would, and drives it for editor
 * tests. The constructor creates the plug-in, sets its buses, prepares it, processes one silent
 * block, opens its editor and wraps it in a Window that follows the editor's size. Every later
 * call dereferences the plug-in or the editor, so isOpen should be checked first. Parameters are
 * read and written by host name, play feeds a looping gate test signal through processBlock, and
 * capture takes the editor's pixels from the X session.
 */
#include "HostedEditor.h"

namespace velmora::test
{
/** The host's window: a bare top-level window at the screen's corner that follows the size the
    plug-in's editor asks for. */
class HostedEditor::Window : public juce::Component
{
public:
    // Holds only a reference: the editor stays owned by HostedEditor::editor, which must outlive
    // this window.
    explicit Window (juce::Component& editorComponent) : editor (editorComponent)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        editor.setTopLeftPosition (0, 0);
        // jmax keeps the window at least 1×1 while the editor still reports a zero size;
        // childBoundsChanged takes over once the editor resizes.
        setBounds (0, 0, juce::jmax (1, editor.getWidth()), juce::jmax (1, editor.getHeight()));
        addToDesktop (0);
        setVisible (true);
    }

    ~Window() override
    {
        // Detaches the editor before the window leaves the desktop, so the editor no longer has
        // this window as its parent.
        removeChildComponent (&editor);
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == &editor)
            setSize (editor.getWidth(), editor.getHeight());
    }

private:
    juce::Component& editor;
};

HostedEditor::HostedEditor()
    : plugin (PluginHost::get().createVst3 (48000.0, 480)), signal (makeGateTestSignal (48000.0, 4.0))
{
    if (plugin == nullptr)
        return;

    // Two stereo inputs, main and sidechain, and one stereo output.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin->setBusesLayout (layout);
    plugin->prepareToPlay (48000.0, 480);
    processSilence (*plugin, 480);

    editor.reset (plugin->createEditorIfNeeded());
    if (editor == nullptr)
        return;

    window = std::make_unique<Window> (*editor);
    XSession::settle (300); // the plug-in's window is embedded and mapped through the message loop
}

HostedEditor::~HostedEditor()
{
    // The host's embedding answers the plug-in window's moves asynchronously, holding on to
    // itself: let every answer run before the embedding goes away.
    XSession::settle (300);
    // The window goes first because it holds a reference to the editor, and the plug-in releases
    // its resources only after its editor is gone.
    window.reset();
    editor.reset();
    XSession::settle (50);
    if (plugin != nullptr)
        plugin->releaseResources();
}

juce::Point<int> HostedEditor::at (int lx, int ly) const
{
    return editor->getScreenPosition() + juce::Point<int> (lx, ly);
}

juce::Rectangle<int> HostedEditor::editorSize() const { return { editor->getWidth(), editor->getHeight() }; }

bool HostedEditor::waitForSize (int width, int height)
{
    // Waits up to 5 seconds, letting the message loop deliver the host's asynchronous resize.
    return pumpMessagesUntil ([&] { return editor->getWidth() == width && editor->getHeight() == height; }, 5000);
}

juce::String HostedEditor::text (const char* name) const
{
    auto* p = findParameter (*plugin, name);
    // An unknown name gives "?" here and -1 from value, which lies outside the normalised 0..1
    // range.
    return p != nullptr ? p->getCurrentValueAsText() : juce::String ("?");
}

float HostedEditor::value (const char* name) const
{
    auto* p = findParameter (*plugin, name);
    return p != nullptr ? p->getValue() : -1.0f;
}

void HostedEditor::set (const char* name, const char* valueText)
{
    applySettings (*plugin, { { name, valueText } });
    processSilence (*plugin, 480);
    XSession::settle (80);
}

std::map<juce::String, juce::String> HostedEditor::snapshot() const
{
    std::map<juce::String, juce::String> texts;
    for (const auto& entry : parameterTable())
        texts[entry.name] = text (entry.name);
    return texts;
}

void HostedEditor::play (double seconds)
{
    const int channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, 480);
    juce::MidiBuffer midi;
    // Each block is 480 samples, 10 ms at 48 kHz, so 1.5 seconds gives 150 blocks.
    const int blocks = (int) std::lround (seconds * 100.0);

    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, signal, c % 2, playPosition, 480);
        // Wraps before the last 480 samples so each copy stays inside the signal: with 192000
        // samples the position runs 0, 480, … and returns to 0 at 191520.
        playPosition = (playPosition + 480) % (signal.getNumSamples() - 480);
        plugin->processBlock (block, midi);
        if (b % 3 == 0)
            XSession::settle (10);
    }
    XSession::settle (100);
}

juce::Image HostedEditor::capture()
{
    XSession::settle (100);
    return x.capture (editor->getScreenBounds());
}

void HostedEditor::clickBackground() { x.click (at (layout::background)); }
} // namespace velmora::test
