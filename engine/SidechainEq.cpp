/*
 * Runs four EQ sections over both channels in place. setSettings turns settings into per-section
 * targets: values glide toward them, while a change of kind, slope, channels or presence switches
 * the design at once and crossfades from the old one. advanceGlides moves every glide one step,
 * redesigns only sections whose values changed, and rebuilds the list of sections to run. process
 * advances glides only at stepLength boundaries and clears all states when non-finite samples
 * appear. prepare must run first, since it sets the rate-dependent coefficients.
 */
#include "engine/SidechainEq.h"

#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora
{
void SidechainEq::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // Per-step decay of a glide: 16 samples per step against a 20 ms time constant. At 48 kHz that
    // is exp(-16/960), about 0.9835 per step.
    smoothCoef = std::exp (-16.0 / (0.02 * sampleRate));
    // At 48 kHz this is 1/480, so a crossfade starting at 1 ends after 480 samples (10 ms).
    crossfadeStep = 1.0 / (0.01 * sampleRate);
    clearStates();
    // Makes setSettings snap every section to its values instead of gliding or crossfading.
    fullUpdate = true;
    setSettings (EqSettings {});
}

void SidechainEq::reset() noexcept
{
    clearStates();
    // Restarts the step phase, so the next process call takes a glide step on its first sample.
    stepPosition = 0;
    fullUpdate = true;
    setSettings (currentSettings);
}

void SidechainEq::clearStates() noexcept
{
    for (auto& s : sections)
    {
        s.state = {};
        s.oldState = {};
    }
}

void SidechainEq::redesign (Section& s) noexcept
{
    // A bell at exactly 0 dB is flat, so it is neither designed nor run. A present cut always is.
    const bool wanted = s.present && (s.kind != eqBell || s.gain != 0.0);
    if (wanted)
    {
        // Values identical to the last design: keep its coefficients.
        if (s.designed && s.designedLogF == s.logF && s.designedLogQ == s.logQ && s.designedGain == s.gain)
            return;
        EqSectionSpec section;
        section.enabled = true;
        section.kind = s.kind;
        section.frequencyHz = std::exp (s.logF);
        // The cuts have no width: their Q is never read.
        if (s.kind == eqBell && s.logQ != s.memoLogQ)
        {
            // memoLogQ starts as NaN, and NaN compares unequal, so a bell's first design always
            // computes its Q.
            s.memoLogQ = s.logQ;
            s.memoQ = std::exp (s.logQ);
        }
        section.q = s.memoQ;
        section.gainDb = s.gain;
        section.slopeDbPerOct = s.slope;
        s.stages = designEqFilter (section, sampleRate, s.memo);
        s.designedLogF = s.logF;
        s.designedLogQ = s.logQ;
        s.designedGain = s.gain;
        s.designed = true;
        s.active = true;
    }
    else if (s.active)
    {
        // Clearing the state means a section that returns later starts from silence, not from
        // stale history.
        s.active = false;
        s.designed = false;
        s.state = {};
    }
}

void SidechainEq::rebuildActiveList() noexcept
{
    numActive = 0;
    for (int32_t i = 0; i < numSections; ++i)
        if (sections[(size_t) i].active || sections[(size_t) i].crossfade > 0.0)
            activeList[(size_t) numActive++] = i;
}

void SidechainEq::setSettings (const EqSettings& settings) noexcept
{
    currentSettings = settings;
    sectionSpecs = eqSectionSpecs (settings);

    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto& s = sections[i];
        const auto& section = sectionSpecs[i];
        const double tF = std::log (section.frequencyHz);
        // Q is clamped before the log, so a Q of 100 glides as if it were 40.
        const double tQ = std::log (std::clamp (section.q, 0.1, 40.0));
        const double tG = section.enabled && section.kind == eqBell ? section.gainDb : 0.0;
        // A bell counts as present even when disabled, so disabling it glides its gain to zero
        // rather than switching it out.
        const bool present = section.kind == eqBell || section.enabled;

        if (fullUpdate)
        {
            s.kind = section.kind;
            s.slope = section.slopeDbPerOct;
            s.channels = section.channels;
            s.present = present;
            s.targetLogF = s.logF = tF;
            s.targetLogQ = s.logQ = tQ;
            s.targetGain = s.gain = tG;
            s.crossfade = 0.0;
            s.oldActive = false;
            s.state = {};
            s.oldState = {};
            s.designed = false;
            s.active = false;
        }
        else if (! section.enabled && section.kind == eqBell && s.kind == eqBell && (s.active || s.gain != 0.0))
        {
            s.targetGain = 0.0; // glides out
        }
        else if (s.kind == section.kind && s.slope == section.slopeDbPerOct && s.channels == section.channels
                 && s.present == present)
        {
            s.targetLogF = tF;
            s.targetLogQ = tQ;
            s.targetGain = tG;
        }
        else
        {
            const bool wasActive = s.active;
            s.kind = section.kind;
            s.slope = section.slopeDbPerOct;
            s.channels = section.channels;
            s.present = present;
            s.targetLogF = s.logF = tF;
            s.targetLogQ = s.logQ = tQ;
            s.targetGain = s.gain = tG;
            if (wasActive)
            {
                // The running design and its state go on beside the new one, fading from 1 to 0.
                s.oldStages = s.stages;
                s.oldState = s.state;
                s.oldActive = true;
                s.crossfade = 1.0;
            }
            else if (section.kind != eqBell)
            {
                // A cut switched on from nothing still crossfades, with nothing on the old side,
                // so it fades in.
                s.oldActive = false;
                s.crossfade = 1.0;
            }
            s.state = {};
            s.designed = false;
            s.active = false;
            redesign (s);
        }
    }

    fullUpdate = false;
    // Forces at least one glide step on the next process call, even if nothing moved.
    glidesPending = true;
    rebuildActiveList();
}

bool SidechainEq::isMoving() const noexcept
{
    for (const auto& s : sections)
        if (s.logF != s.targetLogF || s.logQ != s.targetLogQ || s.gain != s.targetGain || s.crossfade > 0.0)
            return true;
    return false;
}

void SidechainEq::advanceGlides() noexcept
{
    auto glide = [this] (double& now, double target, double snap)
    {
        if (now == target)
            return;
        // An exponential approach with a snap at the end: for example, a gain going from 6 dB to 0
        // dB is at about 5.90 dB after one step at 48 kHz.
        now = target + (now - target) * smoothCoef;
        if (std::abs (now - target) < snap)
            now = target;
    };
    for (auto& s : sections)
    {
        glide (s.logF, s.targetLogF, 1e-6);
        glide (s.logQ, s.targetLogQ, 1e-6);
        glide (s.gain, s.targetGain, 0.001);
        redesign (s);
    }
    rebuildActiveList();
}

void SidechainEq::process (double* left, double* right, int32_t n) noexcept
{
    bool crossfading = false;
    for (const auto& s : sections)
        crossfading = crossfading || s.crossfade > 0.0;

    // Crossfades run section by section, step by step; glides alone are planned ahead.
    if (glidesPending && ! crossfading)
        for (int32_t i = 0; i < n; i += planLength)
            processGliding (left + i, right + i, std::min (planLength, n - i));
    else
    {
        int32_t i = 0;
        while (i < n)
        {
            if (stepPosition == 0 && glidesPending)
            {
                advanceGlides();
                // Stops taking glide steps once every section sits at its target.
                glidesPending = isMoving();
            }
            // While nothing glides, a glide step changes nothing: the run goes on to the end.
            const int32_t len = glidesPending ? std::min (stepLength - stepPosition, n - i) : n - i;
            runActiveSections (left + i, right + i, len);
            // The step phase carries across calls: a 10-sample call leaves it at 10, so the next
            // call's first run is 6 samples long.
            stepPosition = (stepPosition + len) % stepLength;
            i += len;
        }
    }

    const bool replacedLeft = vectormath::zeroNonFinite (left, n);
    const bool replacedRight = vectormath::zeroNonFinite (right, n);
    // Non-finite output would otherwise stay in the recursive states. They are zeroed, and every
    // section restarts from silence.
    if (replacedLeft || replacedRight)
        clearStates();
}
} // namespace velmora
