#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

namespace velmora
{
/** The layout every saved state and preset file carries; older ones are migrated on load. */
inline constexpr int currentStateVersion = 2;

/** The state block's header word: the bytes "VC2!". */
inline constexpr juce::uint32 stateBlockMagic = 0x21324356;

/** Largest state or preset document read, in bytes: a state block's XML text, a preset file.
    A real one is under 2 KiB; anything near this is no state of ours, and is refused whole. */
inline constexpr size_t maxStateBytes = 256 * 1024;

/** Most attributes a state or preset document may carry, all elements together: a real one has
    under a hundred. The framework's trees look attributes up by name, one by one, so work on an
    element grows with the square of its attribute count; this bound keeps that work small. */
inline constexpr int maxStateAttributes = 1024;

/** Names in the saved tree. They are part of the state and preset formats: never rename one. */
namespace StateKey
{
    inline constexpr const char* type = "VELMORA";
    inline constexpr const char* parameter = "PARAM";
    inline constexpr const char* id = "id";
    inline constexpr const char* value = "value";
    inline constexpr const char* stateVersion = "stateVersion";
    inline constexpr const char* advancedOpen = "avanzado";
    inline constexpr const char* uiScale = "uiScale";
    inline constexpr const char* presetName = "presetName";
} // namespace StateKey

/** True when the text up to its first zero byte (or its end) is well-formed UTF-8. The framework
    steps through a string by the length its lead bytes claim, so a malformed sequence can carry
    it past the end of the buffer: nothing from outside reaches a juce::String unchecked. */
bool isValidUtf8 (const char* text, size_t numBytes) noexcept;

/** True when the framework's XML parser can be trusted with this text: no element nests deeper
    than maxDepth (the parser recurses once per level) and no processing instruction stands
    inside an element (followed by text, one sends the parser into an endless loop), and no more
    elements than 256 nor attributes than maxStateAttributes (see countXmlMarkup). Comments,
    CDATA and quoted attribute values are skipped. Cheap enough to run before every parse. */
bool isXmlSafeToParse (const char* text, size_t numBytes, int maxDepth) noexcept;

/** Upper bounds on what the framework's parser can build from this text, whatever its reading:
    every element it makes starts at a '<' and every attribute takes an '='. One pass. */
struct XmlMarkupCount
{
    int elements = 0;
    int attributes = 0;
};
XmlMarkupCount countXmlMarkup (const char* text, size_t numBytes) noexcept;

/** Parses UTF-8 XML text (a byte order mark is skipped), refusing text that is not well-formed
    UTF-8, that the parser cannot be trusted with, that is larger than maxStateBytes, that nests
    deeper or carries more elements or attributes than any state or preset could. Linear in the
    text's size. */
std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8, size_t numBytes);

/** Unwraps a state block (magic, length N, text): the text is the next min(N, size - 8) bytes.
    Null for a block that is too short, has the wrong magic, a length of 0 or less, or no XML. */
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);

/** The tree of a state or preset document under the root type "VELMORA", whatever the letter
    case of its root element; invalid when the root has another name. */
juce::ValueTree stateTreeFromXml (const juce::XmlElement& xml);

/** The end of the decimal number at the start of text (a sign, digits with at most one point and
    at least one digit, then an exponent if digits follow its "e"), or text itself when none starts
    there. Independent of the C locale. */
juce::CharPointer_UTF8 skipDecimalNumber (juce::CharPointer_UTF8 text) noexcept;

/** A stored parameter value as a number. An absent value reads as 0; text that is not a decimal
    number as a whole (surrounding white space aside), and any other kind of value, reads as NaN,
    so that it is treated like a stored NaN: the parameter's default. */
double readStoredValue (const juce::var& stored);
} // namespace velmora
