// User preset files: a refused file changes nothing; a loaded one leaves legal values, keeps
// bypass and delta, names the preset after the file and undoes in one step.
#include "FuzzHarness.h"

using namespace velmora;
using namespace velmora::fuzz;

namespace
{
// One processor and one preset file serve every input; the file sits in a new temporary directory,
// which the destructor deletes.
struct PresetHarness : Harness
{
    // The preset file is called fuzz, so a loaded preset must take that name, as checked further
    // down.
    juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("velmora-fuzz", "", false)
                          .getChildFile ("fuzz.vpreset");

    PresetHarness()
    {
        file.getParentDirectory().createDirectory();
        // Bypass and delta start switched on, so after a load the check can tell that the preset
        // left them alone.
        for (const char* id : { ID::bypass, ID::delta })
            processor.parameterState.getParameter (id)->setValueNotifyingHost (1.0f);
    }
    ~PresetHarness() { file.getParentDirectory().deleteRecursively(); }
};

PresetHarness* harness = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    harness = new PresetHarness();
    // Deleting the harness at exit runs its destructor, which removes the temporary directory.
    std::atexit ([] { delete harness; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = harness->processor;
    require (harness->file.replaceWithData (data, size), "harness->file.replaceWithData (data, size)");

    // Both snapshots come before the load: a refused file must leave the saved state the same byte
    // for byte, and an accepted one must undo back to these plain values.
    const auto values = allPlain (p);
    const auto before = saveState (p);
    if (! p.loadUserPreset (harness->file))
    {
        require (saveState (p) == before, "saveState (p) == before");
        return 0;
    }

    require (parametersAreLegal (p), "parametersAreLegal (p)");
    for (const char* id : { ID::bypass, ID::delta })
        require (p.parameterState.getRawParameterValue (id)->load() == 1.0f,
                 "p.parameterState.getRawParameterValue (id)->load() == 1.0f");
    require (p.getCurrentPresetName() == "fuzz", "p.getCurrentPresetName() == \"fuzz\"");
    // A single undo has to restore every value, so a preset load counts as one undo step.
    require (p.undo(), "p.undo()");
    require (allPlain (p) == values, "allPlain (p) == values");
    return 0;
}
