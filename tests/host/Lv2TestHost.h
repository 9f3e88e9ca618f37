// What the lilv tests share: a lilv world that sees only the built bundle, the parameter table the
// bundle must describe, and a minimal host that runs the plug-in block by block. No JUCE here:
// the plug-in's copy is the only one in the process.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lv2test
{
constexpr const char* pluginUri = "https://corvenal.audio/plugins/velmora";
constexpr const char* rdfsNs = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char* rdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* foafNs = "http://xmlns.com/foaf/0.1/";

/** The folder holding Velmora.lv2, as a host's LV2_PATH. */
std::string bundleParent();

/** The plug-in's property URI for a parameter ID. */
std::string parameterUri (const std::string& id);

/** One lilv world that sees only the build's LV2 folder, as a host with LV2_PATH set to it. */
struct World
{
    World();
    ~World();

    LilvNode* uri (const std::string& s) const { return lilv_new_uri (world, s.c_str()); }

    /** The single value of subject/predicate, as a string; empty when there is none. */
    std::string get (const LilvNode* subject, const std::string& predicate) const;
    float getFloat (const LilvNode* subject, const std::string& predicate) const;
    bool ask (const LilvNode* subject, const std::string& predicate, const std::string& object) const;
    /** label -> rdf:value of every lv2:scalePoint of a parameter. */
    std::map<std::string, float> scalePoints (const LilvNode* parameter) const;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

World& world();

struct ParameterRow
{
    const char* id;
    const char* label;
    float defaultValue, minimum, maximum;
    std::vector<const char*> choices; // empty for floats; "Off", "On" for switches
};

/** The forty parameters as the plug-in defines them, in its order. */
const std::vector<ParameterRow>& parameterRows();

//==============================================================================
/** A minimal LV2 host: the three features the plug-in requires and its ports, run block by block. */
class Lv2Runner
{
public:
    /** Audio ports outside the main input group are the sidechain, fed silence; ports marked
        lv2:connectionOptional stay unconnected (null) unless asked for, as the LV2 rules allow. */
    Lv2Runner (double sampleRate, uint32_t blockSize, bool connectOptionalPorts);
    ~Lv2Runner();

    bool loaded() const { return instance != nullptr && inputs.size() == 2 && outputs.size() == 2; }

    /** Queues a patch:Set of a parameter's plain value for the next run. */
    void setParameter (const std::string& id, float plainValue);
    /** Queues a patch:Get for the next run: of one property URI, or of all when empty. */
    void requestValues (const std::string& propertyUri = {});
    /** Queues a patch:Get whose subject is another resource than the plug-in. */
    void requestValuesOf (const std::string& subjectUri);

    /** One block of a tone of the given amplitude (silence for 0) on the main inputs. */
    void run (float amplitude = 0.0f)
    {
        prepareBlock (amplitude);
        process();
    }

    /** run() in two steps, so that a test can watch the plug-in's part alone: the host writes
        the input events and audio, then the plug-in runs. */
    void prepareBlock (float amplitude = 0.0f);
    void process();

    /** Bytes the host offers the plug-in for its output events each run (the output sequence's
        body); all of its buffer unless set. */
    void setOutputCapacity (uint32_t bytes) { outputCapacity = bytes; }
    static constexpr uint32_t largestOutputCapacity = 16384 + sizeof (LV2_Atom_Sequence_Body);

    /** Runs silent blocks until the latency port shows the value; the limit guards against never. */
    bool runUntilLatency (int expected, int limitMs = 10000);
    int latency() const;

    /** The lv2:enabled port, as a host's own bypass switch sets it; false when there is none. */
    bool setEnabled (bool on);

    /** A tone of this amplitude on the sidechain inputs from the next block on (0: silence). */
    void setSidechainAmplitude (float amplitude) { sidechainAmplitude = amplitude; }

    /** The largest |output| over the last block, both channels. */
    float outputPeak() const;

    /** The largest |output - gain · input| over the last block, both channels. */
    float largestDeviation (float gain) const;
    bool outputsFinite() const;

    /** The size of the output sequence's body the last run wrote. */
    uint32_t outputBytesWritten() const { return controlOut->atom.atom.size; }
    /** How many patch:Set messages the last run sent back to the host. */
    int patchSetsSent();
    /** Property URI -> value of each patch:Set the last run sent, as a host applies them in turn:
        a property sent twice keeps the later value. */
    std::map<std::string, float> valuesSent();

    /** The plug-in's state as a host saves it with a project: through lilv, as Turtle text. */
    std::string saveState();
    /** Restores a state saveState() made, by any instance; false when lilv cannot read it. */
    bool restoreState (const std::string& turtle);

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type);
    LV2_URID map (const char* uri);
    void connectPorts (bool connectOptionalPorts);
    void writeRequest (const std::string& subjectUri, const std::string& propertyUri);

    // Atom buffers must be 64-bit aligned.
    struct alignas (8) AtomBuffer
    {
        LV2_Atom_Sequence atom;
        uint8_t body[16384];
    };

    double rate;
    uint32_t block;
    std::map<std::string, LV2_URID> urids;
    std::deque<std::string> uris; // by URID - 1; unmapped strings stay where they are
    LV2_URID_Map mapFeatureData {};
    LV2_URID_Unmap unmapFeatureData {};
    int32_t maxBlockValue = 0, minBlockValue = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LV2_Atom_Forge forge {};
    LilvInstance* instance = nullptr;
    std::vector<std::unique_ptr<float[]>> inputs, sidechain, outputs;
    std::vector<float> controls;
    int latencyPort = -1, enabledPort = -1;
    std::unique_ptr<AtomBuffer> controlIn = std::make_unique<AtomBuffer>(), controlOut = std::make_unique<AtomBuffer>();
    std::vector<std::pair<std::string, float>> pending;
    std::vector<std::pair<std::string, std::string>> pendingRequests; // subject, property
    uint64_t position = 0;
    uint32_t outputCapacity = largestOutputCapacity;
    float sidechainAmplitude = 0.0f;
};
} // namespace lv2test
