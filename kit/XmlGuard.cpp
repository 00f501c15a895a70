#include "kit/XmlGuard.h"

#include <cstring>

namespace jix
{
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
        // Only the leading declaration gets here: hasStrayMarkup refused every other one.
        if (startsWith ("<?"))
            return skipPast ("?>");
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

// A document type declaration anywhere, or a "<?" after the leading XML declaration. Inside an
// element, JUCE's reader skips a processing instruction as white space and then rolls back to
// before it when text follows, so it never gets past it. Looked for in the plain text, comments and
// attribute values included: nothing we write holds either.
bool hasStrayMarkup (const juce::String& text)
{
    if (text.contains ("<!DOCTYPE"))
        return true;
    auto rest = text.trimStart();
    if (rest.startsWith ("<?xml"))
        rest = rest.fromFirstOccurrenceOf ("?>", false, false);
    return rest.contains ("<?");
}
} // namespace

std::unique_ptr<juce::XmlElement> parseGuardedXml (const juce::String& text)
{
    if (hasStrayMarkup (text) || ! DocumentGuard (text).acceptable())
        return nullptr;
    return juce::parseXML (text);
}
} // namespace jix
