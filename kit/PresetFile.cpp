#include "kit/PresetFile.h"

#include "kit/JsonLimits.h"

namespace jix
{
namespace
{
bool isReservedDeviceName (const juce::String& stem)
{
    // Windows opens a device, not a file, for these names whatever extension follows.
    static const juce::StringArray devices { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                                             "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                             "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    auto base = stem.upToFirstOccurrenceOf (".", false, false).trimEnd();
    return devices.contains (base, true);
}
} // namespace

juce::String presetFileStem (const juce::String& name)
{
    auto stem = juce::File::createLegalFileName (name.trim()).trim();
    if (isReservedDeviceName (stem))
        stem = "_" + stem;
    return stem;
}

bool isPresetNote (const juce::String& note)
{
    if (note.getNumBytesAsUTF8() > (size_t) maxNoteBytes || ! jsonWithinLimits (note, maxNoteDepth))
        return false;
    return juce::JSON::parse (note).getDynamicObject() != nullptr;
}

juce::String readPresetNote (const juce::XmlElement& root, const juce::String& pluginId)
{
    const juce::XmlElement* extras = nullptr;
    for (auto* child : root.getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("JixExtras"))
            continue;
        if (extras != nullptr)
            return {}; // two or more: no note
        extras = child;
    }
    if (extras == nullptr || extras->getStringAttribute ("owner") != pluginId)
        return {};
    auto candidate = extras->getAllSubText();
    return isPresetNote (candidate) ? candidate : juce::String();
}

namespace
{
// Mirrors how JUCE's XML parser reads markup, closely enough to count how deep it will nest,
// and refuses whatever it can't follow. Accepts everything JUCE's writer produces.
class DocumentGuard
{
public:
    explicit DocumentGuard (const juce::String& text) : p (text.getCharPointer()) {}

    bool acceptable()
    {
        while (! p.isEmpty())
        {
            if (*p == '&')
            {
                if (! skipEntity())
                    return false;
            }
            else if (*p == '<')
            {
                if (! markup())
                    return false;
            }
            else
            {
                ++p;
            }
        }
        return true;
    }

private:
    static constexpr int maxDepth = 64;

    juce::String::CharPointerType p;
    int depth = 0;
    bool seenElement = false;

    bool startsWith (const char* s) const
    {
        auto q = p;
        for (; *s != 0; ++s, ++q)
            if (*q != (juce::juce_wchar) (unsigned char) *s)
                return false;
        return true;
    }

    // Moves past the next occurrence of s; false when there is none.
    bool skipPast (const char* s)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (s));
        if (at < 0)
            return false;
        p += at + (int) std::strlen (s);
        return true;
    }

    static bool isIdentifierChar (juce::juce_wchar c)
    {
        if (c < 128)
            return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    bool skipIdentifier()
    {
        if (! isIdentifierChar (*p))
            return false;
        while (isIdentifierChar (*p))
            ++p;
        return true;
    }

    void skipSpace()
    {
        while (juce::CharacterFunctions::isWhitespace (*p))
            ++p;
    }

    // Only the predefined entities and plain character references.
    bool skipEntity()
    {
        ++p; // '&'
        if (*p == '#')
        {
            ++p;
            const bool hex = (*p == 'x' || *p == 'X');
            if (hex)
                ++p;
            int digits = 0;
            while (hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : juce::CharacterFunctions::isDigit (*p))
            {
                ++p;
                ++digits;
            }
            if (digits == 0 || digits > (hex ? 8 : 10) || *p != ';')
                return false;
            ++p;
            return true;
        }
        for (auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto len = (int) std::strlen (name);
            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), len) == 0)
            {
                p += len;
                return true;
            }
        }
        return false;
    }

    bool markup()
    {
        if (startsWith ("<!--"))
            return skipPast ("-->");
        // JUCE's parser loops for ever on a processing instruction followed by text inside an
        // element; only the prolog may hold one (the XML declaration).
        if (startsWith ("<?"))
            return ! seenElement && skipPast ("?>");
        if (startsWith ("<![CDATA["))
            return skipPast ("]]>");
        if (startsWith ("<!"))
            return false; // document type declarations and the like
        if (startsWith ("</"))
        {
            --depth;
            return skipPast (">");
        }
        return startTag();
    }

    bool startTag()
    {
        ++p; // '<'
        seenElement = true;
        skipSpace();
        if (! skipIdentifier())
            return false;
        for (;;)
        {
            skipSpace();
            if (startsWith ("/>"))
            {
                p += 2;
                return true;
            }
            if (*p == '>')
            {
                ++p;
                return ++depth <= maxDepth;
            }
            if (! skipIdentifier())
                return false;
            skipSpace();
            if (*p != '=')
                return false;
            ++p;
            skipSpace();
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            ++p;
            while (*p != quote)
            {
                if (p.isEmpty())
                    return false;
                if (*p == '&')
                {
                    if (! skipEntity())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
            ++p;
        }
    }
};
} // namespace

std::unique_ptr<juce::XmlElement> parsePresetDocument (const juce::String& text)
{
    if (! DocumentGuard (text).acceptable())
        return nullptr;
    return juce::parseXML (text);
}
} // namespace jix
