/*
 * Tests for the state a host saves and restores: a block with a magic number, a length and one
 * line of XML holding a versioned VELMORA root with editor attributes and one PARAM child per
 * parameter. They check exact round trips, migration of old mode codes, clamping of out-of-range
 * values and the fallback for unparsable ones. A usable block clears the A/B slots and undo
 * history, while an unusable one must leave everything Snapshot observes unchanged. The
 * StateLoading tests check the size and attribute bounds that host states and user preset files
 * apply before parsing, and that the markup count those bounds rest on never undercounts what the
 * parser builds.
 */
#include "StateHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Everything a refused restore must leave alone. It holds the saved bytes, which carry the
// parameters and preset name, plus the editor panel, the UI scale, the current A/B slot, whether
// each slot holds a state and whether undo is possible.
struct Snapshot
{
    juce::MemoryBlock block;
    bool advanced;
    float scale;
    int slot;
    bool slotA, slotB, canUndo;

    // Floats are compared exactly, because a restore that changes nothing must not even round
    // uiScale.
    bool operator== (const Snapshot& o) const
    {
        return block == o.block && advanced == o.advanced && scale == o.scale && slot == o.slot && slotA == o.slotA
               && slotB == o.slotB && canUndo == o.canUndo;
    }
};

Snapshot snapshot (VelmoraAudioProcessor& p)
{
    // Braced initialisation evaluates left to right, so saveState runs before canUndo is read. Any
    // pending change that saving records is therefore already in the history when canUndo is
    // taken.
    return { saveState (p),
             p.advancedOpen.load(),
             p.uiScale.load(),
             p.currentAbSlot.load(),
             p.getAbSlot (0).isValid(),
             p.getAbSlot (1).isValid(),
             p.canUndo() };
}

// A processor far from a new one: every parameter moved, a preset name, the panel open, a scale,
// slot B active and something to undo.
void makeEverythingNonDefault (VelmoraAudioProcessor& p)
{
    // The preset gives the state a name, which must survive the parameter moves that follow.
    p.loadFactoryPreset (1, false);
    setAllAwayFromDefaults (p);
    p.advancedOpen = true;
    p.uiScale = 2.25f;
    // Leaves slot 1 current, so a restore that reset the slot index would show in the snapshot.
    p.switchAbSlot (1);
    // Opens an undo step that the -12.3 change joins. If the ASSERT below fails it ends only this
    // helper, not the calling test, but gtest still reports the failure.
    p.beginUndoTransaction();
    setPlain (p, ID::umbral, -12.3f);
    saveState (p); // records the pending change in the undo history
    ASSERT_TRUE (p.canUndo());
}

// Builds a one-line document from a declaration, a root name with its attributes, and raw child
// markup. For example, doc(R"(stateVersion="2")", "") gives the declaration followed by <VELMORA
// stateVersion="2"></VELMORA>. A space follows the root name even when the attributes are empty.
juce::String doc (const char* rootAttributes, const char* children, const char* root = "VELMORA")
{
    return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + root + " " + rootAttributes + ">" + children
           + "</" + root + ">";
}
} // namespace

TEST (StatePersistence, SaveThenRestoreGivesBackEverythingExactly)
{
    VelmoraAudioProcessor source;
    // Preset 4 is named "Dry kick"; the name must come back even though every parameter is moved
    // afterwards.
    source.loadFactoryPreset (4, true);
    setAllAwayFromDefaults (source, 0.11f);
    source.advancedOpen = true;
    source.uiScale = 1.37f;
    const auto block = saveState (source);

    VelmoraAudioProcessor restored;
    restoreState (restored, block);
    // Both plain and normalised values are compared. Two normalised values can differ yet map to
    // the same plain step, and only the second loop would catch that.
    EXPECT_EQ (allPlain (restored), allPlain (source));
    for (int i = 0; i < source.getParameters().size(); ++i)
        EXPECT_EQ (parameterAt (restored, i).getValue(), parameterAt (source, i).getValue()) << i;
    EXPECT_EQ (restored.getCurrentPresetName(), "Dry kick");
    EXPECT_TRUE (restored.advancedOpen.load());
    // 1.37 lies inside the 0.5 to 3 range that RestoreReadsEditorProperties shows, so it comes
    // back unclamped and bit for bit.
    EXPECT_EQ (restored.uiScale.load(), 1.37f);
    // What a host checks: the restored instance saves the very same bytes.
    EXPECT_EQ (saveState (restored), block);
}

TEST (StatePersistence, BlockIsTheBinaryXmlWrapperAroundOneLineOfXml)
{
    VelmoraAudioProcessor p;
    const auto block = saveState (p);
    // 9 bytes of framing: 4 of magic, 4 of length and the final zero. A block no larger than that
    // holds no XML.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length field counts the XML text only, without the 8-byte header or the trailing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text starts right after the header and stops just before the trailing zero.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VELMORA");
    // A new processor saves state version 2, the advanced panel closed as "0", and scale 1.
    EXPECT_EQ (xml->getIntAttribute ("stateVersion"), 2);
    EXPECT_EQ (xml->getStringAttribute ("avanzado"), "0");
    EXPECT_EQ (xml->getDoubleAttribute ("uiScale"), 1.0);
    // Exactly 40 children, each a PARAM with a value; any other child or a missing value fails
    // here.
    EXPECT_EQ (xml->getNumChildElements(), 40);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");
    }
}

TEST (StatePersistence, RestoreMigratesAndClamps)
{
    struct Case
    {
        const char* what;
        const char* rootAttributes;
        const char* children;
        const char* id;
        float expected;
    };
    // Each case restores one hand-made document and checks one parameter. Without stateVersion a
    // document counts as version 1, whose mode codes 4 and 7 migrate to 3 while 2 stays 2.
    // Out-of-range values clamp to the range ends, such as -500 giving -80 and 1e9 giving 4000.
    // NaN, infinities and overflowing text are expected to give the parameter's default rather
    // than a clamped end. A missing value attribute reads 0, a missing child keeps the current
    // value, and the first of duplicate children wins. Stepped values round to the nearest step,
    // so 0.2 gives 0 and 1.6 gives 2.
    const Case cases[] = {
        { "version 1 without a version, mode 4", "", R"(<PARAM id="modo" value="4"/>)", ID::modo, 3 },
        { "version 1, mode 7", R"(stateVersion="1")", R"(<PARAM id="modo" value="7"/>)", ID::modo, 3 },
        { "version 1, mode 2", R"(stateVersion="1")", R"(<PARAM id="modo" value="2"/>)", ID::modo, 2 },
        { "version 2, mode 1", R"(stateVersion="2")", R"(<PARAM id="modo" value="1"/>)", ID::modo, 1 },
        { "below the range", R"(stateVersion="2")", R"(<PARAM id="umbral" value="-500"/>)", ID::umbral, -80 },
        { "above the range", R"(stateVersion="2")", R"(<PARAM id="largo" value="1e9"/>)", ID::largo, 4000 },
        { "NaN", R"(stateVersion="2")", R"(<PARAM id="umbral" value="nan"/>)", ID::umbral, -40 },
        { "infinity", R"(stateVersion="2")", R"(<PARAM id="ataque" value="inf"/>)", ID::ataque, 0.5f },
        { "minus infinity", R"(stateVersion="2")", R"(<PARAM id="ratio" value="-inf"/>)", ID::ratio, 100 },
        { "overflowing text", R"(stateVersion="2")", R"(<PARAM id="release" value="1e999"/>)", ID::release, 120 },
        { "no value", R"(stateVersion="2")", R"(<PARAM id="salida"/>)", ID::salida, 0 },
        { "no child keeps the current value", R"(stateVersion="2")", R"(<PARAM id="umbral" value="-30"/>)", ID::salida,
          5 },
        { "text that is no number", R"(stateVersion="2")", R"(<PARAM id="salida" value="loud"/>)", ID::salida, 0 },
        { "the first of two children", R"(stateVersion="2")",
          R"(<PARAM id="umbral" value="-30"/><PARAM id="umbral" value="nan"/>)", ID::umbral, -30 },
        { "a switch between its steps", R"(stateVersion="2")", R"(<PARAM id="bypass" value="0.2"/>)", ID::bypass, 0 },
        { "a choice between its steps", R"(stateVersion="2")", R"(<PARAM id="modo" value="1.6"/>)", ID::modo, 2 },
        { "unknown IDs drive nothing", R"(stateVersion="2")", R"(<PARAM id="umbralX" value="-3"/>)", ID::umbral, -40 },
    };
    for (const auto& c : cases)
    {
        VelmoraAudioProcessor p;
        // salida starts at 5, off its default, so the case with no salida child can tell a kept
        // value from a reset one.
        setPlain (p, ID::salida, 5.0f);
        restoreState (p, blockAround (doc (c.rootAttributes, c.children)));
        EXPECT_EQ (plain (p, c.id), c.expected) << c.what;

        // Saved again: the current layout and the value every parameter holds, which restores
        // to the very same bytes.
        const auto saved = saveState (p);
        // Saving again must write version 2 and one child per parameter whose value equals what
        // the parameter now holds.
        auto xml = juce::parseXML (xmlOf (saved));
        ASSERT_NE (xml, nullptr) << c.what;
        EXPECT_EQ (xml->getIntAttribute ("stateVersion"), 2) << c.what;
        for (int i = 0; i < p.getParameters().size(); ++i)
        {
            const auto id = parameterAt (p, i).paramID;
            auto* child = xml->getChildByAttribute ("id", id);
            ASSERT_NE (child, nullptr) << c.what << ": " << id;
            // The -1000 fallback makes a child without a value attribute show as a mismatch,
            // unless a parameter actually holds -1000.
            EXPECT_EQ ((float) child->getDoubleAttribute ("value", -1000.0), plain (p, id.toRawUTF8()))
                << c.what << ": " << id;
        }
        VelmoraAudioProcessor again;
        restoreState (again, saved);
        // Restoring the saved block into another processor must be a fixed point: the same values
        // and the same bytes.
        EXPECT_EQ (allPlain (again), allPlain (p)) << c.what;
        EXPECT_EQ (saveState (again), saved) << c.what;
    }
}

TEST (StatePersistence, RestoreReadsEditorProperties)
{
    struct Case
    {
        const char* rootAttributes;
        bool advanced;
        float scale;
    };
    // Scale clamps into 0.5 to 3, so 10 gives 3 and 0.2 gives 0.5. NaN, -inf, text, an empty
    // attribute or no attribute give 1, and surrounding spaces are accepted. avanzado reads "1"
    // and "true" as open, and a missing avanzado is closed rather than kept.
    const Case cases[] = {
        { R"(avanzado="1" uiScale="1.75")", true, 1.75f },
        { R"(avanzado="0" uiScale="10")", false, 3.0f },
        { R"(avanzado="true" uiScale="0.2")", true, 0.5f },
        { R"(uiScale="nan")", false, 1.0f },
        { R"(uiScale="-inf")", false, 1.0f },
        { R"(uiScale="big")", false, 1.0f },
        { R"(uiScale="")", false, 1.0f },
        { R"(uiScale=" 2 ")", false, 2.0f },
        { "", false, 1.0f },
    };
    for (const auto& c : cases)
    {
        VelmoraAudioProcessor p;
        // The panel starts opposite to each expectation, so only the restore can meet it. The
        // scale starts at 2, which only the " 2 " case also expects.
        p.advancedOpen = ! c.advanced;
        p.uiScale = 2.0f;
        restoreState (p, blockAround (doc (c.rootAttributes, "")));
        EXPECT_EQ (p.advancedOpen.load(), c.advanced) << c.rootAttributes;
        EXPECT_EQ (p.uiScale.load(), c.scale) << c.rootAttributes;
    }
}

TEST (StatePersistence, RootNameIsComparedWithoutLetterCase)
{
    // The root name matches VELMORA in any letter case, and the preset name and parameters are
    // read as usual.
    for (const char* root : { "velmora", "VelMora", "VELMORA" })
    {
        VelmoraAudioProcessor p;
        restoreState (p, blockAround (doc (R"(presetName="X")", R"(<PARAM id="umbral" value="-30"/>)", root)));
        EXPECT_EQ (plain (p, ID::umbral), -30.0f) << root;
        EXPECT_EQ (p.getCurrentPresetName(), "X") << root;
        // Saving writes the root in capitals, whatever case was read.
        EXPECT_TRUE (xmlOf (saveState (p)).startsWith ("<VELMORA ")) << root;
    }
}

TEST (StatePersistence, UnusableBlocksChangeNothing)
{
    VelmoraAudioProcessor reference;
    const auto good = saveState (reference);
    const auto goodText = xmlOf (good);
    // Well formed, so only the nesting limit refuses them.
    juce::String deep, deepBehindQuotes;
    for (int i = 0; i < 5000; ++i)
    {
        // 5000 levels of nesting. The second variant puts "/>" inside an attribute value on every
        // level, so a depth count that took it for a self-closing tag would see no depth at all.
        deep << "<VELMORA>";
        deepBehindQuotes << "<VELMORA a=\"/>\">";
    }
    for (int i = 0; i < 5000; ++i)
    {
        deep << "</VELMORA>";
        deepBehindQuotes << "</VELMORA>";
    }

    // Copies the good block and overwrites its first four bytes, the magic, in little-endian order
    // like the block's other ints.
    auto withMagic = [&good] (juce::uint32 magic)
    {
        auto b = good;
        static_cast<juce::uint32*> (b.getData())[0] = juce::ByteOrder::swapIfBigEndian (magic);
        return b;
    };
    // Marks cases that pass the whole block. It works as a marker because no case asks for exactly
    // that size; the negative-size case uses -5.
    constexpr int whole = std::numeric_limits<int>::min(); // the block's own size
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        int size;
    };
    // Every case must be refused as a whole. They cover broken framing (empty, negative size,
    // header only, cut in half, wrong magic, zero or all-ones length), text that is not a VELMORA
    // document, and constructs the loader rejects. Those constructs are a DOCTYPE with an entity,
    // a character reference beyond Unicode, a processing instruction, malformed UTF-8 and a
    // repeated attribute. The last cases exceed the element count or the nesting depth.
    const Case cases[] = {
        { "nothing", {}, 0 },
        { "a negative size", good, -5 },
        { "the header alone", good, 8 },
        { "truncated", good, (int) good.getSize() / 2 },
        { "the wrong magic", withMagic (0x21324357), whole },
        { "zero length", blockAround (goodText, 0), whole },
        { "negative length", blockAround (goodText, 0xffffffffLL), whole },
        { "not XML", blockAround ("this is not XML"), whole },
        { "another root", blockAround (doc ("", R"(<PARAM id="umbral" value="-30"/>)", "OTHER")), whole },
        { "a longer root name", blockAround (doc ("", "", "VELMORAS")), whole },
        { "a document type",
          blockAround (juce::String (R"(<!DOCTYPE VELMORA [<!ENTITY e "-30">]>)")
                       + doc ("", R"(<PARAM id="umbral" value="&e;"/>)").fromFirstOccurrenceOf ("?>", false, false)),
          whole },
        { "a character beyond Unicode", blockAround (doc ("presetName=\"&#x7fffffff;\"", "")), whole },
        { "more elements than any state",
          blockAround (doc ("", juce::String::repeatedString ("<X/>", 300).toRawUTF8())), whole },
        { "a processing instruction inside", blockAround (doc ("", R"(<?pi x?>text<PARAM id="umbral" value="-30"/>)")),
          whole },
        { "malformed UTF-8", blockAround (doc ("presetName=\"\xf5\xf5\xf5\"", R"(<PARAM id="umbral" value="-30"/>)")),
          whole },
        { "a repeated attribute", blockAround (doc ("", R"(<PARAM id="umbral" value="-30" value="-10"/>)")), whole },
        { "nested too deep", blockAround (deep), whole },
        { "nested too deep behind quoted />", blockAround (deepBehindQuotes), whole },
    };
    for (const auto& c : cases)
    {
        VelmoraAudioProcessor p;
        // Starting far from a new processor makes any partial restore visible, even one that only
        // sets a field back to its default.
        makeEverythingNonDefault (p);
        const auto before = snapshot (p);
        p.setStateInformation (c.block.getData(), c.size != whole ? c.size : (int) c.block.getSize());
        EXPECT_TRUE (snapshot (p) == before) << c.what;
    }

    VelmoraAudioProcessor p;
    makeEverythingNonDefault (p);
    const auto before = snapshot (p);
    // A null pointer with a nonzero size must also be refused without effect.
    p.setStateInformation (nullptr, 100);
    EXPECT_TRUE (snapshot (p) == before) << "a null pointer";
}

TEST (StatePersistence, LengthBeyondTheDataReadsWhatIsThere)
{
    VelmoraAudioProcessor source;
    setPlain (source, ID::umbral, -33.0f);
    // The header declares 1 GiB while the block holds far less. The restore is expected to read
    // the text that is actually there rather than refuse the block.
    auto block = blockAround (xmlOf (saveState (source)), 1 << 30);

    VelmoraAudioProcessor p;
    restoreState (p, block);
    EXPECT_EQ (plain (p, ID::umbral), -33.0f);
}

TEST (StatePersistence, SuccessfulRestoreEmptiesSlotsAndHistory)
{
    VelmoraAudioProcessor source;
    setPlain (source, ID::umbral, -33.0f);
    const auto block = saveState (source);

    VelmoraAudioProcessor p;
    makeEverythingNonDefault (p);
    // Back on slot A with a further edit recorded, so the history and slots hold something the
    // restore must clear.
    p.switchAbSlot (0);
    setPlain (p, ID::reduccion, -20.0f);
    saveState (p);
    ASSERT_TRUE (p.canUndo());

    restoreState (p, block);
    // A successful restore is a new starting point: slot A current, both slots empty, and nothing
    // to undo, with undo itself returning false.
    EXPECT_EQ (p.currentAbSlot.load(), 0);
    EXPECT_FALSE (p.getAbSlot (0).isValid());
    EXPECT_FALSE (p.getAbSlot (1).isValid());
    EXPECT_FALSE (p.canUndo());
    EXPECT_FALSE (p.undo());

    // Both slots were emptied, so B starts from the restored settings.
    p.switchAbSlot (1);
    EXPECT_EQ (plain (p, ID::umbral), -33.0f);
}

namespace
{
// What a host wrapper does with the processor's notifications: remember the last value per index.
struct HostRecorder : juce::AudioProcessorListener
{
    // Keeps only the last normalised value reported per parameter index, as a host's cache would;
    // audioProcessorChanged is ignored.
    std::map<int, float> lastValue;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        lastValue[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

// A host writes switches and choices as any normalised value: 0.3 is "off". Restoring a state
// where that switch is off must leave it reading 0, and tell the host so.
TEST (StatePersistence, RestoredParametersReadTheStatesExactNormalisedValues)
{
    VelmoraAudioProcessor source;
    setAllAwayFromDefaults (source, 0.23f);
    const auto block = saveState (source);
    auto xml = juce::parseXML (xmlOf (block));
    ASSERT_NE (xml, nullptr);

    VelmoraAudioProcessor p;
    HostRecorder host;
    p.addListener (&host);
    for (int i = 0; i < p.getParameters().size(); ++i)
    {
        auto& param = parameterAt (p, i);
        const float exact = parameterAt (source, i).getValue();
        // For switches and choices n is the number of gaps between steps, so 0.3 / n is 30 percent
        // of one step. A switch has n = 1, so an exact 0 becomes 0.3; a choice with four steps has
        // n = 3, so the nudge is 0.1. Continuous parameters are instead moved 0.37 round the
        // circle.
        const float n = (float) (param.getNumSteps() - 1);
        const bool stepped = dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr
                             || dynamic_cast<juce::AudioParameterChoice*> (&param) != nullptr;
        // Between two steps, rounding to the state's own one.
        param.setValueNotifyingHost (! stepped      ? std::fmod (exact + 0.37f, 1.0f)
                                     : exact < 0.5f ? exact + 0.3f / n
                                                    : exact - 0.3f / n);
        if (stepped)
        {
            // The stepped parameter now reads the state's own step in plain terms while its
            // normalised value differs. That difference is what the restore must overwrite.
            ASSERT_EQ (param.convertFrom0to1 (param.getValue()), param.convertFrom0to1 (exact)) << param.paramID;
        }
    }
    // Notifications from the set-up are dropped, so only those caused by the restore remain.
    host.lastValue.clear();
    std::vector<float> before;
    for (int i = 0; i < p.getParameters().size(); ++i)
        before.push_back (parameterAt (p, i).getValue());

    restoreState (p, block);
    // The listener is detached only after the restore, so every notification the restore sends is
    // caught.
    p.removeListener (&host);
    for (int i = 0; i < p.getParameters().size(); ++i)
    {
        auto& param = parameterAt (p, i);
        const auto* child = xml->getChildByAttribute ("id", param.paramID);
        ASSERT_NE (child, nullptr) << param.paramID;
        // The restored normalised value must equal the state's plain value mapped through the
        // range exactly, not merely round to the same step.
        const float stateValue = param.convertTo0to1 ((float) child->getDoubleAttribute ("value"));
        EXPECT_EQ (param.getValue(), stateValue) << param.paramID;
        EXPECT_EQ (param.getValue(), parameterAt (source, i).getValue()) << param.paramID;
        // Whatever changed, the host was told, with the value it now reads.
        if (before[(size_t) i] != stateValue)
        {
            // Any parameter whose normalised value the restore changed must have been reported,
            // and the last report must carry the new value.
            ASSERT_EQ (host.lastValue.count (i), 1u) << param.paramID;
            EXPECT_EQ (host.lastValue[i], stateValue) << param.paramID;
        }
    }
}

// An absent "value" reads as 0 (files may rely on it); a present one that is no number is invalid
// like NaN: the parameter's default, in host states and preset files alike.
TEST (StatePersistence, ValueThatIsNoNumberReadsAsTheDefault)
{
    struct Case
    {
        const char* id;
        const char* value; // null: no "value" attribute
        float expected;
    };
    // Values are read as plain decimal numbers. Surrounding spaces or tabs, a leading or trailing
    // dot and a signed upper-case exponent are accepted. Hex, units or text after the number, a
    // comma, a bare sign or dot, a dangling exponent, NaN and overflow all give the default -40.
    // An absent attribute, "+3" and the underflowing "-1e-999" give 0. The documents carry no
    // stateVersion, so modo values are migrated after they are read: " 4 " gives 3.
    const Case cases[] = {
        { ID::umbral, nullptr, 0 },
        { ID::umbral, "abc", -40 },
        { ID::umbral, "", -40 },
        { ID::umbral, "  ", -40 },
        { ID::umbral, "0x10", -40 },
        { ID::umbral, "-5abc", -40 },
        { ID::umbral, "-5 dB", -40 },
        { ID::umbral, "-1,5", -40 },
        { ID::umbral, "-1e", -40 },
        { ID::umbral, ".", -40 },
        { ID::umbral, "-", -40 },
        { ID::umbral, "nan", -40 },
        { ID::umbral, "-1e999", -40 },
        { ID::umbral, " -5\t", -5 },
        { ID::umbral, "-.5e1", -5 },
        { ID::umbral, "-12.", -12 },
        { ID::umbral, "-1.25E+1", -12.5f },
        { ID::umbral, "+3", 0 },
        { ID::umbral, "-1e-999", 0 },
        // The version 1 mode codes read the same way before they are migrated.
        { ID::modo, "0x10", 3 },
        { ID::modo, " 4 ", 3 },
        { ID::modo, "1", 1 },
    };
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("case.vpreset");
    for (const auto& c : cases)
    {
        const auto child = juce::String ("<PARAM id=\"") + c.id + "\""
                           + (c.value != nullptr ? juce::String (" value=\"") + c.value + "\"" : juce::String()) + "/>";
        const auto what = juce::String (c.id) + " = "
                          + (c.value != nullptr ? "\"" + juce::String (c.value) + "\"" : "absent");
        const auto text = doc ("", child.toRawUTF8());

        VelmoraAudioProcessor state;
        // umbral -20 and modo 2 match no expected result, so a restore that skipped the child
        // would fail.
        setPlain (state, ID::umbral, -20.0f);
        setPlain (state, ID::modo, 2.0f);
        restoreState (state, blockAround (text));
        EXPECT_EQ (plain (state, c.id), c.expected) << "state, " << what;

        VelmoraAudioProcessor preset;
        ASSERT_TRUE (file.replaceWithText (text));
        // The same text as a user preset file must give the same result in a new processor.
        ASSERT_TRUE (preset.loadUserPreset (file)) << what;
        EXPECT_EQ (plain (preset, c.id), c.expected) << "preset, " << what;
    }
}

namespace
{
// A state whose root (or whose "umbral" child) carries count extra attributes.
juce::String withAttributes (int count, bool onParameter)
{
    // Attributes are named a0, a1 and so on, each set to "1"; ' a0="1"' adds 7 bytes. With
    // onParameter they go on the umbral PARAM instead of the root.
    juce::MemoryOutputStream extra;
    for (int i = 0; i < count; ++i)
        extra << " a" << i << "=\"1\"";
    const auto attributes = extra.toString();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VELMORA stateVersion=\"2\""
           + (onParameter ? juce::String() : attributes) + "><PARAM id=\"umbral\" value=\"-30\""
           + (onParameter ? attributes : juce::String()) + "/></VELMORA>";
}

// A state of exactly this many bytes, made up with white space between its elements.
juce::String ofSize (size_t bytes)
{
    const auto text = withAttributes (0, false);
    // bytes must be at least the bare state's size, or the unsigned subtraction wraps. For 262144
    // the padding is 262144 minus the bare length, all spaces before the closing root tag.
    const auto padding = bytes - (size_t) text.getNumBytesAsUTF8();
    return text.replace ("/></VELMORA>", "/>" + juce::String::repeatedString (" ", (int) padding) + "</VELMORA>");
}

// Counts the parsed tree's elements, through the reference and starting with the root, and its
// attributes, skipping text nodes. These are compared with countXmlMarkup's counts taken from raw
// text.
int attributesInTree (const juce::XmlElement& e, int& elements)
{
    ++elements;
    int attributes = e.getNumAttributes();
    for (auto* child : e.getChildIterator())
        if (! child->isTextElement())
            attributes += attributesInTree (*child, elements);
    return attributes;
}
} // namespace

// Work on an element's attributes grows with their number squared, so the loaders refuse a
// document before parsing it when it is larger, or carries more attributes, than any real one.
TEST (StateLoading, DocumentsFarBeyondAnyRealOneAreRefusedAlike)
{
    // At most 1024 attributes in 256 KiB (262144 bytes). The bare state carries five, counted from
    // the text as the loaders count them: the declaration's version and encoding, stateVersion, id
    // and value; so 1019 more are allowed.
    const int allowed = 1019;
    const size_t largest = 262144;
    struct Case
    {
        const char* what;
        juce::String text;
        int attributes;
        bool loads;
    };
    // Expected counts are the extra attributes plus the bare state's five, so 100000 extra gives
    // 100005. 20000 root attributes stay under 256 KiB yet exceed the count bound, so the count is
    // refused on its own. The ofSize cases carry only five attributes and test the size bound
    // alone, at 262144 and 262145 bytes.
    const Case cases[] = {
        { "1 MB of root attributes", withAttributes (100000, false), 100005, false },
        { "4 MB of attributes on one PARAM", withAttributes (400000, true), 400005, false },
        { "attributes in bulk within the size", withAttributes (20000, false), 20005, false },
        { "a thousand and more on one PARAM", withAttributes (allowed + 1, true), 1025, false },
        { "one attribute beyond the bound", withAttributes (allowed + 1, false), 1025, false },
        { "every attribute the bound allows", withAttributes (allowed, false), 1024, true },
        { "one byte beyond the size", ofSize (largest + 1), 5, false },
        { "the largest size", ofSize (largest), 5, true },
    };
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("case.vpreset");
    for (const auto& c : cases)
    {
        const auto bytes = (size_t) c.text.getNumBytesAsUTF8();
        // The count is checked first, so a wrong load result can be told apart from a miscount.
        EXPECT_EQ (countXmlMarkup (c.text.toRawUTF8(), bytes).attributes, c.attributes) << c.what;

        VelmoraAudioProcessor p;
        makeEverythingNonDefault (p);
        const auto before = snapshot (p);
        restoreState (p, blockAround (c.text));
        if (c.loads)
            EXPECT_EQ (plain (p, ID::umbral), -30.0f) << c.what;
        else
            EXPECT_TRUE (snapshot (p) == before) << c.what;

        VelmoraAudioProcessor q;
        setPlain (q, ID::umbral, -20.0f);
        // Written without Unicode conversion or header bytes and with line endings left alone, so
        // the file size equals the text's bytes, as the next line asserts.
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr));
        ASSERT_EQ ((size_t) file.getSize(), bytes) << c.what;
        EXPECT_EQ ((bool) q.loadUserPreset (file), c.loads) << c.what;
        // A refused preset file must leave umbral at the -20 set before.
        EXPECT_EQ (plain (q, ID::umbral), c.loads ? -30.0f : -20.0f) << c.what;
    }
}

// The bounds are checked on counts taken from the raw text; they hold only if no reading of the
// text by the parser builds more elements or attributes than counted.
TEST (StateLoading, MarkupCountBoundsWhatTheParserBuilds)
{
    VelmoraAudioProcessor p;
    p.loadFactoryPreset (2, true);
    const auto real = xmlOf (saveState (p));
    // Texts where a raw-text count could go wrong: spaces around =, single quotes, unquoted
    // values, markup inside a quoted value, a comment, CDATA, space after <, an unclosed start
    // tag, entity references and text content. Only texts the parser accepts are compared.
    const juce::String texts[] = {
        real,
        R"(<VELMORA a="1" b = '2' c="x=y"><PARAM id="umbral" value="-30"/></VELMORA>)",
        R"(<VELMORA a=b c="1" d="2"><PARAM id="umbral" value="-30"/></VELMORA>)",
        R"(<VELMORA><A x=b y='<B c="1" d="2" e="3"/>'/><PARAM id="umbral" value="-30"/></VELMORA>)",
        R"(<VELMORA><!-- <PARAM a="1"/> --><PARAM id="umbral" value="-30"/></VELMORA>)",
        R"(<VELMORA><![CDATA[<PARAM a="1"/>]]><PARAM id="umbral" value="-30"/></VELMORA>)",
        R"(< VELMORA a="1"><  PARAM id="umbral" value="-30"/></VELMORA>)",
        R"(<VELMORA a="1" <PARAM b="2"/></VELMORA>)",
        R"(<VELMORA a="&quot;=&quot;"><PARAM id="umbral" value="-30">text</PARAM></VELMORA>)",
    };
    for (const auto& text : texts)
    {
        const auto count = countXmlMarkup (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (auto xml = juce::parseXML (text))
        {
            int elements = 0;
            const int attributes = attributesInTree (*xml, elements);
            // The counts must be upper bounds: the parser may build fewer elements or attributes,
            // for instance none from a comment, but never more.
            EXPECT_LE (elements, count.elements) << text;
            EXPECT_LE (attributes, count.attributes) << text;
        }
    }

    // A real state stays far inside the bounds.
    const auto count = countXmlMarkup (real.toRawUTF8(), real.getNumBytesAsUTF8());
    // The real state uses at most an eighth of the attribute bound and a sixty-fourth of the byte
    // bound.
    EXPECT_LE (count.attributes * 8, maxStateAttributes);
    EXPECT_LE ((size_t) real.getNumBytesAsUTF8() * 64, maxStateBytes);
}
