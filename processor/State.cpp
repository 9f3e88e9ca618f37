#include "processor/State.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace velmora
{
namespace
{
    // A real state nests two deep. The framework's parser and fromXml recurse once per level,
    // and some hosts restore on threads with small stacks.
    constexpr int maxStateXmlNesting = 32;

    // A state or preset holds 41 elements. Bounds the parser's recursion even where its reading
    // of a broken document differs from the nesting count below.
    constexpr int maxXmlElements = 256;

    bool startsWith (const char* text, size_t size, size_t i, const char* prefix) noexcept
    {
        const size_t n = std::strlen (prefix);
        return i + n <= size && std::memcmp (text + i, prefix, n) == 0;
    }

    // Position just past the first occurrence of terminator at or after i, or size.
    size_t skipPast (const char* text, size_t size, size_t i, const char* terminator) noexcept
    {
        for (; i < size; ++i)
            if (startsWith (text, size, i, terminator))
                return i + std::strlen (terminator);
        return size;
    }

    double defaultPlainValue (const juce::RangedAudioParameter& p)
    {
        return (double) p.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getDefaultValue()));
    }
} // namespace

bool isValidUtf8 (const char* text, size_t size) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    size_t i = 0;
    while (i < size && s[i] != 0)
    {
        const unsigned lead = s[i];
        size_t extra = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3;
        else
            return false;
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
        const unsigned second = s[i + 1];
        // Overlong forms, surrogates and code points above U+10FFFF.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)
            || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
            return false;
        i += extra + 1;
    }
    return true;
}

XmlMarkupCount countXmlMarkup (const char* text, size_t size) noexcept
{
    // Blind to quotes, comments and the parser's recovery from errors: an upper bound whatever
    // it makes of the text. An element name follows '<' directly; an attribute needs its '='.
    XmlMarkupCount count;
    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] == '=')
            ++count.attributes;
        else if (text[i] == '<' && i + 1 < size && text[i + 1] != '/' && text[i + 1] != '!' && text[i + 1] != '?')
            ++count.elements;
    }
    return count;
}

bool isXmlSafeToParse (const char* text, size_t size, int maxDepth) noexcept
{
    // Raw rules first, blind to quotes and comments on purpose: after an error inside a tag the
    // framework's parser goes on reading the rest as content, so any of these could reach it.
    // Documents written by the framework escape every '<' in values, so none of ours has them.
    const auto count = countXmlMarkup (text, size);
    if (count.elements > maxXmlElements || count.attributes > maxStateAttributes)
        return false;
    size_t firstToken = 0;
    while (firstToken < size && juce::CharacterFunctions::isWhitespace (text[firstToken]))
        ++firstToken;
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (text[i] != '<')
            continue;
        const char next = text[i + 1];
        if (next == '?' && i != firstToken)
            return false; // a processing instruction followed by text loops the parser for ever
        if (next == '!' && ! startsWith (text, size, i, "<!--") && ! startsWith (text, size, i, "<![CDATA["))
            return false; // no document type: its entities can expand without bound
    }

    // Then the nesting of the document as a well-formed reading sees it.
    int depth = 0;
    size_t i = 0;
    while (i < size)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsWith (text, size, i, "<!--"))
        {
            i = skipPast (text, size, i + 4, "-->");
            continue;
        }
        if (startsWith (text, size, i, "<![CDATA["))
        {
            i = skipPast (text, size, i + 9, "]]>");
            continue;
        }
        if (startsWith (text, size, i, "<?"))
        {
            i = skipPast (text, size, i + 2, "?>");
            continue;
        }

        const bool closing = startsWith (text, size, i, "</");
        // Clamped, so that stray closing tags cannot hide what follows them.
        if (closing)
            depth = std::max (0, depth - 1);
        else if (++depth > maxDepth)
            return false;

        // Inside the tag: a quoted value may hold '>' or "/>".
        char quote = 0;
        for (++i; i < size; ++i)
        {
            const char c = text[i];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
            {
                if (! closing && text[i - 1] == '/')
                    depth = std::max (0, depth - 1);
                ++i;
                break;
            }
        }
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8, size_t numBytes)
{
    if (utf8 != nullptr && numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (utf8))
    {
        utf8 += 3;
        numBytes -= 3;
    }
    // The size first, so that a crafted block costs nothing before it is refused.
    if (utf8 == nullptr || numBytes == 0 || numBytes > maxStateBytes
        || ! isValidUtf8 (utf8, numBytes) || ! isXmlSafeToParse (utf8, numBytes, maxStateXmlNesting))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (utf8, (int) numBytes));
}

// The framework's getXmlFromBinary, with the nesting check before the parse.
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateBlockMagic)
        return {};
    const auto length = (int32_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};
    return parseStateXml (static_cast<const char*> (data) + 8, (size_t) std::min (length, sizeInBytes - 8));
}

namespace
{
    // The framework's parser accepts an element that repeats an attribute and fromXml keeps every
    // copy: lookups see the first, the XML writer keeps the last, so a save would differ from what
    // was applied. Character references can put what is not UTF-8 into a value (beyond U+10FFFF,
    // a surrogate), which the restore of a save would refuse. Names are pooled: equal names share
    // an address. A value is found by its name, one by one, so an element costs the square of its
    // attributes: the parse allowed no more than maxStateAttributes.
    bool isUsableTree (const juce::ValueTree& tree)
    {
        std::set<const void*> names;
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            if (! names.insert (name.getCharPointer().getAddress()).second)
                return false;
            const auto value = tree.getProperty (name).toString();
            if (! isValidUtf8 (value.toRawUTF8(), std::strlen (value.toRawUTF8())))
                return false;
        }
        for (const auto& child : tree)
            if (! isUsableTree (child))
                return false;
        return true;
    }
} // namespace

juce::ValueTree stateTreeFromXml (const juce::XmlElement& xml)
{
    if (! xml.getTagName().equalsIgnoreCase (StateKey::type))
        return {};
    // Under the exact type, so a root written in other letter case is saved back as "VELMORA".
    // Renamed in the XML: copying a tree's properties looks each one up by name as it goes.
    auto tree = xml.getTagName() == StateKey::type ? juce::ValueTree::fromXml (xml) : [&xml] {
        juce::XmlElement renamed (xml);
        renamed.setTagName (StateKey::type);
        return juce::ValueTree::fromXml (renamed);
    }();
    return isUsableTree (tree) ? tree : juce::ValueTree();
}

double readStoredValue (const juce::var& stored)
{
    if (stored.isVoid())
        return 0.0;
    if (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool())
        return (double) stored;
    if (! stored.isString())
        return std::numeric_limits<double>::quiet_NaN();

    // Sign, digits with at most one point (at least one digit), and an optional exponent: what
    // the XML writer writes and a person would type. Hexadecimal, "1,5" or "5 dB" are no numbers.
    const auto text = stored.toString().trim();
    auto p = text.getCharPointer();
    auto digits = [&p] {
        int n = 0;
        for (; p.isDigit(); ++p)
            ++n;
        return n;
    };
    if (*p == '+' || *p == '-')
        ++p;
    int mantissa = digits();
    if (*p == '.')
    {
        ++p;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (digits() == 0)
            return std::numeric_limits<double>::quiet_NaN();
    }
    if (! p.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    return text.getDoubleValue(); // locale-independent; beyond the double range gives infinity
}

//==============================================================================
juce::ValueTree VelmoraAudioProcessor::migrateState (const juce::ValueTree& stored)
{
    if (! stored.isValid())
        return {};
    auto tree = stored.createCopy();
    const int version = tree.getProperty (StateKey::stateVersion, 1);
    if (version < 2)
    {
        // Version 1 had more modes; every one from GENERAL up is GENERAL now.
        auto mode = tree.getChildWithProperty (StateKey::id, parameterId (Param::mode));
        if (mode.isValid() && readStoredValue (mode.getProperty (StateKey::value)) >= 3.0)
            mode.setProperty (StateKey::value, 3, nullptr);
    }
    tree.setProperty (StateKey::stateVersion, currentStateVersion, nullptr);
    return tree;
}

juce::ValueTree VelmoraAudioProcessor::sanitiseState (const juce::ValueTree& stored) const
{
    if (! stored.isValid())
        return {};
    auto tree = stored.createCopy();
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        auto child = tree.getChildWithProperty (StateKey::id, ranged->paramID);
        if (! child.isValid())
            continue;
        double v = readStoredValue (child.getProperty (StateKey::value));
        const auto& range = ranged->getNormalisableRange();
        v = std::isfinite (v) ? juce::jlimit ((double) range.start, (double) range.end, v)
                              : defaultPlainValue (*ranged);
        child.setProperty (StateKey::value, v, nullptr);
    }
    return tree;
}

void VelmoraAudioProcessor::readEditorProperties (const juce::ValueTree& restored)
{
    advancedOpen = (bool) restored.getProperty (StateKey::advancedOpen, false);
    const auto& stored = restored.getProperty (StateKey::uiScale);
    const double scale = stored.isVoid() ? 1.0 : readStoredValue (stored);
    uiScale = (float) (std::isfinite (scale) ? juce::jlimit (0.5, 3.0, scale) : 1.0);
}

// The framework resets a parameter that has no child to its default and gives it a new child
// without a "value" (it writes only values changed since its last flush), so the next save would
// store none; of two children with one ID it follows the last while the sanitiser saw the first;
// and a value off the parameter's step stays in the tree when the snapped value equals the
// current one, so the next save would store a value the parameter does not have. So every
// parameter gets exactly one child here, holding the value the parameter will take: the first
// child's, snapped, or the current one.
juce::ValueTree VelmoraAudioProcessor::completeForInstall (juce::ValueTree tree) const
{
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const juce::var id (ranged->paramID);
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

        float value = ranged->convertFrom0to1 (ranged->getValue());
        if (! kept.isValid())
        {
            kept = juce::ValueTree (StateKey::parameter);
            kept.setProperty (StateKey::id, id, nullptr);
            tree.appendChild (kept, nullptr);
        }
        else if (const double stored = kept.getProperty (StateKey::value, (double) value); std::isfinite (stored))
        {
            value = ranged->convertFrom0to1 (ranged->convertTo0to1 ((float) stored));
        }
        kept.setProperty (StateKey::value, (double) value, nullptr);
    }
    return tree;
}

// The parameter state hands a stored value to its parameter only when the plain value differs
// from the one it holds. A switch keeps the raw normalised value a host wrote (0.18 reads as off),
// so an "off" restored over it would leave the host reading 0.18 back. Every parameter is set to
// the exact normalised form of its installed value; one that already has it is not touched.
void VelmoraAudioProcessor::installState (const juce::ValueTree& tree)
{
    const auto complete = completeForInstall (tree);
    parameterState.replaceState (complete);
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto child = complete.getChildWithProperty (StateKey::id, ranged->paramID);
        const float exact = ranged->convertTo0to1 ((float) (double) child.getProperty (StateKey::value));
        if (ranged->getValue() != exact)
            ranged->setValueNotifyingHost (exact);
    }
}

void VelmoraAudioProcessor::flushParameterTree()
{
    // copyState is the only public way to make the parameter state write pending values (and
    // their undo records) into its tree now rather than on its next timer tick.
    parameterState.copyState();
}

//==============================================================================
void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        const juce::ScopedLock sl (stateLock);
        copy = parameterState.copyState();
    }
    copy.setProperty (StateKey::stateVersion, currentStateVersion, nullptr);
    copy.setProperty (StateKey::advancedOpen, advancedOpen.load(), nullptr);
    copy.setProperty (StateKey::uiScale, (double) uiScale.load(), nullptr);
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;
    auto tree = stateTreeFromXml (*xml);
    if (! tree.isValid())
        return;
    tree = sanitiseState (migrateState (tree));

    const juce::ScopedLock sl (stateLock);
    installState (tree);
    readEditorProperties (tree);
    abSlots = {};
    currentAbSlot = 0;
    undoManager.clearUndoHistory();
}
} // namespace velmora
