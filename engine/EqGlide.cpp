// The sidechain EQ's glide planner: how far a run of samples may go with each section's design
// held, so that gliding sections are designed in batches and run as pieces.

#include "engine/SidechainEq.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
// Covers as much of the next n samples as it can while the set of active sections stays the same,
// and returns that length. Piece 0 runs the remainder of the current step, and each later piece
// runs one whole step, or whatever is left of n once nothing is moving. Example: with stepLength
// 64, stepPosition 40 and n 100, the pieces run 24, 64 and 12 samples, pieces ends at 3, and
// stepPosition ends at 12.
int32_t SidechainEq::planGlides (int32_t n, int32_t& pieces) noexcept
{
    std::array<int32_t, numSections> offset {};
    std::array<bool, numSections> listed {};
    int32_t stages = 0;
    // Piece 0 takes each listed section's current stages, packed in active order; offset records
    // where each section's stages start within a piece's block.
    for (int32_t a = 0; a < numActive; ++a)
    {
        const Section& s = sections[(size_t) activeList[(size_t) a]];
        offset[(size_t) activeList[(size_t) a]] = stages;
        listed[(size_t) activeList[(size_t) a]] = true;
        for (int32_t k = 0; k < s.stages.count; ++k, ++stages)
        {
            const auto& c = s.stages.stage[(size_t) k];
            pieceCoefs[(size_t) stages] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
        }
    }

    int32_t pos = glidesPending ? std::min (stepLength - stepPosition, n) : n;
    stepPosition = (stepPosition + pos) % stepLength;
    pieces = 1;
    // Moves one step of an exponential approach and snaps to the target once closer than snap. For
    // example, now 1, target 0 and smoothCoef 0.5 give 0.5.
    auto glide = [this] (double now, double target, double snap)
    {
        if (now == target)
            return now;
        now = target + (now - target) * smoothCoef;
        return std::abs (now - target) < snap ? target : now;
    };
    std::array<int32_t, numSections> runs {};
    // The loop only starts when pos ended on a step boundary, so a break here leaves stepPosition
    // at 0 for advanceGlides.
    while (pos < n && glidesPending)
    {
        // The same step as advanceGlides, unless the cascade would gain or lose a section (one
        // that has just finished crossfading out is still listed): that step is left to it,
        // after this plan has run.
        std::array<double, numSections> logF, logQ, gain;
        bool sameSections = true;
        for (size_t i = 0; i < sections.size(); ++i)
        {
            const Section& s = sections[i];
            logF[i] = glide (s.logF, s.targetLogF, 1e-6);
            logQ[i] = glide (s.logQ, s.targetLogQ, 1e-6);
            gain[i] = glide (s.gain, s.targetGain, 0.001);
            const bool wanted = s.present && (s.kind != eqBell || gain[i] != 0.0);
            sameSections = sameSections && wanted == s.active && wanted == listed[i];
        }
        if (! sameSections)
            break;
        for (size_t i = 0; i < sections.size(); ++i)
        {
            Section& s = sections[i];
            s.logF = logF[i];
            s.logQ = logQ[i];
            s.gain = gain[i];
            // A section that is inactive, or whose glided values match its last design, adds no
            // design; its stages carry over from the previous piece.
            if (! s.active || (s.designedLogF == s.logF && s.designedLogQ == s.logQ && s.designedGain == s.gain))
                continue;
            const auto j = (size_t) runs[i]++;
            planLogF[i][j] = s.logF;
            planLogQ[i][j] = s.logQ;
            planGain[i][j] = s.gain;
            // Tags the design with the piece it starts at; the tags rise with j, which
            // designPlannedPieces relies on.
            planPiece[i][j] = pieces;
            s.designedLogF = s.logF;
            s.designedLogQ = s.logQ;
            s.designedGain = s.gain;
        }
        // Once nothing moves, the final piece runs to n instead of one step.
        glidesPending = isMoving();
        const int32_t len = glidesPending ? std::min (stepLength, n - pos) : n - pos;
        pos += len;
        stepPosition = (stepPosition + len) % stepLength;
        ++pieces;
    }

    designPlannedPieces (pieces, offset, listed, runs);
    return pos;
}

void SidechainEq::designPlannedPieces (int32_t pieces, const std::array<int32_t, numSections>& offset,
                                       const std::array<bool, numSections>& listed,
                                       const std::array<int32_t, numSections>& runs) noexcept
{
    // Each section's designs at once; between them its stages hold from piece to piece.
    for (size_t i = 0; i < sections.size(); ++i)
    {
        Section& s = sections[i];
        if (! listed[i] || s.stages.count == 0)
            continue;
        // first is the section's offset inside each piece's block of maxStages coefficients.
        const int32_t designs = runs[i], first = offset[i], count = s.stages.count;
        if (designs > 0)
        {
            EqDesignRun& r = designRun;
            r.kind = s.kind;
            r.stages = count;
            // The plan holds log frequencies and log Qs, and exponentials turns them back into Hz
            // and Q for the batched design.
            vectormath::exponentials (planLogF[i].data(), r.hz, designs);
            if (s.kind == eqBell)
            {
                // The cuts have no width: their Q is never read.
                vectormath::exponentials (planLogQ[i].data(), r.q, designs);
                std::copy_n (planGain[i].begin(), designs, r.gainDb);
            }
            else
            {
                std::fill_n (r.q, designs, 1.0);
                std::fill_n (r.gainDb, designs, 0.0);
            }
            designEqRun (r, designs, sampleRate);
            // The section keeps its last design, the one in force at the end of the plan, which
            // piece 0 of the next plan copies.
            for (int32_t k = 0; k < count; ++k)
                s.stages.stage[(size_t) k] = { r.coef[k][0][designs - 1], r.coef[k][1][designs - 1],
                                               r.coef[k][2][designs - 1], r.coef[k][3][designs - 1],
                                               r.coef[k][4][designs - 1] };
        }
        // Each piece after piece 0 takes this section's next design if it was tagged for that
        // piece. Otherwise it copies the previous piece's stages, so piece 0's coefficients carry
        // forward.
        for (int32_t p = 1, j = 0; p < pieces; ++p)
        {
            const bool fresh = j < designs && planPiece[i][(size_t) j] == p;
            for (int32_t k = 0; k < count; ++k)
            {
                auto& c = pieceCoefs[(size_t) (p * maxStages + first + k)];
                if (fresh)
                    c = { designRun.coef[k][0][j], designRun.coef[k][1][j], designRun.coef[k][2][j],
                          designRun.coef[k][3][j], designRun.coef[k][4][j] };
                else
                    c = pieceCoefs[(size_t) ((p - 1) * maxStages + first + k)];
            }
            j += fresh ? 1 : 0;
        }
    }
}

void SidechainEq::processGliding (double* left, double* right, int32_t n) noexcept
{
    int32_t i = 0;
    while (i < n)
    {
        // Steps that the planner declines, such as a section joining or leaving, are made here at
        // the boundary.
        if (stepPosition == 0 && glidesPending)
        {
            advanceGlides();
            glidesPending = isMoving();
        }
        // Read before planGlides advances stepPosition, so runPieces knows where within the step
        // piece 0 begins.
        const int32_t firstPosition = stepPosition;
        int32_t pieces = 0;
        const int32_t len = planGlides (n - i, pieces);
        runPieces (pieces, firstPosition, left + i, right + i, len);
        i += len;
    }
}
} // namespace velmora
