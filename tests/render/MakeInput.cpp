// Writes the input the render-hash check feeds through velmora-render: drums over room noise, a
// tone that steps through levels around the default threshold and a part that differs between
// left and right, as 32-bit float WAV at any rate. Its own generator, so its output depends on
// nothing but this file and the C library's exp and sin.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// A 32-bit xorshift generator with shifts 13, 17 and 5. It is seeded with a fixed nonzero value,
// so every run makes the same noise; a zero state would stay zero.
struct Noise
{
    uint32_t state;

    double next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Dividing by 2^31 and subtracting 1 maps 0 to 2^32-1 onto -1 up to just under 1.
        return (double) state / 2147483648.0 - 1.0;
    }
};

// Adds half a second of sine whose frequency falls from 150 Hz towards 50 Hz with a 30 ms time
// constant, under a 90 ms amplitude decay. The phase is accumulated so the sweep stays continuous,
// and samples past the channel end are dropped.
void addKick (std::vector<float>& ch, double rate, double at, double gain)
{
    const auto start = (size_t) std::lround (at * rate);
    double phase = 0.0;
    for (size_t i = 0; i < (size_t) (0.5 * rate) && start + i < ch.size(); ++i)
    {
        const double t = (double) i / rate;
        phase += twoPi * (50.0 + 100.0 * std::exp (-t / 0.03)) / rate;
        ch[start + i] += (float) (gain * std::exp (-t / 0.09) * std::sin (phase));
    }
}

// 0.3 s of a 185 Hz body decaying over 70 ms plus noise decaying over 50 ms. The generator is
// shared, so the call order changes the output.
void addSnare (std::vector<float>& ch, double rate, double at, double gain, Noise& noise)
{
    const auto start = (size_t) std::lround (at * rate);
    for (size_t i = 0; i < (size_t) (0.3 * rate) && start + i < ch.size(); ++i)
    {
        const double t = (double) i / rate;
        const double body = 0.3 * std::exp (-t / 0.07) * std::sin (twoPi * 185.0 * t);
        ch[start + i] += (float) (gain * (body + 0.35 * std::exp (-t / 0.05) * noise.next()));
    }
}

void addTone (std::vector<float>& ch, double rate, double from, double to, double hz, double db)
{
    // Decibels to linear amplitude: -20 dB gives 0.1 and -50 dB about 0.0032.
    const double amplitude = std::pow (10.0, db / 20.0);
    for (auto i = (size_t) std::lround (from * rate); i < (size_t) std::lround (to * rate) && i < ch.size(); ++i)
        ch[i] += (float) (amplitude * std::sin (twoPi * hz * (double) i / rate));
}

void writeWav (const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t rate)
{
    const auto numChannels = (uint16_t) channels.size();
    const auto frames = (uint32_t) channels[0].size();
    // Every channel must be as long as the first. For example, 2 channels of 144000 frames give
    // 1152000 data bytes.
    const uint32_t dataBytes = frames * numChannels * 4u;
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        std::exit (1);
    auto u32 = [f] (uint32_t v) { std::fwrite (&v, 4, 1, f); };
    auto u16 = [f] (uint16_t v) { std::fwrite (&v, 2, 1, f); };
    std::fwrite ("RIFF", 1, 4, f);
    // 36 plus the data size covers everything after this field: "WAVE", the 24-byte fmt chunk and
    // the data chunk's 8-byte header.
    u32 (36u + dataBytes);
    std::fwrite ("WAVE", 1, 4, f);
    std::fwrite ("fmt ", 1, 4, f);
    u32 (16);
    // Format code 3 is IEEE float, with 4 bytes per sample written interleaved frame by frame.
    u16 (3);
    u16 (numChannels);
    u32 (rate);
    u32 (rate * numChannels * 4u);
    u16 ((uint16_t) (numChannels * 4));
    u16 (32);
    std::fwrite ("data", 1, 4, f);
    u32 (dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
        for (const auto& ch : channels)
            std::fwrite (&ch[i], 4, 1, f);
    std::fclose (f);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s main|key RATE OUT.wav\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    // A rate that is not a number parses as 0, which gives zero frames and an empty data chunk.
    const auto rate = (uint32_t) std::strtoul (argv[2], nullptr, 10);
    const double seconds = 3.0;
    const auto frames = (size_t) std::lround (seconds * rate);

    if (kind == "key")
    {
        // A mono key: short bursts that do not line up with the main input's hits.
        std::vector<std::vector<float>> key (1, std::vector<float> (frames, 0.0f));
        // Bursts every 0.37 s from 0.1 s: 0.1, 0.47, 0.84 and on to 2.69 s.
        for (double at = 0.1; at < seconds; at += 0.37)
            addKick (key[0], rate, at, 0.7);
        writeWav (argv[3], key, rate);
        return 0;
    }

    std::vector<std::vector<float>> out (2, std::vector<float> (frames, 0.0f));
    Noise noise { 0x1234abcdu };
    for (auto& ch : out)
    {
        double low = 0.0;
        for (auto& s : ch)
        {
            // A one-pole low-pass with coefficient 0.2 gives a quiet rumble. Each channel draws
            // its own samples from the one generator, so left and right differ.
            low += 0.2 * (noise.next() - low);
            s = (float) (0.006 * low);
        }
    }
    for (int bar = 0; bar < 2; ++bar)
    {
        // Two bars of 1.4 s from 0.1 s put kicks at 0.1, 0.8, 1.5 and 2.2 s and snares at 0.45 and
        // 1.85 s, louder on the left. A left-only ghost snare falls at 1.15 and 2.55 s.
        const double t0 = 0.1 + 1.4 * bar;
        for (auto& ch : out)
        {
            addKick (ch, rate, t0, 0.85);
            addKick (ch, rate, t0 + 0.7, 0.3);
        }
        addSnare (out[0], rate, t0 + 0.35, 0.9, noise);
        addSnare (out[1], rate, t0 + 0.35, 0.7, noise);
        addSnare (out[0], rate, t0 + 1.05, 0.2, noise);
    }
    // Steps of -50, -42, -38, -30, -20 dB: below, near and above the default threshold.
    const double steps[] { -50.0, -42.0, -38.0, -30.0, -20.0 };
    // Each tone lasts 0.35 s with 0.15 s gaps, from 0.2 to 0.55 s through to 2.2 to 2.55 s.
    for (int i = 0; i < 5; ++i)
        addTone (out[0], rate, 0.2 + 0.5 * i, 0.55 + 0.5 * i, 440.0, steps[i]);
    addTone (out[1], rate, 1.3, 2.6, 3100.0, -26.0);
    writeWav (argv[3], out, rate);
    return 0;
}
