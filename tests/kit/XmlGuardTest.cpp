/*
 * Tests jix::parseGuardedXml. Text written by juce::XmlElement has to parse back to an equivalent
 * element, while markup the guard refuses, or nesting deeper than 64 levels, yields nullptr.
 */
#include "kit/XmlGuard.h"

#include <gtest/gtest.h>

TEST (XmlGuard, AcceptsWhatJucesWriterProduces)
{
    juce::XmlElement root ("Parameters");
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", "cutoff");
    // Attribute text full of characters that XML treats specially or must escape.
    child->setAttribute ("note", juce::String::fromUTF8 ("{\"a\":'<?x?>' & <!DOCTYPE> \t\r\n\x01 \xc3\xb6 \xf0\x9f\x94\x94}"));
    root.createNewChildElement ("JixExtras")->addTextElement ("<?pi?> & <![CDATA[ ]]> ]]>");
    const auto text = root.toString();

    const auto parsed = jix::parseGuardedXml (text);
    ASSERT_NE (parsed, nullptr);
    // false: attribute order has to match too.
    EXPECT_TRUE (parsed->isEquivalentTo (&root, false));
}

TEST (XmlGuard, RefusesMarkupTheReaderMishandles)
{
    const char* cases[] = {
        "<?xml version=\"1.0\"?><?pi?><a/>",                 // a second instruction in the prolog
        "<?pi?><a/>",                                         // an instruction that is no declaration
        "<a><!-- <!DOCTYPE a> --></a>",
        "<a>&unknown;</a>",
        "<a b=\"&#12345678901;\"/>",
    };
    for (const auto* text : cases)
        EXPECT_EQ (jix::parseGuardedXml (text), nullptr) << text;

    const auto nest = [] (int depth) {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };
    // 64 levels of nesting are accepted and 65 refused, so the depth limit lies exactly between
    // them.
    EXPECT_NE (jix::parseGuardedXml (nest (64)), nullptr);
    EXPECT_EQ (jix::parseGuardedXml (nest (65)), nullptr);
}
