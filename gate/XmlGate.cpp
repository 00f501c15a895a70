#include "gate/XmlGate.h"

#include <expat.h>

#include <cmath>
#include <limits>
#include <string>

namespace tovra::gate
{
namespace
{
// A document repeating more attributes than this is refused rather than read again and again.
constexpr int maxRepeatedAttributes = 32;

enum class Verdict
{
    passed,
    refused,
    repeatedAttribute
};

struct Reading
{
    XML_Parser parser = nullptr;
    int depth = 0;
    bool refused = false;

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }
};

Reading& readingOf (void* data) { return *static_cast<Reading*> (data); }

void XMLCALL startElement (void* data, const XML_Char*, const XML_Char**)
{
    auto& reading = readingOf (data);
    if (++reading.depth > maxXmlDepth)
        reading.refuse();
}

void XMLCALL endElement (void* data, const XML_Char*) { --readingOf (data).depth; }

void XMLCALL processingInstruction (void* data, const XML_Char*, const XML_Char*) { readingOf (data).refuse(); }

void XMLCALL startDoctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) { readingOf (data).refuse(); }

// Nothing we write holds comments; one hiding markup was refused before expat came and still is.
void XMLCALL comment (void* data, const XML_Char* text)
{
    const std::string body (text);
    if (body.find ("<!DOCTYPE") != std::string::npos || body.find ("<?") != std::string::npos)
        readingOf (data).refuse();
}

// Reads the bytes with expat; on a repeated attribute, `at` is where its name starts.
Verdict check (const std::string& bytes, size_t& at)
{
    Reading reading;
    reading.parser = XML_ParserCreate ("UTF-8"); // as JUCE reads it, whatever the declaration says
    if (reading.parser == nullptr)
        return Verdict::refused;

    XML_SetUserData (reading.parser, &reading);
    XML_SetElementHandler (reading.parser, startElement, endElement);
    XML_SetProcessingInstructionHandler (reading.parser, processingInstruction);
    XML_SetStartDoctypeDeclHandler (reading.parser, startDoctype);
    XML_SetCommentHandler (reading.parser, comment);

    auto verdict = Verdict::refused;
    if (bytes.size() <= (size_t) std::numeric_limits<int>::max()
        && XML_Parse (reading.parser, bytes.data(), (int) bytes.size(), XML_TRUE) == XML_STATUS_OK && ! reading.refused)
    {
        verdict = Verdict::passed;
    }
    else if (! reading.refused && XML_GetErrorCode (reading.parser) == XML_ERROR_DUPLICATE_ATTRIBUTE)
    {
        const auto index = XML_GetCurrentByteIndex (reading.parser);
        if (index >= 0 && (size_t) index < bytes.size())
        {
            at = (size_t) index;
            verdict = Verdict::repeatedAttribute;
        }
    }
    XML_ParserFree (reading.parser);
    return verdict;
}

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Turns the attribute starting at `at` (name, '=', quoted value) into spaces; expat has read the
// whole tag before it complains, so the attribute is complete.
bool blankAttribute (std::string& a, std::string& b, size_t at)
{
    auto i = at;
    while (i < a.size() && ! isSpace (a[i]) && a[i] != '=')
        ++i;
    while (i < a.size() && isSpace (a[i]))
        ++i;
    if (i >= a.size() || a[i] != '=')
        return false;
    ++i;
    while (i < a.size() && isSpace (a[i]))
        ++i;
    if (i >= a.size() || (a[i] != '"' && a[i] != '\''))
        return false;
    const auto close = a.find (a[i], i + 1);
    if (close == std::string::npos)
        return false;
    for (auto j = at; j <= close; ++j)
        a[j] = b[j] = ' ';
    return true;
}

bool isXmlChar (juce::uint32 c)
{
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

// JUCE's writer turns every character that isn't plain ASCII into a character reference, control
// characters, surrogates, U+FFFE and U+FFFF included, which XML 1.0 does not allow and expat refuses.
// Expat reads a copy in which such a reference is a tab written with as many digits; JUCE reads the
// text as it is.
std::string copyForExpat (const std::string& bytes)
{
    auto copy = bytes;
    for (auto i = copy.find ("&#"); i != std::string::npos; i = copy.find ("&#", i + 2))
    {
        auto j = i + 2;
        const bool hex = j < copy.size() && copy[j] == 'x';
        if (hex)
            ++j;
        const auto digitsStart = j;
        juce::uint32 value = 0;
        for (; j < copy.size() && j - digitsStart < 8; ++j)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) copy[j]);
            if (digit < 0 || (! hex && digit > 9))
                break;
            value = value * (hex ? 16u : 10u) + (juce::uint32) digit;
        }
        if (j == digitsStart || j >= copy.size() || copy[j] != ';' || value == 0 || value > 0x10ffff || isXmlChar (value))
            continue;
        for (auto k = digitsStart; k < j; ++k)
            copy[k] = '0';
        copy[j - 1] = '9';
    }
    return copy;
}
// Where the exponent's digits start when JUCE's number reader would take the text's exponent past
// an int (more than 9 digits behind its leading zeros); -1 otherwise.
int tooLongExponentAt (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    bool digits = false, point = false;
    for (;; ++p)
    {
        if (p.isDigit())
            digits = true;
        else if (*p == '.' && ! point)
            point = true;
        else
            break;
    }
    if (! digits || (*p != 'e' && *p != 'E'))
        return -1;
    ++p;
    if (*p == '-' || *p == '+')
        ++p;
    while (*p == '0')
        ++p;
    const auto start = p;
    int count = 0;
    while (p.isDigit())
    {
        ++p;
        ++count;
    }
    return count > 9 ? (int) (start - text.getCharPointer()) : -1;
}
} // namespace

double numberOf (const juce::var& value)
{
    if (! value.isString())
        return (double) value;
    const auto text = value.toString();
    const auto at = tooLongExponentAt (text);
    if (at < 0)
        return text.getDoubleValue();
    return (text.substring (0, at) + "999").getDoubleValue();
}

float finiteFloatOf (const juce::var& value)
{
    const auto number = (float) numberOf (value);
    return std::isfinite (number) ? number : 0.0f;
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text)
{
    // JUCE skips white space before the declaration; expat wants the declaration first.
    const auto* raw = text.toRawUTF8();
    size_t start = 0;
    const auto size = text.getNumBytesAsUTF8();
    while (start < size && isSpace (raw[start]))
        ++start;

    std::string forJuce (raw + start, size - start);
    auto forExpat = copyForExpat (forJuce);

    for (int blanked = 0;; ++blanked)
    {
        size_t at = 0;
        const auto verdict = check (forExpat, at);
        if (verdict == Verdict::passed)
            return blanked == 0 ? juce::parseXML (text) : juce::parseXML (juce::String::fromUTF8 (forJuce.data(), (int) forJuce.size()));
        if (verdict == Verdict::refused || blanked == maxRepeatedAttributes || ! blankAttribute (forExpat, forJuce, at))
            return nullptr;
    }
}
} // namespace tovra::gate
