/*
 * Builds the advanced panel's controls, each bound to a processor parameter, and places them at
 * fixed logical pixels inside three titled plates painted behind them. The constructor wires the
 * knobs, choice rows and toggle buttons, then runs refreshTexts and refresh once so the first
 * frame already has the right texts, visibility and enablement. After that the owner is expected
 * to call refresh repeatedly, since it re-reads parameters and processor state each time rather
 * than listening for changes. LISTEN is the one control without a parameter: it flips an atomic
 * flag on the processor directly.
 */
#include "editor/AvanzadoPanel.h"

#include "processor/PluginProcessor.h"
#include "processor/Settings.h"
#include "views/VelmoraLookAndFeel.h"

namespace velmora
{
namespace
{
    // Copies a fixed-size option table into the vector that an Eleccion takes, with its length
    // deduced from the array type.
    template <size_t n>
    std::vector<TextPair> optionsOf (const TextPair (&array)[n])
    {
        return { std::begin (array), std::end (array) };
    }

    // The button flips its own toggle state on click, and the attachment made later turns that
    // state into the parameter's value.
    void makeToggle (juce::TextButton& button, const TextPair& tip)
    {
        button.setClickingTogglesState (true);
        button.setTooltip (bilingualText (tip));
    }
} // namespace

// Each knob and button placed in resized lies inside one of these rectangles, so the plates
// painted from them frame the controls.
const std::array<AvanzadoPanel::Section, 3> AvanzadoPanel::sections { {
    { texts::times, { 0, 0, 462, 108 } },
    { texts::curve, { 470, 0, 402, 108 } },
    { texts::detectorAndRouting, { 0, 116, 580, 136 } },
} };

AvanzadoPanel::AvanzadoPanel (VelmoraAudioProcessor& proc)
    : processor (&proc),
      attack (proc, ID::ataque, texts::attack.es, texts::attack.en, formatTime, tips::attack.es, tips::attack.en),
      hold (proc, ID::hold, texts::hold.es, texts::hold.en, formatTime, tips::hold.es, tips::hold.en),
      release (proc, ID::release, texts::release.es, texts::release.en, formatTime, tips::release.es, tips::release.en),
      ratio (proc, ID::ratio, texts::ratio.es, texts::ratio.en, formatRatio, tips::ratio.es, tips::ratio.en),
      boostRatio (proc, ID::ratioSubir, texts::ratio.es, texts::ratio.en, formatRatio, tips::boostRatio.es,
                  tips::boostRatio.en),
      knee (proc, ID::rodilla, texts::knee.es, texts::knee.en, formatLevelDb, tips::knee.es, tips::knee.en),
      tolerance (proc, ID::tolerancia, texts::tolerance.es, texts::tolerance.en, formatLevelDb, tips::tolerance.es,
                 tips::tolerance.en),
      window (proc, ID::rmsMs, texts::window.es, texts::window.en, formatTime, tips::window.es, tips::window.en),
      mix (proc, ID::mezcla, texts::mix.es, texts::mix.en, formatPercent, tips::mix.es, tips::mix.en),
      output (proc, ID::salida, texts::output.es, texts::output.en, formatGainDb, tips::output.es, tips::output.en),
      function (proc, ID::funcion, texts::function.es, texts::function.en, optionsOf (texts::functionOptions),
                tips::function.es, tips::function.en),
      detector (proc, ID::detector, texts::detector.es, texts::detector.en, optionsOf (texts::detectorOptions),
                tips::detector.es, tips::detector.en),
      lookahead (proc, ID::lookahead, texts::lookahead.es, texts::lookahead.en, optionsOf (texts::lookaheadOptions),
                 tips::lookahead.es, tips::lookahead.en),
      detect (proc, ID::detectar, texts::detect.es, texts::detect.en, optionsOf (texts::routingOptions),
              tips::detect.es, tips::detect.en),
      process (proc, ID::procesar, texts::process.es, texts::process.en, optionsOf (texts::routingOptions),
               tips::process.es, tips::process.en),
      eqView (proc), phaseButton (utf8 (texts::phase)), eqButton (utf8 (texts::eq))
{
    // Only the ten knobs are scaled; the choice rows and buttons keep their own drawing size.
    for (auto* knob : { &attack, &hold, &release, &ratio, &boostRatio, &knee, &tolerance, &window, &mix, &output })
        knob->sizeFactor = knobScale;

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &attack, &hold, &release, &ratio, &knee, &tolerance, &window, &mix, &output, &function, &detector,
             &lookahead, &detect, &process, &eqView })
        addAndMakeVisible (c);
    // Starts hidden because it shares RATIO's bounds; refresh shows exactly one of the two.
    addChildComponent (boostRatio);

    makeToggle (keepButton, tips::keep);
    makeToggle (phaseButton, tips::phase);
    makeToggle (eqButton, tips::eq);
    keepAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (proc.parameterState,
                                                                                             ID::mantener, keepButton);
    phaseAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        proc.parameterState, ID::faseHumedo, phaseButton);
    eqAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (proc.parameterState,
                                                                                           ID::eqOn, eqButton);

    // The "chico" property marks the button for the look-and-feel's small style.
    eqButton.getProperties().set ("chico", true);
    listenButton.getProperties().set ("chico", true);
    listenButton.setTooltip (bilingualText (tips::listen));
    listenButton.onClick = [this] { toggleListen(); };

    for (auto* button : { &keepButton, &phaseButton, &eqButton, &listenButton })
        addAndMakeVisible (button);

    // refreshTexts and refresh must run after every child exists, since they set texts, visibility
    // and enablement on them.
    setSize (width, height);
    refreshTexts();
    refresh();
}

AvanzadoPanel::~AvanzadoPanel() = default;

void AvanzadoPanel::paint (juce::Graphics& g)
{
    for (const auto& section : sections)
    {
        const auto r = section.bounds;
        g.setColour (Palette::panel);
        g.fillRoundedRectangle (r.toFloat(), 6.0f);
        g.setColour (Palette::textDim);
        g.setFont (boldFont (11.0f));
        // The title is inset by 12 pixels on each side, and the width is clamped at zero so a
        // narrow plate cannot give a negative width.
        g.drawText (pickText (section.title), r.getX() + 12, r.getY() + 6, juce::jmax (0, r.getWidth() - 24), 18,
                    juce::Justification::centredLeft, true);
    }
}

void AvanzadoPanel::resized()
{
    // Knobs of a row stand at a fixed step.
    attack.setBounds (14, 22, 82, 82);
    // The knobs of the first row step by 96 pixels: 14, 110, 206.
    hold.setBounds (110, 22, 82, 82);
    release.setBounds (206, 22, 82, 82);
    // The button spans y 50 to 76, with its centre at 63, level with the knobs' centre (22 + 82 /
    // 2 = 63).
    keepButton.setBounds (322, 50, 124, 26);

    ratio.setBounds (500, 22, 82, 82);
    // Both RATIO knobs take the same place; refresh decides which one is shown.
    boostRatio.setBounds (ratio.getBounds());
    knee.setBounds (616, 22, 82, 82);
    tolerance.setBounds (732, 22, 82, 82);

    // The five choice rows step by 22 pixels: 140, 162, 184, 206, 228. The last one ends at 248,
    // inside the plate that ends at 252.
    int y = 140;
    for (auto* choice : { &function, &detector, &lookahead, &detect, &process })
    {
        choice->setBounds (12, y, 316, 20);
        y += 22;
    }

    window.setBounds (336, 136, 82, 82);
    mix.setBounds (416, 136, 82, 82);
    output.setBounds (496, 136, 82, 82);
    // The phase button is centred under MIX: 435 + 44 / 2 = 457 = 416 + 82 / 2.
    phaseButton.setBounds (435, 222, 44, 24);

    eqView.setBounds (588, 116, 284, 136);
    eqButton.setBounds (738, 121, 38, 20);
    listenButton.setBounds (780, 121, 84, 20);
}

void AvanzadoPanel::refresh()
{
    // Every value is read again on each call, so a change from the host or a preset shows at the
    // next refresh without any listener.
    const auto mode = (int) readParameter (*processor, ID::modo);
    const auto fn = (int) readParameter (*processor, ID::funcion);
    const bool general = mode == 3;

    // The boost ratio replaces RATIO only when the mode reads 3 and the function reads 2; in every
    // other case the plain ratio shows.
    const bool boosting = general && fn == 2;
    ratio.setVisible (! boosting);
    boostRatio.setVisible (boosting);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &attack, &hold, &release, &ratio, &boostRatio, &knee, &keepButton, &function, &detector, &lookahead })
        c->setEnabled (general);

    // Tolerance needs function 0, and the window knob needs detector 2, on top of the mode
    // condition.
    tolerance.setEnabled (general && fn == 0);
    window.setEnabled (general && (int) readParameter (*processor, ID::detector) == 2);

    const auto* mainInput = processor->getBus (true, 0);
    // A missing main input bus counts as zero channels, so it locks the routing just as a
    // one-channel input does.
    const bool mono = (mainInput != nullptr ? mainInput->getNumberOfChannels() : 0) < 2;
    detect.setLocked (mono);
    process.setLocked (mono);

    // The light follows the flag without notification, so a change made elsewhere (such as the
    // editor clearing it on close) shows here without firing onClick.
    listenButton.setToggleState (processor->listenDetector.load(), juce::dontSendNotification);
    eqView.refreshIfChanged();
}

void AvanzadoPanel::refreshTexts()
{
    // Only the choice rows and these two buttons hold language-dependent text; knob labels and the
    // plate titles are picked while painting, which the repaint below triggers.
    for (auto* choice : { &function, &detector, &lookahead, &detect, &process })
        choice->refreshTexts();

    keepButton.setButtonText (pickText (texts::keep));
    listenButton.setButtonText (pickText (texts::listen));
    repaint();
}

void AvanzadoPanel::toggleListen()
{
    // Only the message thread writes the flag; the audio thread reads it into its snapshot.
    const bool on = ! processor->listenDetector.load();
    // The toggle state is set silently because the button does not toggle itself on click; this
    // line is what makes the light follow.
    processor->listenDetector.exchange (on);
    listenButton.setToggleState (on, juce::dontSendNotification);
}
} // namespace velmora
