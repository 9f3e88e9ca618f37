#include "processor/Parameters.h"

#include <cmath>

namespace velmora
{
const std::array<const char*, numParameters> cacheOrder {
    ID::umbral, ID::reduccion, ID::sangrado, ID::largo, ID::suaves, ID::modo, ID::externo,
    ID::funcion, ID::ataque, ID::hold, ID::release, ID::mantener, ID::ratio, ID::rodilla,
    ID::tolerancia, ID::subida, ID::ratioSubir, ID::detector, ID::rmsMs, ID::lookahead,
    ID::detectar, ID::procesar, ID::mezcla, ID::faseHumedo, ID::salida, ID::delta, ID::bypass,
    ID::eqOn, ID::eqGraves, ID::eqGravesHz, ID::eqAgudos, ID::eqAgudosHz, ID::eqC1, ID::eqC1Hz,
    ID::eqC1Db, ID::eqC1Q, ID::eqC2, ID::eqC2Hz, ID::eqC2Db, ID::eqC2Q
};

float skewForCentre (float start, float end, float centre)
{
    return (float) (std::log (0.5) / std::log ((double) (centre - start) / (double) (end - start)));
}

namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    void addFloat (Layout& layout, const char* id, const char* name, float start, float end,
                   float step, float defaultValue, float skewCentre)
    {
        juce::NormalisableRange<float> range (start, end, step);
        if (skewCentre > 0.0f)
            range.skew = skewForCentre (start, end, skewCentre);
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                  range, defaultValue));
    }

    void addBool (Layout& layout, const char* id, const char* name)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
    }

    void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& choices,
                    int defaultIndex)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name,
                                                                   choices, defaultIndex));
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout l;
    const juce::StringArray routing { "ALL", "L", "R", "MID", "SIDE" };

    addChoice (l, ID::modo, "Mode", { "KICK", "SNARE", "TOMS", "GENERAL" }, 3);
    addFloat (l, ID::umbral, "Threshold", -80.0f, 0.0f, 0.1f, -40.0f, 0.0f);
    addFloat (l, ID::reduccion, "Reduction", -120.0f, 0.0f, 0.1f, -40.0f, 0.0f);
    addFloat (l, ID::sangrado, "Bleed", 0.0f, 100.0f, 1.0f, 0.0f, 0.0f);
    addFloat (l, ID::largo, "Length", 10.0f, 4000.0f, 1.0f, 320.0f, 300.0f);
    addBool (l, ID::suaves, "Soft Hits");
    addBool (l, ID::externo, "External Sidechain");
    addChoice (l, ID::funcion, "Function", { "GATE", "DUCK", "BOOST" }, 0);
    addFloat (l, ID::ataque, "Attack", 0.02f, 100.0f, 0.01f, 0.5f, 3.0f);
    addFloat (l, ID::hold, "Hold", 0.0f, 1000.0f, 1.0f, 10.0f, 100.0f);
    addFloat (l, ID::release, "Release", 5.0f, 4000.0f, 1.0f, 120.0f, 300.0f);
    addBool (l, ID::mantener, "Keep");
    addFloat (l, ID::ratio, "Ratio", 1.0f, 100.0f, 0.1f, 100.0f, 8.0f);
    addFloat (l, ID::rodilla, "Knee", 0.0f, 24.0f, 0.1f, 0.0f, 0.0f);
    addFloat (l, ID::tolerancia, "Tolerance", 0.0f, 24.0f, 0.1f, 0.0f, 0.0f);
    addFloat (l, ID::subida, "Boost", 0.0f, 24.0f, 0.1f, 12.0f, 0.0f);
    addFloat (l, ID::ratioSubir, "Boost Ratio", 1.0f, 10.0f, 0.1f, 3.0f, 0.0f);
    addChoice (l, ID::detector, "Detector", { "PEAK", "TRANSIENT", "RMS" }, 0);
    addFloat (l, ID::rmsMs, "RMS Window", 1.0f, 100.0f, 0.1f, 20.0f, 20.0f);
    addChoice (l, ID::lookahead, "Lookahead", { "0 ms", "5 ms", "10 ms", "100 ms" }, 1);
    addChoice (l, ID::detectar, "Detect", routing, 0);
    addChoice (l, ID::procesar, "Process", routing, 0);
    addFloat (l, ID::mezcla, "Mix", 0.0f, 100.0f, 1.0f, 100.0f, 0.0f);
    addBool (l, ID::faseHumedo, "Wet Phase");
    addFloat (l, ID::salida, "Output", -24.0f, 24.0f, 0.1f, 0.0f, 0.0f);
    addBool (l, ID::delta, "Delta");
    addBool (l, ID::bypass, "Bypass");
    addBool (l, ID::eqOn, "Sidechain EQ");
    addBool (l, ID::eqGraves, "EQ Low Cut");
    addFloat (l, ID::eqGravesHz, "EQ Low Cut Hz", 20.0f, 1000.0f, 1.0f, 80.0f, 150.0f);
    addBool (l, ID::eqAgudos, "EQ High Cut");
    addFloat (l, ID::eqAgudosHz, "EQ High Cut Hz", 1000.0f, 20000.0f, 1.0f, 12000.0f, 6000.0f);
    addBool (l, ID::eqC1, "EQ Bell 1");
    addFloat (l, ID::eqC1Hz, "EQ Bell 1 Hz", 20.0f, 20000.0f, 1.0f, 500.0f, 1000.0f);
    addFloat (l, ID::eqC1Db, "EQ Bell 1 dB", -24.0f, 24.0f, 0.1f, 0.0f, 0.0f);
    addFloat (l, ID::eqC1Q, "EQ Bell 1 Q", 0.3f, 10.0f, 0.01f, 1.0f, 1.0f);
    addBool (l, ID::eqC2, "EQ Bell 2");
    addFloat (l, ID::eqC2Hz, "EQ Bell 2 Hz", 20.0f, 20000.0f, 1.0f, 3000.0f, 1000.0f);
    addFloat (l, ID::eqC2Db, "EQ Bell 2 dB", -24.0f, 24.0f, 0.1f, 0.0f, 0.0f);
    addFloat (l, ID::eqC2Q, "EQ Bell 2 Q", 0.3f, 10.0f, 0.01f, 1.0f, 1.0f);
    return l;
}

void fillParameterCache (ParameterCache& cache, juce::AudioProcessorValueTreeState& state)
{
    for (size_t i = 0; i < cache.size(); ++i)
    {
        auto* param = state.getParameter (cacheOrder[i]);
        jassert (param != nullptr);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto& range = ranged->getNormalisableRange();
        auto& e = cache[i];
        e.value = state.getRawParameterValue (cacheOrder[i]);
        e.minimum = range.start;
        e.maximum = range.end;
        e.fallback = ranged->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, param->getDefaultValue()));
    }
}
} // namespace velmora
