/*
 * Builds a fixed stereo drum pattern for tests and demos. demoHits lists eighteen hits over three
 * two-second bars. makeDemoSignal lays a low-passed noise floor into both channels, then adds each
 * hit with its own synthesis routine. One seeded NoiseSource feeds the floor, the per-hit
 * velocities and the instruments, so the order of these draws fixes every sample, and reordering
 * any call changes the output.
 */
#include "cli/DemoSignal.h"

#include <cmath>
#include <cstdint>

namespace velmora::cli
{
namespace
{
    constexpr double twoPi = 6.283185307179586;

    // Own generator rather than <random>'s distributions, whose output differs between libraries.
    struct NoiseSource
    {
        // Xorshift state: it must be nonzero, since a zero state would stay zero forever.
        uint32_t state = 0x5eed1234u;

        float next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Maps the 32-bit state to [-1, 1): a state of 0 gives -1 and 2^31 gives 0.
            return (float) ((double) state / 2147483648.0 - 1.0);
        }
    };

    void addKick (juce::AudioBuffer<float>& out, double sampleRate, int start, float velocity, NoiseSource& noise)
    {
        // Clipped at the buffer's end, so a hit near the end is cut short; a start past the end
        // gives a negative length and adds nothing. At 48 kHz a full kick is 28800 samples.
        const int length = std::min ((int) (0.6 * sampleRate), out.getNumSamples() - start);
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            // Pitch falls from 150 Hz toward 50 Hz with a 30 ms time constant; accumulating phase,
            // rather than computing sin of frequency times time, keeps the sweep free of jumps.
            const double frequency = 50.0 + 100.0 * std::exp (-t / 0.03);
            phase += twoPi * frequency / sampleRate;
            double s = 0.8 * std::exp (-t / 0.09) * std::sin (phase);
            // A 2 ms burst of noise, fading linearly to nothing, gives the attack click.
            if (t < 0.002)
                s += 0.1 * noise.next() * (1.0 - t / 0.002);
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                out.addSample (ch, start + i, velocity * (float) s);
        }
    }

    void addSnare (juce::AudioBuffer<float>& out, double sampleRate, int start, float velocity, NoiseSource& noise)
    {
        const int length = std::min ((int) (0.4 * sampleRate), out.getNumSamples() - start);
        // Left louder than right; ch & 1 repeats the pair for any further channels.
        const float pan[2] { 1.0f, 0.8f };
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double body = 0.3 * std::exp (-t / 0.07) * std::sin (twoPi * 185.0 * t);
            const double rattle = 0.35 * std::exp (-t / 0.05) * noise.next();
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                out.addSample (ch, start + i, velocity * pan[ch & 1] * (float) (body + rattle));
        }
    }

    void addHat (juce::AudioBuffer<float>& out, double sampleRate, int start, float velocity, NoiseSource& noise)
    {
        const int length = std::min ((int) (0.15 * sampleRate), out.getNumSamples() - start);
        // Mirrors the snare: here the right channel is the louder one.
        const float pan[2] { 0.6f, 1.0f };
        float previous = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            // A first difference keeps only the top of the noise: a thin, metallic tick.
            const float n = noise.next();
            const float bright = 0.5f * (n - previous);
            previous = n;
            const float s = (float) (0.06 * std::exp (-t / 0.02)) * bright;
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                out.addSample (ch, start + i, velocity * pan[ch & 1] * s);
        }
    }
} // namespace

std::vector<DemoHit> demoHits()
{
    std::vector<DemoHit> hits;
    for (int bar = 0; bar < 3; ++bar)
    {
        // Bars start at 0.25, 2.25 and 4.25 s. The last hit, a snare at 5.75 s, rings until 6.15
        // s, inside the 6.5 s demo. Hits go in at rising times within each bar and bar after bar,
        // so the list stays in time order.
        const double t0 = 0.25 + 2.0 * bar;
        hits.push_back ({ DemoHit::kick, t0 });
        hits.push_back ({ DemoHit::hat, t0 + 0.25 });
        hits.push_back ({ DemoHit::snare, t0 + 0.5 });
        hits.push_back ({ DemoHit::kick, t0 + 1.0 });
        // The last bar swaps its second hat for a kick.
        hits.push_back ({ bar == 2 ? DemoHit::kick : DemoHit::hat, t0 + 1.25 });
        hits.push_back ({ DemoHit::snare, t0 + 1.5 });
    }
    return hits;
}

juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    // 6.5 s at 48 kHz gives 312000 samples.
    const int length = (int) std::lround (demoLengthSeconds * sampleRate);
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    NoiseSource noise;

    // Bleed and room noise under everything, around -59 dBFS RMS with peaks well under the
    // default threshold, different in each channel.
    for (int ch = 0; ch < 2; ++ch)
    {
        float low = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            // One-pole low-pass: each step moves a fifth of the way to the new noise value,
            // keeping the floor dull. Channel 1 continues the same noise sequence, so the two
            // channels differ.
            low += 0.2f * (noise.next() - low);
            out.setSample (ch, i, 0.006f * low);
        }
    }

    for (const auto& hit : demoHits())
    {
        const int start = (int) std::lround (hit.timeSeconds * sampleRate);
        // Velocity lies in [0.9, 1.0) and is drawn before the hit's own noise.
        const float velocity = 0.9f + 0.05f * (noise.next() + 1.0f);
        switch (hit.kind)
        {
            case DemoHit::kick: addKick (out, sampleRate, start, velocity, noise); break;
            case DemoHit::snare: addSnare (out, sampleRate, start, velocity, noise); break;
            case DemoHit::hat: addHat (out, sampleRate, start, velocity, noise); break;
        }
    }
    return out;
}
} // namespace velmora::cli
