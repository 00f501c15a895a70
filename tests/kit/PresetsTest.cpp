/*
 * Drives jix::Presets end to end on a real temporary user folder: the sixteen embedded factory
 * documents, saving, listing, loading, stepping and deleting user presets, the modified flag,
 * notes carried by a processor, and the awkward cases a filesystem can present (pipes, links to
 * devices, names that are not UTF-8, leftovers of killed saves, size limits, unwritable folders,
 * two processes saving at once). Most tests use PresetsFixture, whose TempUserFolder redirects
 * HOME and XDG_CONFIG_HOME before the Presets object is built, so every file lands under a random
 * temp directory that is removed afterwards. Failures are checked through the message strings that
 * save and remove return: empty means success, anything else must name the path and the cause.
 */
#include "KitTestSupport.h"

#include "platform/Platform.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace tovra;

using kittest::ParameterProcessor;

namespace
{
// Display names of the factory presets in list order; Silk & Frost is written escaped as &amp;
// inside its document.
const char* const factoryNames[] = { "Init", "Tovra", "Slow Tide", "Glass Choir", "Night Organ", "Deep Field",
                                     "Fog Bank", "Starfield", "Pulse Engine", "Ember Keys", "Hollow Reed",
                                     "Black Monolith", "Ghost Light", "Silk & Frost", "Firefly Echo", "Nebula Drift" };

// Member order matters: user is built first, so the environment already points into the temp
// folder when presets is constructed, and it is destroyed last.
struct PresetsFixture : ::testing::Test
{
    kittest::TempUserFolder user;
    ParameterProcessor processor;
    jix::Presets presets { processor, "moskelt", "tovra42", "com.moskelt.tovra42" };

    // Creates the presets folder on demand and writes the text unchanged, so tests can plant
    // broken or handmade documents.
    void writeUserFile (const juce::String& fileName, const juce::String& text)
    {
        user.presets().createDirectory();
        ASSERT_TRUE (user.presets().getChildFile (fileName).replaceWithText (text));
    }

    // User entries get a " (user)" tag, so a user file and a factory preset of the same name stay
    // distinguishable within one vector of strings.
    std::vector<juce::String> names()
    {
        std::vector<juce::String> result;
        for (const auto& e : presets.list())
            result.push_back (e.name + (e.factory ? "" : " (user)"));
        return result;
    }
};
} // namespace

// Pins the embedded resources: count, order, generated names, original file names, byte sizes, the
// XML declaration and root opening, CR LF line endings, a zero byte after the data, and a note for
// this plugin on every preset but Init. The last checks show that lookup goes by resource name
// only: a file name, an empty string or null give null.
TEST (FactoryPresets, EmbeddedTableMatchesTheDocuments)
{
    struct Row
    {
        const char* resource;
        const char* file;
        int size;
    };
    const Row rows[] = {
        { "_01Init_jixpreset", "01-Init.jixpreset", 1636 },
        { "_02Tovra_jixpreset", "02-Tovra.jixpreset", 1742 },
        { "_03SlowTide_jixpreset", "03-Slow-Tide.jixpreset", 1748 },
        { "_04GlassChoir_jixpreset", "04-Glass-Choir.jixpreset", 1748 },
        { "_05NightOrgan_jixpreset", "05-Night-Organ.jixpreset", 1743 },
        { "_06DeepField_jixpreset", "06-Deep-Field.jixpreset", 1747 },
        { "_07FogBank_jixpreset", "07-Fog-Bank.jixpreset", 1739 },
        { "_08Starfield_jixpreset", "08-Starfield.jixpreset", 1748 },
        { "_09PulseEngine_jixpreset", "09-Pulse-Engine.jixpreset", 1746 },
        { "_10EmberKeys_jixpreset", "10-Ember-Keys.jixpreset", 1741 },
        { "_11HollowReed_jixpreset", "11-Hollow-Reed.jixpreset", 1746 },
        { "_12BlackMonolith_jixpreset", "12-Black-Monolith.jixpreset", 1757 },
        { "_13GhostLight_jixpreset", "13-Ghost-Light.jixpreset", 1752 },
        { "_14SilkandFrost_jixpreset", "14-Silk-and-Frost.jixpreset", 1750 },
        { "_15FireflyEcho_jixpreset", "15-Firefly-Echo.jixpreset", 1753 },
        { "_16NebulaDrift_jixpreset", "16-Nebula-Drift.jixpreset", 1749 },
    };
    ASSERT_EQ (BinaryData::namedResourceListSize, 16);
    for (int i = 0; i < 16; ++i)
    {
        const auto& row = rows[i];
        EXPECT_STREQ (BinaryData::namedResourceList[i], row.resource);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (row.resource), row.file);
        int size = -1;
        const auto* data = BinaryData::getNamedResource (row.resource, size);
        ASSERT_NE (data, nullptr) << row.resource;
        EXPECT_EQ (size, row.size) << row.file;
        const juce::String text (juce::String::fromUTF8 (data, size));
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<JixPreset name=")) << row.file;
        EXPECT_TRUE (text.endsWith ("</JixPreset>\r\n")) << row.file;
        // Once every CR LF pair is removed, any lone CR or LF left means some line ended another
        // way.
        EXPECT_EQ (text.replace ("\r\n", "").containsAnyOf ("\r\n"), false) << "every line ends with CR LF: " << row.file;
        // The byte just past the reported size must be a zero terminator.
        EXPECT_EQ (data[size], 0);
        EXPECT_EQ (text.contains ("<JixExtras owner=\"com.moskelt.tovra42\">{\"format\":1,"), i > 0) << row.file;
    }
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("01-Init.jixpreset", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
}

TEST (FactoryPresets, DocumentsHoldTheirTypedValues)
{
    // Every document holds every parameter, in the table's order, at "Init"'s value (the default) or
    // the change typed here, line by line, so an edit that keeps the length ("0.8" to "0.9") is caught.
    struct Param
    {
        const char* id;
        const char* value;
    };
    struct Preset
    {
        const char* resource;
        const char* name; // as written in the document
        const char* note;
        std::vector<Param> changes; // from "Init"
    };
    // clang-format off
    const Preset presetsTable[] = {
        { "_01Init_jixpreset", "Init", nullptr, {} },
        { "_02Tovra_jixpreset", "Tovra", R"({"format":1,"patchA":"dusk","patchB":"starlight"})",
          { { "patch_a", "13" }, { "patch_b", "39" }, { "cutoff", "6000" }, { "lfo_rate", "0.1" }, { "lfo_depth", "0.8" },
            { "attack", "1500" }, { "release", "8000" }, { "rev_decay", "10" }, { "rev_mix", "55" } } },
        { "_03SlowTide_jixpreset", "Slow Tide", R"({"format":1,"patchA":"tide","patchB":"undertow"})",
          { { "patch_a", "42" }, { "patch_b", "44" }, { "cutoff", "800" }, { "filter_env", "3" }, { "filter_attack", "4000" },
            { "filter_decay", "8000" }, { "attack", "3000" }, { "release", "10000" } } },
        { "_04GlassChoir_jixpreset", "Glass Choir", R"({"format":1,"patchA":"glass","patchB":"vowel"})",
          { { "patch_a", "21" }, { "patch_b", "47" }, { "balance", "-20" }, { "loop_start_b", "28" }, { "loop_end_b", "81" },
            { "xfade_b", "44" }, { "cutoff", "9000" }, { "lfo_rate", "0.15" }, { "lfo_depth", "0.6" }, { "lfo_shape", "1" },
            { "rev_decay", "12" }, { "rev_mix", "60" } } },
        { "_05NightOrgan_jixpreset", "Night Organ", R"({"format":1,"patchA":"chapel","patchB":"steeple"})",
          { { "patch_a", "7" }, { "patch_b", "40" }, { "cutoff", "5000" }, { "attack", "30" }, { "release", "1500" },
            { "rev_decay", "4" }, { "rev_mix", "35" } } },
        { "_06DeepField_jixpreset", "Deep Field", R"({"format":1,"patchA":"bedrock","patchB":"pillow"})",
          { { "patch_a", "3" }, { "patch_b", "34" }, { "cutoff", "900" }, { "resonance", "0.2" }, { "drive", "6" },
            { "attack", "2000" }, { "release", "9000" }, { "delay_mix", "15" } } },
        { "_07FogBank_jixpreset", "Fog Bank", R"({"format":1,"patchA":"fog","patchB":"breath"})",
          { { "patch_a", "18" }, { "patch_b", "4" }, { "cutoff", "3000" }, { "delay_mix", "20" }, { "rev_decay", "10" },
            { "rev_predelay", "80" }, { "rev_mix", "40" } } },
        { "_08Starfield_jixpreset", "Starfield", R"({"format":1,"patchA":"frost","patchB":"glimmer"})",
          { { "patch_a", "19" }, { "patch_b", "22" }, { "cutoff", "4000" }, { "filter_env", "4" }, { "filter_attack", "2000" },
            { "filter_decay", "5000" }, { "delay_div", "9" }, { "delay_sync", "1" }, { "delay_feedback", "55" },
            { "delay_tone", "9000" }, { "delay_mix", "40" }, { "rev_mix", "55" } } },
        { "_09PulseEngine_jixpreset", "Pulse Engine", R"({"format":1,"patchA":"pulse","patchB":"beacon"})",
          { { "patch_a", "35" }, { "patch_b", "2" }, { "cutoff", "1500" }, { "resonance", "0.4" }, { "lfo_sync", "1" },
            { "lfo_div", "2" }, { "lfo_depth", "2.5" }, { "lfo_shape", "1" }, { "attack", "10" }, { "release", "800" },
            { "rev_mix", "30" } } },
        { "_10EmberKeys_jixpreset", "Ember Keys", R"({"format":1,"patchA":"ember","patchB":"copper"})",
          { { "patch_a", "14" }, { "patch_b", "11" }, { "cutoff", "1200" }, { "filter_env", "2.5" }, { "filter_decay", "600" },
            { "attack", "5" }, { "release", "1200" }, { "rev_decay", "3" }, { "rev_mix", "30" } } },
        { "_11HollowReed_jixpreset", "Hollow Reed", R"({"format":1,"patchA":"hollow","patchB":"clarion"})",
          { { "patch_a", "24" }, { "patch_b", "10" }, { "cutoff", "4000" }, { "attack", "80" }, { "release", "2000" },
            { "delay_mix", "20" }, { "rev_mix", "30" } } },
        { "_12BlackMonolith_jixpreset", "Black Monolith", R"({"format":1,"patchA":"monolith","patchB":"neon"})",
          { { "patch_a", "28" }, { "patch_b", "31" }, { "b_pitch", "-12" }, { "cutoff", "2000" }, { "resonance", "0.3" },
            { "slope", "0" }, { "drive", "12" }, { "lfo_rate", "0.05" }, { "lfo_depth", "1.5" } } },
        { "_13GhostLight_jixpreset", "Ghost Light", R"({"format":1,"patchA":"ghost","patchB":"whisper"})",
          { { "patch_a", "20" }, { "patch_b", "48" }, { "b_pitch", "12" }, { "start_a", "40" }, { "start_b", "60" },
            { "attack", "2500" }, { "release", "15000" }, { "rev_decay", "15" }, { "rev_predelay", "120" }, { "rev_mix", "80" } } },
        { "_14SilkandFrost_jixpreset", "Silk &amp; Frost", R"({"format":1,"patchA":"silk","patchB":"frost"})",
          { { "patch_a", "37" }, { "patch_b", "19" }, { "balance", "-30" }, { "cutoff", "5000" }, { "lfo_rate", "0.3" },
            { "lfo_depth", "1" } } },
        { "_15FireflyEcho_jixpreset", "Firefly Echo", R"({"format":1,"patchA":"firefly","patchB":"moonlight"})",
          { { "patch_a", "16" }, { "patch_b", "29" }, { "b_pitch", "7" }, { "release", "4000" }, { "delay_sync", "1" },
            { "delay_feedback", "60" }, { "delay_mix", "45" } } },
        { "_16NebulaDrift_jixpreset", "Nebula Drift", R"({"format":1,"patchA":"nebula","patchB":"drift"})",
          { { "patch_a", "30" }, { "patch_b", "12" }, { "cutoff", "2500" }, { "resonance", "0.5" }, { "lfo_rate", "0.03" },
            { "lfo_depth", "3" }, { "rev_mix", "60" } } },
    };
    // clang-format on

    for (const auto& preset : presetsTable)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (preset.resource, size);
        ASSERT_NE (data, nullptr) << preset.resource;
        // The lines between CR LF pairs; the document ends with one.
        juce::StringArray lines;
        auto rest = juce::String::fromUTF8 (data, size);
        // Splits on CR LF by hand; anything left after the last pair means the final line lacked
        // its ending.
        for (int end = rest.indexOf ("\r\n"); end >= 0; end = rest.indexOf ("\r\n"))
        {
            lines.add (rest.substring (0, end));
            rest = rest.substring (end + 2);
        }
        EXPECT_EQ (rest, "") << preset.resource;

        // Rebuilds the whole expected document: declaration, root with name, plugin ID and format
        // version, one Param line per params::rows entry holding the default unless the preset
        // changes it, the note if there is one, and the closing tag.
        std::vector<juce::String> expected { R"(<?xml version="1.0" encoding="UTF-8"?>)",
                                             juce::String (R"(<JixPreset name=")") + preset.name
                                                 + R"(" plugin="com.moskelt.tovra42" formatVersion="1">)" };
        for (const auto& spec : params::rows)
        {
            auto value = juce::String (spec.defaultValue);
            for (const auto& change : preset.changes)
                if (juce::String (change.id) == spec.id)
                    value = change.value;
            expected.push_back (juce::String (R"(  <Param id=")") + spec.id + R"(" value=")" + value + R"("/>)");
        }
        if (preset.note != nullptr)
            expected.push_back (juce::String (R"(  <JixExtras owner="com.moskelt.tovra42">)") + preset.note + "</JixExtras>");
        expected.push_back ("</JixPreset>");

        // Line counts are compared first, so the loop below never indexes past either list.
        ASSERT_EQ ((size_t) lines.size(), expected.size()) << preset.resource;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ (lines[(int) i], expected[i]) << preset.resource << ", line " << i + 1;

        // Every change names a parameter and differs from "Init", so a typing slip here shows too.
        for (const auto& change : preset.changes)
        {
            const auto at = std::find_if (std::begin (params::rows), std::end (params::rows),
                                          [&] (const params::Spec& spec) { return juce::String (spec.id) == change.id; });
            ASSERT_NE (at, std::end (params::rows)) << change.id;
            EXPECT_NE (juce::String (at->defaultValue), change.value) << preset.resource << ": " << change.id;
        }
    }
}

// Factory presets come back in table order, each flagged factory and holding a value for every
// parameter. Since the processor still holds its defaults, matchFactory must name Init current;
// loading each preset then sets exactly that preset's values and leaves nothing modified.
TEST_F (PresetsFixture, FactoryPresetsAreReadInOrder)
{
    ASSERT_EQ (presets.factoryPresets().size(), 16u);
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (presets.factoryPresets()[i].name, factoryNames[i]);
        EXPECT_TRUE (presets.factoryPresets()[i].factory);
        EXPECT_EQ (presets.factoryPresetContents()[i].values.size(), (size_t) params::numParameters);
    }
    EXPECT_EQ (presets.factoryPresetContents()[0].note, "");
    EXPECT_EQ (presets.factoryPresetContents()[1].note, R"({"format":1,"patchA":"dusk","patchB":"starlight"})");

    // "Init" holds exactly the defaults.
    EXPECT_TRUE (jix::sameValues (presets.factoryPresetContents()[0].values, jix::presetValues (processor)));
    presets.matchFactory();
    EXPECT_EQ (presets.currentName(), "Init");

    // Every factory preset lands on its own values.
    for (size_t i = 0; i < 16; ++i)
    {
        ASSERT_TRUE (presets.load (factoryNames[i]).has_value()) << factoryNames[i];
        EXPECT_TRUE (jix::sameValues (presets.factoryPresetContents()[i].values, jix::presetValues (processor))) << factoryNames[i];
        EXPECT_FALSE (presets.isModified());
    }
}

// Walks one user preset life cycle: save, list order, load, stepping with wraparound at both ends,
// overwrite, delete to the trash, and stepping with no current preset. With two saves the list
// holds 16 factory entries followed by 2 user ones, 18 in all.
TEST_F (PresetsFixture, SaveListLoadStepDelete)
{
    EXPECT_EQ (presets.folder(), tovra::platform::presetFolder());
    EXPECT_EQ (presets.list().size(), 16u);

    processor.setPlain ("cutoff", 1234.0f);
    // Surrounding spaces are trimmed, so the file is "zeta 10.jixpreset", as checked just below.
    EXPECT_EQ (presets.save ("  zeta 10 "), "");
    processor.setPlain ("cutoff", 4321.0f);
    EXPECT_EQ (presets.save ("zeta 9"), "");
    EXPECT_EQ (presets.currentName(), "zeta 9");
    EXPECT_TRUE (user.presets().getChildFile ("zeta 10.jixpreset").existsAsFile());

    const auto listed = names();
    ASSERT_EQ (listed.size(), 18u);
    // Natural order compares the numbers, so 9 comes before 10; plain text order would put "zeta
    // 10" first.
    EXPECT_EQ (listed[16], "zeta 9 (user)") << "natural order";
    EXPECT_EQ (listed[17], "zeta 10 (user)");

    ASSERT_TRUE (presets.load ("zeta 10").has_value());
    EXPECT_EQ (processor.plain ("cutoff"), 1234.0f);
    EXPECT_EQ (presets.currentName(), "zeta 10");

    // zeta 10 sits at index 17, the last of 18, so one step forward wraps to index 0, Init.
    ASSERT_TRUE (presets.step (1).has_value()) << "past the last entry back to the first";
    EXPECT_EQ (presets.currentName(), "Init");
    ASSERT_TRUE (presets.step (-1).has_value());
    EXPECT_EQ (presets.currentName(), "zeta 10");
    ASSERT_TRUE (presets.step (-1).has_value());
    EXPECT_EQ (presets.currentName(), "zeta 9");
    EXPECT_EQ (processor.plain ("cutoff"), 4321.0f);

    // Saving again replaces the file and makes it current.
    processor.setPlain ("cutoff", 999.0f);
    EXPECT_EQ (presets.save ("zeta 10"), "");
    EXPECT_EQ (presets.currentName(), "zeta 10");
    EXPECT_EQ (presets.list().size(), 18u);
    // Loading another preset first makes the second load read the file again rather than keep
    // values the processor already holds.
    presets.load ("Init");
    presets.load ("zeta 10");
    EXPECT_EQ (processor.plain ("cutoff"), 999.0f);

    // Deleting goes to the trash when there is one; the current name goes with it.
    const auto trash = user.home().getChildFile (".local/share/Trash/files");
    // Made under the redirected HOME, so the trash used is the temp folder's and not the real
    // user's.
    ASSERT_TRUE (trash.createDirectory().wasOk());
    EXPECT_EQ (presets.remove ("zeta 9"), "");
    EXPECT_EQ (presets.currentName(), "zeta 10") << "deleting another preset leaves the current one";
    EXPECT_TRUE (trash.getChildFile ("zeta 9.jixpreset").existsAsFile());
    EXPECT_EQ (presets.remove ("zeta 10"), "");
    EXPECT_EQ (presets.currentName(), "");
    EXPECT_FALSE (presets.isModified());
    EXPECT_EQ (presets.list().size(), 16u);
    // With no user file of that name left, deleting it again gets the same refusal as deleting a
    // factory preset.
    EXPECT_EQ (presets.remove ("zeta 10"), "Only user presets can be deleted.");
    EXPECT_EQ (presets.remove ("Init"), "Only user presets can be deleted.");

    // Without a current preset stepping starts at either end.
    ASSERT_TRUE (presets.step (-1).has_value());
    EXPECT_EQ (presets.currentName(), "Nebula Drift");
    // Clears the current preset, so the next step starts again from the front.
    presets.select ({});
    ASSERT_TRUE (presets.step (1).has_value());
    EXPECT_EQ (presets.currentName(), "Init");
}

// Name checks run before any filesystem work: a name with no stem left, or a factory name in any
// case and with surrounding spaces, is refused with a message quoting the trimmed name as typed.
TEST_F (PresetsFixture, SaveRefusals)
{
    struct Case
    {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        { "   ", "Give the preset a name first." },
        { "?*", "Give the preset a name first." },
        { "init", "\"init\" is a factory preset name. Pick another." },
        { " SLOW TIDE ", "\"SLOW TIDE\" is a factory preset name. Pick another." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (presets.save (c.name), c.message);
    EXPECT_FALSE (user.presets().exists()) << "nothing touched before the checks pass";
    EXPECT_FALSE (presets.load ("init").has_value()) << "factory names match exactly when loading";

    // A folder that can't be made is reported, never taken for success.
    user.presets().getParentDirectory().createDirectory();
    ASSERT_TRUE (user.presets().replaceWithText ("a file where the folder should be"));
    const auto message = presets.save ("Mine");
    EXPECT_NE (message, "");
    EXPECT_EQ (presets.currentName(), "");
}

// Names built to escape the folder are never found or deleted; saving them writes only plain files
// inside the folder, and a file planted beside the folder keeps its content.
TEST_F (PresetsFixture, HostileNamesNeverReachOutsideTheFolder)
{
    const auto outside = user.presets().getParentDirectory().getChildFile ("victim.jixpreset");
    outside.getParentDirectory().createDirectory();
    ASSERT_TRUE (outside.replaceWithText ("<JixPreset/>"));

    const char* const names[] = { "../victim", "..\\victim", "/victim", "~/victim" };
    for (const auto* name : names)
    {
        EXPECT_EQ (presets.remove (name), "Only user presets can be deleted.") << name;
        EXPECT_FALSE (presets.find (name).has_value()) << name;
    }
    for (const auto* name : names)
        EXPECT_EQ (presets.save (name), "") << name;
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (outside.loadFileAsString(), "<JixPreset/>");
    for (const auto& file : user.presets().findChildFiles (juce::File::findFilesAndDirectories, false))
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    // ../victim and ..\victim both become ..victim, /victim becomes victim and ~/victim becomes
    // ~victim: three new files beyond the 16 factory entries.
    EXPECT_EQ (presets.list().size(), 16u + 3u) << "the first two share the stem \"..victim\"";
}

TEST_F (PresetsFixture, NamesWithoutAStemNeverReachTheHiddenFile)
{
    // ".jixpreset" is the file an empty stem would name; a hidden file, not a preset.
    writeUserFile (".jixpreset", R"(<JixPreset><Param id="cutoff" value="333"/></JixPreset>)");
    const auto hidden = user.presets().getChildFile (".jixpreset");
    const auto trash = user.home().getChildFile (".local/share/Trash/files");
    ASSERT_TRUE (trash.createDirectory().wasOk());

    // Each of these names has an empty stem, so fileFor would name the planted hidden file.
    for (const auto* name : { "", "   ", "?*" })
    {
        EXPECT_FALSE (presets.find (name).has_value()) << "[" << name << "]";
        EXPECT_FALSE (presets.load (name).has_value()) << "[" << name << "]";
        // 22000 is cutoff's default; reading 333 would mean the hidden file had been loaded.
        EXPECT_EQ (processor.plain ("cutoff"), 22000.0f) << "[" << name << "]";
        EXPECT_EQ (presets.currentName(), "");
        EXPECT_FALSE (presets.baseline().has_value()) << "[" << name << "]";
        EXPECT_EQ (presets.remove (name), "Only user presets can be deleted.") << "[" << name << "]";
        EXPECT_TRUE (hidden.existsAsFile()) << "[" << name << "]";
    }
    EXPECT_EQ (trash.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// Checks the bytes of a saved file: the declaration followed by an empty line, root attributes in
// this order, CR LF everywhere, floats written with a decimal point, no JixExtras when the
// processor gives no note, and only the final file left in the folder.
TEST_F (PresetsFixture, WrittenDocumentFormat)
{
    processor.setPlain ("lfo_rate", 0.1f);
    ASSERT_EQ (presets.save ("Format"), "");
    const auto file = user.presets().getChildFile ("Format.jixpreset");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                  "<JixPreset name=\"Format\" plugin=\"com.moskelt.tovra42\" formatVersion=\"1\">\r\n"))
        << text.substring (0, 120);
    EXPECT_TRUE (text.contains ("\r\n  <Param id=\"attack\" value=\"1000.0\"/>\r\n")) << "ascending ID order, first attack";
    EXPECT_TRUE (text.endsWith ("</JixPreset>\r\n"));
    EXPECT_FALSE (text.contains ("JixExtras"));
    EXPECT_EQ (user.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
}

// A valid user file named like a factory preset is listed beside it and wins on load, and any
// parameter the file leaves out takes its default. When that user file is broken in any of the
// ways below, loading the name falls back to the factory values; 6000 is Tovra's cutoff in the
// factory table.
TEST_F (PresetsFixture, UserFilesHideFactoryPresetsUnlessBroken)
{
    writeUserFile ("Tovra.jixpreset", R"(<JixPreset><Param id="cutoff" value="333"/></JixPreset>)");
    const auto listed = names();
    EXPECT_EQ (std::count (listed.begin(), listed.end(), "Tovra (user)"), 1);
    EXPECT_EQ (std::count (listed.begin(), listed.end(), "Tovra"), 1);
    ASSERT_TRUE (presets.load ("Tovra").has_value());
    EXPECT_EQ (processor.plain ("cutoff"), 333.0f);
    EXPECT_EQ (processor.plain ("attack"), 1000.0f) << "unnamed parameters take their defaults";

    struct Broken
    {
        const char* why;
        juce::String text;
    };
    const Broken broken[] = {
        { "not XML", "garbage <<<" },
        { "another root", R"(<Preset><Param id="cutoff" value="333"/></Preset>)" },
        { "entities", R"(<!DOCTYPE x [<!ENTITY a "b">]><JixPreset><Param id="cutoff" value="&a;"/></JixPreset>)" },
        { "too deep", "<JixPreset>" + juce::String::repeatedString ("<a>", 5000) + "</JixPreset>" },
    };
    for (const auto& b : broken)
    {
        writeUserFile ("Tovra.jixpreset", b.text);
        ASSERT_TRUE (presets.load ("Tovra").has_value()) << b.why;
        EXPECT_EQ (processor.plain ("cutoff"), 6000.0f) << b.why << ": the factory preset loads instead";
    }

    // A huge file is not read at all.
    const auto huge = user.presets().getChildFile ("Huge.jixpreset");
    // Emptying the user Tovra file leaves one more broken entry for the stepping check below.
    std::filesystem::resize_file (std::filesystem::path (user.presets().getChildFile ("Tovra.jixpreset").getFullPathName().toStdString()), 0);
    ASSERT_TRUE (huge.replaceWithText ("<JixPreset>"));
    // Extended to 100 * 1024 * 1024 bytes, far past any preset; find must refuse it whatever its
    // content.
    std::filesystem::resize_file (std::filesystem::path (huge.getFullPathName().toStdString()), 100 * 1024 * 1024);
    EXPECT_FALSE (presets.find ("Huge").has_value());

    // Stepping skips what doesn't load.
    presets.select ("Nebula Drift");
    // Any entry between Nebula Drift and Tovra that fails to load, Huge among them, is passed
    // over, and Tovra lands on its factory values.
    ASSERT_TRUE (presets.step (1).has_value());
    EXPECT_EQ (presets.currentName(), "Tovra") << "the broken user entry after the factory ones falls back to the factory preset";
}

// isModified compares the processor against a baseline taken when a preset becomes current. With
// no current preset nothing counts as modified; load and save set the baseline, select takes it
// from the preset's stored values, and selecting an unknown name clears both the current name and
// the baseline.
TEST_F (PresetsFixture, ModifiedFlagFollowsTheBaseline)
{
    EXPECT_FALSE (presets.isModified()) << "no current preset";
    processor.setPlain ("drive", 5.0f);
    EXPECT_FALSE (presets.isModified());

    presets.load ("Ember Keys");
    EXPECT_FALSE (presets.isModified());
    // The load put drive back to Ember Keys' value, so setting 5 again is a change against the
    // baseline.
    processor.setPlain ("drive", 5.0f);
    EXPECT_TRUE (presets.isModified());

    presets.select ("Ember Keys");
    EXPECT_TRUE (presets.isModified()) << "selecting takes the preset's values as the baseline, not the present ones";
    presets.select ("Gone Preset");
    EXPECT_EQ (presets.currentName(), "");
    EXPECT_FALSE (presets.baseline().has_value());
    EXPECT_FALSE (presets.isModified());

    ASSERT_EQ (presets.save ("Mine"), "");
    EXPECT_FALSE (presets.isModified());
    processor.setPlain ("drive", 6.0f);
    EXPECT_TRUE (presets.isModified());
    // A file removed outside the program stays current until the next change.
    user.presets().getChildFile ("Mine.jixpreset").deleteFile();
    EXPECT_EQ (presets.currentName(), "Mine");
    // A load that fails leaves the current name untouched.
    EXPECT_FALSE (presets.load ("Mine").has_value());
    EXPECT_EQ (presets.currentName(), "Mine");
}

// An RLIMIT_FSIZE of 512 bytes makes the write come up short partway. SIGXFSZ is ignored so the
// write returns an error instead of the signal ending the process. Limit and handler are restored
// straight after the save, before any assertion can leave the test, so later writes are not
// capped.
TEST_F (PresetsFixture, FailedWriteLeavesTheExistingFileIntact)
{
    ASSERT_EQ (presets.save ("Keep"), "");
    const auto file = user.presets().getChildFile ("Keep.jixpreset");
    const auto before = file.loadFileAsString();
    processor.setPlain ("cutoff", 555.0f);

    // A file size limit makes the write come up short, as a full disk would.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    getrlimit (RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 512;
    setrlimit (RLIMIT_FSIZE, &small);
    const auto message = presets.save ("Keep");
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (message, "Couldn't write " + file.getFullPathName() + ": the file would be larger than allowed");
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (user.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
    ASSERT_TRUE (presets.load ("Keep").has_value());
    // The old file still loads with the default cutoff it was saved with, not the 555 of the
    // refused save.
    EXPECT_EQ (processor.plain ("cutoff"), 22000.0f);
}

namespace
{
// A processor that carries a note with its presets, the way the instrument carries its patch names.
struct NoteProcessor : ParameterProcessor, jix::PresetExtras
{
    // Hands back whatever the test last put into note.
    juce::String getPresetExtras() override { return note; }
    // Records every note it receives and, for a note naming patchA dusk, rewrites patch_a in the
    // values about to be applied, so the test sees the hook's change reach the parameter.
    void applyPresetExtras (const juce::String& n, jix::PresetValues& values) override
    {
        applied.add (n);
        if (n.contains ("\"patchA\":\"dusk\""))
            values["patch_a"] = 77.0f; // the note decides the slot
    }
    // Notices are kept apart from applied notes, so the test can check both hooks received the
    // same text.
    void takePresetNotices (const juce::String& n) override { notices.add (n); }

    juce::String note;
    juce::StringArray applied, notices;
};
} // namespace

// A note from the processor is stored in a JixExtras element on save, and one that is not a JSON
// object is refused before any file is written. On load the stored note reaches both hooks once,
// and the value the hook rewrites becomes part of the baseline.
TEST (PresetsNotes, NotesTravelWithPresetsAndCanRewriteValues)
{
    kittest::TempUserFolder user;
    NoteProcessor processor;
    jix::Presets presets (processor, "moskelt", "tovra42", "com.moskelt.tovra42");

    processor.note = R"({"format":1,"patchA":"dusk","patchB":"x"})";
    ASSERT_EQ (presets.save ("Noted"), "");
    EXPECT_TRUE (user.presets().getChildFile ("Noted.jixpreset").loadFileAsString().contains ("<JixExtras owner=\"com.moskelt.tovra42\">"));

    processor.note = "[1,2]";
    EXPECT_EQ (presets.save ("Bad"), "The plugin's preset note isn't a JSON object of 16 KB or less, so \"Bad\" wasn't saved.");
    EXPECT_FALSE (user.presets().getChildFile ("Bad.jixpreset").exists());

    processor.applied.clear();
    ASSERT_TRUE (presets.load ("Noted").has_value());
    ASSERT_EQ (processor.applied.size(), 1);
    EXPECT_EQ (processor.applied[0], R"({"format":1,"patchA":"dusk","patchB":"x"})");
    EXPECT_EQ (processor.notices, processor.applied);
    EXPECT_EQ (processor.plain ("patch_a"), 77.0f);
    EXPECT_FALSE (presets.isModified()) << "the baseline is what was applied";

    // Init has no note: the processor is still asked, with an empty one.
    processor.applied.clear();
    presets.load ("Init");
    EXPECT_EQ (processor.applied, juce::StringArray { "" });
}

// A pipe named like a preset would hold a program change or a state restore in open() until someone
// writes to it; a link to an endless device shows a size of 0 and would be read until memory runs
// out. Neither is a preset: a factory preset of that name loads instead, as for a broken file.
TEST_F (PresetsFixture, PipesAndDevicesAreNoPresets)
{
    user.presets().createDirectory();
    const auto pipe = user.presets().getChildFile ("Deep Field.jixpreset");
    const auto endless = user.presets().getChildFile ("Endless.jixpreset");
    // The pipe takes a factory preset's name, so the fallback to that factory preset can be seen;
    // the link points a second user name at an endless device.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (symlink ("/dev/zero", endless.getFullPathName().toRawUTF8()), 0);

    // A read that waits for a writer is let go after a while, so that the test fails, not hangs.
    auto found = std::async (std::launch::async, [this] {
        const auto deepField = presets.find ("Deep Field");
        return std::make_pair (deepField.has_value() && deepField->values.size() == (size_t) params::numParameters, presets.find ("Endless").has_value());
    });
    // The future's destructor waits for the task, so a reader stuck opening the pipe has to be
    // freed. A non-blocking open for writing succeeds only while a reader waits, and closing it at
    // once gives that reader end of file.
    if (found.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
        FAIL() << "reading a pipe named like a preset waits for a writer";
    }
    // The first flag says Deep Field was found with a full set of values, the second that Endless
    // was found at all.
    const auto [factoryFound, endlessFound] = found.get();
    EXPECT_TRUE (factoryFound) << "the pipe is no preset: the factory preset of that name is found";
    EXPECT_FALSE (endlessFound);

    ASSERT_TRUE (presets.load ("Deep Field").has_value());
    EXPECT_EQ (presets.currentName(), "Deep Field");
    EXPECT_FALSE (presets.load ("Endless").has_value());

    // Both are listed as files are; they just don't load.
    const auto listed = names();
    EXPECT_EQ (std::count (listed.begin(), listed.end(), "Endless (user)"), 1);

    endless.deleteFile();
    pipe.deleteFile();
}

// A save killed between its write and its rename leaves its temporary; listing the folder or
// saving into it clears such leftovers once they are old, never a fresh one a running save may own
// nor a file of another name.
TEST_F (PresetsFixture, ListingOrSavingClearsOldLeftoversOfKilledSaves)
{
    writeUserFile ("Mine.jixpreset", R"(<JixPreset><Param id="cutoff" value="333"/></JixPreset>)");
    // Writes a file and backdates its access and modification times with utime, so its age is set
    // without waiting.
    const auto plant = [this] (const char* name, long secondsAgo) {
        const auto file = user.presets().getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("half a preset"));
        const auto when = ::time (nullptr) - secondsAgo;
        const struct utimbuf times
        {
            when, when
        };
        EXPECT_EQ (::utime (file.getFullPathName().toRawUTF8(), &times), 0);
        return file;
    };
    const long hour = 3600;
    // Matches the leftover name pattern but is brand new, so it must survive.
    const auto fresh = plant ("Mine.jixpreset.00000a1b2c3d4e5f.tmp", 0);
    // An hour old, but its name lacks the .tmp ending of a leftover, so it must survive too.
    const auto other = plant ("Mine.jixpreset.bak", hour);

    // Each action meets a freshly planted old leftover, so listing and saving are each shown to
    // clear it on their own.
    for (const auto& [how, act] : std::initializer_list<std::pair<const char*, std::function<void()>>> {
             { "listed", [this] { names(); } },
             { "saved into", [this] { EXPECT_EQ (presets.save ("Other"), ""); } },
         })
    {
        SCOPED_TRACE (how);
        const auto old = plant ("Mine.jixpreset.0123456789abcdef.tmp", hour);
        act();
        EXPECT_FALSE (old.exists());
        EXPECT_TRUE (fresh.existsAsFile());
        EXPECT_TRUE (other.existsAsFile());
        EXPECT_TRUE (presets.fileFor ("Mine").existsAsFile());
    }
    // Other sorts after Mine, so it ends the list.
    EXPECT_EQ (names().back(), "Other (user)");
}

// A file name that is not UTF-8 can't become a String safely (overlong forms overflow JUCE's copy)
// nor name its file again through one: it is left out of the list, and nothing else is.
TEST_F (PresetsFixture, NamesThatAreNotUtf8AreLeftOutOfTheList)
{
    writeUserFile ("good.jixpreset", R"(<JixPreset><Param id="cutoff" value="333"/></JixPreset>)");
    const std::string folder (user.presets().getFullPathName().toRawUTF8());
    // Made with raw open calls on a std::string path, since these names can't pass through a
    // juce::File.
    const char* const rawNames[] = { "a\xc0\x80z.jixpreset", "b\xc1\xbf.jixpreset", "caf\xe9.jixpreset", "\xed\xa0\x80.jixpreset" };
    for (const char* name : rawNames)
    {
        const auto path = folder + "/" + name;
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0) << name;
        ::close (fd);
    }

    const auto listed = names();
    // 16 factory entries plus good: all four raw names are left out, and good still loads.
    EXPECT_EQ (listed.size(), 17u);
    EXPECT_EQ (listed.back(), "good (user)");
    EXPECT_TRUE (presets.load ("good").has_value());
    EXPECT_EQ (processor.plain ("cutoff"), 333.0f);

    // Gone before the folder's clean-up, which lists with JUCE's iterator.
    for (const char* name : rawNames)
        ::unlink ((folder + "/" + name).c_str());
}

namespace
{
// The system's answer to making a file in `folder`: 0 when it can be made (and it is removed again).
int errorMakingAFileIn (const char* folder)
{
    // O_EXCL makes the probe fail rather than reuse an existing file of that name, and errno is
    // returned straight after the failed open, before another call can change it.
    const auto path = std::string (folder) + "/tovra42-probe";
    const int fd = ::open (path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close (fd);
    ::unlink (path.c_str());
    return 0;
}
} // namespace

// Each way a save can fail says what failed and why: the player can act on a full disk, a file
// where a folder should be or a folder that can't be written, not on a bare path.
TEST (PresetsFailures, SaveFailuresSayWhatAndWhy)
{
    // Each case arranges one failure in a fresh temp folder, saves, and compares the message
    // against one built from the Presets object's own folder and file, since both paths depend on
    // the temp folder and on any override.
    struct Case
    {
        const char* what;
        juce::String name;
        // Sets the failure up; gives the presets folder to use instead of the default one (empty for
        // none), or nothing when this machine has no such failure for this user.
        std::optional<juce::String> (*arrange) (const juce::File& presetsFolder);
        juce::String (*expected) (const juce::File& folder, const juce::File& file);
    };
    const Case cases[] = {
        { "the settings folder is a file", "Mine",
          [] (const juce::File& presetsFolder) {
              // Three levels above the presets folder is taken as the settings folder; a plain
              // file there blocks creating the whole chain below it.
              const auto config = presetsFolder.getParentDirectory().getParentDirectory().getParentDirectory();
              config.getParentDirectory().createDirectory();
              config.replaceWithText ("a file where the settings folder should be");
              // An empty string means the default presets folder; a set optional means the case
              // runs.
              return std::optional<juce::String> (juce::String());
          },
          [] (const juce::File& folder, const juce::File&) {
              const auto config = folder.getParentDirectory().getParentDirectory().getParentDirectory();
              return "Couldn't create " + folder.getFullPathName() + ": " + config.getFullPathName() + " is a file, not a folder";
          } },
        { "the presets folder is a file", "Mine",
          [] (const juce::File& presetsFolder) {
              presetsFolder.getParentDirectory().createDirectory();
              presetsFolder.replaceWithText ("a file where the folder should be");
              return std::optional<juce::String> (juce::String());
          },
          [] (const juce::File& folder, const juce::File&) {
              return "Couldn't create " + folder.getFullPathName() + ": " + folder.getFullPathName() + " is a file, not a folder";
          } },
        { "a folder has the preset's name", "Mine",
          [] (const juce::File& presetsFolder) {
              presetsFolder.getChildFile ("Mine.jixpreset").createDirectory();
              return std::optional<juce::String> (juce::String());
          },
          [] (const juce::File&, const juce::File& file) { return "Couldn't write " + file.getFullPathName() + ": a folder has that name"; } },
        // 100 characters of three bytes each: more than a file name may hold.
        { "a name too long for the disk", juce::String::repeatedString (juce::String::fromUTF8 ("\xe6\x97\xa5"), 100),
          [] (const juce::File&) { return std::optional<juce::String> (juce::String()); },
          [] (const juce::File&, const juce::File& file) { return "Couldn't write " + file.getFullPathName() + ": the name is too long"; } },
        // chmod doesn't stop root, which the tests may run as; sysfs refuses new files even to root.
        { "a folder that can't be written", "Mine",
          [] (const juce::File& presetsFolder) {
              // As a normal user, a folder with mode 0555 refuses new files, and returning its
              // path makes Presets use it.
              if (::geteuid() != 0)
              {
                  presetsFolder.createDirectory();
                  ::chmod (presetsFolder.getFullPathName().toRawUTF8(), 0555);
                  return std::optional<juce::String> (presetsFolder.getFullPathName());
              }
              // As root, sysfs is used only if a probe there actually fails with EACCES; otherwise
              // the case is skipped.
              if (errorMakingAFileIn ("/sys/kernel") == EACCES)
                  return std::optional<juce::String> ("/sys/kernel");
              return std::optional<juce::String>();
          },
          [] (const juce::File&, const juce::File& file) { return "Couldn't write " + file.getFullPathName() + ": permission denied"; } },
    };
    for (const auto& c : cases)
    {
        kittest::TempUserFolder user;
        ParameterProcessor processor;
        const auto folder = c.arrange (user.presets());
        if (! folder)
        {
            std::cout << "Skipped here, no such failure for this user: " << c.what << std::endl;
            continue;
        }
        // An empty folder string keeps the default location; otherwise the arranged folder
        // replaces it.
        jix::Presets presets (processor, "moskelt", "tovra42", "com.moskelt.tovra42", *folder);
        const auto message = presets.save (c.name);
        EXPECT_EQ (message, c.expected (presets.folder(), presets.fileFor (c.name))) << c.what;
        EXPECT_EQ (presets.currentName(), "") << c.what;
        EXPECT_FALSE (presets.fileFor (c.name).existsAsFile()) << c.what;
        // Write permission is given back so the temp folder's destructor can delete it;
        // /sys/kernel is only chosen as root, so it is never touched here.
        if (::geteuid() != 0 && folder->isNotEmpty())
            ::chmod (folder->toRawUTF8(), 0755);
    }
}

// A delete that fails says why, and the preset stays. Only a user who can't write the folder
// meets this: root removes files from any folder the tests could make.
TEST_F (PresetsFixture, DeleteFailuresSayWhy)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root removes files from a read-only folder";
    ASSERT_EQ (presets.save ("Kept"), "");
    const auto file = presets.fileFor ("Kept");
    // Without write permission on the folder the file can't be unlinked. Permission is restored
    // before the assertions so a failing one still leaves a folder that can be removed.
    ASSERT_EQ (::chmod (user.presets().getFullPathName().toRawUTF8(), 0555), 0);
    const auto message = presets.remove ("Kept");
    ::chmod (user.presets().getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (message, "Couldn't delete " + file.getFullPathName() + ": permission denied");
    EXPECT_TRUE (file.existsAsFile());
    // A failed delete keeps the preset current.
    EXPECT_EQ (presets.currentName(), "Kept");
}

// Two processes saving one name at once: every save either process was told worked left a whole
// preset (one of the two versions, never a mix), and none failed on a healthy disk.
TEST_F (PresetsFixture, TwoProcessesSavingOneNameOnlyEverLeaveWholePresets)
{
    // Both versions are first saved in the parent and read back as bytes; any later content that
    // equals neither is a mix or a truncation.
    const auto file = presets.fileFor ("Shared");
    const float cutoffs[2] = { 1000.0f, 2000.0f };
    juce::MemoryBlock versions[2];
    for (int i = 0; i < 2; ++i)
    {
        processor.setPlain ("cutoff", cutoffs[i]);
        ASSERT_EQ (presets.save ("Shared"), "");
        ASSERT_TRUE (file.loadFileAsData (versions[i]));
    }
    ASSERT_NE (versions[0], versions[1]);

    // Lives in anonymous MAP_SHARED memory mapped before fork, the one place both children can
    // write counts that the parent reads after they exit.
    struct Tally
    {
        int saved, failed, damaged;
        // Holds the first problem text, copied with a size limit, for the parent to print.
        char firstProblem[512];
    };
    auto* tallies = static_cast<Tally*> (::mmap (nullptr, 2 * sizeof (Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (tallies, MAP_FAILED);
    std::memset (tallies, 0, 2 * sizeof (Tally));

    constexpr int saves = 300;
    pid_t children[2] = { -1, -1 };
    for (int i = 0; i < 2; ++i)
    {
        children[i] = ::fork();
        ASSERT_GE (children[i], 0);
        // The parent goes straight on to fork the second child; only the child runs the loop
        // below.
        if (children[i] != 0)
            continue;

        // The child only saves and reads back, then leaves without the parent's clean-up.
        auto& tally = tallies[i];
        // Keeps only the first problem, so later ones don't overwrite its cause.
        const auto note = [&tally] (const juce::String& problem) {
            if (tally.firstProblem[0] == 0)
                problem.copyToUTF8 (tally.firstProblem, sizeof (tally.firstProblem));
        };
        processor.setPlain ("cutoff", cutoffs[i]);
        for (int n = 0; n < saves; ++n)
        {
            const auto message = presets.save ("Shared");
            if (message.isNotEmpty())
            {
                ++tally.failed;
                note (message);
                continue;
            }
            ++tally.saved;
            // Whichever process saved last, the file holds one whole version.
            juce::MemoryBlock now;
            // Checked after every successful save: whichever child saved last, the file must be
            // byte for byte one of the two versions.
            if (! file.loadFileAsData (now) || (now != versions[0] && now != versions[1]))
            {
                ++tally.damaged;
                note ("damaged: " + now.toString().substring (0, 300));
            }
        }
        ::_exit (0);
    }

    for (const auto child : children)
    {
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        // A child that crashed or was killed shows up here, since it would not reach its _exit(0).
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (tallies[i].failed, 0) << "process " << i << ": " << tallies[i].firstProblem;
        EXPECT_EQ (tallies[i].damaged, 0) << "process " << i << ": " << tallies[i].firstProblem;
        EXPECT_EQ (tallies[i].saved, saves) << "process " << i;
    }
    ::munmap (tallies, 2 * sizeof (Tally));

    // Neither child left a temporary behind in the folder.
    EXPECT_EQ (user.presets().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left";
    // The file both processes fought over must still read as a complete preset.
    const auto last = jix::readPresetFile (file, "com.moskelt.tovra42");
    ASSERT_TRUE (last.has_value());
}
