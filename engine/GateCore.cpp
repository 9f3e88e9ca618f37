#include "engine/GateCore.h"

namespace velmora
{
void GateCore::setGateConfiguration (const EngineConfig& config) noexcept
{
    curve = GateCurve::from (config);
    attackCoef = onePoleCoefficient (std::max (curve.attackMs, 0.01) * 0.001, sampleRate);
    releaseCoef = onePoleCoefficient (std::max (curve.releaseMs, 0.01) * 0.001, sampleRate);
    holdLength = curve.holdMs > 0.0 ? roundToInt (curve.holdMs * 0.001 * sampleRate) : 0;
    if (resetPending)
        gainNowDb = restingGainDb();
}

void GateCore::resetGain() noexcept
{
    resetPending = true;
    gainNowDb = restingGainDb();
    open = false;
    wasAbove = false;
    holdCounter = 0;
}
} // namespace velmora
