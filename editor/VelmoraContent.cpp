/*
 * Builds the plugin's main editor surface: header buttons, mode buttons, the wave and curve views,
 * the main knobs and the advanced panel, with toggles bound to the processor's parameter state. A
 * timer drains analysis frames from the processor into the wave history. refreshState then reads
 * parameters and processor flags to set toggles, which knobs and views show, the warning strip and
 * the preset button text. Language switches go through refreshTexts, and the advanced panel
 * follows an open flag kept on the processor. Owners can hook onStateRefreshed and onLayoutChange.
 */
#include "editor/VelmoraContent.h"

#include "editor/Texts.h"
#include "processor/PluginProcessor.h"
#include "processor/Settings.h"
#include "resources/Emblem.h"

namespace velmora
{
namespace
{
    // The parameters whose change reshapes what the views draw, in viewKey order.
    constexpr std::array<const char*, 9> viewKeyIds { ID::umbral,  ID::tolerancia, ID::reduccion,
                                                      ID::subida,  ID::funcion,    ID::ratio,
                                                      ID::rodilla, ID::ratioSubir, ID::modo };

    // Indexed by the positions of modeButtons in addControls and refreshTexts, so that array must
    // not outgrow these four entries.
    constexpr std::array<TextPair, 4> modeTexts { texts::kick, texts::snare, texts::toms, texts::general };
    constexpr std::array<TextPair, 4> modeTips { tips::kick, tips::snare, tips::toms, tips::general };

    // Returns null when the SVG text does not parse or builds no drawable; paint then skips the
    // emblem.
    std::unique_ptr<juce::Drawable> makeEmblem()
    {
        if (auto svg = juce::XmlDocument::parse (juce::String::fromUTF8 (emblemSvg())))
            return juce::Drawable::createFromSVG (*svg);

        return {};
    }

    // Reads the language at call time, so it is called again on each panel toggle and in
    // refreshTexts.
    juce::String advancedText (bool open)
    {
        return pickText (texts::advanced) + utf8 (open ? texts::panelOpenArrow : texts::panelClosedArrow);
    }
} // namespace

// waveView gets the history that timerCallback fills; each knob gets its parameter ID, both label
// halves, a value formatter and both tip halves.
VelmoraContent::VelmoraContent (VelmoraAudioProcessor& p)
    : processor (p), emblem (makeEmblem()), waveView (p, &history), curvaView (p), tachuelasView (p),
      thresholdKnob (p, ID::umbral, texts::threshold.es, texts::threshold.en, formatLevelDb, tips::threshold.es,
                     tips::threshold.en),
      reductionKnob (p, ID::reduccion, texts::reduction.es, texts::reduction.en, formatLevelDb, tips::reduction.es,
                     tips::reduction.en),
      boostKnob (p, ID::subida, texts::boost.es, texts::boost.en, formatGainDb, tips::boost.es, tips::boost.en),
      bleedKnob (p, ID::sangrado, texts::bleed.es, texts::bleed.en, formatPercent, tips::bleed.es, tips::bleed.en),
      lengthKnob (p, ID::largo, texts::length.es, texts::length.en, formatMs, tips::length.es, tips::length.en),
      advancedPanel (p)
{
    setLookAndFeel (&lookAndFeel);
    setComponentID ("content");
    // Controls are added before their actions are bound and before any refresh touches them.
    addControls();
    bindButtonActions();

    setWantsKeyboardFocus (true);
    addMouseListener (this, true);

    // Seeds viewKey with real values so the first idle tick compares against the current
    // parameters.
    readViewKey (viewKey);
    refreshTexts();
    refreshState();
    // Started last, after the first refresh, so no tick sees half-built state.
    startTimer (timerPeriodMs);
}

VelmoraContent::~VelmoraContent()
{
    // Stopped first so no tick runs during teardown.
    stopTimer();
    // The notice is dropped before the look-and-feel is unset because it was given the same
    // lookAndFeel.
    notice.reset();
    saveDialog.reset();
    deltaAttachment.reset();
    bypassAttachment.reset();
    sidechainAttachment.reset();
    softHitsAttachment.reset();
    removeMouseListener (this);
    // Clears the pointer the constructor set to the member look-and-feel.
    setLookAndFeel (nullptr);
}

// Returns the button, and its tooltip holds both languages joined by bilingualText.
juce::TextButton& VelmoraContent::addButton (juce::TextButton& button, const char* componentId, const TextPair& tooltip)
{
    button.setComponentID (componentId);
    button.setTooltip (bilingualText (tooltip));
    addAndMakeVisible (button);
    return button;
}

void VelmoraContent::addControls()
{
    waveView.setComponentID ("waveView");
    curvaView.setComponentID ("curvaView");
    tachuelasView.setComponentID ("tachuelasView");
    curvaView.setTooltip (bilingualText (tips::curveView));
    addAndMakeVisible (waveView);
    addAndMakeVisible (curvaView);

    thresholdKnob.setComponentID (ID::umbral);
    reductionKnob.setComponentID (ID::reduccion);
    boostKnob.setComponentID (ID::subida);
    bleedKnob.setComponentID (ID::sangrado);
    lengthKnob.setComponentID (ID::largo);
    // boostKnob is left out: it is added hidden below, and refreshState decides whether it or
    // reductionKnob shows.
    for (auto* knob : { &thresholdKnob, &reductionKnob, &bleedKnob, &lengthKnob })
        addAndMakeVisible (*knob);

    for (size_t i = 0; i < modeButtons.size(); ++i)
        addButton (modeButtons[i], ("modo" + juce::String ((int) i)).toRawUTF8(), modeTips[i]);

    presetsButton.setButtonText (texts::presets);
    slotAButton.setButtonText (texts::slotA);
    slotBButton.setButtonText (texts::slotB);
    undoButton.setButtonText (utf8 (texts::undoArrow));
    redoButton.setButtonText (utf8 (texts::redoArrow));
    deltaButton.setButtonText (texts::delta);
    bypassButton.setButtonText (texts::bypass);
    sidechainButton.setButtonText (texts::sidechain);

    addButton (presetsButton, "presets", tips::presets);
    addButton (slotAButton, "slotA", tips::slotA);
    addButton (slotBButton, "slotB", tips::slotB);
    addButton (undoButton, "undo", tips::undo);
    addButton (redoButton, "redo", tips::redo);
    addButton (deltaButton, "delta", tips::delta);
    addButton (bypassButton, "bypass", tips::bypass);
    addButton (languageButton, "language", tips::language);
    addButton (sidechainButton, "sidechain", tips::sidechain);
    addButton (softHitsButton, "softHits", tips::softHits);
    addButton (advancedButton, "advanced", tips::advanced);

    // Decided by refreshState.
    addChildComponent (boostKnob);
    addChildComponent (tachuelasView);
    advancedPanel.setComponentID ("avanzado");
    addChildComponent (advancedPanel);

    // These four flip on click, and the attachments below keep them in step with their parameters
    // in both directions.
    for (auto* b : { &deltaButton, &bypassButton, &sidechainButton, &softHitsButton })
        b->setClickingTogglesState (true);

    auto& state = processor.parameterState;
    deltaAttachment = std::make_unique<ButtonAttachment> (state, ID::delta, deltaButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, ID::bypass, bypassButton);
    sidechainAttachment = std::make_unique<ButtonAttachment> (state, ID::externo, sidechainButton);
    softHitsAttachment = std::make_unique<ButtonAttachment> (state, ID::suaves, softHitsButton);
}

// Every call into the processor's preset, A/B and undo operations made by the header lives here and
// in PresetMenu.cpp.
void VelmoraContent::bindButtonActions()
{
    for (size_t i = 0; i < modeButtons.size(); ++i)
        modeButtons[i].onClick = [this, i]
        {
            setParameterPlain (processor, ID::modo, (float) i);
            // Runs a tick at once so the toggles and visibility follow the new mode without
            // waiting for the timer.
            timerCallback();
        };

    presetsButton.onClick = [this] { showPresetMenu(); };
    slotAButton.onClick = [this] { switchSlot (0); };
    slotBButton.onClick = [this] { switchSlot (1); };
    undoButton.onClick = [this] { processor.undo(); };
    redoButton.onClick = [this] { processor.redo(); };
    languageButton.onClick = [this]
    {
        setEnglish (! isEnglish());
        // Picked texts are copies, so they are picked again after the language flips.
        refreshTexts();
    };
    advancedButton.onClick = [this]
    {
        // The open state is kept on the processor; syncAdvancedPanel then shows or hides the panel
        // to match it.
        processor.advancedOpen = ! processor.advancedOpen.load();
        syncAdvancedPanel();
    };
}

void VelmoraContent::switchSlot (int slot)
{
    processor.switchAbSlot (slot);
    refreshState();
    repaint();
}

bool VelmoraContent::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (! modifiers.isCtrlDown())
        return false;

    // Upper-casing lets a lower-case key code match too; without Ctrl, the key is left to other
    // handlers.
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    if (code == 'Z' && ! modifiers.isShiftDown())
    {
        processor.undo();
        return true;
    }
    // Reached by Ctrl+Shift+Z or Ctrl+Y, in either case.
    if (code == 'Z' || code == 'Y')
    {
        processor.redo();
        return true;
    }
    return false;
}

// The constructor registers this as a mouse listener on itself and all children, so a press on any
// control opens an undo transaction.
void VelmoraContent::mouseDown (const juce::MouseEvent&) { processor.beginUndoTransaction(); }

//==============================================================================
void VelmoraContent::resized()
{
    presetsButton.setBounds (312, 14, 118, 22);
    slotAButton.setBounds (438, 14, 24, 22);
    slotBButton.setBounds (464, 14, 24, 22);
    undoButton.setBounds (496, 14, 24, 22);
    redoButton.setBounds (522, 14, 24, 22);
    deltaButton.setBounds (556, 14, 60, 22);
    bypassButton.setBounds (620, 14, 68, 22);
    languageButton.setBounds (850, 14, 36, 22);

    for (int i = 0; i < (int) modeButtons.size(); ++i)
        modeButtons[(size_t) i].setBounds (14 + 84 * i, 48, 82, 26);
    sidechainButton.setBounds (782, 48, 104, 26);

    waveView.setBounds (14, 82, 626, 326);
    curvaView.setBounds (648, 82, 238, 326);
    // Shares its bounds with curvaView; refreshState shows exactly one of the two.
    tachuelasView.setBounds (curvaView.getBounds());

    thresholdKnob.setBounds (37, 421, 110, 100);
    reductionKnob.setBounds (193, 421, 110, 100);
    // Placed where reductionKnob is; only one of them is visible.
    boostKnob.setBounds (reductionKnob.getBounds());
    bleedKnob.setBounds (349, 421, 110, 100);
    lengthKnob.setBounds (505, 421, 110, 100);
    softHitsButton.setBounds (692, 436, 150, 30);
    advancedButton.setBounds (692, 474, 150, 30);

    advancedPanel.setBounds (14, 534, 872, 252);
}

// Runs from the left edge to 8 px short of the sidechain button, on its row: with the button at x
// 782 the strip spans 0 to 774, height 26; jmax keeps the width at zero.
juce::Rectangle<int> VelmoraContent::warningStrip() const noexcept
{
    const auto b = sidechainButton.getBounds();
    return { 0, b.getY(), juce::jmax (0, b.getX() - 8), b.getHeight() };
}

void VelmoraContent::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    if (emblem != nullptr)
        emblem->drawWithin (g, { 14.0f, 10.0f, 30.0f, 30.0f }, juce::RectanglePlacement::centred, 1.0f);

    g.setColour (Palette::text);
    g.setFont (juce::Font (22.0f, juce::Font::bold).withExtraKerningFactor (0.2f));
    g.drawText (texts::title, juce::Rectangle<int> (52, 8, 134, 34), juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (boldFont (10.0f));
    g.drawText (utf8 (texts::subtitle), juce::Rectangle<int> (190, 8, 114, 34), juce::Justification::centredLeft,
                false);

    g.setColour (Palette::panel);
    g.fillRoundedRectangle ({ 14.0f, 416.0f, 872.0f, 110.0f }, 6.0f);

    // 0 draws nothing, 1 draws the no-signal text in the warning colour, and 2 draws the DUCK text
    // dimmed.
    if (warningState != 0)
    {
        g.setColour (warningState == 1 ? Palette::warning : Palette::textDim);
        g.setFont (boldFont (10.0f));
        g.drawText (pickText (warningState == 1 ? texts::noSignal : texts::duckNeedsSidechain), warningStrip(),
                    juce::Justification::centredRight, false);
    }
}

//==============================================================================
void VelmoraContent::readViewKey (std::array<float, 9>& key) const noexcept
{
    for (size_t i = 0; i < viewKeyIds.size(); ++i)
        key[i] = readParameter (processor, viewKeyIds[i]);
}

void VelmoraContent::timerCallback()
{
    // Returns how many frames were copied into scratch; zero means the queue was empty.
    int count = processor.popFrames (scratch.data());
    std::array<float, 9> key;

    // With no new frames, the views repaint only if a parameter in viewKey changed; otherwise just
    // refreshState runs.
    if (count == 0)
    {
        readViewKey (key);
        bool same = true;
        for (size_t i = 0; i < key.size(); ++i)
            same = same && key[i] == viewKey[i]; // NaN never equals, so it counts as a change

        if (same)
        {
            viewKey = key;
            refreshState();
            return;
        }
    }
    else
    {
        // A floor: when every frame is quieter than -120 dB, the curve level only decays.
        float loudest = -120.0f;
        // Pops until the queue is empty, so a backlog left by a late tick goes into history at
        // once.
        while (count > 0)
        {
            for (int i = 0; i < count; ++i)
            {
                history.push (scratch[(size_t) i]);
                loudest = juce::jmax (loudest, scratch[(size_t) i].detectorDb);
            }
            count = processor.popFrames (scratch.data());
        }

        // Falls 1.5 dB per frame-bearing tick unless louder input lifts it: a level of -10 with
        // loudest -30 gives -11.5.
        curvaView.setCurveLevel (juce::jmax (curvaView.getCurveLevel() - 1.5f, loudest));
        tachuelasView.setBandDb (history.newest().bandDb);
        readViewKey (key);
    }

    viewKey = key;
    waveView.repaint();
    curvaView.repaint();
    tachuelasView.repaint();
    refreshState();
}

void VelmoraContent::refreshState()
{
    const auto presetName = processor.getCurrentPresetName();
    // An empty preset name shows the fixed PRESETS text instead.
    presetsButton.setButtonText (presetName.isEmpty() ? juce::String (texts::presets) : presetName);

    const auto slot = processor.currentAbSlot.load();
    slotAButton.setToggleState (slot == 0, juce::dontSendNotification);
    slotBButton.setToggleState (slot == 1, juce::dontSendNotification);
    undoButton.setEnabled (processor.canUndo());
    redoButton.setEnabled (processor.canRedo());

    // The casts truncate, so a stored value of 3.0 for the mode reads as GENERAL.
    const auto mode = (int) readParameter (processor, ID::modo);
    const auto function = (int) readParameter (processor, ID::funcion);
    for (int i = 0; i < (int) modeButtons.size(); ++i)
        modeButtons[(size_t) i].setToggleState (mode == i, juce::dontSendNotification);

    const bool general = mode == 3;
    const bool boostShown = general && function == 2;
    reductionKnob.setVisible (! boostShown);
    boostKnob.setVisible (boostShown);
    bleedKnob.setEnabled (! general);
    lengthKnob.setEnabled (! general);
    softHitsButton.setEnabled (! general);
    curvaView.setVisible (general);
    tachuelasView.setVisible (! general);

    advancedPanel.refresh();
    syncAdvancedPanel();

    // The sidechain warning takes priority over the DUCK hint when both apply.
    int newWarning = 0;
    if (processor.isSidechainWarningOn())
        newWarning = 1;
    else if (general && function == 1 && readParameter (processor, ID::externo) < 0.5f
             && readParameter (processor, ID::eqOn) < 0.5f)
        newWarning = 2;
    setWarningState (newWarning);

    if (onStateRefreshed)
        onStateRefreshed();
}

void VelmoraContent::setWarningState (int newState)
{
    if (newState == warningState)
        return;

    warningState = newState;
    // The accent property turns the sidechain button's colour to the warning colour in state 1 and
    // to lilac otherwise.
    sidechainButton.getProperties().set ("accent", (newState == 1 ? Palette::warning : Palette::lilac).toString());
    sidechainButton.repaint();
    const auto b = sidechainButton.getBounds();
    // Repaints from the left edge up to the button's x, which covers the warning strip that paint
    // draws.
    repaint (0, b.getY(), juce::jmax (0, b.getX()), b.getHeight());
}

void VelmoraContent::syncAdvancedPanel()
{
    const bool open = processor.advancedOpen.load();
    // The early return lets refreshState call this on each tick without re-laying out an unchanged
    // panel.
    if (advancedPanel.isVisible() == open)
        return;

    advancedPanel.setVisible (open);
    advancedButton.setToggleState (open, juce::dontSendNotification);
    advancedButton.setButtonText (advancedText (open));

    if (! open)
        processor.listenDetector.exchange (false);

    advancedPanel.refresh();
    if (onLayoutChange)
        onLayoutChange();
}

void VelmoraContent::refreshTexts()
{
    languageButton.setButtonText (pickText (texts::language));
    for (size_t i = 0; i < modeButtons.size(); ++i)
        modeButtons[i].setButtonText (pickText (modeTexts[i]));
    softHitsButton.setButtonText (pickText (texts::softHits));
    advancedButton.setButtonText (advancedText (processor.advancedOpen.load()));

    advancedPanel.refreshTexts();

    repaint();
    // Children paint with picked texts too, so each is repainted to show the new language.
    for (auto* child : getChildren())
        child->repaint();
}
} // namespace velmora
