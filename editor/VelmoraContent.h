#pragma once

#include "editor/AvanzadoPanel.h"
#include "editor/LangTooltipWindow.h"
#include "editor/Texts.h"
#include "views/AroKnob.h"
#include "views/CurvaView.h"
#include "views/HistoryRing.h"
#include "views/TachuelasView.h"
#include "views/VelmoraLookAndFeel.h"
#include "views/WaveView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace velmora
{
class VelmoraAudioProcessor;

/** The editor's main content, always laid out in logical pixels (900 wide, 540 high, 800 with
    the advanced panel); the editor scales it onto the window. Its 33 ms timer moves the display
    frames into the history and keeps every control in step with the processor. */
class VelmoraContent : public juce::Component, private juce::Timer
{
public:
    static constexpr int logicalWidth = 900;
    static constexpr int closedHeight = 540;
    static constexpr int openHeight = 800;
    static constexpr int timerPeriodMs = 33;

    explicit VelmoraContent (VelmoraAudioProcessor& processor);
    ~VelmoraContent() override;

    /** Called when the advanced panel opens or closes; the editor re-applies its size. */
    std::function<void()> onLayoutChange;
    /** Called at the end of every refreshState; the editor follows a scale restored by the host. */
    std::function<void()> onStateRefreshed;

    AvanzadoPanel& getAdvancedPanel() noexcept { return advancedPanel; }

    static int heightFor (bool panelOpen) noexcept { return panelOpen ? openHeight : closedHeight; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** One tick: drains the display frames, repaints the views when anything they show changed,
        then refreshState. Also run at once after a mode button or a preset-menu action. */
    void timerCallback() override;
    /** Texts, toggles, enablement, visibility and the warning, from the processor. */
    void refreshState();
    /** Every language-dependent button text; repaints everything. */
    void refreshTexts();
    /** Shows or hides the advanced panel to match the processor's flag. */
    void syncAdvancedPanel();

    /** 0 none, 1 no sidechain signal, 2 DUCK needs the sidechain or its EQ. */
    int getWarningState() const noexcept { return warningState; }
    const HistoryRing& getHistory() const noexcept { return history; }
    CurvaView& getCurvaView() noexcept { return curvaView; }
    TachuelasView& getTachuelasView() noexcept { return tachuelasView; }
    WaveView& getWaveView() noexcept { return waveView; }
    bool hasEmblem() const noexcept { return emblem != nullptr; }
    /** The save dialog while one is open, else null. */
    juce::FileChooser* getSaveDialog() const noexcept { return saveDialog.get(); }

    // Preset menu (PresetMenu.cpp).
    /** Menu item identifiers. */
    enum PresetMenuItem : int
    {
        initItem = 1,
        noneYetItem = 2,
        saveItem = 3,
        openFolderItem = 4,
        firstFactoryItem = 500,
        firstUserItem = 1000
    };

    /** The menu as it stands now, and the user preset files its items 1000 + j refer to. */
    juce::PopupMenu buildPresetMenu (juce::Array<juce::File>& userFiles) const;
    void showPresetMenu();
    void handlePresetMenuResult (int itemId, const juce::Array<juce::File>& userFiles);
    /** Where the save dialog starts: the current preset's name, or "Preset", in the presets folder. */
    juce::File proposedPresetFile() const;
    /** The chosen file, or nothing when the dialog was cancelled. */
    void handleSaveDialogResult (const juce::File& chosen);

    /** The one-line notice or question now on screen (a failed load or save, replacing a file),
        else an empty text; answerNotice is what its buttons do (true: OK or Replace). */
    juce::String getNoticeText() const;
    void answerNotice (bool confirmed);

private:
    void addControls();
    void bindButtonActions();
    void readViewKey (std::array<float, 9>& key) const noexcept;
    void setWarningState (int newState);
    juce::Rectangle<int> warningStrip() const noexcept;
    void switchSlot (int slot);
    juce::TextButton& addButton (juce::TextButton& button, const char* componentId, const TextPair& tooltip);
    void saveTo (const juce::File& file);
    /** Shows a one-line message; with onConfirm it asks, and runs it only on Replace. */
    void showNotice (const juce::String& text, std::function<void()> onConfirm = {});

    VelmoraAudioProcessor& processor;
    VelmoraLookAndFeel lookAndFeel;
    LangTooltipWindow tooltipWindow { this, 600 };
    std::unique_ptr<juce::Drawable> emblem;
    HistoryRing history;
    WaveView waveView;
    CurvaView curvaView;
    TachuelasView tachuelasView;
    AroKnob thresholdKnob, reductionKnob, boostKnob, bleedKnob, lengthKnob;
    AvanzadoPanel advancedPanel;

    std::array<juce::TextButton, 4> modeButtons;
    juce::TextButton presetsButton, slotAButton, slotBButton, undoButton, redoButton, deltaButton, bypassButton,
        languageButton, sidechainButton, softHitsButton, advancedButton;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<ButtonAttachment> deltaAttachment, bypassAttachment, sidechainAttachment, softHitsAttachment;

    std::unique_ptr<juce::FileChooser> saveDialog;
    std::unique_ptr<juce::AlertWindow> notice;
    juce::String noticeText;
    std::function<void()> noticeConfirm;
    int noticeSerial = 0;

    // umbral, tolerancia, reduccion, subida, funcion, ratio, rodilla, ratioSubir, modo
    std::array<float, 9> viewKey {};
    int warningState = 0;
    std::array<DisplayFrame, 256> scratch {};

    JUCE_DECLARE_WEAK_REFERENCEABLE (VelmoraContent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraContent)
};
} // namespace velmora
