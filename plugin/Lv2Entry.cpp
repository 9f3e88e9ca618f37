// The LV2 entry points. JUCE 7.0.5's wrapper publishes the parameters as patch:writable
// properties but sends a patch:Set only when a value changes and ignores patch:Get, so a host
// never learns the values it starts with or restores, and shows them all as 0. Its descriptors
// are compiled under other names (see CMakeLists.txt) and wrapped here: after instantiation,
// after each state restore and on a patch:Get the wrapper announces the values itself, appending
// patch:Set messages to the plug-in's output sequence after JUCE's own run.
#include "JuceLV2Defines.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

// JUCE's descriptors and processor factory under the names CMakeLists.txt gives them.
extern "C" const LV2_Descriptor* velmora_juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* velmora_juce_lv2ui_descriptor (uint32_t index);
juce::AudioProcessor* JUCE_CALLTYPE velmoraLv2CreateProcessor();

namespace
{
// JUCE builds its processor deep inside its instantiate(); the factory hands it over through
// this, on the same thread, so the instance below can read the parameters.
thread_local juce::AudioProcessor* lastCreatedProcessor = nullptr;

const LV2_Descriptor& juceDescriptor() { return *velmora_juce_lv2_descriptor (0); }

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

/** One patch:Set of a float property, laid out as a sequence event. */
struct PatchSetEvent
{
    LV2_Atom_Event event;
    LV2_Atom_Object_Body object;
    LV2_Atom_Property_Body propertyKey;
    LV2_URID property;
    uint32_t propertyPad;
    LV2_Atom_Property_Body valueKey;
    float value;
    uint32_t valuePad;
};
static_assert (sizeof (PatchSetEvent) % 8 == 0, "events must keep the sequence 64-bit aligned");

class Instance
{
public:
    Instance (LV2_Handle juceHandle, juce::AudioProcessor& p, const LV2_URID_Map& map)
        : inner (juceHandle), processor (p)
    {
        const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
        atomObject = urid (LV2_ATOM__Object);
        atomBlank = urid (LV2_ATOM__Blank);
        atomSequence = urid (LV2_ATOM__Sequence);
        atomUrid = urid (LV2_ATOM__URID);
        atomFloat = urid (LV2_ATOM__Float);
        patchGet = urid (LV2_PATCH__Get);
        patchSet = urid (LV2_PATCH__Set);
        patchSubject = urid (LV2_PATCH__subject);
        patchProperty = urid (LV2_PATCH__property);
        patchValue = urid (LV2_PATCH__value);
        pluginUrid = urid (JucePlugin_LV2URI);

        // The same property URIs JUCE writes into dsp.ttl: the plug-in URI, ':', the parameter ID.
        for (auto* param : processor.getParameters())
        {
            const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param);
            if (withId == nullptr)
                continue;
            const auto uri = juce::String (JucePlugin_LV2URI) + ":" + withId->paramID;
            parameters.push_back ({ param, dynamic_cast<juce::RangedAudioParameter*> (param), urid (uri.toRawUTF8()) });
        }
        wanted.assign (parameters.size(), 0);

        // JUCE numbers the audio ports first, then its input and output sequences.
        const auto audioPorts = (uint32_t) (processor.getTotalNumInputChannels()
                                            + processor.getTotalNumOutputChannels());
        controlInIndex = audioPorts;
        controlOutIndex = audioPorts + 1;
    }

    ~Instance() { juceDescriptor().cleanup (inner); }

    void connect (uint32_t port, void* data)
    {
        if (port == controlInIndex)
            controlIn = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == controlOutIndex)
            controlOut = static_cast<LV2_Atom_Sequence*> (data);
        juceDescriptor().connect_port (inner, port, data);
    }

    void run (uint32_t samples)
    {
        // The host gives the output's capacity in its size; JUCE overwrites it with what it wrote.
        const uint32_t capacity = controlOut != nullptr ? controlOut->atom.size : 0;
        juceDescriptor().run (inner, samples);
        if (announceAll.exchange (false))
            std::fill (wanted.begin(), wanted.end(), (char) 1);
        readRequests();
        writeAnnouncements (capacity);
    }

    /** Every value goes out on the next run: after instantiation and after a restore. */
    void announceEverything() noexcept { announceAll = true; }

    LV2_Handle inner;

private:
    struct Parameter
    {
        juce::AudioProcessorParameter* param;
        juce::RangedAudioParameter* ranged;
        LV2_URID urid;
    };

    /** Marks what each patch:Get addressed to the plug-in asks for: one property, or all without one. */
    void readRequests() noexcept
    {
        if (controlIn == nullptr || controlIn->atom.type != atomSequence)
            return;
        LV2_ATOM_SEQUENCE_FOREACH (controlIn, ev)
        {
            if (ev->body.type != atomObject && ev->body.type != atomBlank)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
            if (object->body.otype != patchGet)
                continue;
            const LV2_Atom* subject = nullptr;
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, patchSubject, &subject, patchProperty, &property, 0);
            if (subject != nullptr
                && (subject->type != atomUrid || reinterpret_cast<const LV2_Atom_URID*> (subject)->body != pluginUrid))
                continue;
            if (property == nullptr)
            {
                std::fill (wanted.begin(), wanted.end(), (char) 1);
                continue;
            }
            if (property->type != atomUrid)
                continue;
            const auto asked = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
            for (size_t i = 0; i < parameters.size(); ++i)
                if (parameters[i].urid == asked)
                    wanted[i] = 1;
        }
    }

    /** Appends a patch:Set for every wanted parameter to what JUCE wrote, as far as the buffer
        holds; what does not fit goes out on the next run. */
    void writeAnnouncements (uint32_t capacity) noexcept
    {
        if (controlOut == nullptr || controlOut->atom.type != atomSequence)
            return;
        auto* base = reinterpret_cast<uint8_t*> (controlOut);
        uint32_t used = lv2_atom_pad_size ((uint32_t) sizeof (LV2_Atom) + controlOut->atom.size);
        int64_t lastFrame = 0;
        LV2_ATOM_SEQUENCE_FOREACH (controlOut, ev)
        lastFrame = ev->time.frames;

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            if (wanted[i] == 0)
                continue;
            if (used + sizeof (PatchSetEvent) > capacity)
                break;
            const auto& p = parameters[i];
            const float normalised = p.param->getValue();
            PatchSetEvent e {};
            e.event.time.frames = lastFrame;
            e.event.body = { (uint32_t) (sizeof (PatchSetEvent) - sizeof (LV2_Atom_Event)), atomObject };
            e.object = { 0, patchSet };
            e.propertyKey = { patchProperty, 0, { (uint32_t) sizeof (LV2_URID), atomUrid } };
            e.property = p.urid;
            e.valueKey = { patchValue, 0, { (uint32_t) sizeof (float), atomFloat } };
            e.value = p.ranged != nullptr ? p.ranged->convertFrom0to1 (normalised) : normalised;
            std::memcpy (base + used, &e, sizeof (e));
            used += (uint32_t) sizeof (e);
            wanted[i] = 0;
        }
        controlOut->atom.size = used - (uint32_t) sizeof (LV2_Atom);
    }

    juce::AudioProcessor& processor;
    std::vector<Parameter> parameters;
    std::vector<char> wanted; // per parameter: a patch:Set is owed to the host
    std::atomic<bool> announceAll { true };
    uint32_t controlInIndex = 0, controlOutIndex = 0;
    const LV2_Atom_Sequence* controlIn = nullptr;
    LV2_Atom_Sequence* controlOut = nullptr;
    LV2_URID atomObject = 0, atomBlank = 0, atomSequence = 0, atomUrid = 0, atomFloat = 0;
    LV2_URID patchGet = 0, patchSet = 0, patchSubject = 0, patchProperty = 0, patchValue = 0, pluginUrid = 0;
};

Instance& instanceOf (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
    if (map == nullptr)
        return nullptr;
    lastCreatedProcessor = nullptr;
    LV2_Handle inner = juceDescriptor().instantiate (&juceDescriptor(), rate, bundle, features);
    auto* processor = std::exchange (lastCreatedProcessor, nullptr);
    if (inner == nullptr)
        return nullptr;
    if (processor == nullptr)
    {
        juceDescriptor().cleanup (inner);
        return nullptr;
    }
    return new Instance (inner, *processor, *map);
}

const LV2_State_Interface& juceStateInterface()
{
    static const auto* state = static_cast<const LV2_State_Interface*> (
        juceDescriptor().extension_data (LV2_STATE__interface));
    return *state;
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                            const LV2_Feature* const* features)
{
    return juceStateInterface().save (instanceOf (handle).inner, store, state, flags, features);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                               uint32_t flags, const LV2_Feature* const* features)
{
    auto& instance = instanceOf (handle);
    const auto status = juceStateInterface().restore (instance.inner, retrieve, state, flags, features);
    if (status == LV2_STATE_SUCCESS)
        instance.announceEverything();
    return status;
}

// Every extension JUCE offers besides the state takes no instance and passes through.
const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return juceDescriptor().extension_data (uri);
}

// The editor reaches the plug-in through instance-access, which carries this layer's instance:
// JUCE's UI is handed its own.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundle,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> copies;
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
    {
        copies.push_back (**f);
        if (std::strcmp (copies.back().URI, LV2_INSTANCE_ACCESS_URI) == 0 && copies.back().data != nullptr)
            copies.back().data = instanceOf (copies.back().data).inner;
    }
    std::vector<const LV2_Feature*> list;
    for (const auto& f : copies)
        list.push_back (&f);
    list.push_back (nullptr);
    const auto* juceUi = velmora_juce_lv2ui_descriptor (0);
    return juceUi->instantiate (descriptor, pluginUri, bundle, write, controller, widget, list.data());
}
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE velmoraLv2CreateProcessor()
{
    lastCreatedProcessor = createPluginFilter();
    return lastCreatedProcessor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor {
        juceDescriptor().URI,
        instantiate,
        [] (LV2_Handle h, uint32_t port, void* data) { instanceOf (h).connect (port, data); },
        [] (LV2_Handle h) { juceDescriptor().activate (instanceOf (h).inner); },
        [] (LV2_Handle h, uint32_t samples) { instanceOf (h).run (samples); },
        [] (LV2_Handle h) { juceDescriptor().deactivate (instanceOf (h).inner); },
        [] (LV2_Handle h) { delete &instanceOf (h); },
        extensionData,
    };
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    const auto* juceUi = velmora_juce_lv2ui_descriptor (index);
    if (juceUi == nullptr)
        return nullptr;
    static const LV2UI_Descriptor descriptor { juceUi->URI, instantiateUi, juceUi->cleanup, juceUi->port_event,
                                               juceUi->extension_data };
    return &descriptor;
}
