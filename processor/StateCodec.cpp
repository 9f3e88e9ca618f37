#include "processor/StateCodec.h"

#include "engine/EngineConfig.h"
#include "processor/Parameters.h"

#include <cmath>

namespace velmora
{
namespace
{
    double defaultPlainValue (const juce::RangedAudioParameter& p)
    {
        return (double) p.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getDefaultValue()));
    }

    // Version 1 had more modes; every one from GENERAL up is GENERAL now.
    constexpr int firstVersionWithFourModes = 2;
} // namespace

StateCodec::StateCodec (juce::AudioProcessorValueTreeState& stateToCode) : state (stateToCode) {}

juce::ValueTree StateCodec::migrateState (const juce::ValueTree& stored)
{
    if (! stored.isValid())
        return {};
    auto tree = stored.createCopy();
    const int version = tree.getProperty (StateKey::stateVersion, 1);
    if (version < firstVersionWithFourModes)
    {
        auto mode = tree.getChildWithProperty (StateKey::id, parameterId (Param::mode));
        if (mode.isValid() && readStoredValue (mode.getProperty (StateKey::value)) >= (double) modeGeneral)
            mode.setProperty (StateKey::value, (int) modeGeneral, nullptr);
    }
    tree.setProperty (StateKey::stateVersion, currentStateVersion, nullptr);
    return tree;
}

juce::ValueTree StateCodec::sanitiseState (const juce::ValueTree& stored) const
{
    if (! stored.isValid())
        return {};
    auto tree = stored.createCopy();
    for (const auto& row : parameterTable)
    {
        const auto& parameter = *state.getParameter (row.id);
        auto child = tree.getChildWithProperty (StateKey::id, parameter.paramID);
        if (! child.isValid())
            continue;
        double v = readStoredValue (child.getProperty (StateKey::value));
        const auto& range = parameter.getNormalisableRange();
        v = std::isfinite (v) ? juce::jlimit ((double) range.start, (double) range.end, v)
                              : defaultPlainValue (parameter);
        child.setProperty (StateKey::value, v, nullptr);
    }
    return tree;
}

EditorProperties StateCodec::readEditorProperties (const juce::ValueTree& restored)
{
    EditorProperties editor;
    const double defaultScale = editor.uiScale;
    editor.advancedOpen = (bool) restored.getProperty (StateKey::advancedOpen, false);
    const auto& stored = restored.getProperty (StateKey::uiScale);
    const double scale = stored.isVoid() ? defaultScale : readStoredValue (stored);
    editor.uiScale = (float) (std::isfinite (scale)
                                  ? juce::jlimit (EditorProperties::minUiScale, EditorProperties::maxUiScale, scale)
                                  : defaultScale);
    return editor;
}

void StateCodec::writeBlock (juce::ValueTree copy, const EditorProperties& editor, juce::MemoryBlock& destination)
{
    copy.setProperty (StateKey::stateVersion, currentStateVersion, nullptr);
    copy.setProperty (StateKey::advancedOpen, editor.advancedOpen, nullptr);
    copy.setProperty (StateKey::uiScale, (double) editor.uiScale, nullptr);
    if (auto xml = copy.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

juce::ValueTree StateCodec::readBlock (const void* data, int sizeInBytes) const
{
    auto xml = readStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return {};
    auto tree = stateTreeFromXml (*xml);
    if (! tree.isValid())
        return {};
    return sanitiseState (migrateState (tree));
}

juce::ValueTree StateCodec::copyLiveState()
{
    // copyState is the only public way to make the parameter state write pending values (and
    // their undo records) into its tree now rather than on its next timer tick.
    return state.copyState();
}

float StateCodec::livePlainValue (Param p) const noexcept
{
    return state.getRawParameterValue (parameterId (p))->load();
}

// The framework resets a parameter that has no child to its default and gives it a new child
// without a "value" (it writes only values changed since its last flush), so the next save would
// store none; of two children with one ID it follows the last while the sanitiser saw the first;
// and a value off the parameter's step stays in the tree when the snapped value equals the
// current one, so the next save would store a value the parameter does not have. So every
// parameter gets exactly one child here, holding the value the parameter will take: the first
// child's, snapped, or the current one.
juce::ValueTree StateCodec::completeForInstall (juce::ValueTree tree) const
{
    for (const auto& row : parameterTable)
    {
        const auto& parameter = *state.getParameter (row.id);
        const juce::var id (parameter.paramID);
        juce::ValueTree kept;
        for (int i = 0; i < tree.getNumChildren();)
        {
            auto child = tree.getChild (i);
            if (child.getProperty (StateKey::id) != id)
                ++i;
            else if (! kept.isValid())
            {
                kept = child;
                ++i;
            }
            else
                tree.removeChild (i, nullptr);
        }

        float value = parameter.convertFrom0to1 (parameter.getValue());
        if (! kept.isValid())
        {
            kept = juce::ValueTree (StateKey::parameter);
            kept.setProperty (StateKey::id, id, nullptr);
            tree.appendChild (kept, nullptr);
        }
        else if (const double stored = kept.getProperty (StateKey::value, (double) value); std::isfinite (stored))
        {
            value = parameter.convertFrom0to1 (parameter.convertTo0to1 ((float) stored));
        }
        kept.setProperty (StateKey::value, (double) value, nullptr);
    }
    return tree;
}

// The parameter state hands a stored value to its parameter only when the plain value differs
// from the one it holds. A switch keeps the raw normalised value a host wrote (0.18 reads as off),
// so an "off" restored over it would leave the host reading 0.18 back. Every parameter is set to
// the exact normalised form of its installed value; one that already has it is not touched.
void StateCodec::installState (const juce::ValueTree& tree)
{
    const auto complete = completeForInstall (tree);
    state.replaceState (complete);
    for (const auto& row : parameterTable)
    {
        auto& parameter = *state.getParameter (row.id);
        const auto child = complete.getChildWithProperty (StateKey::id, parameter.paramID);
        const float exact = parameter.convertTo0to1 ((float) (double) child.getProperty (StateKey::value));
        if (parameter.getValue() != exact)
            parameter.setValueNotifyingHost (exact);
    }
}
} // namespace velmora
