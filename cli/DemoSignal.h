#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace velmora::cli
{
/** Where the demo's hits fall, so checks can find the quiet stretches between them. */
struct DemoHit
{
    enum Kind
    {
        kick,
        snare,
        hat
    };
    Kind kind;
    double timeSeconds;
};

/** The demo's hit list, in time order. */
std::vector<DemoHit> demoHits();

/** Length of the demo in seconds. */
inline constexpr double demoLengthSeconds = 6.5;

/** A drum-like stereo test signal: kicks, snares and hats over low-level bleed and noise.
    The same on every run and every machine. */
juce::AudioBuffer<float> makeDemoSignal (double sampleRate = 48000.0);
} // namespace velmora::cli
