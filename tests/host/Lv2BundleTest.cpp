// The built Velmora.lv2 read and run through lilv, the library LV2 hosts use, and through lilv's
// own lv2info tool. No JUCE in this program: the plug-in's copy is the only one.
#include <gtest/gtest.h>

#include <filesystem>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/urid/urid.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* pluginUri = "https://corvenal.audio/plugins/velmora";
constexpr const char* rdfsNs = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char* rdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* foafNs = "http://xmlns.com/foaf/0.1/";

std::string bundleParent()
{
    const std::string bundle = VELMORA_LV2_BUNDLE;
    return bundle.substr (0, bundle.find_last_of ('/'));
}

constexpr const char* lv2CoreBundle = "/usr/lib/lv2/core.lv2/";

/** One lilv world that sees only the build's LV2 folder, as a host with LV2_PATH set to it. */
struct World
{
    World()
    {
        world = lilv_world_new();
        LilvNode* path = lilv_new_string (world, bundleParent().c_str());
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        // The core vocabulary (lv2-dev) names the plug-in classes, as in any host's world.
        if (std::filesystem::exists (lv2CoreBundle))
        {
            LilvNode* core = lilv_new_file_uri (world, nullptr, lv2CoreBundle);
            lilv_world_load_bundle (world, core);
            lilv_node_free (core);
        }
        lilv_world_load_all (world);
        LilvNode* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        // The parameters are read straight from the world, so the description must be loaded now
        // rather than on lilv's first plug-in query.
        if (plugin != nullptr)
            lilv_world_load_resource (world, uri);
        lilv_node_free (uri);
    }

    ~World() { lilv_world_free (world); }

    LilvNode* uri (const std::string& s) const { return lilv_new_uri (world, s.c_str()); }

    /** The single value of subject/predicate, as a string; empty when there is none. */
    std::string get (const LilvNode* subject, const std::string& predicate) const
    {
        LilvNode* p = uri (predicate);
        LilvNode* v = lilv_world_get (world, subject, p, nullptr);
        std::string result = v != nullptr ? lilv_node_as_string (v) : "";
        lilv_node_free (v);
        lilv_node_free (p);
        return result;
    }

    float getFloat (const LilvNode* subject, const std::string& predicate) const
    {
        LilvNode* p = uri (predicate);
        LilvNode* v = lilv_world_get (world, subject, p, nullptr);
        const float result = v != nullptr ? lilv_node_as_float (v) : NAN;
        lilv_node_free (v);
        lilv_node_free (p);
        return result;
    }

    bool ask (const LilvNode* subject, const std::string& predicate, const std::string& object) const
    {
        LilvNode* p = uri (predicate);
        LilvNode* o = uri (object);
        const bool result = lilv_world_ask (world, subject, p, o);
        lilv_node_free (o);
        lilv_node_free (p);
        return result;
    }

    /** label -> rdf:value of every lv2:scalePoint of a parameter. */
    std::map<std::string, float> scalePoints (const LilvNode* parameter) const
    {
        std::map<std::string, float> points;
        LilvNode* p = uri (LV2_CORE__scalePoint);
        LilvNodes* nodes = lilv_world_find_nodes (world, parameter, p, nullptr);
        LILV_FOREACH (nodes, i, nodes)
        {
            const LilvNode* point = lilv_nodes_get (nodes, i);
            points[get (point, std::string (rdfsNs) + "label")] = getFloat (point, std::string (rdfNs) + "value");
        }
        lilv_nodes_free (nodes);
        lilv_node_free (p);
        return points;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

World& world()
{
    static World w;
    return w;
}

std::string parameterUri (const std::string& id) { return std::string (pluginUri) + ":" + id; }

//==============================================================================
TEST (Lv2Bundle, FoundUnderItsUriWithNameAndAuthor)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr) << "not found in " << bundleParent();
    EXPECT_TRUE (lilv_plugin_verify (w.plugin));

    LilvNode* name = lilv_plugin_get_name (w.plugin);
    ASSERT_NE (name, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name), "Velmora");
    lilv_node_free (name);

    LilvNode* author = lilv_plugin_get_author_name (w.plugin);
    ASSERT_NE (author, nullptr);
    EXPECT_STREQ (lilv_node_as_string (author), "Corvenal");
    lilv_node_free (author);

    LilvNode* homepage = lilv_plugin_get_author_homepage (w.plugin);
    ASSERT_NE (homepage, nullptr);
    EXPECT_STREQ (lilv_node_as_string (homepage), "https://corvenal.audio");
    lilv_node_free (homepage);

    // Filed with the dynamics processors, as the VST3 category says.
    const LilvPluginClass* pluginClass = lilv_plugin_get_class (w.plugin);
    ASSERT_NE (pluginClass, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__DynamicsPlugin);
}

TEST (Lv2Bundle, ReportsLatencyThroughADesignatedPort)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr);
    ASSERT_TRUE (lilv_plugin_has_latency (w.plugin));
    const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, lilv_plugin_get_latency_port_index (w.plugin));
    ASSERT_NE (port, nullptr);
    EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)), "latency");
    LilvNode* output = w.uri (LV2_CORE__OutputPort);
    LilvNode* control = w.uri (LV2_CORE__ControlPort);
    EXPECT_TRUE (lilv_port_is_a (w.plugin, port, output));
    EXPECT_TRUE (lilv_port_is_a (w.plugin, port, control));
    lilv_node_free (control);
    lilv_node_free (output);
}

TEST (Lv2Bundle, AudioPortsAreMainStereoPairAndSidechainPair)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr);
    LilvNode* audio = w.uri (LV2_CORE__AudioPort);
    LilvNode* input = w.uri (LV2_CORE__InputPort);
    LilvNode* output = w.uri (LV2_CORE__OutputPort);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (w.plugin, audio, input, nullptr), 4u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (w.plugin, audio, output, nullptr), 2u);
    lilv_node_free (output);
    lilv_node_free (input);
    lilv_node_free (audio);
}

//==============================================================================
struct ParameterRow
{
    const char* id;
    const char* label;
    float defaultValue, minimum, maximum;
    std::vector<const char*> choices; // empty for floats; "Off", "On" for switches
};

const std::vector<ParameterRow>& parameterRows()
{
    const std::vector<const char*> sw { "Off", "On" };
    const std::vector<const char*> routing { "ALL", "L", "R", "MID", "SIDE" };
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

// RDF keeps no order, so the writable set is compared as a set; the host order is the VST3 tests' job.
TEST (Lv2Parameters, WritableSetIsTheFortyParameters)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr);
    LilvNode* subject = w.uri (pluginUri);
    LilvNode* writable = w.uri (LV2_PATCH__writable);
    LilvNodes* nodes = lilv_world_find_nodes (w.world, subject, writable, nullptr);
    std::vector<std::string> found;
    LILV_FOREACH (nodes, i, nodes)
        found.push_back (lilv_node_as_uri (lilv_nodes_get (nodes, i)));
    lilv_nodes_free (nodes);
    lilv_node_free (writable);
    lilv_node_free (subject);

    std::vector<std::string> expected;
    for (const auto& row : parameterRows())
        expected.push_back (parameterUri (row.id));
    std::sort (found.begin(), found.end());
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (found, expected);
}

TEST (Lv2Parameters, LabelsRangesDefaultsAndScalePoints)
{
    auto& w = world();
    for (const auto& row : parameterRows())
    {
        SCOPED_TRACE (row.id);
        LilvNode* p = w.uri (parameterUri (row.id));
        EXPECT_TRUE (w.ask (p, std::string (rdfNs) + "type", LV2_CORE_PREFIX "Parameter"));
        EXPECT_EQ (w.get (p, std::string (rdfsNs) + "label"), row.label);
        EXPECT_FLOAT_EQ (w.getFloat (p, LV2_CORE__default), row.defaultValue);
        EXPECT_FLOAT_EQ (w.getFloat (p, LV2_CORE__minimum), row.minimum);
        EXPECT_FLOAT_EQ (w.getFloat (p, LV2_CORE__maximum), row.maximum);

        // A host sends the scale point's value as the parameter's plain value, which for a choice
        // is its index; the plug-in reads it back the same way.
        std::map<std::string, float> expectedPoints;
        for (size_t i = 0; i < row.choices.size(); ++i)
            expectedPoints[row.choices[i]] = (float) i;
        EXPECT_EQ (w.scalePoints (p), expectedPoints);
        EXPECT_EQ (w.ask (p, LV2_CORE__portProperty, LV2_CORE__enumeration), ! row.choices.empty());
        EXPECT_EQ (w.ask (p, LV2_CORE__portProperty, LV2_CORE__toggled),
                   row.choices.size() == 2 && std::string (row.choices[0]) == "Off");
        lilv_node_free (p);
    }
}

//==============================================================================
struct CommandResult
{
    int exitCode = -1;
    std::string output;
};

CommandResult runWithLv2Path (const std::string& command)
{
    const std::string full = "LV2_PATH='" + bundleParent() + "' " + command + " 2>&1";
    CommandResult r;
    FILE* pipe = popen (full.c_str(), "r");
    if (pipe == nullptr)
        return r;
    char buffer[4096];
    for (size_t n; (n = fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
        r.output.append (buffer, n);
    const int status = pclose (pipe);
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return r;
}

TEST (Lv2Info, DescribesThePluginByUri)
{
    const auto r = runWithLv2Path (std::string ("'") + VELMORA_LV2INFO + "' " + pluginUri);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_NE (r.output.find ("Name:              Velmora\n"), std::string::npos) << r.output;
    EXPECT_NE (r.output.find ("Author:            Corvenal\n"), std::string::npos) << r.output;
    EXPECT_NE (r.output.find ("Has latency:       yes, reported by port "), std::string::npos) << r.output;
    EXPECT_NE (r.output.find ("Symbol:      latency\n"), std::string::npos) << r.output;
}

TEST (Lv2Info, UnknownUriFails)
{
    const auto r = runWithLv2Path (std::string ("'") + VELMORA_LV2INFO + "' " + pluginUri + "-missing");
    EXPECT_NE (r.exitCode, 0) << r.output;
}

//==============================================================================
/** A minimal LV2 host: the three features the plug-in requires and its ports, run block by block. */
class Lv2Runner
{
public:
    /** Audio ports outside the main input group are the sidechain, fed silence; ports marked
        lv2:connectionOptional stay unconnected (null) unless asked for, as the LV2 rules allow. */
    Lv2Runner (double sampleRate, uint32_t blockSize, bool connectOptionalPorts)
        : rate (sampleRate), block (blockSize)
    {
        mapFeatureData = { this, &Lv2Runner::mapUri };
        const int32_t maxBlock = (int32_t) blockSize;
        maxBlockValue = maxBlock;
        options = { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                      map (LV2_ATOM__Int), &maxBlockValue },
                    { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
                      map (LV2_ATOM__Int), &minBlockValue },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &mapFeatureData };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
        lv2_atom_forge_init (&forge, &mapFeatureData);

        auto& w = world();
        instance = lilv_plugin_instantiate (w.plugin, rate, features.data());
        if (instance == nullptr)
            return;

        LilvNode* audio = w.uri (LV2_CORE__AudioPort);
        LilvNode* atom = w.uri (LV2_ATOM__AtomPort);
        LilvNode* control = w.uri (LV2_CORE__ControlPort);
        LilvNode* input = w.uri (LV2_CORE__InputPort);
        LilvNode* optional = w.uri (LV2_CORE__connectionOptional);
        LilvNode* groupKey = w.uri (LV2_PORT_GROUPS__group);
        LilvNode* mainInputKey = w.uri (LV2_PORT_GROUPS__mainInput);
        LilvNode* subject = w.uri (pluginUri);
        LilvNode* mainInput = lilv_world_get (w.world, subject, mainInputKey, nullptr);
        const uint32_t ports = lilv_plugin_get_num_ports (w.plugin);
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
                if (! isInput)
                    data = outputs.emplace_back (std::make_unique<float[]> (block)).get();
                else if (isMain)
                    data = inputs.emplace_back (std::make_unique<float[]> (block)).get();
                else if (connectOptionalPorts || ! lilv_port_has_property (w.plugin, port, optional))
                    data = sidechain.emplace_back (std::make_unique<float[]> (block)).get();
            }
            else if (lilv_port_is_a (w.plugin, port, atom))
            {
                data = isInput ? (void*) &controlIn : (void*) &controlOut;
            }
            else if (lilv_port_is_a (w.plugin, port, control))
            {
                LilvNode* def = nullptr;
                lilv_port_get_range (w.plugin, port, &def, nullptr, nullptr);
                controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
                lilv_node_free (def);
                if (connectOptionalPorts || ! lilv_port_has_property (w.plugin, port, optional))
                    data = &controls[i];
            }
            lilv_instance_connect_port (instance, i, data);
        }
        latencyPort = lilv_plugin_has_latency (w.plugin) ? (int) lilv_plugin_get_latency_port_index (w.plugin) : -1;
        LilvNode* enabled = w.uri (LV2_CORE__enabled);
        if (const LilvPort* port = lilv_plugin_get_port_by_designation (w.plugin, input, enabled))
            enabledPort = (int) lilv_port_get_index (w.plugin, port);
        lilv_node_free (enabled);
        for (auto* n : { audio, atom, control, input, optional, groupKey, mainInputKey, subject, mainInput })
            lilv_node_free (n);
        for (auto& s : sidechain)
            std::fill (s.get(), s.get() + block, 0.0f);
        lilv_instance_activate (instance);
    }

    ~Lv2Runner()
    {
        if (instance == nullptr)
            return;
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    bool loaded() const { return instance != nullptr && inputs.size() == 2 && outputs.size() == 2; }

    /** Queues a patch:Set of a parameter's plain value for the next run. */
    void setParameter (const std::string& id, float plainValue) { pending.emplace_back (parameterUri (id), plainValue); }

    /** One block of a tone of the given amplitude (silence for 0) on the main inputs. */
    void run (float amplitude = 0.0f)
    {
        lv2_atom_forge_set_buffer (&forge, (uint8_t*) &controlIn, sizeof (controlIn));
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
        lv2_atom_forge_pop (&forge, &sequenceFrame);
        pending.clear();

        controlOut.atom.atom.type = map (LV2_ATOM__Chunk);
        controlOut.atom.atom.size = sizeof (controlOut) - sizeof (LV2_Atom);

        for (size_t ch = 0; ch < inputs.size(); ++ch)
            for (uint32_t i = 0; i < block; ++i)
                inputs[ch][i] = amplitude * (float) std::sin (0.05 * (double) (position + i) * (double) (ch + 1));
        position += block;
        lilv_instance_run (instance, block);
    }

    /** Runs silent blocks until the latency port shows the value; the limit guards against never. */
    bool runUntilLatency (int expected, int limitMs = 10000)
    {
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

    int latency() const { return latencyPort >= 0 ? (int) std::lround (controls[(size_t) latencyPort]) : -1; }

    /** The lv2:enabled port, as a host's own bypass switch sets it; false when there is none. */
    bool setEnabled (bool on)
    {
        if (enabledPort < 0)
            return false;
        controls[(size_t) enabledPort] = on ? 1.0f : 0.0f;
        return true;
    }

    /** The largest |output - gain · input| over the last block, both channels. */
    float largestDeviation (float gain) const
    {
        float worst = 0.0f;
        for (size_t ch = 0; ch < outputs.size(); ++ch)
            for (uint32_t i = 0; i < block; ++i)
                worst = std::max (worst, std::abs (outputs[ch][i] - gain * inputs[ch][i]));
        return worst;
    }

    /** How many patch:Set messages the last run sent back to the host. */
    int patchSetsSent()
    {
        int count = 0;
        const LV2_URID object = map (LV2_ATOM__Object), set = map (LV2_PATCH__Set);
        LV2_ATOM_SEQUENCE_FOREACH (&controlOut.atom, ev)
            if (ev->body.type == object && reinterpret_cast<const LV2_Atom_Object*> (&ev->body)->body.otype == set)
                ++count;
        return count;
    }

    bool outputsFinite() const
    {
        for (const auto& o : outputs)
            for (uint32_t i = 0; i < block; ++i)
                if (! std::isfinite (o[i]))
                    return false;
        return true;
    }

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<Lv2Runner*> (handle)->map (uri);
    }

    LV2_URID map (const char* uri)
    {
        auto [it, inserted] = urids.emplace (uri, (LV2_URID) urids.size() + 1);
        return it->second;
    }

    // Atom buffers must be 64-bit aligned.
    struct alignas (8) AtomBuffer
    {
        LV2_Atom_Sequence atom;
        uint8_t body[16384];
    };

    double rate;
    uint32_t block;
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map mapFeatureData {};
    int32_t maxBlockValue = 0, minBlockValue = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LV2_Atom_Forge forge {};
    LilvInstance* instance = nullptr;
    std::vector<std::unique_ptr<float[]>> inputs, sidechain, outputs;
    std::vector<float> controls;
    int latencyPort = -1, enabledPort = -1;
    AtomBuffer controlIn {}, controlOut {};
    std::vector<std::pair<std::string, float>> pending;
    uint64_t position = 0;
};

// Each run happens in a child process: the plug-in brings its own threads, and a crash must fail
// one test rather than end the whole program.
int runOptionalSidechainUnconnected()
{
    Lv2Runner runner (48000.0, 256, false);
    if (! runner.loaded())
        return 2;
    for (int i = 0; i < 8; ++i)
        runner.run (0.5f);
    return runner.outputsFinite() ? 0 : 3;
}

TEST (Lv2Run, ProcessesWithTheOptionalSidechainLeftUnconnected)
{
    ASSERT_NE (world().plugin, nullptr);
    // The sidechain pair, latency, free-wheeling and enabled ports are all marked optional.
    EXPECT_EXIT (std::_Exit (runOptionalSidechainUnconnected()), ::testing::ExitedWithCode (0), "");
}

struct LatencyCase
{
    const char* label; // the scale point whose value a host sends
    int samples;       // at 48 kHz
};

void PrintTo (const LatencyCase& c, std::ostream* os) { *os << c.label; }

class Lv2RunLatency : public ::testing::TestWithParam<LatencyCase>
{
};

int runLatencyCase (const LatencyCase& c)
{
    LilvNode* lookahead = world().uri (parameterUri ("lookahead"));
    const auto points = world().scalePoints (lookahead);
    lilv_node_free (lookahead);
    const auto point = points.find (c.label);
    if (point == points.end())
        return 2;
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 3;
    // From a different lookahead first, so that the expected value has to arrive.
    const float other = point->second == 3.0f ? 0.0f : 3.0f;
    runner.setParameter ("lookahead", other);
    if (! runner.runUntilLatency (other == 3.0f ? 4800 : 0))
        return 4;
    runner.setParameter ("lookahead", point->second);
    const bool reached = runner.runUntilLatency (c.samples);
    std::fprintf (stderr, "latency %d\n", runner.latency());
    return reached ? 0 : 5;
}

// The value lilv finds on a "Lookahead" scale point, sent as a host sends it, selects that lookahead.
TEST_P (Lv2RunLatency, ScalePointValueSelectsThatLookahead)
{
    ASSERT_NE (world().plugin, nullptr);
    const auto& c = GetParam();
    EXPECT_EXIT (std::_Exit (runLatencyCase (c)), ::testing::ExitedWithCode (0),
                 "latency " + std::to_string (c.samples) + "\n");
}

INSTANTIATE_TEST_SUITE_P (Rate48000, Lv2RunLatency,
                          ::testing::Values (LatencyCase { "0 ms", 0 }, LatencyCase { "5 ms", 240 },
                                             LatencyCase { "10 ms", 480 }, LatencyCase { "100 ms", 4800 }),
                          [] (const auto& info) {
                              std::string s = info.param.label;
                              s.erase (std::remove (s.begin(), s.end(), ' '), s.end());
                              return s;
                          });

// The user's bypass (a patch:Set of "bypass") and the host's (lv2:enabled) each hold on their own
// while the other stays off; with no lookahead either one passes the input through unchanged. A
// run in which nothing changed sends no parameter back to the host.
int runBypassCase()
{
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 2;
    const float wet = std::pow (10.0f, -6.0f / 20.0f);
    runner.setParameter ("lookahead", 0.0f);
    runner.setParameter ("umbral", -60.0f); // open: the wet signal is the input at -6 dB
    runner.setParameter ("salida", -6.0f);
    struct Step
    {
        const char* what;
        float bypass;
        bool enabled;
        float gain;
    };
    const Step steps[] = { { "active", 0.0f, true, wet },          { "bypass parameter", 1.0f, true, 1.0f },
                           { "active again", 0.0f, true, wet },    { "host disabled", 0.0f, false, 1.0f },
                           { "host enabled again", 0.0f, true, wet } };
    for (const auto& step : steps)
    {
        runner.setParameter ("bypass", step.bypass);
        if (! runner.setEnabled (step.enabled))
            return 3;
        for (int i = 0; i < 12; ++i) // well past the 5 ms fade
            runner.run (0.5f);
        const float deviation = runner.largestDeviation (step.gain);
        const int sent = runner.patchSetsSent();
        std::fprintf (stderr, "%s: deviation %g, %d sent\n", step.what, (double) deviation, sent);
        if (deviation > 1e-4f || sent != 0)
            return 4;
    }
    return 0;
}

TEST (Lv2Run, UserBypassAndHostBypassHoldEachOnItsOwn)
{
    ASSERT_NE (world().plugin, nullptr);
    EXPECT_EXIT (std::_Exit (runBypassCase()), ::testing::ExitedWithCode (0), "");
}
} // namespace
