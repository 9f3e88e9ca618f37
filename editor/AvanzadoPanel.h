#pragma once

#include "editor/Eleccion.h"
#include "views/AroKnob.h"
#include "views/SideEqView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace velmora
{
class VelmoraAudioProcessor;

/** The lower part of the editor that ADVANCED opens: times, curve, detector and routing, mix,
    output and wet phase, the sidechain EQ with its switch, and LISTEN. Every control is bound to
    a parameter except LISTEN, which drives the processor's listenDetector flag. Most controls act
    in GENERAL only, so `refresh` disables them in the drum modes. */
class AvanzadoPanel : public juce::Component
{
public:
    explicit AvanzadoPanel (VelmoraAudioProcessor& processor);
    ~AvanzadoPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Enablement, the RATIO swap, the routing lock on a mono input, LISTEN's light and the EQ
        view, from the parameters and the processor; the content calls it every tick. */
    void refresh();
    /** The texts that depend on the interface language. */
    void refreshTexts();

    static constexpr int width = 872, height = 252;

    /** The drawing scale of the panel's knobs (the main row's are 1). */
    static constexpr float knobScale = 0.75f;

    /** The three sections, drawn as plates with their titles. */
    struct Section
    {
        TextPair title;
        juce::Rectangle<int> bounds;
    };
    static const std::array<Section, 3> sections;

    // The controls, for the content's tests and the hosted-editor tests.
    AroKnob& getAttack() noexcept { return attack; }
    AroKnob& getHold() noexcept { return hold; }
    AroKnob& getRelease() noexcept { return release; }
    AroKnob& getRatio() noexcept { return ratio; }
    AroKnob& getBoostRatio() noexcept { return boostRatio; }
    AroKnob& getKnee() noexcept { return knee; }
    AroKnob& getTolerance() noexcept { return tolerance; }
    AroKnob& getWindow() noexcept { return window; }
    AroKnob& getMix() noexcept { return mix; }
    AroKnob& getOutput() noexcept { return output; }
    Eleccion& getFunction() noexcept { return function; }
    Eleccion& getDetector() noexcept { return detector; }
    Eleccion& getLookahead() noexcept { return lookahead; }
    Eleccion& getDetect() noexcept { return detect; }
    Eleccion& getProcess() noexcept { return process; }
    SideEqView& getEqView() noexcept { return eqView; }
    juce::TextButton& getKeep() noexcept { return keepButton; }
    juce::TextButton& getPhase() noexcept { return phaseButton; }
    juce::TextButton& getEq() noexcept { return eqButton; }
    juce::TextButton& getListen() noexcept { return listenButton; }

private:
    void toggleListen();

    VelmoraAudioProcessor* processor;

    AroKnob attack, hold, release, ratio, boostRatio, knee, tolerance, window, mix, output;
    Eleccion function, detector, lookahead, detect, process;
    SideEqView eqView;
    juce::TextButton keepButton, phaseButton, eqButton, listenButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> keepAttachment, phaseAttachment, eqAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AvanzadoPanel)
};
} // namespace velmora
