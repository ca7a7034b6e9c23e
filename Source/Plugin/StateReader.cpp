#include "StateReader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmo::state
{
namespace
{
// A reference after '&' that the library's XML parser reads correctly: a predefined
// entity, or a character reference (at most as many digits as the parser takes, then
// ';') to a Unicode code point. The parser steps past the end of the text on a
// reference cut off by it, and reads other forms into text that it then parses again.
bool isPlainReference (std::string_view r)
{
    for (const std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (r.size() >= name.size()
            && std::equal (name.begin(), name.end(), r.begin(), [] (char a, char b) { return a == std::tolower ((unsigned char) b); }))
            return true;

    if (r.empty() || r[0] != '#')
        return false;
    const bool hex = r.size() > 1 && (r[1] == 'x' || r[1] == 'X');
    const size_t first = hex ? 2 : 1, maxDigits = hex ? 8 : 12;
    uint32_t code = 0;
    size_t i = first;
    for (; i < r.size() && i - first < maxDigits; ++i)
    {
        const char c = r[i];
        const int digit = std::isdigit ((unsigned char) c) ? c - '0'
                        : hex && std::isxdigit ((unsigned char) c) ? std::tolower ((unsigned char) c) - 'a' + 10
                        : -1;
        if (digit < 0)
            break;
        code = code * (hex ? 16u : 10u) + (uint32_t) digit;
        if (code > 0x10ffff)
            return false;
    }
    return i > first && i < r.size() && r[i] == ';' && code > 0;
}

// Well-formed UTF-8 only: the library's decoder also takes overlong forms, in which a
// '<' or '&' would hide from the checks below.
bool isWellFormedUtf8 (std::string_view s)
{
    for (size_t i = 0; i < s.size();)
    {
        const auto lead = (unsigned char) s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t smallest;
        if ((lead & 0xe0) == 0xc0)      { extra = 1; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; smallest = 0x10000; }
        else                            return false;
        if (i + extra >= s.size())
            return false;
        uint32_t code = lead & (0x3fu >> extra);
        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = (unsigned char) s[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3fu);
        }
        if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// Texts that the library's XML parser cannot take. It never returns from a processing
// instruction that stands inside an element before text (it skips it as white space,
// then steps back in front of it), and it misreads references (above). A state we wrote
// has neither, and is plain UTF-8.
bool tripsTheXmlParser (const char* text, int length)
{
    const std::string_view s (text, ::strnlen (text, (size_t) length));
    if (! isWellFormedUtf8 (s))
        return true;

    size_t from = s.find_first_not_of (" \t\r\n");
    if (from != std::string_view::npos && s.compare (from, 5, "<?xml") == 0)
    {
        const auto end = s.find ("?>", from);
        from = end == std::string_view::npos ? s.size() : end + 2;
    }
    else
    {
        from = 0;
    }
    if (s.find ("<?", from) != std::string_view::npos)
        return true;

    for (auto at = s.find ('&'); at != std::string_view::npos; at = s.find ('&', at + 1))
        if (! isPlainReference (s.substr (at + 1)))
            return true;
    return false;
}
} // namespace

// The library's reader for the state block, with checks added against faults of its
// parser on damaged projects: text that is not valid UTF-8 (not XML anyway), past the end
// of which the parser reads, and the texts above.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declaredLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const int length = juce::jmin (sizeInBytes - 8, declaredLength);
    if (! juce::CharPointer_UTF8::isValidString (text, length) || tripsTheXmlParser (text, length))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, length));
}

// The library's number reader, except that it would overflow an int on an exponent of
// ten or more significant digits; such an exponent means the same as 999999999 (the
// value is then infinite or zero), so it is read as that.
double readNumber (const juce::String& text)
{
    juce::String safe;
    auto p = text.getCharPointer();
    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        safe << juce::String::charToString (c);
        if (c != 'e' && c != 'E')
            continue;
        if (*p == '+' || *p == '-')
            safe << juce::String::charToString (p.getAndAdvance());
        while (*p == '0')
            safe << juce::String::charToString (p.getAndAdvance());
        int digits = 0;
        auto run = p;
        while (run.isDigit())
        {
            ++run;
            ++digits;
        }
        if (digits > 9)
        {
            safe << "999999999";
            p = run;
        }
    }
    return safe.getDoubleValue();
}
} // namespace velmo::state
