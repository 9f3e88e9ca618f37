#include "StateHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
struct Snapshot
{
    juce::MemoryBlock block;
    bool advanced;
    float scale;
    int slot;
    bool slotA, slotB, canUndo;

    bool operator== (const Snapshot& o) const
    {
        return block == o.block && advanced == o.advanced && scale == o.scale && slot == o.slot
               && slotA == o.slotA && slotB == o.slotB && canUndo == o.canUndo;
    }
};

Snapshot snapshot (VelmoraAudioProcessor& p)
{
    return { saveState (p), p.advancedOpen.load(), p.uiScale.load(), p.currentAbSlot.load(),
             p.abSlots[0].isValid(), p.abSlots[1].isValid(), p.canUndo() };
}

// A processor far from a new one: every parameter moved, a preset name, the panel open, a scale,
// slot B active and something to undo.
void makeEverythingNonDefault (VelmoraAudioProcessor& p)
{
    p.loadFactoryPreset (1, false);
    setAllAwayFromDefaults (p);
    p.advancedOpen = true;
    p.uiScale = 2.25f;
    p.switchAbSlot (1);
    p.beginUndoTransaction();
    setPlain (p, ID::umbral, -12.3f);
    saveState (p); // records the pending change in the undo history
    ASSERT_TRUE (p.canUndo());
}

juce::String doc (const char* rootAttributes, const char* children, const char* root = "VELMORA")
{
    return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + root + " " + rootAttributes + ">"
           + children + "</" + root + ">";
}
} // namespace

TEST (StatePersistence, SaveThenRestoreGivesBackEverythingExactly)
{
    VelmoraAudioProcessor source;
    source.loadFactoryPreset (4, true);
    setAllAwayFromDefaults (source, 0.11f);
    source.advancedOpen = true;
    source.uiScale = 1.37f;
    const auto block = saveState (source);

    VelmoraAudioProcessor restored;
    restoreState (restored, block);
    EXPECT_EQ (allPlain (restored), allPlain (source));
    for (int i = 0; i < source.getParameters().size(); ++i)
        EXPECT_EQ (parameterAt (restored, i).getValue(), parameterAt (source, i).getValue()) << i;
    EXPECT_EQ (restored.getCurrentPresetName(), "Dry kick");
    EXPECT_TRUE (restored.advancedOpen.load());
    EXPECT_EQ (restored.uiScale.load(), 1.37f);
    // What a host checks: the restored instance saves the very same bytes.
    EXPECT_EQ (saveState (restored), block);
}

TEST (StatePersistence, BlockIsTheBinaryXmlWrapperAroundOneLineOfXml)
{
    VelmoraAudioProcessor p;
    const auto block = saveState (p);
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VELMORA");
    EXPECT_EQ (xml->getIntAttribute ("stateVersion"), 2);
    EXPECT_EQ (xml->getStringAttribute ("avanzado"), "0");
    EXPECT_EQ (xml->getDoubleAttribute ("uiScale"), 1.0);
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
        { "no child keeps the current value", R"(stateVersion="2")", R"(<PARAM id="umbral" value="-30"/>)", ID::salida, 5 },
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
        setPlain (p, ID::salida, 5.0f);
        restoreState (p, blockAround (doc (c.rootAttributes, c.children)));
        EXPECT_EQ (plain (p, c.id), c.expected) << c.what;

        // Saved again: the current layout and the value every parameter holds, which restores
        // to the very same bytes.
        const auto saved = saveState (p);
        auto xml = juce::parseXML (xmlOf (saved));
        ASSERT_NE (xml, nullptr) << c.what;
        EXPECT_EQ (xml->getIntAttribute ("stateVersion"), 2) << c.what;
        for (int i = 0; i < p.getParameters().size(); ++i)
        {
            const auto id = parameterAt (p, i).paramID;
            auto* child = xml->getChildByAttribute ("id", id);
            ASSERT_NE (child, nullptr) << c.what << ": " << id;
            EXPECT_EQ ((float) child->getDoubleAttribute ("value", -1000.0), plain (p, id.toRawUTF8())) << c.what << ": " << id;
        }
        VelmoraAudioProcessor again;
        restoreState (again, saved);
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
    const Case cases[] = {
        { R"(avanzado="1" uiScale="1.75")", true, 1.75f },
        { R"(avanzado="0" uiScale="10")", false, 3.0f },
        { R"(avanzado="true" uiScale="0.2")", true, 0.5f },
        { R"(uiScale="nan")", false, 1.0f },
        { R"(uiScale="-inf")", false, 1.0f },
        { "", false, 1.0f },
    };
    for (const auto& c : cases)
    {
        VelmoraAudioProcessor p;
        p.advancedOpen = ! c.advanced;
        p.uiScale = 2.0f;
        restoreState (p, blockAround (doc (c.rootAttributes, "")));
        EXPECT_EQ (p.advancedOpen.load(), c.advanced) << c.rootAttributes;
        EXPECT_EQ (p.uiScale.load(), c.scale) << c.rootAttributes;
    }
}

TEST (StatePersistence, RootNameIsComparedWithoutLetterCase)
{
    for (const char* root : { "velmora", "VelMora", "VELMORA" })
    {
        VelmoraAudioProcessor p;
        restoreState (p, blockAround (doc (R"(presetName="X")", R"(<PARAM id="umbral" value="-30"/>)", root)));
        EXPECT_EQ (plain (p, ID::umbral), -30.0f) << root;
        EXPECT_EQ (p.getCurrentPresetName(), "X") << root;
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
        deep << "<VELMORA>";
        deepBehindQuotes << "<VELMORA a=\"/>\">";
    }
    for (int i = 0; i < 5000; ++i)
    {
        deep << "</VELMORA>";
        deepBehindQuotes << "</VELMORA>";
    }

    auto withMagic = [&good] (juce::uint32 magic) {
        auto b = good;
        static_cast<juce::uint32*> (b.getData())[0] = juce::ByteOrder::swapIfBigEndian (magic);
        return b;
    };
    constexpr int whole = std::numeric_limits<int>::min(); // the block's own size
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        int size;
    };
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
        { "a document type", blockAround (juce::String (R"(<!DOCTYPE VELMORA [<!ENTITY e "-30">]>)") + doc ("", R"(<PARAM id="umbral" value="&e;"/>)").fromFirstOccurrenceOf ("?>", false, false)), whole },
        { "a character beyond Unicode", blockAround (doc ("presetName=\"&#x7fffffff;\"", "")), whole },
        { "more elements than any state", blockAround (doc ("", juce::String::repeatedString ("<X/>", 300).toRawUTF8())), whole },
        { "a processing instruction inside", blockAround (doc ("", R"(<?pi x?>text<PARAM id="umbral" value="-30"/>)")), whole },
        { "malformed UTF-8", blockAround (doc ("presetName=\"\xf5\xf5\xf5\"", R"(<PARAM id="umbral" value="-30"/>)")), whole },
        { "a repeated attribute", blockAround (doc ("", R"(<PARAM id="umbral" value="-30" value="-10"/>)")), whole },
        { "nested too deep", blockAround (deep), whole },
        { "nested too deep behind quoted />", blockAround (deepBehindQuotes), whole },
    };
    for (const auto& c : cases)
    {
        VelmoraAudioProcessor p;
        makeEverythingNonDefault (p);
        const auto before = snapshot (p);
        p.setStateInformation (c.block.getData(), c.size != whole ? c.size : (int) c.block.getSize());
        EXPECT_TRUE (snapshot (p) == before) << c.what;
    }

    VelmoraAudioProcessor p;
    makeEverythingNonDefault (p);
    const auto before = snapshot (p);
    p.setStateInformation (nullptr, 100);
    EXPECT_TRUE (snapshot (p) == before) << "a null pointer";
}

TEST (StatePersistence, LengthBeyondTheDataReadsWhatIsThere)
{
    VelmoraAudioProcessor source;
    setPlain (source, ID::umbral, -33.0f);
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
    p.switchAbSlot (0);
    setPlain (p, ID::reduccion, -20.0f);
    saveState (p);
    ASSERT_TRUE (p.canUndo());

    restoreState (p, block);
    EXPECT_EQ (p.currentAbSlot.load(), 0);
    EXPECT_FALSE (p.abSlots[0].isValid());
    EXPECT_FALSE (p.abSlots[1].isValid());
    EXPECT_FALSE (p.canUndo());
    EXPECT_FALSE (p.undo());

    // Both slots were emptied, so B starts from the restored settings.
    p.switchAbSlot (1);
    EXPECT_EQ (plain (p, ID::umbral), -33.0f);
}
