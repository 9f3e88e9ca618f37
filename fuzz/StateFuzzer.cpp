// Host state blocks: anything unusable changes nothing; anything used leaves legal values, an
// empty history and slots, and saves back to bytes that restore to themselves.
#include "FuzzHarness.h"

#include <climits>
#include <cstdio>

using namespace velmora;
using namespace velmora::fuzz;

namespace
{
Harness* harness = nullptr;

void requireSameState (const juce::MemoryBlock& actual, const juce::MemoryBlock& expected)
{
    if (actual == expected)
        return;
    auto text = [] (const juce::MemoryBlock& b)
    { return juce::String::fromUTF8 ((const char*) b.getData() + 8, (int) b.getSize() - 9); };
    std::fprintf (stderr, "expected:\n%s\nactual:\n%s\n", text (expected).toRawUTF8(), text (actual).toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    harness = new Harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = harness->processor;
    const int sizeInBytes = (int) std::min (size, (size_t) INT_MAX);
    const auto xml = readStateBlock (data, sizeInBytes);
    const bool usable = xml != nullptr && stateTreeFromXml (*xml).isValid();

    const auto before = saveState (p);
    p.setStateInformation (data, sizeInBytes);
    const auto after = saveState (p);
    if (! usable)
    {
        require (after == before, "after == before");
        return 0;
    }

    require (parametersAreLegal (p), "parametersAreLegal (p)");
    require (p.uiScale >= 0.5f && p.uiScale <= 3.0f, "p.uiScale >= 0.5f && p.uiScale <= 3.0f");
    require (! p.canUndo() && p.currentAbSlot == 0 && ! p.getAbSlot (0).isValid() && ! p.getAbSlot (1).isValid(),
             "! p.canUndo() && p.currentAbSlot == 0 && ! p.getAbSlot (0).isValid() && ! p.getAbSlot (1).isValid()");

    p.setStateInformation (after.getData(), (int) after.getSize());
    requireSameState (saveState (p), after);

    // A round trip through the slots brings back the same settings.
    p.switchAbSlot (1);
    requireSameState (saveState (p), after);
    p.switchAbSlot (0);
    requireSameState (saveState (p), after);
    return 0;
}
