/*
 * Tests the processor's state block: an eight-byte header of magic and little-endian length, then
 * the XML text and a trailing zero byte. The XML holds PARAM children, then Tovra42Patches, then
 * JixKit last. Tests build blocks by hand with blobOf or edit saved XML through xmlOf, restore
 * them with the support helpers, and compare the resulting state bytes. They check that bad input
 * changes nothing and that odd numbers read as finite values. They also check that repeated or
 * foreign children neither pile up nor get lost, and that a load followed by a save reproduces the
 * same bytes.
 */
#include "engine/processor/PluginProcessor.h"
#include "support/PatchFolderFixture.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace tovra;

using testsupport::plainValue;
using testsupport::restoreState;
using testsupport::setParameter;
using testsupport::stateOf;

namespace
{
// The stored form of the text; the length field says the text's length unless given.
juce::MemoryBlock blobOf (const juce::String& xml, juce::int64 lengthField = -1)
{
    // Lays out the block as the 4-byte magic, a 4-byte little-endian length, the UTF-8 text and
    // one zero byte.
    juce::MemoryBlock block;
    const auto utf8 = xml.toUTF8();
    // strlen stops at the first zero byte, so this counts the UTF-8 bytes of the text.
    const auto bytes = (int) std::strlen (utf8.getAddress());
    block.append ("VC2!", 4);
    // A caller-given lengthField is written as is, cut to 32 bits, so tests can claim lengths that
    // don't match the text.
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (lengthField >= 0 ? lengthField : (juce::int64) bytes));
    block.append (&length, 4);
    block.append (utf8.getAddress(), (size_t) bytes);
    // The trailing zero byte; the layout test expects every block to end with it.
    block.append ("", 1);
    return block;
}

// The state text as XML, for tests that edit a saved state.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    // Gives null for a block that JUCE cannot read as its binary XML form.
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}
} // namespace

// After a few parameters are set, restoring into a fresh processor must reproduce the exact saved
// bytes.
TEST (ProcessorState, RoundTripIsByteIdentical)
{
    PluginProcessor first;
    setParameter (first, "cutoff", 1234.0f);
    setParameter (first, "delay_sync", 1.0f);
    setParameter (first, "b_pitch", -12.0f);
    const auto saved = stateOf (first);

    PluginProcessor second;
    restoreState (second, saved);
    EXPECT_EQ (plainValue (second, "cutoff"), plainValue (first, "cutoff"));
    EXPECT_EQ (plainValue (second, "b_pitch"), -12.0f);
    EXPECT_EQ (stateOf (second), saved);
}

TEST (ProcessorState, BlobLayout)
{
    // An empty patch folder, so the note holds empty names.
    testsupport::TempPatchFolder noPatches;
    PluginProcessor p;
    const auto block = stateOf (p);
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The length field is read little-endian and must cover every byte after the header except the
    // trailing zero, so size = 8 + length + 1.
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (block.getSize(), 8u + length + 1u);
    EXPECT_EQ (bytes[8 + length], 0);

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    const int count = xml->getNumChildElements();
    // Expects at least 42 children: each one before the last two is a PARAM, then comes the
    // patches note, and the kit element is last.
    ASSERT_GE (count, 42);
    for (int i = 0; i < count - 2; ++i)
        EXPECT_EQ (xml->getChildElement (i)->getTagName(), "PARAM");
    EXPECT_EQ (xml->getChildElement (count - 2)->getTagName(), "Tovra42Patches");
    EXPECT_EQ (xml->getChildElement (count - 2)->getStringAttribute ("note"), R"({"format":1,"patchA":"","patchB":""})");
    EXPECT_EQ (xml->getChildElement (count - 1)->getTagName(), "JixKit");
}

TEST (ProcessorState, BadBlobsChangeNothing)
{
    PluginProcessor p;
    setParameter (p, "cutoff", 1234.0f);
    setParameter (p, "patch_a", 7.0f);
    const auto before = stateOf (p);
    const auto good = blobOf ("<Parameters><PARAM id=\"cutoff\" value=\"500\"/></Parameters>");

    // A fixed seed makes the noise case the same on every run.
    juce::Random random (42);
    juce::MemoryBlock noise (4096);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    // Half of a good block, so the text stops partway through.
    auto truncated = good;
    truncated.setSize (good.getSize() / 2);

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    // Each blob is bad in one way (header, length, encoding, text, or XML that is too deep or
    // expands itself), and none may change a single saved byte.
    const Case cases[] = {
        { "empty", {} },
        { "header only", juce::MemoryBlock ("VC2!\x10\0\0\0", 8) },
        { "random bytes", noise },
        { "wrong magic", [&] { auto b = good; static_cast<char*> (b.getData())[0] = 'X'; return b; }() },
        { "length 0", blobOf ("<Parameters/>", 0) },
        { "negative length", blobOf ("<Parameters/>", 0xfffffffb) },
        { "truncated", truncated },
        { "not XML", blobOf ("this is not xml at all") },
        { "another plug-in", blobOf ("<PLUGINSTATE><PARAM id=\"cutoff\" value=\"500\"/></PLUGINSTATE>") },
        { "broken UTF-8 at the end", [] {
             juce::MemoryBlock b ("VC2!", 4);
             const char text[] = "<Parameters><PARAM id=\"cutoff\" value=\"500\"/><a b=\"&q\xf4\xf4";
             const auto length = (juce::uint32) (sizeof (text) - 1);
             b.append (&length, 4);
             b.append (text, sizeof (text) - 1);
             return b;
         }() },
        { "processing instruction before text", blobOf ("<?xml version=\"1.0\"?><Parameters><PARAM id=\"cutoff\" value=\"500\"/><?pi?>text</Parameters>") },
        { "deep nesting", blobOf ("<Parameters>" + juce::String::repeatedString ("<a>", 200000)) },
        { "self-expanding entity", blobOf ("<!DOCTYPE Parameters [<!ENTITY e \"<a>&e;</a>\">]><Parameters><PARAM id=\"cutoff\" value=\"500\"/>&e;</Parameters>") },
    };
    for (const auto& c : cases)
    {
        restoreState (p, c.blob);
        EXPECT_EQ (stateOf (p), before) << c.what;
    }
    // A null pointer with a non-zero size must also be ignored.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (stateOf (p), before);
}

TEST (ProcessorState, LengthBeyondTheDataReadsWhatIsThere)
{
    PluginProcessor p;
    // A length field far past the data still reads the text that is present.
    restoreState (p, blobOf ("<Parameters><PARAM id=\"cutoff\" value=\"500\"/></Parameters>", 100000));
    EXPECT_EQ (plainValue (p, "cutoff"), 500.0f);
}

TEST (ProcessorState, HostileNotesRestoreTheParameters)
{
    // Each note is malformed (deep brackets, a one-megabyte string, an unclosed object, or broken
    // values). The parameters still load, and layer A keeps no wanted name.
    const juce::String notes[] = {
        juce::String::repeatedString ("[", 100000),
        "{\"format\":1,\"patchA\":\"" + juce::String::repeatedString ("x", 1 << 20) + "\"}",
        "{\"format\":1,\"patchA\":\"dusk\"",
        "{\"format\":1,\"a\":-],\"b\":" + juce::String::repeatedString ("[", 100000),
        "{\"format\":1,\"a\":-\",\"b\":" + juce::String::repeatedString ("[", 100000),
    };
    for (const auto& note : notes)
    {
        PluginProcessor p;
        juce::XmlElement root ("Parameters");
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", "cutoff");
        param->setAttribute ("value", 500.0);
        root.createNewChildElement ("Tovra42Patches")->setAttribute ("note", note);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        restoreState (p, block);
        EXPECT_EQ (plainValue (p, "cutoff"), 500.0f);
        EXPECT_EQ (p.cachedLayerNames()[0], "");
    }
}

TEST (ProcessorState, ValuesWithExponentsPastAnIntReadAsTheirLimits)
{
    // JUCE gathers the exponent in an int; one past it is an infinity, no finite value, so it reads
    // as unreadable text does: 0, below the range (cutoff: 250 to 22000 Hz).
    const struct
    {
        const char* value;
        float cutoff;
    } cases[] = { { "1e4294967297", 250.0f }, { "-1e2147483648", 250.0f }, { "3e-99999999999", 250.0f } };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        restoreState (p, blobOf (juce::String (R"(<Parameters><PARAM id="cutoff" value=")") + c.value + R"("/></Parameters>)"));
        EXPECT_EQ (plainValue (p, "cutoff"), c.cutoff) << c.value;
    }
}

TEST (ProcessorState, NonFiniteValuesReadAsUnreadableText)
{
    // "abc" is the reference: text that is no number reads as 0 (pre-delay 0 ms, cutoff its lowest).
    for (const auto* value : { "abc", "nan", "-NaN", "inf", "-inf", "1e39" })
    {
        PluginProcessor p;
        restoreState (p, blobOf (juce::String (R"(<Parameters><PARAM id="rev_predelay" value=")") + value
                                 + R"("/><PARAM id="cutoff" value=")" + value + R"("/></Parameters>)"));
        EXPECT_EQ (plainValue (p, "rev_predelay"), 0.0f) << value;
        EXPECT_EQ (plainValue (p, "cutoff"), 250.0f) << value;
    }
}

TEST (ProcessorState, NonFiniteSlotValuesNeverReachTheParametersOrTheSavedState)
{
    PluginProcessor saved;
    auto xml = xmlOf (stateOf (saved));
    ASSERT_NE (xml, nullptr);
    auto* kit = xml->getChildByName ("JixKit");
    ASSERT_NE (kit, nullptr);
    // Adds a slot B whose every value, stored and most position attributes spell a non-finite
    // number, to check that none of it reaches the parameters or a later save.
    auto* slot = kit->createNewChildElement ("SlotB");
    const char* const values[] = { "nan", "inf", "-inf", "NaN" };
    int n = 0;
    for (const auto& spec : params::rows)
    {
        auto* child = slot->createNewChildElement ("Param");
        child->setAttribute ("id", spec.id);
        // Cycles the four non-finite spellings across the parameters in order.
        const auto* v = values[n++ % 4];
        child->setAttribute ("value", v);
        child->setAttribute ("stored", v);
        // Every third parameter gets a finite position, so both finite and non-finite positions
        // are read.
        child->setAttribute ("position", n % 3 == 0 ? "0.5" : v);
    }
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);

    PluginProcessor p;
    restoreState (p, blob);
    p.kit.toggleAb(); // to slot B
    for (const auto& spec : params::rows)
    {
        EXPECT_TRUE (std::isfinite (plainValue (p, spec.id))) << spec.id;
        EXPECT_TRUE (std::isfinite (p.parameters.getParameter (spec.id)->getValue())) << spec.id;
    }
    // Every number saved, slots included, is a finite one.
    const auto expectFiniteNumbers = [] (const juce::MemoryBlock& state) {
        const auto root = xmlOf (state);
        ASSERT_NE (root, nullptr);
        int numbers = 0;
        // A recursive walk through std::function that visits the whole tree and counts every
        // value, stored and position attribute.
        std::function<void (const juce::XmlElement&)> visit = [&] (const juce::XmlElement& e) {
            for (const auto* name : { "value", "stored", "position" })
                if (e.hasAttribute (name))
                {
                    ++numbers;
                    const auto text = e.getStringAttribute (name);
                    EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << e.toString();
                }
            for (const auto* child : e.getChildIterator())
                visit (*child);
        };
        visit (*root);
        // One value per parameter at the top level, plus value, stored and position for each
        // parameter in each of two slots.
        EXPECT_EQ (numbers, params::numParameters + 2 * params::numParameters * 3);
    };
    expectFiniteNumbers (stateOf (p));
    p.kit.toggleAb(); // back to A: B keeps what the parameters held
    expectFiniteNumbers (stateOf (p));
}

// A child of another type is not a parameter's, whatever id it bears: JUCE would read it with its
// own number reader (which overflows on a long exponent) and tie the parameter to it.
TEST (ProcessorState, OnlyParamChildrenAreTheParameters)
{
    for (const auto* state : { R"(<Parameters><Other id="cutoff" value="0e99999999999"/><PARAM id="cutoff" value="500"/></Parameters>)",
                               R"(<Parameters><PARAM id="cutoff" value="500"/><Other id="cutoff" value="0e99999999999"/></Parameters>)",
                               R"(<Parameters><Other id="cutoff" value="0e99999999999"/><PARAM id="drive" value="3"/></Parameters>)" })
    {
        PluginProcessor p;
        restoreState (p, blobOf (state));
        // The Other element is ignored. Without a PARAM for cutoff, it keeps 22000, the value a
        // fresh processor gives it.
        const auto first = juce::String (state).contains (R"(PARAM id="cutoff")") ? 500.0f : 22000.0f;
        EXPECT_EQ (plainValue (p, "cutoff"), first) << state;
        setParameter (p, "resonance", 0.5f);

        const auto once = stateOf (p);
        PluginProcessor q;
        restoreState (q, once);
        for (const auto& spec : params::rows)
            EXPECT_EQ (plainValue (q, spec.id), plainValue (p, spec.id)) << spec.id << " in " << state;
        EXPECT_EQ (stateOf (q), once) << state;
        // The first child carrying id cutoff in the saved state is a PARAM.
        EXPECT_EQ (xmlOf (once)->getChildByAttribute ("id", "cutoff")->getTagName(), "PARAM") << state;
    }
}

// Two copies each of the note and the kit element go in. After one load and save only one of each
// remains, and a second round trip changes nothing.
TEST (ProcessorState, RepeatedChildrenDoNotPileUp)
{
    PluginProcessor p;
    juce::XmlElement root ("Parameters");
    for (int copy = 0; copy < 2; ++copy)
    {
        root.createNewChildElement ("Tovra42Patches")->setAttribute ("note", R"({"format":1})");
        root.createNewChildElement ("JixKit")->setAttribute ("preset", "Init");
    }
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    restoreState (p, block);

    const auto once = stateOf (p);
    restoreState (p, once);
    EXPECT_EQ (stateOf (p), once);
    const auto xml = xmlOf (once);
    int ours = 0;
    for (auto* child : xml->getChildIterator())
        ours += child->hasTagName ("JixKit") || child->hasTagName ("Tovra42Patches") ? 1 : 0;
    EXPECT_EQ (ours, 2);
}

TEST (ProcessorState, ADamagedTreeKeepsTheFirstEntryOfEachParameter)
{
    PluginProcessor p;
    // The first PARAM carries duplicated attributes, and a second cutoff entry follows; the first
    // cutoff value, 500, is the one that counts.
    restoreState (p, blobOf (R"(<Parameters><PARAM id="cutoff" value="500" id="drive" value="3"/>)"
                             R"(<PARAM id="cutoff" value="900"/><Other/><PARAM id="nope" value="1"/></Parameters>)"));
    EXPECT_EQ (plainValue (p, "cutoff"), 500.0f);

    const auto once = stateOf (p);
    const auto xml = xmlOf (once);
    juce::StringArray ids;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        ids.add (child->getStringAttribute ("id"));
    EXPECT_EQ (ids.size(), params::numParameters + 1) << "ours once each, and the one we don't know";
    ids.removeDuplicates (false);
    EXPECT_EQ (ids.size(), params::numParameters + 1);
    // The saved cutoff entry holds that first value.
    EXPECT_EQ (xml->getChildByAttribute ("id", "cutoff")->getDoubleAttribute ("value"), 500.0);
    // Children the processor does not know are carried through.
    EXPECT_NE (xml->getChildByName ("Other"), nullptr);
    // Two more round trips show that the saved bytes stay stable.
    restoreState (p, once);
    EXPECT_EQ (stateOf (p), once);
    restoreState (p, once);
    EXPECT_EQ (stateOf (p), once);
}

// A later version may save more than we know of; one load and save must not lose it.
TEST (ProcessorState, WhatANewerBuildSavedSurvivesLoadAndSave)
{
    PluginProcessor newer;
    setParameter (newer, "cutoff", 1234.0f);
    auto xml = xmlOf (stateOf (newer));
    ASSERT_NE (xml, nullptr);
    // A root attribute, an unknown PARAM and an unknown child stand for what a newer build might
    // add.
    xml->setAttribute ("buildFormat", 7);
    auto* extraParam = xml->createNewChildElement ("PARAM");
    extraParam->setAttribute ("id", "shimmer");
    extraParam->setAttribute ("value", 0.25);
    auto* extraChild = xml->createNewChildElement ("Tovra42Macros");
    extraChild->setAttribute ("count", 2);
    extraChild->createNewChildElement ("Macro")->setAttribute ("target", "cutoff");
    juce::MemoryBlock saved;
    juce::AudioProcessor::copyXmlToBinary (*xml, saved);

    PluginProcessor older;
    restoreState (older, saved);
    EXPECT_EQ (plainValue (older, "cutoff"), 1234.0f);
    const auto resaved = stateOf (older);
    const auto after = xmlOf (resaved);
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (after->getStringAttribute ("buildFormat"), "7");
    auto* param = after->getChildByAttribute ("id", "shimmer");
    ASSERT_NE (param, nullptr);
    EXPECT_TRUE (param->hasTagName ("PARAM"));
    EXPECT_EQ (param->getDoubleAttribute ("value"), 0.25);
    auto* child = after->getChildByName ("Tovra42Macros");
    ASSERT_NE (child, nullptr);
    // Compared with attribute order taken into account.
    EXPECT_TRUE (child->isEquivalentTo (extraChild, false)) << child->toString();

    int patches = 0, kits = 0;
    for (auto* c : after->getChildIterator())
    {
        patches += c->hasTagName ("Tovra42Patches") ? 1 : 0;
        kits += c->hasTagName ("JixKit") ? 1 : 0;
    }
    // Still exactly one note and one kit element after the resave.
    EXPECT_EQ (patches, 1);
    EXPECT_EQ (kits, 1);
    restoreState (older, resaved);
    EXPECT_EQ (stateOf (older), resaved) << "nothing grows from one save to the next";
}
