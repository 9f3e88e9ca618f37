// A fixed number of host blocks through the processor's audio entry, for counting instructions
// under callgrind (valgrind --tool=callgrind velmora_audio_path_count ...): the same signal with
// the editor open or closed, in a mode, at a block size. Two counts, of N and 2N blocks, differ by
// the cost of N blocks alone.
#include "Signal.h"
#include "processor/PluginProcessor.h"

#include <array>
#include <cstdio>
#include <cstdlib>

using namespace velmora;

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: %s open|closed MODE BLOCK BLOCKS   (MODE 3 GENERAL, 0 KICK)\n", argv[0]);
        return 2;
    }
    const bool open = std::string (argv[1]) == "open";
    const int mode = std::atoi (argv[2]);
    const int block = std::max (1, std::atoi (argv[3]));
    const int blocks = std::max (0, std::atoi (argv[4]));
    constexpr double rate = 48000.0;

    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraAudioProcessor p;
    auto set = [&p] (const char* id, float plain)
    {
        auto* param = p.parameterState.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set (ID::modo, (float) mode);
    set (ID::umbral, -30.0f);
    set (ID::lookahead, 1.0f);
    set (ID::sangrado, 100.0f);
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
    p.editorOpen = open;

    const auto signal = bench::drumLikeSignal ((int) rate, rate);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::array<DisplayFrame, VelmoraAudioProcessor::maxFramesPerPop> frames;
    size_t pos = 0;
    double sum = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            buffer.setSample (0, i, (float) signal[pos]);
            buffer.setSample (1, i, (float) (0.9 * signal[pos]));
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
        }
        p.processBlock (buffer, midi);
        sum += buffer.getSample (0, block - 1);
        if (b % 16 == 15)
            while (p.popFrames (frames.data()) > 0)
            {
            }
    }
    std::printf ("%d blocks of %d, editor %s, mode %d: last-sample sum %.17g\n", blocks, block,
                 open ? "open" : "closed", mode, sum);
    return 0;
}
