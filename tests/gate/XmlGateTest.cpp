/*
 * Checks gate::parseXml against JUCE's own XML reader and writer, and gate::numberOf against
 * JUCE's reading of attribute numbers. Whatever JUCE's writer produces must come back equivalent
 * to what juce::parseXML makes of it, while markup the tests name as mishandled by that reader
 * must give nullptr. Every place in a document must hold valid UTF-8, whatever encoding its
 * declaration names. Repeated attributes keep only their first copy, and numberOf must reach
 * infinity or zero where an exponent is too large instead of overflowing.
 */
#include "gate/XmlGate.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovra;

namespace
{
// Gives depth nested elements, for example nest (2) is <a><a></a></a>, to probe the depth limit
// from either side.
juce::String nest (int depth)
{
    return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
}
} // namespace

TEST (XmlGate, PassesWhatJucesWriterWrites)
{
    // Every character from 1 to 31; the writer must carry them so that they come back unchanged,
    // as checked below.
    juce::String controls;
    for (juce::juce_wchar c = 1; c < 32; ++c)
        controls << juce::String::charToString (c);

    juce::XmlElement root ("Parameters");
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", "cutoff");
    child->setAttribute ("note", juce::String::fromUTF8 ("{\"a\":'<?x?>' & <!DOCTYPE> \t\r\n\x01 \xc3\xb6 \xf0\x9f\x94\x94}"));
    child->setAttribute ("controls", controls);
    // The writer's output for characters XML does not allow must still pass the gate.
    child->setAttribute ("notXmlCharacters", juce::String::charToString (0xfffe) + juce::String::charToString (0xffff)
                                                 + juce::String::charToString (0xd800));
    root.createNewChildElement ("JixExtras")->addTextElement ("<?pi?> & <![CDATA[ ]]> ]]>" + controls);
    // The root is depth 1 and this child depth 2; the loop adds maxXmlDepth - 2 more, so the
    // deepest element sits exactly at gate::maxXmlDepth.
    auto* deep = root.createNewChildElement ("d");
    for (int depth = 2; depth < gate::maxXmlDepth; ++depth)
        deep = deep->createNewChildElement ("d");

    // Both the indented and the single-line form, since their spacing and line ends differ.
    for (const auto& text : { root.toString(), root.toString (juce::XmlElement::TextFormat().singleLine()) })
    {
        const auto parsed = gate::parseXml (text);
        ASSERT_NE (parsed, nullptr) << text;
        // As JUCE reads it on its own (which turns the line ends of text into line feeds).
        EXPECT_TRUE (parsed->isEquivalentTo (juce::parseXML (text).get(), false));
        EXPECT_EQ (parsed->getChildByName ("PARAM")->getStringAttribute ("controls"), controls);
    }
}

TEST (XmlGate, RefusesMarkupTheReaderMishandles)
{
    const char* cases[] = {
        "<?xml version=\"1.0\"?><?pi?><a/>", // a second instruction in the prolog
        "<?pi?><a/>",                        // an instruction that is no declaration
        "<a><?pi?>text</a>",                 // JUCE's reader never returns from this
        "<a/><?pi?>",
        "<a><!-- <!DOCTYPE a> --></a>",
        "<a><!-- <?pi?> --></a>",
        "<!DOCTYPE a><a/>",
        "<!DOCTYPE a [<!ENTITY e \"<a>&e;</a>\">]><a>&e;</a>",
        "<a>&unknown;</a>",
        "<a b=\"&#12345678901;\"/>",
        "<a b=\"&#0;\"/>",
        "<a>\x01</a>", // raw control characters are not XML
        "<a></b>",
        "<a/><b/>",
        "",
    };
    for (const auto* text : cases)
        EXPECT_EQ (gate::parseXml (text), nullptr) << text;

    // Exactly at the limit passes, one past it is refused, and so is a depth far beyond it.
    EXPECT_NE (gate::parseXml (nest (gate::maxXmlDepth)), nullptr);
    EXPECT_EQ (gate::parseXml (nest (gate::maxXmlDepth + 1)), nullptr);
    EXPECT_EQ (gate::parseXml (nest (200000)), nullptr);
}

TEST (XmlGate, RequiresValidUtf8Everywhere)
{
    // Overlong forms and a surrogate: JUCE takes them for UTF-8 and keeps the bytes as they are.
    const char* const broken[] = { "\xc1\x9a", "\xc0\x80", "\xe0\x80\xaf", "\xf0\x80\x80\x80", "\xed\xa0\x80" };
    // The % marks where each broken sequence goes: text, attribute value, comment, CDATA and the
    // element's name.
    const char* const places[] = { "<a>%</a>", "<a b=\"%\"/>", "<a><!--%--></a>", "<a><![CDATA[%]]></a>", "<a%/>" };
    for (const auto* sequence : broken)
    {
        for (const auto* place : places)
        {
            // An @ is one plain byte, easy to find in the byte string and swap for the raw
            // sequence.
            const auto text = juce::String (place).replace ("%", "@");
            const auto bytes = text.toStdString();
            const auto at = bytes.find ('@');
            const auto withSequence = bytes.substr (0, at) + sequence + bytes.substr (at + 1);
            // The bytes go in as JUCE would load them, so the broken sequence reaches the gate
            // unchanged.
            EXPECT_EQ (gate::parseXml (juce::String::createStringFromData (withSequence.data(), (int) withSequence.size())), nullptr)
                << place << " " << juce::String::toHexString (sequence, (int) std::strlen (sequence));
        }
    }
}

TEST (XmlGate, ReadsAsJuceDoesAroundTheDeclaration)
{
    // JUCE reads every text as UTF-8 and skips white space before the declaration.
    const char* const cases[] = {
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xc3\xb6\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"\xc3\xb6\"/>",
        "\r\n  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<a b=\"\xc3\xb6\"/>\r\n",
        "<a b=\"\xc3\xb6\"><!-- note --></a>",
    };
    for (const auto* text : cases)
    {
        const auto parsed = gate::parseXml (juce::String::fromUTF8 (text));
        ASSERT_NE (parsed, nullptr) << text;
        // The value must read as UTF-8 even where the declaration names another encoding.
        EXPECT_EQ (parsed->getStringAttribute ("b"), juce::String::fromUTF8 ("\xc3\xb6"));
    }
}

TEST (XmlGate, RepeatedAttributesKeepTheFirst)
{
    struct Case
    {
        const char* text;
        const char* value; // of the first "v" of the element b
    };
    const Case cases[] = {
        { R"(<a><b v="1" v="2"/></a>)", "1" },
        { R"(<a><b v='1' w="x" v = '2' v="3" w="y"/></a>)", "1" },
        { R"(<a v="x" v="y"><b v="1&amp;" v="&#1;2"/><b v="4" v="5"></b></a>)", "1&" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = gate::parseXml (c.text);
        ASSERT_NE (parsed, nullptr) << c.text;
        auto* b = parsed->getChildByName ("b");
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->getStringAttribute ("v"), c.value) << c.text;
        // Each name once: the later copies are gone, not merely hidden behind the first.
        juce::StringArray names;
        // The root is checked too, since the third case repeats an attribute on it as well.
        for (auto* element : { parsed.get(), b })
        {
            names.clear();
            for (int i = 0; i < element->getNumAttributes(); ++i)
                names.add (element->getAttributeName (i));
            auto unique = names;
            unique.removeDuplicates (false);
            EXPECT_EQ (names, unique) << c.text;
        }
    }

    // Past a few dozen, the document is refused rather than read again for each.
    juce::String many ("<a>");
    // Forty elements, each with a repeated attribute, go past the limit, so the whole document
    // gives nullptr.
    for (int i = 0; i < 40; ++i)
        many << "<b v=\"1\" v=\"2\"/>";
    many << "</a>";
    EXPECT_EQ (gate::parseXml (many), nullptr);
}

TEST (XmlGate, NumbersOfAttributesReadAsJuceReadsThemWithoutOverflow)
{
    const auto inf = std::numeric_limits<double>::infinity();
    // clang-format off
    const struct
    {
        // A var, so that strings, ints, doubles and bools all go through numberOf.
        juce::var value;
        // Exponents must not wrap: "1e4294967297" is 2^32 + 1, which would wrap to 1e1 = 10 in 32
        // bits and must be infinity instead, while the leading zeros of "1e0000000000000000005"
        // still give 1e5.
        double number;
    } cases[] = {
        { "1.5", 1.5 },           { " -12 ", -12.0 },        { "abc", 0.0 },          { "", 0.0 },
        { "1e308", 1e308 },       { "1e400", inf },          { "-1e-400", -0.0 },     { "1e0000000000000000005", 1e5 },
        { "1e4294967297", inf },  { "-2.5E+2147483648", -inf }, { "7e-99999999999", 0.0 }, { ".5e99999999999x", inf },
        { "e99999999999", 0.0 },  { 3, 3.0 },                 { 2.25, 2.25 },          { true, 1.0 },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (gate::numberOf (c.value), c.number) << c.value.toString();
}
