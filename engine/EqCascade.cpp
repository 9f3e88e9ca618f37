// The sidechain EQ's cascade runners: one section with its crossfade, a run of sections as one
// cascade (plain, or as a wavefront across vector lanes), and the pieces a glide plan cut.

#include "engine/CpuFeatures.h"
#include "engine/SidechainEq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
# include <immintrin.h>
#endif

namespace velmora
{
namespace
{
    // Transposed direct-form II biquads in series for one channel: each stage keeps two state
    // values, and each stage's output is the next stage's input, so one sample passes every stage
    // in a single call.
    inline double runStages (const EqStages& st, EqSectionPath::ChannelState& z, double x) noexcept
    {
        for (int k = 0; k < st.count; ++k)
        {
            const auto& c = st.stage[(size_t) k];
            auto& s = z[(size_t) k];
            const double y = c.b0 * x + s[0];
            s[0] = c.b1 * x - c.a1 * y + s[1];
            s[1] = c.b2 * x - c.a2 * y;
            x = y;
        }
        return x;
    }
} // namespace

// With no crossfade pending, each channel's whole run goes through the stages in turn. Otherwise
// each sample goes through both the new path and the old one, where an inactive path passes the
// sample unchanged, and the two results are mixed. crossfade is the old path's share: 1 gives only
// the old path and 0 only the new. The share falls by crossfadeStep per sample, so from 0.5 with a
// step of 0.25 it reaches 0 after two samples.
void runEqSection (EqSectionPath& s, double crossfadeStep, double* left, double* right, int32_t n) noexcept
{
    // Indexable so that both channels share one loop body.
    double* channels[2] = { left, right };
    if (s.crossfade <= 0.0)
    {
        for (size_t c = 0; c < 2; ++c)
            for (int32_t i = 0; i < n; ++i)
                channels[c][i] = runStages (s.stages, s.state[c], channels[c][i]);
        return;
    }

    // Both channels are handled within each sample so that the shared crossfade value advances
    // once per sample, not once per channel.
    for (int32_t i = 0; i < n; ++i)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            const double x = channels[c][i];
            const double fresh = s.active ? runStages (s.stages, s.state[c], x) : x;
            const double old = s.oldActive ? runStages (s.oldStages, s.oldState[c], x) : x;
            channels[c][i] = fresh + (old - fresh) * s.crossfade;
        }
        // Clamped at zero so that a step larger than the remaining share cannot leave a negative
        // value.
        s.crossfade = std::max (0.0, s.crossfade - crossfadeStep);
        if (s.crossfade <= 0.0)
        {
            // Once fully faded, the old path is marked inactive and its state zeroed; the sample
            // just mixed has already used the share from before this step.
            s.oldActive = false;
            s.oldState = {};
            // The rest of the run continues without the old path.
            for (size_t c = 0; c < 2; ++c)
                for (int32_t j = i + 1; j < n; ++j)
                    channels[c][j] = s.active ? runStages (s.stages, s.state[c], channels[c][j]) : channels[c][j];
            return;
        }
    }
}

// Delegates with this EQ's per-sample crossfade step.
void SidechainEq::runSection (Section& s, double* left, double* right, int32_t n) noexcept
{
    runEqSection (s, crossfadeStep, left, right, n);
}

namespace
{
#if defined(__GNUC__) || defined(__clang__)
# if ! defined(__clang__)
#  pragma GCC diagnostic ignored "-Wpsabi"
# endif
    // Both detector channels side by side: every lane does exactly the scalar arithmetic, in the
    // same order, so the results are the same to the last bit.
    typedef double Duo __attribute__ ((vector_size (16)));
#else
    // Fallback for compilers without vector extensions, offering only the lane access and
    // arithmetic that cascade uses.
    struct Duo
    {
        double v[2];
        double& operator[] (int i) { return v[i]; }
        double operator[] (int i) const { return v[i]; }
        friend Duo operator* (double a, Duo b) { return { { a * b[0], a * b[1] } }; }
        friend Duo operator+ (Duo a, Duo b) { return { { a[0] + b[0], a[1] + b[1] } }; }
        friend Duo operator- (Duo a, Duo b) { return { { a[0] - b[0], a[1] - b[1] } }; }
    };
#endif

    // One biquad's coefficients in the order b0, b1, b2, a1, a2, the same order the quad table
    // uses.
    struct CascadeStage
    {
        double b0, b1, b2, a1, a2;
    };

    // Count stages, known at compile time so the states stay in registers; 0: any count.
    template <int Count>
    void cascade (const CascadeStage* stage, Duo* z0, Duo* z1, int32_t count, double* left, double* right,
                  int32_t n) noexcept
    {
        constexpr int fixed = Count;
        const int32_t stages = fixed > 0 ? fixed : count;
        // With a fixed count, the states are copied into arrays sized at compile time so that they
        // can stay in registers. With Count 0 these one-element arrays go unused and the caller's
        // arrays are updated directly.
        Duo s0[(size_t) (fixed > 0 ? fixed : 1)], s1[(size_t) (fixed > 0 ? fixed : 1)];
        if constexpr (fixed > 0)
            for (int k = 0; k < fixed; ++k)
            {
                s0[k] = z0[k];
                s1[k] = z1[k];
            }
        Duo* a0 = fixed > 0 ? s0 : z0;
        Duo* a1 = fixed > 0 ? s1 : z1;
        // Each sample runs through every stage before the next sample starts; left and right
        // travel in the two lanes of one Duo.
        for (int32_t i = 0; i < n; ++i)
        {
            Duo x = { left[i], right[i] };
            for (int32_t k = 0; k < stages; ++k)
            {
                const CascadeStage& c = stage[k];
                const Duo y = c.b0 * x + a0[k];
                a0[k] = c.b1 * x - c.a1 * y + a1[k];
                a1[k] = c.b2 * x - c.a2 * y;
                x = y;
            }
            left[i] = x[0];
            right[i] = x[1];
        }
        // The local copies are written back so that the next run continues from these states.
        if constexpr (fixed > 0)
            for (int k = 0; k < fixed; ++k)
            {
                z0[k] = s0[k];
                z1[k] = s1[k];
            }
    }
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
# define VELMORA_EQ_WAVEFRONT 1
    typedef double Quad __attribute__ ((vector_size (32)));
    typedef int64_t QuadBits __attribute__ ((vector_size (32)));

    // Stages 2v and 2v + 1 of both channels in one vector: lanes L, R of the first, then of the
    // second. Stage k works on sample t - k at step t, so the stages of a step are independent
    // and four lanes go at once; each lane still does exactly the scalar arithmetic. Filling,
    // running and draining stay in one function so that the vectors never leave the registers.
    template <int V>
    __attribute__ ((target ("avx2"))) void wavefront (const CascadeStage* stage, Duo* z0, Duo* z1, int32_t count,
                                                      double* left, double* right, int32_t n) noexcept
    {
        // For each vector this holds its coefficients spread over the lanes, its states, its
        // outputs from the last step, and each lane's stage index, which is used for masking.
        Quad b0[(size_t) V], b1[(size_t) V], b2[(size_t) V], a1[(size_t) V], a2[(size_t) V], s0[(size_t) V],
            s1[(size_t) V], y[(size_t) V], laneStage[(size_t) V];
        for (int v = 0; v < V; ++v)
        {
            // A missing last stage passes its input through, and is never read.
            const CascadeStage pass { 1.0, 0.0, 0.0, 0.0, 0.0 };
            const CascadeStage& c0 = stage[2 * v];
            const CascadeStage& c1 = 2 * v + 1 < count ? stage[2 * v + 1] : pass;
            b0[v] = Quad { c0.b0, c0.b0, c1.b0, c1.b0 };
            b1[v] = Quad { c0.b1, c0.b1, c1.b1, c1.b1 };
            b2[v] = Quad { c0.b2, c0.b2, c1.b2, c1.b2 };
            a1[v] = Quad { c0.a1, c0.a1, c1.a1, c1.a1 };
            a2[v] = Quad { c0.a2, c0.a2, c1.a2, c1.a2 };
            const bool real = 2 * v + 1 < count;
            // The upper lanes of a vector that has no second stage start at zero and are never
            // written back.
            s0[v] = Quad { z0[2 * v][0], z0[2 * v][1], real ? z0[2 * v + 1][0] : 0.0, real ? z0[2 * v + 1][1] : 0.0 };
            s1[v] = Quad { z1[2 * v][0], z1[2 * v][1], real ? z1[2 * v + 1][0] : 0.0, real ? z1[2 * v + 1][1] : 0.0 };
            y[v] = Quad {};
            laneStage[v] = Quad { 2.0 * v, 2.0 * v, 2.0 * v + 1, 2.0 * v + 1 };
        }
        // Worked indices: five stages give last 4, so the output is in vector 2, lanes 0 and 1;
        // six stages give last 5, so it is in vector 2, lanes 2 and 3.
        const int32_t last = count - 1;
        const int lastVector = (int) (last / 2), lastLane = (int) (last % 2) * 2;

        // Vector 0 takes the new sample for stage 0 and stage 0's previous output for stage 1.
        // Each later vector takes stage 2v-1's previous output (lanes 2 and 3 of the vector
        // before) and stage 2v's previous output (its own lanes 0 and 1). Reading only the last
        // step's outputs keeps the stages of one step independent of each other.
        auto inputs = [&](Quad * in, double xl, double xr) __attribute__ ((always_inline))
        {
            in[0] = __builtin_shufflevector (y[0], (Quad { xl, xr, 0.0, 0.0 }), 4, 5, 0, 1);
            for (int v = 1; v < V; ++v)
                in[v] = __builtin_shufflevector (y[v - 1], y[v], 2, 3, 4, 5);
        };
        auto filter = [&](const Quad* in, int v, Quad& yOut, Quad& s0Out, Quad& s1Out) __attribute__ ((always_inline))
        {
            yOut = b0[v] * in[v] + s0[v];
            s0Out = b1[v] * in[v] - a1[v] * yOut + s1[v];
            s1Out = b2[v] * in[v] - a2[v] * yOut;
        };

        // Steps that fill or drain the wavefront: only stages with a sample of this run move.
        auto maskedStep = [&](int32_t t) __attribute__ ((always_inline))
        {
            Quad in[(size_t) V];
            inputs (in, t < n ? left[t] : 0.0, t < n ? right[t] : 0.0);
            const double tt = (double) t;
            for (int v = 0; v < V; ++v)
            {
                Quad yn, s0n, s1n;
                filter (in, v, yn, s0n, s1n);
                // A lane's state moves only while its stage holds a real sample, t - k within
                // 0..n-1. During filling, later stages would otherwise take in outputs of stages
                // that had not been fed yet; during draining, they would take in the zeros fed
                // past the run's end. y is still updated, but no active stage reads an inactive
                // lane's output.
                const QuadBits active = (tt - laneStage[v] >= 0.0) & (tt - laneStage[v] < (double) n);
                s0[v] = active ? s0n : s0[v];
                s1[v] = active ? s1n : s1[v];
                y[v] = yn;
            }
            // The last stage lags the input by last samples, so sample t - last leaves it at step
            // t.
            const int32_t out = t - last;
            if (out >= 0 && out < n)
            {
                left[out] = y[lastVector][lastLane];
                right[out] = y[lastVector][lastLane + 1];
            }
        };

        // n + last steps push every sample through every stage: last steps fill the wavefront, and
        // the last steps after the input ends drain it. With the caller's n >= 2·stages, filling
        // ends before n, so the steady loop runs.
        const int32_t steps = n + last;
        int32_t t = 0;
        for (; t < std::min (last, steps); ++t)
            maskedStep (t);
        // In the steady part every lane is active, so no masks are needed. The output can be
        // written in place because it lags the input by last samples: left[t] is read before
        // left[t - last] is written, and later steps read only higher indices.
        for (; t < n; ++t)
        {
            Quad in[(size_t) V];
            inputs (in, left[t], right[t]);
            for (int v = 0; v < V; ++v)
                filter (in, v, y[v], s0[v], s1[v]);
            left[t - last] = y[lastVector][lastLane];
            right[t - last] = y[lastVector][lastLane + 1];
        }
        for (; t < steps; ++t)
            maskedStep (t);

        // The states go back to the Duo arrays in stage order, and a pass-through lane is dropped.
        for (int v = 0; v < V; ++v)
        {
            z0[2 * v] = Duo { s0[v][0], s0[v][1] };
            z1[2 * v] = Duo { s1[v][0], s1[v][1] };
            if (2 * v + 1 < count)
            {
                z0[2 * v + 1] = Duo { s0[v][2], s0[v][3] };
                z1[2 * v + 1] = Duo { s1[v][2], s1[v][3] };
            }
        }
    }

    // The wavefront over a run of pieces whose coefficients differ: stage k meets the first sample
    // of piece p at step (start of p) + k, so each vector takes the table entry for its lower
    // stage's piece, the one in transition at that piece's first sample. One function, as above.
    template <int V>
    __attribute__ ((target ("avx2"))) void switchingWavefront (const double* table, int32_t pieces,
                                                               int32_t firstPosition, Duo* z0, Duo* z1, int32_t count,
                                                               double* left, double* right, int32_t n) noexcept
    {
        // Uses the same lane layout and the same fill, steady and drain phases as wavefront, but
        // the coefficients come per step from a table of pieces, each 16 positions long.
        Quad s0[(size_t) V], s1[(size_t) V], y[(size_t) V], laneStage[(size_t) V];
        for (int v = 0; v < V; ++v)
        {
            const bool real = 2 * v + 1 < count;
            s0[v] = Quad { z0[2 * v][0], z0[2 * v][1], real ? z0[2 * v + 1][0] : 0.0, real ? z0[2 * v + 1][1] : 0.0 };
            s1[v] = Quad { z1[2 * v][0], z1[2 * v][1], real ? z1[2 * v + 1][0] : 0.0, real ? z1[2 * v + 1][1] : 0.0 };
            y[v] = Quad {};
            laneStage[v] = Quad { 2.0 * v, 2.0 * v, 2.0 * v + 1, 2.0 * v + 1 };
        }
        const int32_t last = count - 1;
        const int lastVector = (int) (last / 2), lastLane = (int) (last % 2) * 2;
        const int32_t lastPiece = pieces - 1;

        // position is where, on the piece grid, the sample held by vector v's lower stage (2v)
        // lies; firstPosition is sample 0's offset on that grid. Positions before the first piece
        // or past the last one use the nearest piece. At a piece's first position the upper stage
        // still holds the previous piece's sample, so the entering entry gives it that piece's
        // coefficients. Position 0 has no piece before it.
        auto coefficients = [&](int32_t t, int v) __attribute__ ((always_inline))
        {
            const int32_t position = t - 2 * v + firstPosition;
            const int32_t piece = std::clamp (position >> 4, (int32_t) 0, lastPiece);
            // Example: firstPosition 5, v 1, t 13 give position 16, which is piece 1 and entering,
            // while upper stage 3 is still on position 15 of piece 0.
            const int32_t entering = (position & 15) == 0 && position > 0 && (position >> 4) <= lastPiece;
            return table + (((size_t) piece * V + (size_t) v) * 2 + (size_t) entering) * 20;
        };
        auto inputs = [&](Quad * in, double xl, double xr) __attribute__ ((always_inline))
        {
            in[0] = __builtin_shufflevector (y[0], (Quad { xl, xr, 0.0, 0.0 }), 4, 5, 0, 1);
            for (int v = 1; v < V; ++v)
                in[v] = __builtin_shufflevector (y[v - 1], y[v], 2, 3, 4, 5);
        };
        // The coefficients are copied out with memcpy, so table entries need no vector alignment.
        // Each entry holds b0, b1, b2, a1, a2 with four lanes each, 20 doubles in all.
        auto filter = [&](const Quad* in, int v, const double* c, Quad& yOut, Quad& s0Out, Quad& s1Out)
            __attribute__ ((always_inline))
        {
            Quad b0, b1, b2, a1, a2;
            std::memcpy (&b0, c, sizeof (Quad));
            std::memcpy (&b1, c + 4, sizeof (Quad));
            std::memcpy (&b2, c + 8, sizeof (Quad));
            std::memcpy (&a1, c + 12, sizeof (Quad));
            std::memcpy (&a2, c + 16, sizeof (Quad));
            yOut = b0 * in[v] + s0[v];
            s0Out = b1 * in[v] - a1 * yOut + s1[v];
            s1Out = b2 * in[v] - a2 * yOut;
        };
        auto maskedStep = [&](int32_t t) __attribute__ ((always_inline))
        {
            Quad in[(size_t) V];
            inputs (in, t < n ? left[t] : 0.0, t < n ? right[t] : 0.0);
            const double tt = (double) t;
            for (int v = 0; v < V; ++v)
            {
                Quad yn, s0n, s1n;
                filter (in, v, coefficients (t, v), yn, s0n, s1n);
                const QuadBits active = (tt - laneStage[v] >= 0.0) & (tt - laneStage[v] < (double) n);
                s0[v] = active ? s0n : s0[v];
                s1[v] = active ? s1n : s1[v];
                y[v] = yn;
            }
            const int32_t out = t - last;
            if (out >= 0 && out < n)
            {
                left[out] = y[lastVector][lastLane];
                right[out] = y[lastVector][lastLane + 1];
            }
        };

        const int32_t steps = n + last;
        int32_t t = 0;
        for (; t < std::min (last, steps); ++t)
            maskedStep (t);
        // A vector's entry changes only where its lower stage meets a piece's first sample or
        // the one after: between those, every vector reads from the same place.
        const bool oddCount = lastLane == 0;
        // The steps are taken in stretches over which no vector's entry changes, so entries are
        // looked up once per stretch rather than once per step.
        while (t < n)
        {
            const double* entry[(size_t) V];
            int32_t end = n;
            for (int v = 0; v < V; ++v)
            {
                entry[v] = coefficients (t, v);
                const int32_t phase = (t - 2 * v + firstPosition) & 15;
                // A vector at phase 0 uses its entering entry for that single step; otherwise its
                // entry holds until the next piece starts. For example, phase 5 lasts 11 steps,
                // covering positions 5 to 15.
                end = std::min (end, t + (phase == 0 ? 1 : 16 - phase));
            }
            for (; t < end; ++t)
            {
                Quad in[(size_t) V];
                inputs (in, left[t], right[t]);
                for (int v = 0; v < V; ++v)
                    filter (in, v, entry[v], y[v], s0[v], s1[v]);
                // The last stage is vector V - 1's lower stage when the count is odd and its upper
                // stage when the count is even.
                left[t - last] = oddCount ? y[V - 1][0] : y[V - 1][2];
                right[t - last] = oddCount ? y[V - 1][1] : y[V - 1][3];
            }
        }
        for (; t < steps; ++t)
            maskedStep (t);

        for (int v = 0; v < V; ++v)
        {
            z0[2 * v] = Duo { s0[v][0], s0[v][1] };
            z1[2 * v] = Duo { s1[v][0], s1[v][1] };
            if (2 * v + 1 < count)
            {
                z0[2 * v + 1] = Duo { s0[v][2], s0[v][3] };
                z1[2 * v + 1] = Duo { s1[v][2], s1[v][3] };
            }
        }
    }

    // The wavefront functions are compiled for AVX2, so they are used only when the CPU reports
    // it.
    bool wavefrontAvailable() noexcept { return cpu::features().avx2; }

    // Decided when the library loads, so the audio thread never meets a first-use guard.
    const bool useWavefront = wavefrontAvailable();
#else
# define VELMORA_EQ_WAVEFRONT 0
#endif
} // namespace

namespace
{
    void filterCascade (const CascadeStage* stage, Duo* z0, Duo* z1, int32_t stages, double* left, double* right,
                        int32_t n) noexcept
    {
#if VELMORA_EQ_WAVEFRONT
        // Filling and draining the wavefront costs about a step per stage: very short runs go
        // through the plain cascade.
        if (useWavefront && stages > 1 && stages <= 8 && n >= 2 * stages)
        {
            // Two stages go in each vector: 2 stages need 1 vector, 3 or 4 need 2, and 7 or 8 need
            // 4.
            switch ((stages + 1) / 2)
            {
                case 1: wavefront<1> (stage, z0, z1, stages, left, right, n); break;
                case 2: wavefront<2> (stage, z0, z1, stages, left, right, n); break;
                case 3: wavefront<3> (stage, z0, z1, stages, left, right, n); break;
                default: wavefront<4> (stage, z0, z1, stages, left, right, n); break;
            }
        }
        else
#endif
            switch (stages)
            {
                // With no stages the samples pass through untouched.
                case 0: break;
                case 1: cascade<1> (stage, z0, z1, stages, left, right, n); break;
                case 2: cascade<2> (stage, z0, z1, stages, left, right, n); break;
                case 3: cascade<3> (stage, z0, z1, stages, left, right, n); break;
                case 4: cascade<4> (stage, z0, z1, stages, left, right, n); break;
                case 5: cascade<5> (stage, z0, z1, stages, left, right, n); break;
                case 6: cascade<6> (stage, z0, z1, stages, left, right, n); break;
                // More than six stages, or six on the wavefront's excluded cases, take the loop
                // that reads the count at run time.
                default: cascade<0> (stage, z0, z1, stages, left, right, n); break;
            }
    }
} // namespace

// Gathers the stages of the listed sections, in list order, into one flat cascade, runs it, and
// then scatters the new states back in the same order. The sections' total stage count must fit
// maxStages.
void SidechainEq::runCascade (const int32_t* indices, int32_t count, double* left, double* right, int32_t n) noexcept
{
    // The sections' stages in order, with both channels' states side by side.
    CascadeStage stage[maxStages] {};
    Duo z0[maxStages], z1[maxStages];
    int32_t stages = 0;
    for (int32_t a = 0; a < count; ++a)
    {
        Section& s = sections[(size_t) indices[a]];
        for (int32_t k = 0; k < s.stages.count; ++k)
        {
            const auto& c = s.stages.stage[(size_t) k];
            stage[stages] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
            // Each Duo pairs stage k's left-channel state with its right-channel state.
            z0[stages] = Duo { s.state[0][(size_t) k][0], s.state[1][(size_t) k][0] };
            z1[stages] = Duo { s.state[0][(size_t) k][1], s.state[1][(size_t) k][1] };
            ++stages;
        }
    }

    filterCascade (stage, z0, z1, stages, left, right, n);

    stages = 0;
    for (int32_t a = 0; a < count; ++a)
    {
        Section& s = sections[(size_t) indices[a]];
        for (int32_t k = 0; k < s.stages.count; ++k)
        {
            for (size_t c = 0; c < 2; ++c)
            {
                s.state[c][(size_t) k][0] = z0[stages][(int) c];
                s.state[c][(size_t) k][1] = z1[stages][(int) c];
            }
            ++stages;
        }
    }
}

void SidechainEq::runActiveSections (double* left, double* right, int32_t n) noexcept
{
    // Runs of sections without a crossfade go through as one cascade; a crossfading section on
    // its own.
    int32_t a = 0;
    // The order in activeList is kept: consecutive sections with no crossfade run as one cascade,
    // and a crossfading section runs alone. For example, A, B, a fading C, then D run as the
    // cascade A B, then C, then the cascade D.
    while (a < numActive)
    {
        int32_t b = a;
        while (b < numActive && sections[(size_t) activeList[(size_t) b]].crossfade <= 0.0)
            ++b;
        if (b > a)
        {
            runCascade (activeList.data() + a, b - a, left, right, n);
            a = b;
        }
        else
        {
            runSection (sections[(size_t) activeList[(size_t) a]], left, right, n);
            ++a;
        }
    }
}

// Runs every active section through a coefficient glide. pieceCoefs holds each piece's
// coefficients for every active stage, in the flat order of activeList, with maxStages entries per
// piece. States are gathered and scattered as in runCascade.
void SidechainEq::runPieces (int32_t pieces, int32_t firstPosition, double* left, double* right, int32_t n) noexcept
{
    Duo z0[maxStages], z1[maxStages];
    int32_t stages = 0;
    for (int32_t a = 0; a < numActive; ++a)
    {
        const Section& s = sections[(size_t) activeList[(size_t) a]];
        for (int32_t k = 0; k < s.stages.count; ++k, ++stages)
        {
            z0[stages] = Duo { s.state[0][(size_t) k][0], s.state[1][(size_t) k][0] };
            z1[stages] = Duo { s.state[0][(size_t) k][1], s.state[1][(size_t) k][1] };
        }
    }

    // Copies one piece's row of pieceCoefs into a stage array for filterCascade.
    auto coefficientsOf = [this, stages] (int32_t piece, CascadeStage* stage)
    {
        for (int32_t k = 0; k < stages; ++k)
        {
            const auto& c = pieceCoefs[(size_t) (piece * maxStages + k)];
            stage[k] = { c[0], c[1], c[2], c[3], c[4] };
        }
    };

#if VELMORA_EQ_WAVEFRONT
    // The switching wavefront is used only when the coefficients change within the run. A single
    // piece goes through filterCascade, which may still use the plain wavefront.
    if (pieces > 1 && useWavefront && stages > 1 && stages <= 8 && n >= 2 * stages)
    {
        const int32_t vectors = (stages + 1) / 2;
        for (int32_t p = 0; p < pieces; ++p)
            for (int32_t v = 0; v < vectors; ++v)
                for (int32_t entering = 0; entering < 2; ++entering)
                {
                    static constexpr std::array<double, 5> pass { 1.0, 0.0, 0.0, 0.0, 0.0 };
                    // An entering entry gives the upper stage the previous piece's coefficients,
                    // because at that step the upper stage still holds the previous piece's last
                    // sample. Piece 0 has no predecessor, so both of its entries are equal.
                    const int32_t upperPiece = entering != 0 && p > 0 ? p - 1 : p;
                    const auto& lower = pieceCoefs[(size_t) (p * maxStages + 2 * v)];
                    const auto& upper = 2 * v + 1 < stages ? pieceCoefs[(size_t) (upperPiece * maxStages + 2 * v + 1)]
                                                           : pass;
                    // This is the layout switchingWavefront reads: ((piece·vectors + vector)·2 +
                    // entering)·20 doubles, with each coefficient in four lanes, left and right of
                    // the lower stage and then of the upper.
                    double* entry = quadTable.data() + ((p * vectors + v) * 2 + entering) * 20;
                    for (size_t c = 0; c < 5; ++c)
                    {
                        entry[4 * c] = entry[4 * c + 1] = lower[c];
                        entry[4 * c + 2] = entry[4 * c + 3] = upper[c];
                    }
                }
        const double* table = quadTable.data();
        switch (vectors)
        {
            case 1: switchingWavefront<1> (table, pieces, firstPosition, z0, z1, stages, left, right, n); break;
            case 2: switchingWavefront<2> (table, pieces, firstPosition, z0, z1, stages, left, right, n); break;
            case 3: switchingWavefront<3> (table, pieces, firstPosition, z0, z1, stages, left, right, n); break;
            default: switchingWavefront<4> (table, pieces, firstPosition, z0, z1, stages, left, right, n); break;
        }
    }
    else
#endif
    {
        CascadeStage stage[maxStages];
        for (int32_t p = 0; p < pieces; ++p)
        {
            // Piece p covers stepLength·p - firstPosition up to stepLength·(p + 1) -
            // firstPosition; the first piece starts at 0 and the last ends at n. For example,
            // stepLength 16, firstPosition 5, three pieces and n 40 give 0–11, 11–27 and 27–40.
            const int32_t start = p == 0 ? 0 : stepLength * p - firstPosition;
            const int32_t end = p + 1 < pieces ? stepLength * (p + 1) - firstPosition : n;
            coefficientsOf (p, stage);
            // The states carry from piece to piece through z0 and z1.
            filterCascade (stage, z0, z1, stages, left + start, right + start, end - start);
        }
    }

    stages = 0;
    for (int32_t a = 0; a < numActive; ++a)
    {
        Section& s = sections[(size_t) activeList[(size_t) a]];
        for (int32_t k = 0; k < s.stages.count; ++k, ++stages)
            for (size_t c = 0; c < 2; ++c)
            {
                s.state[c][(size_t) k][0] = z0[stages][(int) c];
                s.state[c][(size_t) k][1] = z1[stages][(int) c];
            }
    }
}
} // namespace velmora
