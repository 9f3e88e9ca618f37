#include "processor/State.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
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
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90)
            || (lead == 0xf4 && second > 0x8f))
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

namespace
{
    // Sections whose content is no markup, by their opening and closing text.
    struct OpaqueSection
    {
        const char* open;
        const char* close;
    };
    constexpr OpaqueSection opaqueSections[] { { "<!--", "-->" }, { "<![CDATA[", "]]>" }, { "<?", "?>" } };

    // Raw rules, blind to quotes and comments on purpose: after an error inside a tag the
    // framework's parser goes on reading the rest as content, so any of these could reach it.
    // Documents written by the framework escape every '<' in values, so none of ours has them.
    bool hasOnlyHarmlessMarkup (const char* text, size_t size) noexcept
    {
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
            if (next == '!' && ! startsWith (text, size, i, opaqueSections[0].open)
                && ! startsWith (text, size, i, opaqueSections[1].open))
                return false; // no document type: its entities can expand without bound
        }
        return true;
    }

    // Position just past the tag that starts at i; a quoted value may hold '>' or "/>".
    // selfClosing: the tag ended in "/>".
    size_t skipTag (const char* text, size_t size, size_t i, bool& selfClosing) noexcept
    {
        selfClosing = false;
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
                selfClosing = text[i - 1] == '/';
                return i + 1;
            }
        }
        return i;
    }

    // The nesting of the document as a well-formed reading sees it.
    bool nestsNoDeeperThan (const char* text, size_t size, int maxDepth) noexcept
    {
        int depth = 0;
        size_t i = 0;
        while (i < size)
        {
            if (text[i] != '<')
            {
                ++i;
                continue;
            }
            auto opensHere = [&] (const OpaqueSection& o) { return startsWith (text, size, i, o.open); };
            const auto* section = std::find_if (std::begin (opaqueSections), std::end (opaqueSections), opensHere);
            if (section != std::end (opaqueSections))
            {
                i = skipPast (text, size, i + std::strlen (section->open), section->close);
                continue;
            }

            const bool closing = startsWith (text, size, i, "</");
            // Clamped, so that stray closing tags cannot hide what follows them.
            if (closing)
                depth = std::max (0, depth - 1);
            else if (++depth > maxDepth)
                return false;

            bool selfClosing = false;
            i = skipTag (text, size, i, selfClosing);
            if (! closing && selfClosing)
                depth = std::max (0, depth - 1);
        }
        return true;
    }
} // namespace

bool isXmlSafeToParse (const char* text, size_t size, int maxDepth) noexcept
{
    return hasOnlyHarmlessMarkup (text, size) && nestsNoDeeperThan (text, size, maxDepth);
}

std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8, size_t numBytes)
{
    constexpr size_t byteOrderMarkBytes = 3;
    if (utf8 != nullptr && numBytes >= byteOrderMarkBytes && juce::CharPointer_UTF8::isByteOrderMark (utf8))
    {
        utf8 += byteOrderMarkBytes;
        numBytes -= byteOrderMarkBytes;
    }
    // The size first, so that a crafted block costs nothing before it is refused.
    if (utf8 == nullptr || numBytes == 0 || numBytes > maxStateBytes || ! isValidUtf8 (utf8, numBytes)
        || ! isXmlSafeToParse (utf8, numBytes, maxStateXmlNesting))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (utf8, (int) numBytes));
}

// The framework's getXmlFromBinary, with the nesting check before the parse.
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes)
{
    // The header: the magic word, then the text's length, each four bytes.
    constexpr int lengthOffset = 4, headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt (data) != stateBlockMagic)
        return {};
    const auto length = (int32_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, lengthOffset));
    if (length <= 0)
        return {};
    const auto* text = static_cast<const char*> (data) + headerBytes;
    return parseStateXml (text, (size_t) std::min (length, sizeInBytes - headerBytes));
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
    auto tree = xml.getTagName() == StateKey::type ? juce::ValueTree::fromXml (xml)
                                                   : [&xml]
    {
        juce::XmlElement renamed (xml);
        renamed.setTagName (StateKey::type);
        return juce::ValueTree::fromXml (renamed);
    }();
    return isUsableTree (tree) ? tree : juce::ValueTree();
}

juce::CharPointer_UTF8 skipDecimalNumber (juce::CharPointer_UTF8 text) noexcept
{
    auto p = text;
    auto digits = [&p]
    {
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
        return text;
    if (*p == 'e' || *p == 'E')
    {
        const auto beforeExponent = p;
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (digits() == 0)
            p = beforeExponent;
    }
    return p;
}

double readStoredValue (const juce::var& stored)
{
    if (stored.isVoid())
        return 0.0;
    if (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool())
        return (double) stored;
    if (! stored.isString())
        return std::numeric_limits<double>::quiet_NaN();

    // What the XML writer writes and a person would type. Hexadecimal, "1,5" or "5 dB" are no numbers.
    const auto text = stored.toString().trim();
    const auto end = skipDecimalNumber (text.getCharPointer());
    if (end == text.getCharPointer() || ! end.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    return text.getDoubleValue(); // locale-independent; beyond the double range gives infinity
}
} // namespace velmora
