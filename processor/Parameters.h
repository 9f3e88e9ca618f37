#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace velmora
{
/** Parameter IDs. They are part of the saved-state and preset formats: never rename one. */
namespace ID
{
    inline constexpr const char* modo = "modo";
    inline constexpr const char* umbral = "umbral";
    inline constexpr const char* reduccion = "reduccion";
    inline constexpr const char* sangrado = "sangrado";
    inline constexpr const char* largo = "largo";
    inline constexpr const char* suaves = "suaves";
    inline constexpr const char* externo = "externo";
    inline constexpr const char* funcion = "funcion";
    inline constexpr const char* ataque = "ataque";
    inline constexpr const char* hold = "hold";
    inline constexpr const char* release = "release";
    inline constexpr const char* mantener = "mantener";
    inline constexpr const char* ratio = "ratio";
    inline constexpr const char* rodilla = "rodilla";
    inline constexpr const char* tolerancia = "tolerancia";
    inline constexpr const char* subida = "subida";
    inline constexpr const char* ratioSubir = "ratioSubir";
    inline constexpr const char* detector = "detector";
    inline constexpr const char* rmsMs = "rmsMs";
    inline constexpr const char* lookahead = "lookahead";
    inline constexpr const char* detectar = "detectar";
    inline constexpr const char* procesar = "procesar";
    inline constexpr const char* mezcla = "mezcla";
    inline constexpr const char* faseHumedo = "faseHumedo";
    inline constexpr const char* salida = "salida";
    inline constexpr const char* delta = "delta";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* eqOn = "eqOn";
    inline constexpr const char* eqGraves = "eqGraves";
    inline constexpr const char* eqGravesHz = "eqGravesHz";
    inline constexpr const char* eqAgudos = "eqAgudos";
    inline constexpr const char* eqAgudosHz = "eqAgudosHz";
    inline constexpr const char* eqC1 = "eqC1";
    inline constexpr const char* eqC1Hz = "eqC1Hz";
    inline constexpr const char* eqC1Db = "eqC1Db";
    inline constexpr const char* eqC1Q = "eqC1Q";
    inline constexpr const char* eqC2 = "eqC2";
    inline constexpr const char* eqC2Hz = "eqC2Hz";
    inline constexpr const char* eqC2Db = "eqC2Db";
    inline constexpr const char* eqC2Q = "eqC2Q";
} // namespace ID

inline constexpr int numParameters = 40;

/** Cache order: the order in which the audio thread reads the parameters into its snapshot. */
enum CacheIndex : int
{
    cUmbral, cReduccion, cSangrado, cLargo, cSuaves, cModo, cExterno, cFuncion, cAtaque, cHold,
    cRelease, cMantener, cRatio, cRodilla, cTolerancia, cSubida, cRatioSubir, cDetector, cRmsMs,
    cLookahead, cDetectar, cProcesar, cMezcla, cFaseHumedo, cSalida, cDelta, cBypass, cEqOn,
    cEqGraves, cEqGravesHz, cEqAgudos, cEqAgudosHz, cEqC1, cEqC1Hz, cEqC1Db, cEqC1Q, cEqC2,
    cEqC2Hz, cEqC2Db, cEqC2Q
};

/** The 40 IDs in cache order. */
extern const std::array<const char*, numParameters> cacheOrder;

/** The 40 parameters in creation order, which is the host's parameter index order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Skew that puts `centre` at the middle of the normalised range. */
float skewForCentre (float start, float end, float centre);

/** Lock-free view of one parameter for the audio thread. */
struct ParameterCacheEntry
{
    std::atomic<float>* value = nullptr;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float fallback = 0.0f;

    /** A non-finite value reads as the default; others are clamped into the range. */
    float read() const noexcept { return sanitise (readRaw()); }

    /** The value as stored, unchecked. */
    float readRaw() const noexcept { return value->load (std::memory_order_relaxed); }

    /** What read() makes of a stored value. */
    float sanitise (float v) const noexcept
    {
        if (! std::isfinite (v))
            return fallback;
        if (v < minimum)
            return minimum;
        return std::min (v, maximum);
    }
};

using ParameterCache = std::array<ParameterCacheEntry, numParameters>;

/** Fills the cache from a parameter state that holds the layout above. */
void fillParameterCache (ParameterCache& cache, juce::AudioProcessorValueTreeState& state);
} // namespace velmora
