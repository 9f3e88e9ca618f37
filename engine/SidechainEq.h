#pragma once

#include "engine/EngineConfig.h"

#include <array>
#include <cmath>
#include <limits>

namespace velmora
{
enum EqKind : int32_t
{
    eqBell = 0,
    eqLowCut = 1,
    eqHighCut = 2
};

/** One section of the sidechain EQ. */
struct EqSectionSpec
{
    bool enabled = false;
    int32_t kind = eqBell;
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 1.0;
    int32_t slopeDbPerOct = 24;
    int32_t channels = 0;
};

/** Up to four second-order sections in transposed direct form II. */
struct EqStages
{
    struct Stage
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    std::array<Stage, 4> stage {};
    int32_t count = 0;
};

/** Matched second-order design with impulse-invariant poles: bells and Butterworth cuts.
    Pure, so the editor can draw exactly what the detector hears. */
EqStages designEqFilter (const EqSectionSpec& section, double sampleRate) noexcept;

/** Parts of a design that depend on the gain and width alone, kept between designs of one
    section while only its frequency glides. */
struct EqDesignMemo
{
    double absGainDb, bellA = 1.0;
    double bellZeta, bellRoot = 0.0;

    EqDesignMemo() noexcept;
};

/** designEqFilter, reusing what the memo holds for the same gain and width: the same result to
    the last bit. */
EqStages designEqFilter (const EqSectionSpec& section, double sampleRate, EqDesignMemo& memo) noexcept;

/** designEqFilter for many sections at once, with vectorised exponentials and cosines: within a
    few units in the last place of designEqFilter (for the engine's glides). */
void designEqFilters (const EqSectionSpec* sections, int32_t count, double sampleRate, EqStages* out) noexcept;

/** Many designs of one kind and stage count side by side, one lane each: the inputs, the
    working values and the stages' coefficients, for designEqFilters and the glides. */
struct EqDesignRun
{
    static constexpr int32_t capacity = 32;
    int32_t kind = eqBell, stages = 1;
    alignas (64) double hz[capacity], q[capacity], gainDb[capacity];
    alignas (64) double o[capacity], u[capacity], w0[capacity], sinHalf[capacity], a[capacity], zeta[capacity];
    alignas (64) double expArg[4 * capacity], cosArg[4 * capacity], d[4 * capacity], c[4 * capacity];
    // Per stage: b0, b1, b2, a1, a2, lane by lane.
    alignas (64) double coef[4][5][capacity];
};

/** Designs the first n lanes of a run (at most its capacity; kind and stages as the sections'
    designs have them: 1 for bells, which must have a gain). */
void designEqRun (EqDesignRun& run, int32_t n, double sampleRate) noexcept;

/** How many code paths designEqRun has on this processor (plain, SSE2, AVX2, AVX-512); it uses
    the last. All round alike, lane by lane: designEqRunOnPath runs one, for tests. */
int32_t eqRunPaths() noexcept;
void designEqRunOnPath (int32_t path, EqDesignRun& run, int32_t n, double sampleRate) noexcept;

/** The four sections the EQ runs, from the user's settings. */
std::array<EqSectionSpec, 4> eqSectionSpecs (const EqSettings& settings) noexcept;

/** Complex response of designed stages at a frequency, as a magnitude (for views and tests). */
double eqMagnitude (const EqStages& stages, double frequencyHz, double sampleRate) noexcept;

/** One section's filter in samples: its design and states, and while a structural change
    crossfades, the old design still running beside it. */
struct EqSectionPath
{
    using ChannelState = std::array<std::array<double, 2>, 4>;

    EqStages stages;
    std::array<ChannelState, 2> state {};
    EqStages oldStages;
    std::array<ChannelState, 2> oldState {};
    bool active = false, oldActive = false;
    double crossfade = 0.0;
};

/** Filters n samples of both channels in place through one section, sample by sample, moving its
    crossfade on by crossfadeStep each sample. */
void runEqSection (EqSectionPath& path, double crossfadeStep, double* left, double* right, int32_t n) noexcept;

namespace reference
{
    class SidechainEq;
}

/** The sidechain EQ: filters the detector's two inputs in place. Changes glide (20 ms in
    log-frequency, log-Q and gain, redesigned every 16 samples); switching a cut crossfades (10 ms). */
class SidechainEq
{
public:
    static constexpr int numSections = 4;
    static constexpr int stepLength = 16;

    /** Rate-dependent coefficients; states cleared, neutral settings applied directly. */
    void prepare (double newSampleRate) noexcept;

    /** States cleared; the stored settings re-applied directly, without glides or crossfades. */
    void reset() noexcept;

    /** Takes new settings; moving values glide, structural changes crossfade. */
    void setSettings (const EqSettings& settings) noexcept;

    bool isOn() const noexcept { return currentSettings.on; }
    const EqSettings& getSettings() const noexcept { return currentSettings; }

    /** Filters n samples of both channels in place (only call while on). */
    void process (double* left, double* right, int32_t n) noexcept;

    /** All filter states to zero. */
    void clearStates() noexcept;

    /** True while any section is still gliding or crossfading (for tests and benchmarks). */
    bool isMoving() const noexcept;

    int32_t activeCount() const noexcept { return numActive; }

    /** Where a section's glide is now: frequency, Q and gain as last designed or set. */
    double sectionFrequencyHz (int index) const noexcept { return std::exp (sections[(size_t) index].logF); }
    double sectionGainDb (int index) const noexcept { return sections[(size_t) index].gain; }

private:
    friend class reference::SidechainEq; // the tests' sample-by-sample run, on this EQ's glides

    struct Section : EqSectionPath
    {
        int32_t kind = eqBell, slope = 24, channels = 0;
        bool present = true;
        double targetLogF = 0, targetLogQ = 0, targetGain = 0;
        double logF = 0, logQ = 0, gain = 0;
        double designedLogF = 0, designedLogQ = 0, designedGain = 0;
        bool designed = false;
        EqDesignMemo memo;
        double memoLogQ = std::numeric_limits<double>::quiet_NaN(), memoQ = 1.0;
    };

    void redesign (Section& s) noexcept;
    void rebuildActiveList() noexcept;
    void advanceGlides() noexcept;
    void runSection (Section& s, double* left, double* right, int32_t n) noexcept;
    void runActiveSections (double* left, double* right, int32_t n) noexcept;
    void runCascade (const int32_t* indices, int32_t count, double* left, double* right, int32_t n) noexcept;
    void processGliding (double* left, double* right, int32_t n) noexcept;
    int32_t planGlides (int32_t n, int32_t& pieces) noexcept;
    // The plan's designs, each section's at once, into the pieces' coefficients.
    void designPlannedPieces (int32_t pieces, const std::array<int32_t, numSections>& offset,
                              const std::array<bool, numSections>& listed,
                              const std::array<int32_t, numSections>& runs) noexcept;
    void runPieces (int32_t pieces, int32_t firstPosition, double* left, double* right, int32_t n) noexcept;

    // Glides are planned this many samples ahead: the designs of all their steps made at once,
    // then the cascade run through with its coefficients switching at each step.
    static constexpr int32_t planLength = 512;
    static constexpr int32_t maxPieces = planLength / stepLength + 1;
    static constexpr int32_t maxStages = numSections * 4;

    double sampleRate = 48000.0;
    double smoothCoef = 0.0;
    double crossfadeStep = 1.0;
    int32_t stepPosition = 0;
    int32_t numActive = 0;
    bool fullUpdate = true;
    // Cleared once a glide step has left every section designed and still: further steps would
    // change nothing until the settings change.
    bool glidesPending = true;
    std::array<Section, numSections> sections {};
    std::array<int32_t, numSections> activeList {};
    std::array<EqSectionSpec, numSections> sectionSpecs {};
    EqSettings currentSettings;

    // Per section, its planned designs: where each glide step left it, and the piece it starts.
    static_assert (maxPieces - 1 <= EqDesignRun::capacity, "a plan designs each section at most once a piece");
    std::array<std::array<double, EqDesignRun::capacity>, numSections> planLogF {}, planLogQ {}, planGain {};
    std::array<std::array<int32_t, EqDesignRun::capacity>, numSections> planPiece {};
    EqDesignRun designRun;
    // Per piece, each cascade stage's b0, b1, b2, a1, a2.
    std::array<std::array<double, 5>, maxPieces * maxStages> pieceCoefs {};
    // The same laid out for the AVX2 cascade: per piece and vector of two stages, the stages as
    // they are within the piece and at its first sample (the second still on the last piece).
    alignas (64) std::array<double, maxPieces*(maxStages / 2) * 2 * 5 * 4> quadTable {};
};
} // namespace velmora
