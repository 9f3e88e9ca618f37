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
    inside an element (followed by text, one sends the parser into an endless loop). Comments,
    CDATA and quoted attribute values are skipped. Cheap enough to run before every parse. */
bool isXmlSafeToParse (const char* text, size_t numBytes, int maxDepth) noexcept;

/** Parses UTF-8 XML text (a byte order mark is skipped), refusing text that is not well-formed
    UTF-8, that the parser cannot be trusted with, or that nests deeper than any state or preset
    could. */
std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8, size_t numBytes);

/** Unwraps a state block (magic, length N, text): the text is the next min(N, size - 8) bytes.
    Null for a block that is too short, has the wrong magic, a length of 0 or less, or no XML. */
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);

/** The tree of a state or preset document under the root type "VELMORA", whatever the letter
    case of its root element; invalid when the root has another name. */
juce::ValueTree stateTreeFromXml (const juce::XmlElement& xml);
} // namespace velmora
