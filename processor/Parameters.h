#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace velmora
{
/** The 40 host parameters by their C++ names, in the host's parameter order. The value of each
    is its row in parameterTable, its slot in the audio-thread cache and in the snapshot. */
enum class Param : int
{
    mode,
    threshold,
    reduction,
    bleed,
    length,
    softHits,
    externalSidechain,
    function,
    attack,
    hold,
    release,
    keep,
    ratio,
    knee,
    tolerance,
    boost,
    boostRatio,
    detector,
    rmsWindow,
    lookahead,
    detectRouting,
    processRouting,
    mix,
    wetInvert,
    output,
    delta,
    bypass,
    eqOn,
    eqLowCut,
    eqLowCutHz,
    eqHighCut,
    eqHighCutHz,
    eqBell1,
    eqBell1Hz,
    eqBell1Db,
    eqBell1Q,
    eqBell2,
    eqBell2Hz,
    eqBell2Db,
    eqBell2Q
};

inline constexpr int numParameters = 40;

constexpr size_t indexOf (Param p) noexcept { return (size_t) p; }

enum class ParameterKind
{
    number,
    toggle,
    choice
};

/** The texts of a choice parameter, index 0 first; they are also what the host shows. */
struct ChoiceTexts
{
    static constexpr int capacity = 5;
    std::array<const char*, capacity> texts {};
    int count = 0;
};

/** One host parameter. Everything the host, saved states and the engine see of it comes from here:
    no custom text conversion exists, so the framework's defaults print a number with as many
    decimals as its step has, a toggle as "On"/"Off", a choice as its text. */
struct ParameterRow
{
    Param param;
    /** The ID hosts and saved states know; part of the state and preset formats: never change. */
    const char* id;
    const char* hostName;
    ParameterKind kind;
    float start = 0.0f, end = 1.0f, step = 1.0f;
    /** Plain default: the value for a number, 0 or 1 for a toggle, the index for a choice. */
    float defaultValue = 0.0f;
    /** The value at the middle of the normalised range; 0 for a linear range. */
    float skewCentre = 0.0f;
    /** How the engine and the editor read the plain value; the host is shown no label. */
    const char* unit = "";
    ChoiceTexts choices {};
};

namespace detail
{
    constexpr ParameterRow number (Param p, const char* id, const char* name, float start, float end, float step,
                                   float defaultValue, float skewCentre, const char* unit)
    {
        return { p, id, name, ParameterKind::number, start, end, step, defaultValue, skewCentre, unit, {} };
    }

    constexpr ParameterRow toggle (Param p, const char* id, const char* name)
    {
        return { p, id, name, ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, "on/off", {} };
    }

    constexpr ParameterRow choice (Param p, const char* id, const char* name, ChoiceTexts texts, int defaultIndex)
    {
        return {
            p,    id,      name, ParameterKind::choice, 0.0f, (float) (texts.count - 1), 1.0f, (float) defaultIndex,
            0.0f, "index", texts
        };
    }

    inline constexpr ChoiceTexts routingChoices { { "ALL", "L", "R", "MID", "SIDE" }, 5 };
} // namespace detail

/** The lookahead choices in ms, in the order of their texts. */
inline constexpr std::array<int32_t, 4> lookaheadChoicesMs { 0, 5, 10, 100 };

/** Every host parameter, in the host's parameter order (the order of creation). Columns of a
    number: C++ name, saved ID, host name, start, end, step, default, skew centre, unit. */
inline constexpr std::array<ParameterRow, numParameters> parameterTable { {
    detail::choice (Param::mode, "modo", "Mode", { { "KICK", "SNARE", "TOMS", "GENERAL" }, 4 }, 3),
    detail::number (Param::threshold, "umbral", "Threshold", -80.0f, 0.0f, 0.1f, -40.0f, 0.0f, "dB"),
    detail::number (Param::reduction, "reduccion", "Reduction", -120.0f, 0.0f, 0.1f, -40.0f, 0.0f, "dB"),
    detail::number (Param::bleed, "sangrado", "Bleed", 0.0f, 100.0f, 1.0f, 0.0f, 0.0f, "%"),
    detail::number (Param::length, "largo", "Length", 10.0f, 4000.0f, 1.0f, 320.0f, 300.0f, "ms"),
    detail::toggle (Param::softHits, "suaves", "Soft Hits"),
    detail::toggle (Param::externalSidechain, "externo", "External Sidechain"),
    detail::choice (Param::function, "funcion", "Function", { { "GATE", "DUCK", "BOOST" }, 3 }, 0),
    detail::number (Param::attack, "ataque", "Attack", 0.02f, 100.0f, 0.01f, 0.5f, 3.0f, "ms"),
    detail::number (Param::hold, "hold", "Hold", 0.0f, 1000.0f, 1.0f, 10.0f, 100.0f, "ms"),
    detail::number (Param::release, "release", "Release", 5.0f, 4000.0f, 1.0f, 120.0f, 300.0f, "ms"),
    detail::toggle (Param::keep, "mantener", "Keep"),
    detail::number (Param::ratio, "ratio", "Ratio", 1.0f, 100.0f, 0.1f, 100.0f, 8.0f, ":1"),
    detail::number (Param::knee, "rodilla", "Knee", 0.0f, 24.0f, 0.1f, 0.0f, 0.0f, "dB"),
    detail::number (Param::tolerance, "tolerancia", "Tolerance", 0.0f, 24.0f, 0.1f, 0.0f, 0.0f, "dB"),
    detail::number (Param::boost, "subida", "Boost", 0.0f, 24.0f, 0.1f, 12.0f, 0.0f, "dB"),
    detail::number (Param::boostRatio, "ratioSubir", "Boost Ratio", 1.0f, 10.0f, 0.1f, 3.0f, 0.0f, ":1"),
    detail::choice (Param::detector, "detector", "Detector", { { "PEAK", "TRANSIENT", "RMS" }, 3 }, 0),
    detail::number (Param::rmsWindow, "rmsMs", "RMS Window", 1.0f, 100.0f, 0.1f, 20.0f, 20.0f, "ms"),
    detail::choice (Param::lookahead, "lookahead", "Lookahead", { { "0 ms", "5 ms", "10 ms", "100 ms" }, 4 }, 1),
    detail::choice (Param::detectRouting, "detectar", "Detect", detail::routingChoices, 0),
    detail::choice (Param::processRouting, "procesar", "Process", detail::routingChoices, 0),
    detail::number (Param::mix, "mezcla", "Mix", 0.0f, 100.0f, 1.0f, 100.0f, 0.0f, "%"),
    detail::toggle (Param::wetInvert, "faseHumedo", "Wet Phase"),
    detail::number (Param::output, "salida", "Output", -24.0f, 24.0f, 0.1f, 0.0f, 0.0f, "dB"),
    detail::toggle (Param::delta, "delta", "Delta"),
    detail::toggle (Param::bypass, "bypass", "Bypass"),
    detail::toggle (Param::eqOn, "eqOn", "Sidechain EQ"),
    detail::toggle (Param::eqLowCut, "eqGraves", "EQ Low Cut"),
    detail::number (Param::eqLowCutHz, "eqGravesHz", "EQ Low Cut Hz", 20.0f, 1000.0f, 1.0f, 80.0f, 150.0f, "Hz"),
    detail::toggle (Param::eqHighCut, "eqAgudos", "EQ High Cut"),
    detail::number (Param::eqHighCutHz, "eqAgudosHz", "EQ High Cut Hz", 1000.0f, 20000.0f, 1.0f, 12000.0f, 6000.0f,
                    "Hz"),
    detail::toggle (Param::eqBell1, "eqC1", "EQ Bell 1"),
    detail::number (Param::eqBell1Hz, "eqC1Hz", "EQ Bell 1 Hz", 20.0f, 20000.0f, 1.0f, 500.0f, 1000.0f, "Hz"),
    detail::number (Param::eqBell1Db, "eqC1Db", "EQ Bell 1 dB", -24.0f, 24.0f, 0.1f, 0.0f, 0.0f, "dB"),
    detail::number (Param::eqBell1Q, "eqC1Q", "EQ Bell 1 Q", 0.3f, 10.0f, 0.01f, 1.0f, 1.0f, ""),
    detail::toggle (Param::eqBell2, "eqC2", "EQ Bell 2"),
    detail::number (Param::eqBell2Hz, "eqC2Hz", "EQ Bell 2 Hz", 20.0f, 20000.0f, 1.0f, 3000.0f, 1000.0f, "Hz"),
    detail::number (Param::eqBell2Db, "eqC2Db", "EQ Bell 2 dB", -24.0f, 24.0f, 0.1f, 0.0f, 0.0f, "dB"),
    detail::number (Param::eqBell2Q, "eqC2Q", "EQ Bell 2 Q", 0.3f, 10.0f, 0.01f, 1.0f, 1.0f, ""),
} };

namespace detail
{
    constexpr bool rowsFollowTheEnum()
    {
        for (size_t i = 0; i < parameterTable.size(); ++i)
            if (indexOf (parameterTable[i].param) != i)
                return false;
        return true;
    }
} // namespace detail
static_assert (detail::rowsFollowTheEnum(), "parameterTable's rows must be in the order of Param");
static_assert (parameterTable[indexOf (Param::lookahead)].choices.count == (int) lookaheadChoicesMs.size());

constexpr const ParameterRow& rowOf (Param p) noexcept { return parameterTable[indexOf (p)]; }

/** The saved ID of a parameter. */
constexpr const char* parameterId (Param p) noexcept { return rowOf (p).id; }

/** Never changed by the Init settings, a preset or an A/B switch: hosts bypass through one and
    the other is a listening aid, so both belong to the moment rather than to the settings. */
inline constexpr std::array<Param, 2> parametersKeptByLoads { Param::bypass, Param::delta };

constexpr bool isKeptByLoads (Param p) noexcept
{
    for (const auto kept : parametersKeptByLoads)
        if (kept == p)
            return true;
    return false;
}

/** The table row of a saved ID, or null. */
const ParameterRow* findParameterSpec (const juce::String& id) noexcept;

/** Saved IDs by name, for code that addresses the parameter state by ID (the editor's
    attachments). New code names parameters through Param. */
namespace ID
{
    inline constexpr const char* modo = parameterId (Param::mode);
    inline constexpr const char* umbral = parameterId (Param::threshold);
    inline constexpr const char* reduccion = parameterId (Param::reduction);
    inline constexpr const char* sangrado = parameterId (Param::bleed);
    inline constexpr const char* largo = parameterId (Param::length);
    inline constexpr const char* suaves = parameterId (Param::softHits);
    inline constexpr const char* externo = parameterId (Param::externalSidechain);
    inline constexpr const char* funcion = parameterId (Param::function);
    inline constexpr const char* ataque = parameterId (Param::attack);
    inline constexpr const char* hold = parameterId (Param::hold);
    inline constexpr const char* release = parameterId (Param::release);
    inline constexpr const char* mantener = parameterId (Param::keep);
    inline constexpr const char* ratio = parameterId (Param::ratio);
    inline constexpr const char* rodilla = parameterId (Param::knee);
    inline constexpr const char* tolerancia = parameterId (Param::tolerance);
    inline constexpr const char* subida = parameterId (Param::boost);
    inline constexpr const char* ratioSubir = parameterId (Param::boostRatio);
    inline constexpr const char* detector = parameterId (Param::detector);
    inline constexpr const char* rmsMs = parameterId (Param::rmsWindow);
    inline constexpr const char* lookahead = parameterId (Param::lookahead);
    inline constexpr const char* detectar = parameterId (Param::detectRouting);
    inline constexpr const char* procesar = parameterId (Param::processRouting);
    inline constexpr const char* mezcla = parameterId (Param::mix);
    inline constexpr const char* faseHumedo = parameterId (Param::wetInvert);
    inline constexpr const char* salida = parameterId (Param::output);
    inline constexpr const char* delta = parameterId (Param::delta);
    inline constexpr const char* bypass = parameterId (Param::bypass);
    inline constexpr const char* eqOn = parameterId (Param::eqOn);
    inline constexpr const char* eqGraves = parameterId (Param::eqLowCut);
    inline constexpr const char* eqGravesHz = parameterId (Param::eqLowCutHz);
    inline constexpr const char* eqAgudos = parameterId (Param::eqHighCut);
    inline constexpr const char* eqAgudosHz = parameterId (Param::eqHighCutHz);
    inline constexpr const char* eqC1 = parameterId (Param::eqBell1);
    inline constexpr const char* eqC1Hz = parameterId (Param::eqBell1Hz);
    inline constexpr const char* eqC1Db = parameterId (Param::eqBell1Db);
    inline constexpr const char* eqC1Q = parameterId (Param::eqBell1Q);
    inline constexpr const char* eqC2 = parameterId (Param::eqBell2);
    inline constexpr const char* eqC2Hz = parameterId (Param::eqBell2Hz);
    inline constexpr const char* eqC2Db = parameterId (Param::eqBell2Db);
    inline constexpr const char* eqC2Q = parameterId (Param::eqBell2Q);
} // namespace ID

/** The parameters of parameterTable, in its order, which is the host's parameter index order. */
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

/** The audio thread's parameter access, one entry per Param. */
class ParameterCache
{
public:
    /** Fills the cache from a parameter state that holds createParameterLayout(). */
    explicit ParameterCache (juce::AudioProcessorValueTreeState& state);

    const ParameterCacheEntry& operator[] (Param p) const noexcept { return entries[indexOf (p)]; }
    const ParameterCacheEntry& operator[] (size_t index) const noexcept { return entries[index]; }

    /** Range-checked read of the live value. */
    float read (Param p) const noexcept { return (*this)[p].read(); }
    /** A toggle is on above one half. */
    bool isOn (Param p) const noexcept { return read (p) > 0.5f; }

private:
    std::array<ParameterCacheEntry, numParameters> entries;
};
} // namespace velmora
