/*
 * A minimal LV2 host for the lilv tests. A shared `World` loads the built bundle and the core
 * vocabulary and answers RDF queries, and `parameterRows` gives the expected parameter
 * descriptions. `Lv2Runner` instantiates the plug-in with URID map and unmap, options and bounded
 * block length, and connects every port to buffers it owns. For each block, pending patch:Set and
 * patch:Get messages are forged into the atom input and the audio inputs are filled with sine
 * tones, then the instance runs. Afterwards the outputs, control ports and atom output sequence
 * are read back. The URID table belongs to one runner and is shared by its forge and by the lilv
 * state calls.
 */
#include "Lv2TestHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace lv2test
{
namespace
{
    // The system core bundle is loaded only when this folder exists, so a machine without it still
    // runs the tests but lilv may then not know the plug-in classes.
    constexpr const char* lv2CoreBundle = "/usr/lib/lv2/core.lv2/";
} // namespace

std::string bundleParent()
{
    // Everything from the last slash on is cut off, so the macro must not end in a slash:
    // "/a/b/Velmora.lv2" gives "/a/b". With no slash at all, substr keeps the whole string.
    const std::string bundle = VELMORA_LV2_BUNDLE;
    return bundle.substr (0, bundle.find_last_of ('/'));
}

// For example, the id "lookahead" becomes the plug-in URI followed by ":lookahead", which is the
// form the writable set and patch messages use.
std::string parameterUri (const std::string& id) { return std::string (pluginUri) + ":" + id; }

//==============================================================================
World::World()
{
    world = lilv_world_new();
    LilvNode* path = lilv_new_string (world, bundleParent().c_str());
    // Setting LV2_PATH before load_all limits the scan to the folder holding the built bundle.
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free (path);
    // The core vocabulary (lv2-dev) names the plug-in classes, as in any host's world.
    if (std::filesystem::exists (lv2CoreBundle))
    {
        LilvNode* core = lilv_new_file_uri (world, nullptr, lv2CoreBundle);
        // The core bundle is loaded explicitly because it lies outside the LV2_PATH set above.
        lilv_world_load_bundle (world, core);
        lilv_node_free (core);
    }
    lilv_world_load_all (world);
    LilvNode* u = lilv_new_uri (world, pluginUri);
    // `plugin` stays null when the URI is not found, and every test checks it before use.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), u);
    // The parameters are read straight from the world, so the description must be loaded now
    // rather than on lilv's first plug-in query.
    if (plugin != nullptr)
        lilv_world_load_resource (world, u);
    lilv_node_free (u);
}

// The world is a function-local static, so this runs at program exit.
World::~World() { lilv_world_free (world); }

std::string World::get (const LilvNode* subject, const std::string& predicate) const
{
    LilvNode* p = uri (predicate);
    LilvNode* v = lilv_world_get (world, subject, p, nullptr);
    // A missing value and an empty literal both give "", so callers cannot tell them apart.
    std::string result = v != nullptr ? lilv_node_as_string (v) : "";
    lilv_node_free (v);
    lilv_node_free (p);
    return result;
}

float World::getFloat (const LilvNode* subject, const std::string& predicate) const
{
    LilvNode* p = uri (predicate);
    LilvNode* v = lilv_world_get (world, subject, p, nullptr);
    // A missing value gives NAN, so an EXPECT_FLOAT_EQ against any row value fails instead of
    // silently matching 0.
    const float result = v != nullptr ? lilv_node_as_float (v) : NAN;
    lilv_node_free (v);
    lilv_node_free (p);
    return result;
}

bool World::ask (const LilvNode* subject, const std::string& predicate, const std::string& object) const
{
    LilvNode* p = uri (predicate);
    // The object is built as a URI node, so this only matches URI objects, never literals.
    LilvNode* o = uri (object);
    const bool result = lilv_world_ask (world, subject, p, o);
    lilv_node_free (o);
    lilv_node_free (p);
    return result;
}

std::map<std::string, float> World::scalePoints (const LilvNode* parameter) const
{
    std::map<std::string, float> points;
    LilvNode* p = uri (LV2_CORE__scalePoint);
    LilvNodes* nodes = lilv_world_find_nodes (world, parameter, p, nullptr);
    LILV_FOREACH (nodes, i, nodes)
    {
        const LilvNode* point = lilv_nodes_get (nodes, i);
        // Scale points are keyed by label. A duplicate label keeps the last value seen, and a
        // point without a label lands under "". The value is NAN when missing.
        points[get (point, std::string (rdfsNs) + "label")] = getFloat (point, std::string (rdfNs) + "value");
    }
    lilv_nodes_free (nodes);
    lilv_node_free (p);
    return points;
}

World& world()
{
    // The world is built on the first call and shared by every test in the process, including code
    // run inside EXPECT_EXIT.
    static World w;
    return w;
}

const std::vector<ParameterRow>& parameterRows()
{
    const std::vector<const char*> sw { "Off", "On" };
    const std::vector<const char*> routing { "ALL", "L", "R", "MID", "SIDE" };
    // The fields are id, label, default, minimum, maximum and choices. For choices, the three
    // numbers are indices: lookahead defaults to 1, which is "5 ms". The local `sw` and `routing`
    // vectors are copied in only on the first call.
    static const std::vector<ParameterRow> rows {
        { "modo", "Mode", 3, 0, 3, { "KICK", "SNARE", "TOMS", "GENERAL" } },
        { "umbral", "Threshold", -40, -80, 0, {} },
        { "reduccion", "Reduction", -40, -120, 0, {} },
        { "sangrado", "Bleed", 0, 0, 100, {} },
        { "largo", "Length", 320, 10, 4000, {} },
        { "suaves", "Soft Hits", 0, 0, 1, sw },
        { "externo", "External Sidechain", 0, 0, 1, sw },
        { "funcion", "Function", 0, 0, 2, { "GATE", "DUCK", "BOOST" } },
        { "ataque", "Attack", 0.5f, 0.02f, 100, {} },
        { "hold", "Hold", 10, 0, 1000, {} },
        { "release", "Release", 120, 5, 4000, {} },
        { "mantener", "Keep", 0, 0, 1, sw },
        { "ratio", "Ratio", 100, 1, 100, {} },
        { "rodilla", "Knee", 0, 0, 24, {} },
        { "tolerancia", "Tolerance", 0, 0, 24, {} },
        { "subida", "Boost", 12, 0, 24, {} },
        { "ratioSubir", "Boost Ratio", 3, 1, 10, {} },
        { "detector", "Detector", 0, 0, 2, { "PEAK", "TRANSIENT", "RMS" } },
        { "rmsMs", "RMS Window", 20, 1, 100, {} },
        { "lookahead", "Lookahead", 1, 0, 3, { "0 ms", "5 ms", "10 ms", "100 ms" } },
        { "detectar", "Detect", 0, 0, 4, routing },
        { "procesar", "Process", 0, 0, 4, routing },
        { "mezcla", "Mix", 100, 0, 100, {} },
        { "faseHumedo", "Wet Phase", 0, 0, 1, sw },
        { "salida", "Output", 0, -24, 24, {} },
        { "delta", "Delta", 0, 0, 1, sw },
        { "bypass", "Bypass", 0, 0, 1, sw },
        { "eqOn", "Sidechain EQ", 0, 0, 1, sw },
        { "eqGraves", "EQ Low Cut", 0, 0, 1, sw },
        { "eqGravesHz", "EQ Low Cut Hz", 80, 20, 1000, {} },
        { "eqAgudos", "EQ High Cut", 0, 0, 1, sw },
        { "eqAgudosHz", "EQ High Cut Hz", 12000, 1000, 20000, {} },
        { "eqC1", "EQ Bell 1", 0, 0, 1, sw },
        { "eqC1Hz", "EQ Bell 1 Hz", 500, 20, 20000, {} },
        { "eqC1Db", "EQ Bell 1 dB", 0, -24, 24, {} },
        { "eqC1Q", "EQ Bell 1 Q", 1, 0.3f, 10, {} },
        { "eqC2", "EQ Bell 2", 0, 0, 1, sw },
        { "eqC2Hz", "EQ Bell 2 Hz", 3000, 20, 20000, {} },
        { "eqC2Db", "EQ Bell 2 dB", 0, -24, 24, {} },
        { "eqC2Q", "EQ Bell 2 Q", 1, 0.3f, 10, {} },
    };
    return rows;
}

//==============================================================================
Lv2Runner::Lv2Runner (double sampleRate, uint32_t blockSize, bool connectOptionalPorts)
    : rate (sampleRate), block (blockSize)
{
    // The feature data stores `this`, and the features and options point at members. A runner must
    // therefore stay where it was constructed: a copy or move would leave the plug-in with
    // dangling pointers.
    mapFeatureData = { this, &Lv2Runner::mapUri };
    unmapFeatureData = { this, &Lv2Runner::unmapUri };
    maxBlockValue = (int32_t) blockSize;
    options = { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int),
                  &maxBlockValue },
                { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), map (LV2_ATOM__Int),
                  &minBlockValue },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    mapFeature = { LV2_URID__map, &mapFeatureData };
    unmapFeature = { LV2_URID__unmap, &unmapFeatureData };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // lilv expects a null-terminated feature list. These four are the features the bundle declares
    // as required or that the tests use.
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    // The forge uses the runner's own map, so the atom types it writes match the URIDs the plug-in
    // receives.
    lv2_atom_forge_init (&forge, &mapFeatureData);

    instance = lilv_plugin_instantiate (world().plugin, rate, features.data());
    // On failure, nothing is connected or activated, and the destructor skips the instance.
    if (instance == nullptr)
        return;
    // Ports are connected before activation, so the first run already sees every buffer.
    connectPorts (connectOptionalPorts);
    lilv_instance_activate (instance);
}

Lv2Runner::~Lv2Runner()
{
    if (instance == nullptr)
        return;
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

void Lv2Runner::connectPorts (bool connectOptionalPorts)
{
    auto& w = world();
    LilvNode* audio = w.uri (LV2_CORE__AudioPort);
    LilvNode* atom = w.uri (LV2_ATOM__AtomPort);
    LilvNode* control = w.uri (LV2_CORE__ControlPort);
    LilvNode* input = w.uri (LV2_CORE__InputPort);
    LilvNode* optional = w.uri (LV2_CORE__connectionOptional);
    LilvNode* groupKey = w.uri (LV2_PORT_GROUPS__group);
    LilvNode* mainInputKey = w.uri (LV2_PORT_GROUPS__mainInput);
    LilvNode* subject = w.uri (pluginUri);
    // The pg:mainInput group identifies main inputs. Any other audio input is treated as
    // sidechain.
    LilvNode* mainInput = lilv_world_get (w.world, subject, mainInputKey, nullptr);
    const uint32_t ports = lilv_plugin_get_num_ports (w.plugin);
    // There is one control slot per port index, so `controls[i]` belongs to port i. Ports keep
    // pointers into this vector, so it must not be resized after connection.
    controls.assign (ports, 0.0f);
    for (uint32_t i = 0; i < ports; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, i);
        const bool isInput = lilv_port_is_a (w.plugin, port, input);
        void* data = nullptr;
        if (lilv_port_is_a (w.plugin, port, audio))
        {
            LilvNode* group = lilv_port_get (w.plugin, port, groupKey);
            const bool isMain = group != nullptr && mainInput != nullptr && lilv_node_equals (group, mainInput);
            lilv_node_free (group);
            // Outputs always get a buffer. An optional sidechain input is left at nullptr unless
            // optional ports were requested.
            if (! isInput)
                data = outputs.emplace_back (std::make_unique<float[]> (block)).get();
            else if (isMain)
                data = inputs.emplace_back (std::make_unique<float[]> (block)).get();
            else if (connectOptionalPorts || ! lilv_port_has_property (w.plugin, port, optional))
                data = sidechain.emplace_back (std::make_unique<float[]> (block)).get();
        }
        else if (lilv_port_is_a (w.plugin, port, atom))
        {
            // Atom inputs share `controlIn` and atom outputs share `controlOut`.
            data = isInput ? (void*) controlIn.get() : (void*) controlOut.get();
        }
        else if (lilv_port_is_a (w.plugin, port, control))
        {
            LilvNode* def = nullptr;
            lilv_port_get_range (w.plugin, port, &def, nullptr, nullptr);
            // A control starts at its declared default, or at 0 without one.
            controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
            lilv_node_free (def);
            // Optional control ports such as latency and enabled stay unconnected unless
            // requested. `latency()` and `setEnabled` then only touch the local slot, which the
            // plug-in never sees.
            if (connectOptionalPorts || ! lilv_port_has_property (w.plugin, port, optional))
                data = &controls[i];
        }
        lilv_instance_connect_port (instance, i, data);
    }
    latencyPort = lilv_plugin_has_latency (w.plugin) ? (int) lilv_plugin_get_latency_port_index (w.plugin) : -1;
    LilvNode* enabled = w.uri (LV2_CORE__enabled);
    // The enabled port is looked up by its lv2:enabled designation rather than by index. If none
    // is found, `enabledPort` keeps its initial value.
    if (const LilvPort* port = lilv_plugin_get_port_by_designation (w.plugin, input, enabled))
        enabledPort = (int) lilv_port_get_index (w.plugin, port);
    lilv_node_free (enabled);
    for (auto* n : { audio, atom, control, input, optional, groupKey, mainInputKey, subject, mainInput })
        lilv_node_free (n);
    // The sidechain buffers start silent until `prepareBlock` writes the tone into them.
    for (auto& s : sidechain)
        std::fill (s.get(), s.get() + block, 0.0f);
}

void Lv2Runner::setParameter (const std::string& id, float plainValue)
{
    // Values are only queued here. They are sent at frame 0 of the next prepared block, and for a
    // choice the value is its index.
    pending.emplace_back (parameterUri (id), plainValue);
}

void Lv2Runner::requestValues (const std::string& propertyUri) { pendingRequests.emplace_back ("", propertyUri); }

void Lv2Runner::requestValuesOf (const std::string& subjectUri) { pendingRequests.emplace_back (subjectUri, ""); }

// An empty subject or property leaves that key out, so two empty strings produce a bare patch:Get.
void Lv2Runner::writeRequest (const std::string& subjectUri, const std::string& propertyUri)
{
    lv2_atom_forge_frame_time (&forge, 0);
    LV2_Atom_Forge_Frame objectFrame;
    lv2_atom_forge_object (&forge, &objectFrame, 0, map (LV2_PATCH__Get));
    if (! subjectUri.empty())
    {
        lv2_atom_forge_key (&forge, map (LV2_PATCH__subject));
        lv2_atom_forge_urid (&forge, map (subjectUri.c_str()));
    }
    if (! propertyUri.empty())
    {
        lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, map (propertyUri.c_str()));
    }
    lv2_atom_forge_pop (&forge, &objectFrame);
}

void Lv2Runner::prepareBlock (float amplitude)
{
    // The input sequence is rewritten from the start of `controlIn` for every block, so messages
    // from the previous block are never resent.
    lv2_atom_forge_set_buffer (&forge, (uint8_t*) controlIn.get(), sizeof (AtomBuffer));
    LV2_Atom_Forge_Frame sequenceFrame;
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    for (const auto& [uri, value] : pending)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_object (&forge, &objectFrame, 0, map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, map (uri.c_str()));
        lv2_atom_forge_key (&forge, map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &objectFrame);
    }
    for (const auto& [subject, property] : pendingRequests)
        writeRequest (subject, property);
    lv2_atom_forge_pop (&forge, &sequenceFrame);
    // Clearing after forging means each queued message is delivered exactly once.
    pending.clear();
    pendingRequests.clear();

    // A host hands an atom output port an empty chunk whose size is the space available, and the
    // plug-in overwrites it with its sequence. The size is capped so header and body fit in the
    // buffer.
    controlOut->atom.atom.type = map (LV2_ATOM__Chunk);
    controlOut->atom.atom.size = std::min (outputCapacity, (uint32_t) (sizeof (AtomBuffer) - sizeof (LV2_Atom)));

    for (size_t ch = 0; ch < inputs.size(); ++ch)
        for (uint32_t i = 0; i < block; ++i)
            inputs[ch][i] = amplitude * (float) std::sin (0.05 * (double) (position + i) * (double) (ch + 1));
    for (auto& s : sidechain)
        for (uint32_t i = 0; i < block; ++i)
            s[i] = sidechainAmplitude * (float) std::sin (0.031 * (double) (position + i));
    position += block;
}

void Lv2Runner::process() { lilv_instance_run (instance, block); }

bool Lv2Runner::runUntilLatency (int expected, int limitMs)
{
    // At least one block always runs, even with a zero limit, because the check comes after
    // `run()`.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    for (;;)
    {
        run();
        if (latency() == expected)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The plug-in reports a new latency from its own message thread.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

// The port's float is rounded to whole samples, so 239.6 reads as 240. Without a latency port the
// result is -1.
int Lv2Runner::latency() const { return latencyPort >= 0 ? (int) std::lround (controls[(size_t) latencyPort]) : -1; }

bool Lv2Runner::setEnabled (bool on)
{
    if (enabledPort < 0)
        return false;
    // The new value reaches the plug-in on the next run, since the port points at this slot.
    controls[(size_t) enabledPort] = on ? 1.0f : 0.0f;
    return true;
}

// Only the most recent block is measured.
float Lv2Runner::outputPeak() const
{
    float peak = 0.0f;
    for (const auto& o : outputs)
        for (uint32_t i = 0; i < block; ++i)
            peak = std::max (peak, std::abs (o[i]));
    return peak;
}

// Output and input of the same block are compared sample for sample. The result is therefore
// meaningful only when the plug-in adds no latency, and it assumes at least as many inputs as
// outputs.
float Lv2Runner::largestDeviation (float gain) const
{
    float worst = 0.0f;
    for (size_t ch = 0; ch < outputs.size(); ++ch)
        for (uint32_t i = 0; i < block; ++i)
            worst = std::max (worst, std::abs (outputs[ch][i] - gain * inputs[ch][i]));
    return worst;
}

bool Lv2Runner::outputsFinite() const
{
    for (const auto& o : outputs)
        for (uint32_t i = 0; i < block; ++i)
            if (! std::isfinite (o[i]))
                return false;
    return true;
}

// Only the output sequence the plug-in wrote during the last run is read, so this counts that
// block's patch:Set messages.
int Lv2Runner::patchSetsSent()
{
    int count = 0;
    const LV2_URID object = map (LV2_ATOM__Object), set = map (LV2_PATCH__Set);
    LV2_ATOM_SEQUENCE_FOREACH (&controlOut->atom, ev)
    if (ev->body.type == object && reinterpret_cast<const LV2_Atom_Object*> (&ev->body)->body.otype == set)
        ++count;
    return count;
}

std::map<std::string, float> Lv2Runner::valuesSent()
{
    std::map<std::string, float> values;
    const LV2_URID object = map (LV2_ATOM__Object), set = map (LV2_PATCH__Set);
    const LV2_URID urid = map (LV2_ATOM__URID), floatType = map (LV2_ATOM__Float);
    LV2_ATOM_SEQUENCE_FOREACH (&controlOut->atom, ev)
    {
        if (ev->body.type != object)
            continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
        if (obj->body.otype != set)
            continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // The property must be a URID and the value a float. Anything else is recorded under a
        // marker key with NAN, so a comparison against expected values fails.
        lv2_atom_object_get (obj, map (LV2_PATCH__property), &property, map (LV2_PATCH__value), &value, 0);
        if (property == nullptr || value == nullptr || property->type != urid || value->type != floatType)
        {
            values["(malformed patch:Set)"] = NAN;
            continue;
        }
        const char* uri = unmapUri (this, reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        // A property sent twice in one block keeps its last value.
        values[uri != nullptr ? uri : "(unmapped property)"] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
    return values;
}

//==============================================================================
const void* Lv2Runner::portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
{
    // lilv calls this callback while saving state to read each port's value. It returns a pointer
    // into `controls`, typed as atom Float, or null for an unknown symbol.
    auto& runner = *static_cast<Lv2Runner*> (self);
    const LilvPlugin* plugin = world().plugin;
    LilvNode* s = lilv_new_string (world().world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, s);
    lilv_node_free (s);
    if (port == nullptr)
        return nullptr;
    *size = sizeof (float);
    *type = runner.map (LV2_ATOM__Float);
    return &runner.controls[lilv_port_get_index (plugin, port)];
}

std::string Lv2Runner::saveState()
{
    // Saving uses the runner's own map and features, and only plain-old-data state is accepted.
    LilvState* state = lilv_state_new_from_instance (world().plugin, instance, &mapFeatureData, nullptr, nullptr,
                                                     nullptr, nullptr, portValue, this, LV2_STATE_IS_POD,
                                                     features.data());
    if (state == nullptr)
        return {};
    char* text = lilv_state_to_string (world().world, &mapFeatureData, &unmapFeatureData, state,
                                       "urn:velmora:test-state", nullptr);
    // A failed serialisation gives an empty string, the same as a failed state creation.
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool Lv2Runner::restoreState (const std::string& turtle)
{
    LilvState* state = lilv_state_new_from_string (world().world, &mapFeatureData, turtle.c_str());
    if (state == nullptr)
        return false;
    // No port setter is passed, so restoring applies only the plug-in's state interface data and
    // leaves `controls` untouched.
    lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    lilv_state_free (state);
    return true;
}

LV2_URID Lv2Runner::mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2Runner*> (handle)->map (uri);
}

const char* Lv2Runner::unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    const auto& uris = static_cast<Lv2Runner*> (handle)->uris;
    // URIDs are 1-based positions in `uris`. 0 and anything past the end unmap to null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

LV2_URID Lv2Runner::map (const char* uri)
{
    if (const auto it = urids.find (uri); it != urids.end())
        return it->second;
    // A new URI gets the next free number, so the first distinct URI maps to 1 and the third to 3.
    // Mapping never returns 0, which LV2 reserves for no URID.
    uris.push_back (uri);
    return urids[uri] = (LV2_URID) uris.size();
}
} // namespace lv2test
