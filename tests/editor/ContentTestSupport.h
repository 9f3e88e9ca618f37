#pragma once

#include "EditorTestHelpers.h"

#include "editor/PluginEditor.h"
#include "editor/VelmoraContent.h"
#include "processor/Parameters.h"

#include <cmath>
#include <memory>

namespace velmora::contenttest
{
inline void setPlain (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameterState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float plain (const VelmoraAudioProcessor& p, const char* id)
{
    return p.parameterState.getRawParameterValue (id)->load();
}

/** A prepared processor and its editor, opened with a stored scale and panel flag; language
    changes stay out of the user's settings file. */
struct EditorRig
{
    test::ScopedSettingsFile settings;
    VelmoraAudioProcessor processor;
    std::unique_ptr<VelmoraAudioProcessorEditor> editor;

    explicit EditorRig (float scale = 1.0f, bool panelOpen = false)
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);
        processor.uiScale = scale;
        processor.advancedOpen = panelOpen;
        open();
    }

    ~EditorRig() { editor.reset(); }

    void open() { editor = std::make_unique<VelmoraAudioProcessorEditor> (processor); }

    VelmoraContent& content() { return editor->getContent(); }

    juce::TextButton& button (const char* id)
    {
        auto* b = dynamic_cast<juce::TextButton*> (content().findChildWithID (id));
        EXPECT_NE (b, nullptr) << id;
        return *b;
    }

    juce::Component& child (const char* id)
    {
        auto* c = content().findChildWithID (id);
        EXPECT_NE (c, nullptr) << id;
        return *c;
    }

    /** Audio blocks of a tone at a level; while an editor is open each block publishes four frames. */
    void play (int blocks, float amplitude = 0.5f)
    {
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, amplitude * std::sin ((float) (phase + i) * 0.0577f));
            phase += blockSize;
            processor.processBlock (buffer, midi);
        }
    }

    static constexpr int blockSize = 480; // four display frames of 120 samples at 48 kHz
    int phase = 0;
};

/** Sets a parameter and waits until the parameter state's tree holds it, as it does a moment after
    a user's change: only then does the undo history see it. */
inline void setAndSettle (VelmoraAudioProcessor& p, const char* id, float value)
{
    setPlain (p, id, value);
    auto* param = p.parameterState.getParameter (id);
    const auto tree = p.parameterState.state.getChildWithProperty ("id", id);
    for (int i = 0; i < 400; ++i)
    {
        if (tree.isValid()
            && std::abs ((float) tree.getProperty ("value") - param->convertFrom0to1 (param->getValue())) < 1e-6f)
            return;
        test::pumpMessages();
        juce::Thread::sleep (5);
    }
    ADD_FAILURE() << "the parameter tree never took " << id;
}

/** Records every repaint that reaches a component, from itself or any visible descendant. */
struct RepaintRecorder : juce::CachedComponentImage
{
    /** Installs one; the component owns it from then on. */
    static RepaintRecorder& install (juce::Component& c)
    {
        auto* recorder = new RepaintRecorder();
        c.setCachedComponentImage (recorder);
        recorder->count = 0;
        recorder->areas.clear();
        return *recorder;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++count;
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    int count = 0;
    juce::RectangleList<int> areas;
};
} // namespace velmora::contenttest
