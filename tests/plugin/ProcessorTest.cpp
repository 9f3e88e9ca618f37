/*
 * Tests the plug-in processor's host-facing behaviour: its reported names and buses, accepted
 * layouts, fallback on bad prepare arguments, latency reporting, splitting long blocks, float and
 * double agreement, sidechain keying, host bypass, and how setting changes reach the engine. A
 * ScopedRealtimeGuard wraps single processBlock calls, and its counts of allocations, locks and
 * system calls must stay at zero while parameters are automated across each accepted layout, mode
 * and precision. A parameterized suite then checks the guard itself: each allocator, lock, sleep
 * and system-call probe must raise its own tally. Small helpers build layouts, set parameters by
 * plain value, make seeded noise, pump the message queue and measure RMS.
 */
#include "RealtimeGuard.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <limits>
#include <linux/futex.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <random>
#include <semaphore.h>
#include <shared_mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// JUCE's own message pump (runDispatchLoopUntil needs modal loops, which the library leaves off).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace velmora;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// Adds the main input first and the sidechain second, so they land at input bus indices 0 and 1,
// the order the processor reports for its two input buses.
Layout makeLayout (juce::AudioChannelSet in, juce::AudioChannelSet out, juce::AudioChannelSet side)
{
    Layout l;
    l.inputBuses.add (in);
    l.inputBuses.add (side);
    l.outputBuses.add (out);
    return l;
}

// Maps the plain value into the parameter's 0..1 range and sets it with notification, as a host
// edit would. The id must name an existing parameter, because the returned pointer is used
// unchecked.
void setPlain (VelmoraAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameterState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Uniform noise in [-level, level) from a Mersenne Twister seeded with seed, so equal arguments
// give identical buffers, and different seeds give independent main and key signals. Values are
// drawn as float and then cast, so a double buffer holds the same values as the float one.
template <typename Sample>
juce::AudioBuffer<Sample> noiseBuffer (int channels, int samples, float level, unsigned seed = 1)
{
    juce::AudioBuffer<Sample> b (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, (Sample) dist (rng));
    return b;
}

// Runs queued messages for about ms milliseconds and sleeps 1 ms whenever the queue is empty. This
// lets work posted to the message thread, such as a latency report, run inside a test.
void pumpMessages (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Sums the squares in double. n must be positive, because n = 0 gives 0/0, which is NaN.
double rms (const float* x, int n)
{
    double s = 0;
    for (int i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / n);
}
} // namespace

TEST (ProcessorShell, AnswersTheHost)
{
    VelmoraAudioProcessor p;
    EXPECT_EQ (p.getName(), "Velmora");
    EXPECT_TRUE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Neither a program change nor a rename may alter the single program: index 0 stays current
    // and keeps the name Default.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    ASSERT_NE (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getBypassParameter(), p.parameterState.getParameter (ID::bypass));

    // Two inputs (main and sidechain) and one output. The sidechain starts disabled, with stereo
    // as its default layout.
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST (ProcessorShell, AcceptsOnlyEqualMonoOrStereoMainBuses)
{
    using S = juce::AudioChannelSet;
    struct Case
    {
        S in, out, side;
        bool ok;
    };
    // Equal mono or stereo main buses pass with the sidechain disabled, mono or stereo. Unequal
    // mains fail, as do surround on any bus and disabled mains.
    const Case cases[] = {
        { S::stereo(), S::stereo(), S::disabled(), true },
        { S::stereo(), S::stereo(), S::stereo(), true },
        { S::stereo(), S::stereo(), S::mono(), true },
        { S::mono(), S::mono(), S::stereo(), true },
        { S::mono(), S::mono(), S::disabled(), true },
        { S::mono(), S::stereo(), S::disabled(), false },
        { S::stereo(), S::mono(), S::disabled(), false },
        { S::create5point1(), S::create5point1(), S::disabled(), false },
        { S::stereo(), S::stereo(), S::create5point1(), false },
        { S::disabled(), S::disabled(), S::disabled(), false },
    };
    VelmoraAudioProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (makeLayout (c.in, c.out, c.side)), c.ok)
            << c.in.getDescription() << " / " << c.out.getDescription() << " / " << c.side.getDescription();
}

TEST (ProcessorShell, InvalidPrepareArgumentsFallBackToSafeValues)
{
    // Each rate is paired with a block size of 0, and all must fall back to 48 kHz with a maximum
    // block of 1.
    const double rates[] = { 0.0, -44100.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN() };
    for (double rate : rates)
    {
        VelmoraAudioProcessor p;
        p.prepareToPlay (rate, 0);
        // 5 ms lookahead at 48 kHz.
        EXPECT_EQ (p.getLatencySamples(), 240) << rate;
        EXPECT_EQ (p.getEngine().getSampleRate(), 48000.0);
        EXPECT_EQ (p.getEngine().getMaxBlockSize(), 1);

        // A 37-sample block is far over the fallback maximum of 1, yet channel 0 must still come
        // out finite.
        auto buffer = noiseBuffer<float> (2, 37, 0.5f);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int i = 0; i < 37; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    }
}

TEST (ProcessorShell, AudioBeforePrepareIsUntouchedInBothPrecisions)
{
    VelmoraAudioProcessor p;
    p.reset(); // does nothing before prepare
    juce::MidiBuffer midi;

    // Without prepareToPlay, both processBlock overloads must leave the audio bit for bit as it
    // was.
    auto f = noiseBuffer<float> (2, 256, 0.5f);
    const auto fCopy = f;
    p.processBlock (f, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (f.getSample (c, i), fCopy.getSample (c, i));

    auto d = noiseBuffer<double> (2, 256, 0.5f);
    const auto dCopy = d;
    p.processBlock (d, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (d.getSample (c, i), dCopy.getSample (c, i));
}

TEST (ProcessorShell, LatencyChangeReachesTheHostFromTheMessageThread)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 240);

    auto buffer = noiseBuffer<float> (2, 64, 0.1f); // shorter than the 5 ms fade
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // The lookahead changes between two blocks, and the second block works out the new latency.
    setPlain (p, ID::lookahead, 3.0f);
    p.processBlock (buffer, midi);

    // Worked out on the audio thread, but not yet reported from it.
    EXPECT_EQ (p.getPendingLatency(), 4800);
    EXPECT_EQ (p.getLatencySamples(), 240);
    // The delay itself waits for the bottom of the fade.
    EXPECT_EQ (p.getEngine().getAppliedLatencySamples(), 240);

    // Up to 50 rounds of 10 ms give the message thread about half a second to report the pending
    // latency to the host.
    for (int i = 0; i < 50 && p.getLatencySamples() != 4800; ++i)
        pumpMessages (10);
    EXPECT_EQ (p.getLatencySamples(), 4800);

    // A 5 ms fade is 240 samples at 48 kHz, so four more 64-sample blocks (256 samples) carry it
    // past its bottom, where the new delay is applied.
    for (int i = 0; i < 4; ++i)
        p.processBlock (buffer, midi);
    EXPECT_EQ (p.getEngine().getAppliedLatencySamples(), 4800);
}

TEST (ProcessorShell, LongHostBlocksAreSplitIntoPreparedSubBlocks)
{
    // One processor sees 1000-sample blocks with a prepared maximum of 64; the other is
    // handed 64-sample blocks. Both must give the same audio.
    VelmoraAudioProcessor a, b;
    for (auto* p : { &a, &b })
    {
        setPlain (*p, ID::umbral, -20.0f);
        p->prepareToPlay (48000.0, 64);
    }
    auto input = noiseBuffer<float> (2, 4000, 0.3f);
    // Shapes the noise in 700-sample stretches: an even i / 700 scales by 0.02 and an odd one
    // keeps full level. Samples 0..699 are quiet and 700..1399 loud, so the detector opens and
    // closes across host block edges.
    for (int i = 0; i < 4000; ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, input.getSample (c, i) * (((i / 700) % 2) ? 1.0f : 0.02f));

    auto outA = input;
    auto outB = input;
    juce::MidiBuffer midi;
    for (int start = 0; start < 4000; start += 1000)
    {
        // The view shares outA's channel pointers at offset start, so processing writes straight
        // into outA. Four 1000-sample host blocks must each be split into 64-sample pieces.
        juce::AudioBuffer<float> view (outA.getArrayOfWritePointers(), 2, start, 1000);
        a.processBlock (view, midi);
    }
    for (int start = 0; start < 4000; start += 64)
    {
        // The last view holds 4000 - 3968 = 32 samples, because 4000 is not a multiple of 64.
        juce::AudioBuffer<float> view (outB.getArrayOfWritePointers(), 2, start, std::min (64, 4000 - start));
        b.processBlock (view, midi);
    }
    // Splitting must not change a single sample, so the comparison is exact.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (outA.getSample (c, i), outB.getSample (c, i)) << c << ":" << i;
}

TEST (ProcessorShell, FloatAndDoubleHostsGiveTheSameAudio)
{
    VelmoraAudioProcessor f, d;
    for (auto* p : { &f, &d })
    {
        setPlain (*p, ID::umbral, -25.0f);
        setPlain (*p, ID::funcion, 1.0f);
        p->prepareToPlay (44100.0, 256);
    }
    auto inF = noiseBuffer<float> (2, 2048, 0.4f);
    // The double input holds the same values as the float one, so any difference comes from
    // processing precision, allowed up to 1e-6.
    juce::AudioBuffer<double> inD (2, 2048);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            inD.setSample (c, i, (double) inF.getSample (c, i));
    juce::MidiBuffer midi;
    f.processBlock (inF, midi);
    d.processBlock (inD, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_NEAR (inF.getSample (c, i), inD.getSample (c, i), 1e-6);
}

TEST (ProcessorShell, MonoLayoutProcessesItsOneChannel)
{
    VelmoraAudioProcessor p;
    ASSERT_TRUE (p.setBusesLayout (
        makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled())));
    setPlain (p, ID::lookahead, 0.0f);
    setPlain (p, ID::procesar, 1.0f); // L only: a mono input acts as ALL
    setPlain (p, ID::reduccion, -120.0f);
    p.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> buffer (1, 128);
    buffer.clear();
    for (int i = 0; i < 128; ++i)
        buffer.setSample (0, i, 1e-4f); // -80 dB, under the threshold: the gate stays shut
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // The routing is read from the engine's config after the block; the mono layout must have
    // turned the L-only choice into routeAll.
    EXPECT_EQ (p.getEngine().getConfig().processRouting, routeAll);
    // Every sample must be exactly 0.0, not merely small.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.0f);
}

TEST (ProcessorShell, ExternalSidechainKeysTheDuckerAndFallsBackWhenAbsent)
{
    VelmoraAudioProcessor p;
    ASSERT_TRUE (p.setBusesLayout (makeLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),
                                               juce::AudioChannelSet::stereo())));
    setPlain (p, ID::funcion, 1.0f);
    setPlain (p, ID::umbral, -30.0f);
    setPlain (p, ID::reduccion, -40.0f);
    setPlain (p, ID::externo, 1.0f);
    p.prepareToPlay (48000.0, 512);

    // Quiet main signal, loud key: ducked by the key.
    juce::AudioBuffer<float> buffer (4, 4800);
    auto mainNoise = noiseBuffer<float> (2, 4800, 0.01f, 3);
    auto key = noiseBuffer<float> (2, 4800, 0.8f, 4);
    for (int c = 0; c < 2; ++c)
    {
        buffer.copyFrom (c, 0, mainNoise, c, 0, 4800);
        buffer.copyFrom (c + 2, 0, key, c, 0, 4800);
    }
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.getEngine().getMeters().sidechainMissing);
    // Over samples 2400..4799, after the ducker has had time to act, the main output must fall
    // below 5% of the input's RMS.
    EXPECT_LT (rms (buffer.getReadPointer (0, 2400), 2400), rms (mainNoise.getReadPointer (0, 2400), 2400) * 0.05);
    // The key itself is never written to.
    EXPECT_EQ (buffer.getSample (2, 100), key.getSample (0, 100));

    // Without the bus the detector hears the main input, which stays under the threshold.
    ASSERT_TRUE (p.setBusesLayout (makeLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),
                                               juce::AudioChannelSet::disabled())));
    // The processor is prepared again after the layout change, as a host would after reconfiguring
    // buses.
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> plain (2, 4800);
    for (int c = 0; c < 2; ++c)
        plain.copyFrom (c, 0, mainNoise, c, 0, 4800);
    p.processBlock (plain, midi);
    EXPECT_TRUE (p.getEngine().getMeters().sidechainMissing);
    // The output is the input delayed by 240 samples, so output 2400..4799 is compared with input
    // 2160..4559, within 1e-3.
    EXPECT_NEAR (rms (plain.getReadPointer (0, 2400), 2400), rms (mainNoise.getReadPointer (0, 2400 - 240), 2400),
                 1e-3);
}

namespace
{
// Every GENERAL setting moved to a new value in turn, block by block.
void expectRealtimeSafe (VelmoraAudioProcessor& p, juce::AudioBuffer<float>& buffer, const juce::String& what)
{
    juce::MidiBuffer midi;
    // The guard counts only between its construction and counts(), so exactly this one block is
    // measured.
    velmora::test::ScopedRealtimeGuard guard;
    p.processBlock (buffer, midi);
    const auto counts = guard.counts();
    EXPECT_EQ (counts.allocations, 0) << what;
    EXPECT_EQ (counts.locks, 0) << what;
    EXPECT_EQ (counts.systemCalls, 0) << what;
}

// Sets up one processor for the layout, mode and precision, then runs three rounds over the
// parameters. In each round every parameter but the mode gets a random normalised value, followed
// by one guarded block. Round 0 runs with the editor closed and listening off, round 1 with both
// on, and round 2 with the editor open and listening off.
template <typename Sample>
void automateEverySettingUnderGuard (const Layout& layout, float mode)
{
    VelmoraAudioProcessor p;
    setPlain (p, ID::modo, mode);
    setPlain (p, ID::sangrado, 100.0f); // bands that differ: the costliest splitter path
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                             : juce::AudioProcessor::singlePrecision);
    p.prepareToPlay (48000.0, 256);
    // The buffer takes the larger channel count, which includes the sidechain: stereo mains with a
    // stereo sidechain give 4 input channels.
    const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    // 512-sample blocks are twice the prepared 256, so the splitting into sub-blocks is also under
    // the guard.
    auto input = noiseBuffer<Sample> (channels, 512, 0.5f);
    juce::AudioBuffer<Sample> buffer (channels, 512);
    juce::MidiBuffer midi;

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto& params = p.getParameters();

    for (int round = 0; round < 3; ++round)
        for (auto* param : params)
        {
            // The mode stays put; switching it has a test of its own.
            if (param == p.parameterState.getParameter (ID::modo))
                continue;
            param->setValueNotifyingHost (unit (rng));
            p.listenDetector.store (round == 1);
            p.editorOpen.store (round != 0); // the display feed runs on the audio thread too
            // Each block starts from the same noise, copied before the guard so the copy's own
            // work is not counted.
            buffer.makeCopyOf (input, true);
            velmora::test::ScopedRealtimeGuard guard;
            p.processBlock (buffer, midi);
            const auto counts = guard.counts();
            ASSERT_EQ (counts.allocations, 0) << param->getName (50);
            ASSERT_EQ (counts.locks, 0) << param->getName (50);
            ASSERT_EQ (counts.systemCalls, 0) << param->getName (50);
        }
}
} // namespace

TEST (RealtimeRules, ProcessBlockNeitherAllocatesNorLocksWhileEverySettingMoves)
{
    using S = juce::AudioChannelSet;
    velmora::test::ScopedRealtimeGuard::noteBlindSpots();
    // Every layout the processor accepts: mono or stereo, with no sidechain, a mono or a stereo one.
    const Layout layouts[] = {
        makeLayout (S::stereo(), S::stereo(), S::disabled()), makeLayout (S::stereo(), S::stereo(), S::mono()),
        makeLayout (S::stereo(), S::stereo(), S::stereo()),   makeLayout (S::mono(), S::mono(), S::disabled()),
        makeLayout (S::mono(), S::mono(), S::mono()),         makeLayout (S::mono(), S::mono(), S::stereo()),
    };
    for (float mode : { 3.0f, 0.0f, 1.0f, 2.0f }) // GENERAL, KICK, SNARE, TOMS
        for (const auto& layout : layouts)
        {
            // Adds the mode to any failure inside both precision runs.
            SCOPED_TRACE (testing::Message() << "mode " << mode);
            automateEverySettingUnderGuard<float> (layout, mode);
            automateEverySettingUnderGuard<double> (layout, mode);
        }
}

TEST (RealtimeRules, ModeSwitchesAndIdleSkipStayRealtimeSafe)
{
    velmora::test::ScopedRealtimeGuard::noteBlindSpots();
    VelmoraAudioProcessor p;
    setPlain (p, ID::sangrado, 100.0f);
    p.prepareToPlay (48000.0, 512);
    auto hits = noiseBuffer<float> (2, 512, 0.8f);
    juce::AudioBuffer<float> buffer (2, 512);
    for (float mode : { 0.0f, 3.0f, 1.0f, 2.0f, 3.0f })
    {
        setPlain (p, ID::modo, mode);
        for (int block = 0; block < 4; ++block) // the fade, the priming and the fade-in
        {
            buffer.makeCopyOf (hits, true);
            expectRealtimeSafe (p, buffer, "switch to mode " + juce::String (mode));
        }
    }
    // Two seconds of digital silence in KICK mode reach the idle skip; then a hit wakes it.
    setPlain (p, ID::modo, 0.0f);
    // 200 blocks of 512 at 48 kHz are 102400 samples, about 2.13 seconds, past the two seconds the
    // idle skip needs.
    for (int block = 0; block < 200; ++block)
    {
        buffer.clear();
        expectRealtimeSafe (p, buffer, "silence");
    }
    buffer.makeCopyOf (hits, true);
    expectRealtimeSafe (p, buffer, "wake");
}

//==============================================================================
// The guard itself must catch what it is there to catch: each entry point an audio thread could
// reach, in the tally it belongs to.
namespace
{
using velmora::test::RealtimeCounts;
using velmora::test::ScopedRealtimeGuard;

/** Keeps the compiler from removing an allocation whose result is never used. */
template <typename T>
T* used (T* p)
{
    // An empty asm statement takes p as an input and clobbers memory. The optimiser must then
    // assume the pointer escapes and keep both the allocation and the free.
    asm volatile("" : : "g"(p) : "memory");
    return p;
}

// 64-byte alignment is above the usual default new alignment of 16, so new Wide goes through the
// aligned operator new overloads.
struct alignas (64) Wide
{
    float lanes[16];
};

// One probe: the test name, the tally it must raise, whether sanitizer builds count it, and a
// function that hits the entry point once.
struct EntryPoint
{
    const char* name;
    // A pointer to member, read as counts.*tally, so one test body can check any of the three
    // tallies.
    long RealtimeCounts::*tally;
    bool countedUnderSanitizers; // C++ new is; the C library's entry points are not
    void (*call)();
};

// gtest calls PrintTo to show a parameter in its messages; printing only the name keeps failures
// short.
void PrintTo (const EntryPoint& e, std::ostream* os) { *os << e.name; }

constexpr auto allocation = &RealtimeCounts::allocations;
constexpr auto lock = &RealtimeCounts::locks;
constexpr auto systemCall = &RealtimeCounts::systemCalls;

// A zero timeout, so the futex and sleep probes return at once instead of blocking.
const timespec zeroTime {};
// Returns the current CLOCK_REALTIME time, which has already passed when a timed wait checks it,
// so the wait times out at once.
timespec past()
{
    timespec t {};
    clock_gettime (CLOCK_REALTIME, &t);
    return t;
}

// Each probe touches its entry point once and releases what it took, so running it before and
// inside the guard leaves nothing behind. Sleeps are filed under locks.
const EntryPoint entryPoints[] {
    { "NewVector", allocation, true, [] { delete used (new std::vector<int> (100)); } },
    { "NewArray", allocation, true, [] { delete[] used (new int[100]); } },
    { "NewNothrow", allocation, true, [] { delete used (new (std::nothrow) int (1)); } },
    { "NewAligned", allocation, true, [] { delete used (new Wide()); } },
    { "NewAlignedArray", allocation, true, [] { delete[] used (new Wide[2]); } },
    { "NewAlignedNothrow", allocation, true, [] { delete used (new (std::nothrow) Wide()); } },
    { "Malloc", allocation, false, [] { std::free (used (std::malloc (100))); } },
    { "Calloc", allocation, false, [] { std::free (used (std::calloc (10, 10))); } },
    { "Realloc", allocation, false, [] { std::free (used (std::realloc (nullptr, 100))); } },
    { "Reallocarray", allocation, false, [] { std::free (used (reallocarray (nullptr, 10, 10))); } },
    { "AlignedAlloc", allocation, false, [] { std::free (used (std::aligned_alloc (64, 128))); } },
    { "PosixMemalign", allocation, false,
      []
      {
          void* p = nullptr;
          // Frees only when posix_memalign returns 0, its success code.
          if (posix_memalign (&p, 64, 128) == 0)
              std::free (used (p));
      } },
    { "Memalign", allocation, false, [] { std::free (used (memalign (64, 128))); } },
    { "Valloc", allocation, false, [] { std::free (used (valloc (100))); } },
    { "Pvalloc", allocation, false, [] { std::free (used (pvalloc (100))); } },
    { "Strdup", allocation, false, [] { std::free (used (strdup ("copied"))); } },
    { "Mmap", allocation, false,
      []
      {
          // One private anonymous page, unmapped only if the map succeeded; the mapping is filed
          // as an allocation.
          void* p = mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          if (p != MAP_FAILED)
              munmap (p, 4096);
      } },
    { "StdMutex", lock, false,
      []
      {
          // Static, so every call locks the same mutex.
          static std::mutex m;
          const std::lock_guard<std::mutex> hold (m);
      } },
    { "MutexTryLock", lock, false,
      []
      {
          static std::mutex m;
          // The mutex is never held elsewhere, so try_lock succeeds and is released at once,
          // without waiting.
          if (m.try_lock())
              m.unlock();
      } },
    { "TimedMutex", lock, false,
      []
      {
          static std::timed_mutex m;
          if (m.try_lock_for (std::chrono::microseconds (1)))
              m.unlock();
      } },
    { "SharedMutexReader", lock, false,
      []
      {
          static std::shared_mutex m;
          const std::shared_lock<std::shared_mutex> hold (m);
      } },
    { "SharedMutexWriter", lock, false,
      []
      {
          static std::shared_mutex m;
          const std::unique_lock<std::shared_mutex> hold (m);
      } },
    { "ConditionVariableWait", lock, false,
      []
      {
          static std::mutex m;
          static std::condition_variable c;
          std::unique_lock<std::mutex> hold (m);
          // Nothing notifies, so the wait ends by its 1 µs timeout.
          c.wait_for (hold, std::chrono::microseconds (1));
      } },
    { "CondTimedWait", lock, false,
      []
      {
          static std::mutex m;
          static std::condition_variable c;
          const std::lock_guard<std::mutex> hold (m);
          const auto deadline = past();
          // The deadline has already passed, so the POSIX wait on the condition variable's native
          // handles returns a timeout at once.
          pthread_cond_timedwait (c.native_handle(), m.native_handle(), &deadline);
      } },
    { "SemaphoreWait", lock, false,
      []
      {
          sem_t s;
          // Starting at 1, sem_wait takes the count without blocking.
          sem_init (&s, 0, 1);
          sem_wait (&s);
          sem_destroy (&s);
      } },
    { "SemaphoreTimedWait", lock, false,
      []
      {
          sem_t s;
          // Starting at 0 with a past deadline, sem_timedwait times out instead of waiting.
          sem_init (&s, 0, 0);
          const auto deadline = past();
          sem_timedwait (&s, &deadline);
          sem_destroy (&s);
      } },
    { "FutexWait", lock, false,
      []
      {
          static int word = 0;
          // FUTEX_WAIT returns at once when the word differs from the expected value; here the
          // word is 0 and 1 is expected.
          syscall (SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, &zeroTime, nullptr, 0); // returns at once
      } },
    { "SleepFor", lock, false, [] { std::this_thread::sleep_for (std::chrono::nanoseconds (1)); } },
    { "Nanosleep", lock, false, [] { nanosleep (&zeroTime, nullptr); } },
    { "ClockNanosleep", lock, false, [] { clock_nanosleep (CLOCK_MONOTONIC, 0, &zeroTime, nullptr); } },
    { "Usleep", lock, false, [] { usleep (0); } },
    { "Sleep", lock, false, [] { sleep (0); } },
    { "Write", systemCall, false, [] { (void) ! write (-1, "x", 1); } },
    { "Read", systemCall, false,
      []
      {
          // Descriptor -1 makes read and write fail without touching any file, but each still
          // enters the kernel. The negated cast drops the unused result.
          char c;
          (void) ! read (-1, &c, 1);
      } },
    { "FutexWake", systemCall, false,
      []
      {
          static int word = 0;
          // Wakes at most one waiter on a word that no one waits on.
          syscall (SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
      } },
    { "SemaphorePost", systemCall, false,
      []
      {
          sem_t s;
          sem_init (&s, 0, 0);
          // Posting to a fresh semaphore is filed as a system call, not as a lock.
          sem_post (&s);
          sem_destroy (&s);
      } },
    { "ConditionVariableNotify", systemCall, false,
      []
      {
          static std::condition_variable c;
          // notify_one with no waiter.
          c.notify_one();
      } },
    { "Yield", systemCall, false, [] { std::this_thread::yield(); } },
    { "Stdio", systemCall, false,
      []
      {
          // %.0d with the value 0 prints no characters, so fprintf runs without visible output;
          // volatile stops the call from being folded away.
          static volatile int nothing = 0;
          std::fprintf (stderr, "%.0d", nothing);
      } },
    { "Stream", systemCall, false, [] { std::cerr << "" << std::flush; } },
};

// An empty fixture; TestWithParam supplies GetParam for each EntryPoint.
class GuardSees : public ::testing::TestWithParam<EntryPoint>
{
};
} // namespace

TEST_P (GuardSees, EachEntryPointInItsTally)
{
    const auto& e = GetParam();
    // Only the operator new probes stay in play when the guard cannot intercept locks and system
    // calls.
    if (! e.countedUnderSanitizers && ! ScopedRealtimeGuard::interceptsLocksAndSystemCalls())
        GTEST_SKIP() << "the real-time guard does not count " << e.name << " in a sanitizer build";
    e.call(); // once unguarded: first-call set-up in the C library is not what is measured
    RealtimeCounts counts;
    {
        ScopedRealtimeGuard guard;
        e.call();
        counts = guard.counts();
    }
    // Requires at least one count in the probe's own tally; the other tallies are printed only to
    // help read a failure.
    EXPECT_GE (counts.*e.tally, 1) << "allocations " << counts.allocations << ", locks " << counts.locks
                                   << ", system calls " << counts.systemCalls;
}

// Names each instance after its probe, for example
// RealtimeRules/GuardSees.EachEntryPointInItsTally/Malloc.
INSTANTIATE_TEST_SUITE_P (RealtimeRules, GuardSees, ::testing::ValuesIn (entryPoints),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

namespace
{
/** A processor made as a plug-in wrapper of the given kind makes one. */
std::unique_ptr<VelmoraAudioProcessor> makeAs (juce::AudioProcessor::WrapperType type)
{
    // The constructor reads the wrapper type from this global. It is set just before construction
    // and reset to Undefined just after, so later processors are unaffected.
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<VelmoraAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// Like rms, but over n samples of one channel of a float or double buffer, starting at start.
template <typename Sample>
double rmsOf (const juce::AudioBuffer<Sample>& b, int channel, int start, int n)
{
    double s = 0;
    for (int i = start; i < start + n; ++i)
        s += (double) b.getSample (channel, i) * (double) b.getSample (channel, i);
    return std::sqrt (s / n);
}

// Host blocks 4..9 bypassed: one LV2 processor through processBlockBypassed (lv2:enabled off),
// the other through its bypass parameter. The same audio, sample for sample.
template <typename Sample>
void expectHostBypassMatchesTheBypassParameter()
{
    // Twelve 256-sample blocks, with blocks 0..3 enabled, 4..9 bypassed and 10..11 enabled again.
    constexpr int n = 256, blocks = 12, firstBypassed = 4, firstEnabledAgain = 10;
    auto viaHost = makeAs (juce::AudioProcessor::wrapperType_LV2);
    auto viaParameter = makeAs (juce::AudioProcessor::wrapperType_LV2);
    for (auto* p : { viaHost.get(), viaParameter.get() })
    {
        setPlain (*p, ID::umbral, -60.0f); // open: the wet signal is the input at -6 dB
        setPlain (*p, ID::salida, -6.0f);
        p->setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                  : juce::AudioProcessor::singlePrecision);
        p->prepareToPlay (48000.0, n);
    }
    // 240 samples is 5 ms at 48 kHz; the bypassed output must be the input delayed by this amount.
    const int latency = viaHost->getLatencySamples();
    ASSERT_EQ (latency, 240);

    auto input = noiseBuffer<Sample> (2, n * blocks, 0.3f);
    auto outHost = input;
    auto outParameter = input;
    juce::MidiBuffer midi;
    for (int k = 0; k < blocks; ++k)
    {
        const bool bypassed = k >= firstBypassed && k < firstEnabledAgain;
        juce::AudioBuffer<Sample> a (outHost.getArrayOfWritePointers(), 2, k * n, n);
        juce::AudioBuffer<Sample> b (outParameter.getArrayOfWritePointers(), 2, k * n, n);
        if (bypassed)
        {
            velmora::test::ScopedRealtimeGuard guard;
            viaHost->processBlockBypassed (a, midi);
            const auto counts = guard.counts();
            EXPECT_EQ (counts.allocations + counts.locks + counts.systemCalls, 0) << "block " << k;
        }
        else
            viaHost->processBlock (a, midi);
        // The parameter route sets bypass before every block, so it switches at the same block
        // edges as the host route.
        setPlain (*viaParameter, ID::bypass, bypassed ? 1.0f : 0.0f);
        viaParameter->processBlock (b, midi);
    }
    // The host's bypass is its own: the parameter stays off.
    EXPECT_EQ (viaHost->parameterState.getParameter (ID::bypass)->getValue(), 0.0f);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < n * blocks; ++i)
            ASSERT_EQ (outHost.getSample (c, i), outParameter.getSample (c, i)) << c << ":" << i;
        // Past the fade, the dry input delayed by the latency; enabled again, the wet signal.
        for (int i = (firstBypassed + 4) * n; i < firstEnabledAgain * n; ++i)
            ASSERT_NEAR (outHost.getSample (c, i), input.getSample (c, i - latency), 1e-6) << c << ":" << i;
        const int last = (blocks - 1) * n;
        // The last block is wet again. -6 dB is a gain of about 0.501, so its RMS must be 0.501
        // times that of the input 240 samples earlier, within 0.002.
        EXPECT_NEAR (rmsOf (outHost, c, last, n), 0.501 * rmsOf (input, c, last - latency, n), 0.002);
    }
}
} // namespace

TEST (ProcessorShell, OnlyTheLv2WrapperLeavesBypassToTheHost)
{
    using W = juce::AudioProcessor;
    struct Case
    {
        W::WrapperType type;
        bool hasBypassParameter;
    };
    // Only LV2 reports no bypass parameter; VST3, Standalone and Undefined report the processor's
    // own bypass parameter.
    for (const auto& c : { Case { W::wrapperType_LV2, false }, Case { W::wrapperType_VST3, true },
                           Case { W::wrapperType_Standalone, true }, Case { W::wrapperType_Undefined, true } })
    {
        const auto p = makeAs (c.type);
        const auto* expected = c.hasBypassParameter ? p->parameterState.getParameter (ID::bypass) : nullptr;
        EXPECT_EQ (p->getBypassParameter(), expected) << W::getWrapperTypeDescription (c.type);
    }
}

TEST (ProcessorShell, HostBypassIsTheLatencyCompensatedBypassInBothPrecisions)
{
    expectHostBypassMatchesTheBypassParameter<float>();
    expectHostBypassMatchesTheBypassParameter<double>();
}

// The audio thread reads the parameters only after something reported a change: each way a host
// or the editor changes one must reach the very next block.
TEST (ProcessorShell, EveryWayASettingChangesReachesTheNextBlock)
{
    using Route = void (*) (VelmoraAudioProcessor&, float plain);
    struct Case
    {
        const char* route;
        Route apply;
    };
    const Case cases[] = {
        { "notifying the host", [] (VelmoraAudioProcessor& p, float v) { setPlain (p, ID::umbral, v); } },
        { "host automation",
          [] (VelmoraAudioProcessor& p, float v)
          {
              // As the plug-in wrappers deliver it: the value, then the listeners.
              auto* param = p.parameterState.getParameter (ID::umbral);
              param->setValue (param->convertTo0to1 (v));
              param->sendValueChangedMessageToListeners (param->getValue());
          } },
        { "restored state",
          [] (VelmoraAudioProcessor& p, float v)
          {
              // A second processor's saved state carries the new threshold, and loading that state
              // into p is the third route.
              VelmoraAudioProcessor source;
              setPlain (source, ID::umbral, v);
              juce::MemoryBlock state;
              source.getStateInformation (state);
              p.setStateInformation (state.getData(), (int) state.getSize());
          } },
    };
    for (const auto& c : cases)
    {
        VelmoraAudioProcessor p;
        p.prepareToPlay (48000.0, 64);
        auto buffer = noiseBuffer<float> (2, 64, 0.1f);
        juce::MidiBuffer midi;
        // The second -33 sends a value equal to the current one, and -51.5 is a real change. Each
        // is checked after the first block and again after a block with no new change.
        for (float threshold : { -33.0f, -33.0f, -51.5f })
        {
            c.apply (p, threshold);
            p.processBlock (buffer, midi);
            EXPECT_EQ (p.getEngine().getConfig().thresholdDb, threshold) << c.route;
            p.processBlock (buffer, midi);
            EXPECT_EQ (p.getEngine().getConfig().thresholdDb, threshold) << c.route;
        }
    }
}
