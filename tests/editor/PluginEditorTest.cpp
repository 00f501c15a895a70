#include "editor/PluginEditor.h"
#include "engine/page/ArgumentChecks.h"
#include "engine/page/PageProtocol.h"
#include "engine/page/Payloads.h"
#include "kit/KitTestSupport.h"
#include "support/ChildWatch.h"
#include "support/PatchFolderFixture.h"
#include "support/ProcessorAccess.h"
#include "support/RecordingTransport.h"
#include "support/ScopedEnv.h"
#include "support/StandInPrograms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include <unistd.h>

using namespace tovra;
using namespace tovra::editor;

namespace
{
using testsupport::ProcessorAccess;
using testsupport::RecordingTransport;

// The real processor and editor on a patch folder of three, the editor's browser recording.
struct EditorFixture
{
    EditorFixture()
    {
        for (const auto* name : { "alpha", "beta", "gamma" })
            folder.addPatch (name);
        processor = std::make_unique<PluginProcessor>();
        // Blocks rendered as fast as the test runs: on a loaded machine a gap between two of them
        // must not count as a stalled host, which would silence the notes under test.
        processor->setNonRealtime (true);
        processor->prepareToPlay (48000.0, 512);
        editor = std::make_unique<PluginEditor> (*processor);
        page = recording.last;
        previousLauncher = std::exchange (tovra::page::launchWebsite, [this] (const juce::URL& url) {
            launched.add (url.toString (false));
            return juce::String();
        });
    }

    ~EditorFixture()
    {
        tovra::page::launchWebsite = previousLauncher;
        editor.reset();
        processor.reset();
    }

    juce::var call (const char* name, const char* params) { return page->callWithArguments (name, params); }
    // The page tells whether it follows the LFO's view; `payload` is its JSON.
    void lfoShown (const char* payload)
    {
        page->post ("{\"eventId\":\"" + juce::String (tovra::page::pageEvent::lfoShown) + "\",\"payload\":" + payload + "}");
    }

    juce::RangedAudioParameter& param (const char* id) { return *processor->parameters.getParameter (id); }
    void setPlain (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }
    void setRaw (params::Id which, float v) { ProcessorAccess::rawValues (*processor)[(size_t) which]->store (v); }

    void tick()
    {
        editor->timerCallback();
        ++ticks;
    }
    // Ticks up to and including the next slow tick (every third).
    void slowTick()
    {
        do
            tick();
        while (ticks % 3 != 0);
    }
    size_t count (const char* id) const { return page->eventsNamed (id).size(); }
    // The last event of that name; void when none came.
    juce::var lastOf (const char* id) const
    {
        const auto named = page->eventsNamed (id);
        return named.empty() ? juce::var() : named.back();
    }

    kittest::TempUserFolder user;
    testsupport::TempPatchFolder folder;
    testsupport::ScopedRecordingBrowsers recording;
    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<PluginEditor> editor;
    RecordingTransport* page = nullptr;
    juce::StringArray launched;
    std::function<juce::String (const juce::URL&)> previousLauncher;
    int ticks = 0;
};

juce::String json (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

uint64_t lfoWord (float phase, float value)
{
    uint32_t p, v;
    std::memcpy (&p, &phase, 4);
    std::memcpy (&v, &value, 4);
    return ((uint64_t) v << 32) | p;
}
} // namespace

TEST (PluginEditor, RelaysAndFunctionsInTheirOrder)
{
    EditorFixture f;
    const auto data = f.page->core->getInitialisationData();
    EXPECT_EQ (data["__juce__sliders"].size() + data["__juce__toggles"].size() + data["__juce__comboBoxes"].size(),
               tovra::params::numParameters);
    EXPECT_EQ (json (data["__juce__toggles"]), R"(["lfo_sync", "delay_sync"])");
    EXPECT_EQ (json (data["__juce__comboBoxes"]), R"(["slope", "lfo_div", "lfo_shape", "delay_div"])");
    EXPECT_EQ (data["__juce__sliders"][0].toString(), "patch_a");
    EXPECT_EQ (json (data["__juce__functions"]),
               R"(["tovra_get_patches", "tovra_get_messages", "tovra_get_outline", "tovra_pick_patch", "tovra_step_patch", )"
               R"("tovra_randomize", "tovra_open_website", "jix_kitState", "jix_loadPreset", "jix_stepPreset", "jix_savePreset", )"
               R"("jix_deletePreset", "jix_revealPresets", "jix_undo", "jix_redo", "jix_toggleAb", "jix_copyAb", "jix_resetParam", )"
               R"("jix_setEditorSize", "jix_setZoom"])");
    EXPECT_EQ (f.editor->getWidth(), 936);
    EXPECT_EQ (f.editor->getHeight(), 560);
    EXPECT_FALSE (f.editor->isResizable());
}

// Every instrument function with good and bad arguments; a refused call changes nothing.
TEST (PluginEditor, InstrumentFunctions)
{
    EditorFixture f;
    struct Row
    {
        const char* name;
        const char* params;
        const char* error; // nullptr: the call succeeds
        std::function<void (const juce::var&)> check;
    };
    const char* const nothing = "this action takes nothing";
    const char* const layerOnly = "this action takes a layer (0 or 1)";
    const char* const badLayer = "the layer must be 0 (a) or 1 (b)";
    const auto none = [] (const juce::var&) {};
    const char* const unreadable = tovra::page::refusal::unreadableText;

    const Row rows[] = {
        { tovra::page::function::getPatches, "[]", nullptr, [] (auto r) {
             EXPECT_EQ (r["items"].size(), 3);
             EXPECT_EQ (r["items"][2]["name"].toString(), "gamma");
         } },
        { tovra::page::function::getPatches, "[0]", nothing, none },
        { tovra::page::function::getMessages, "[]", nullptr, [&] (auto r) {
             EXPECT_EQ ((int) r["version"], f.processor->noticeVersion());
             EXPECT_EQ (r["items"].size(), 0);
         } },
        { tovra::page::function::getMessages, R"(["x"])", nothing, none },
        { tovra::page::function::getOutline, "[1.0]", nullptr, [] (auto r) {
             EXPECT_EQ ((int) r["layer"], 1);
             EXPECT_EQ ((int) r["slot"], 1);
             EXPECT_EQ (r["name"].toString(), "beta");
             EXPECT_GT ((juce::int64) r["frames"], 0);
         } },
        { tovra::page::function::getOutline, "[0]", nullptr, [] (auto r) { EXPECT_EQ (r["name"].toString(), "alpha"); } },
        { tovra::page::function::getOutline, "[true]", badLayer, none },
        { tovra::page::function::getOutline, R"(["1"])", badLayer, none },
        { tovra::page::function::getOutline, "[0.5]", badLayer, none },
        { tovra::page::function::getOutline, "[2]", badLayer, none },
        { tovra::page::function::getOutline, "[]", layerOnly, none },
        { tovra::page::function::getOutline, "[0, 1]", layerOnly, none },
        { tovra::page::function::pickPatch, "[0]", "this action takes a layer (0 or 1) and a patch slot", none },
        { tovra::page::function::pickPatch, "[2, 3]", badLayer, none },
        { tovra::page::function::pickPatch, R"([1, "3"])", "the slot must be a whole number from 0 to 2", none },
        { tovra::page::function::pickPatch, "[0, 1]", "that patch is on the other layer", none },
        { tovra::page::function::pickPatch, "[0, 2]", nullptr, [&] (auto r) {
             EXPECT_EQ ((int) r["layers"][0]["control"], 2);
             EXPECT_EQ (f.processor->kit.history.undoList().size(), 1u);
         } },
        { tovra::page::function::stepPatch, "[]", "this action takes a layer (0 or 1) and a direction (-1 or 1)", none },
        { tovra::page::function::stepPatch, R"(["a", 1])", badLayer, none },
        { tovra::page::function::stepPatch, "[0, 0]", "the direction must be -1 or 1", none },
        { tovra::page::function::stepPatch, "[1, 1]", nullptr, [&] (auto r) {
             EXPECT_NE ((int) r["layers"][1]["control"], 1);
             EXPECT_EQ (f.processor->kit.history.undoList().size(), 2u);
         } },
        { tovra::page::function::randomize, "[1]", nothing, none },
        { tovra::page::function::randomize, "[]", nullptr, [&] (auto r) {
             EXPECT_TRUE (r.hasProperty ("seed"));
             EXPECT_EQ (f.processor->kit.history.undoList().size(), 3u);
         } },
        { tovra::page::function::openWebsite, "[1]", nothing, [&] (auto) { EXPECT_TRUE (f.launched.isEmpty()); } },
        // Text that can't be read, whatever the function takes: escaped lone surrogates, high and
        // low, and bytes that aren't UTF-8.
        { tovra::page::function::getPatches, R"(["\ud800x"])", unreadable, none },
        { tovra::page::function::getMessages, R"([["\udc00"]])", unreadable, none },
        { tovra::page::function::getOutline, R"(["x\udfff"])", unreadable, none },
        { tovra::page::function::pickPatch, "[0, \"\xc0\xaf\"]", unreadable, none },
        { tovra::page::function::stepPatch, R"([1, {"d": "\ud800"}])", unreadable, none },
        { tovra::page::function::randomize, "[\"\xff\"]", unreadable, none },
        { tovra::page::function::openWebsite, R"(["\udbff\u0041"])", unreadable, [&] (auto) { EXPECT_TRUE (f.launched.isEmpty()); } },
        { tovra::page::function::openWebsite, "[]", nullptr, [&] (auto r) {
             EXPECT_TRUE (r.isBool() && (bool) r);
             EXPECT_EQ (f.launched, juce::StringArray { tovra::websiteUrl });
         } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.name) + " " + row.params);
        const auto before = jix::snapshot (*f.processor);
        const auto steps = f.processor->kit.history.undoList().size();
        const auto reply = f.call (row.name, row.params);
        if (row.error != nullptr)
        {
            EXPECT_EQ (json (reply), json (tovra::page::errorPayload (row.error)));
            EXPECT_TRUE (jix::snapshot (*f.processor) == before);
            EXPECT_EQ (f.processor->kit.history.undoList().size(), steps);
        }
        row.check (reply);
    }
}

// The real launcher: xdg-open through setsid, here a stand-in on PATH that notes its arguments and
// then, as ls, the descriptors it was given. Five clicks start five openers with the address as
// their one argument, none holding anything of the host's but /dev/null on 0-2, and nothing of
// theirs is left to reap. Without an opener the answer stays true and the page is told, as the kit's
// refusals are. (Without setsid on PATH, WebBridgeTest's opener is started directly.)
TEST (PluginEditor, TheWebSiteOpensThroughXdgOpenAlone)
{
    EditorFixture f;
    tovra::page::launchWebsite = f.previousLauncher;

    const testsupport::BinFolder bin;
    const auto notes = bin.folder.getFullPathName();
    const auto opener = bin.program ("xdg-open", "printf '%s\\n' \"$#\" \"$@\" > '" + notes + "/arguments.'$$\nexport LC_ALL=C\nexec /bin/ls -l /proc/self/fd > '" + notes + "/descriptors.'$$");
    ASSERT_TRUE (opener.existsAsFile());
    ASSERT_TRUE (bin.system ("setsid").existsAsFile());

    // Descriptors of the host's that a forked opener would carry off: a pipe without close-on-exec,
    // as a host's stdin pipe may be.
    int pipeEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);

    constexpr int clicks = 5;
    {
        testsupport::ScopedEnv path ("PATH", notes);
        for (int i = 0; i < clicks; ++i)
        {
            const auto reply = f.call (tovra::page::function::openWebsite, "[]");
            EXPECT_TRUE (reply.isBool() && (bool) reply);
        }
    }
    const auto gone = [] {
        for (const auto* name : { "setsid", "xdg-open", "ls", "sh" })
            if (testsupport::childrenOfThisProcess (name).all != 0)
                return false;
        return true;
    };
    const auto noted = [&] (const char* kind) { return bin.folder.findChildFiles (juce::File::findFiles, false, juce::String (kind) + ".*"); };
    EXPECT_TRUE (testsupport::runMessagesUntil ([&] { return noted ("descriptors").size() == clicks && gone(); }));
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    for (const auto* name : { "setsid", "xdg-open", "ls", "sh" })
        EXPECT_EQ (testsupport::childrenOfThisProcess (name).zombies, 0) << name;

    ASSERT_EQ (noted ("arguments").size(), clicks);
    for (const auto& file : noted ("arguments"))
        EXPECT_EQ (file.loadFileAsString(), "1\n" + tovra::websiteUrl + "\n") << file.getFileName();
    ASSERT_EQ (noted ("descriptors").size(), clicks);
    for (const auto& file : noted ("descriptors"))
    {
        // "... <n> -> <target>" for each, ls's own reading of the list left out.
        juce::StringArray open;
        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        {
            const auto target = line.fromFirstOccurrenceOf (" -> ", false, false);
            if (! line.contains (" -> ") || (target.startsWith ("/proc/") && target.endsWith ("/fd")))
                continue;
            const auto descriptor = line.upToFirstOccurrenceOf (" -> ", false, false).fromLastOccurrenceOf (" ", false, false);
            open.add (descriptor + (descriptor == "1" ? "" : " " + target));
        }
        EXPECT_EQ (open.joinIntoString (", "), "0 /dev/null, 1, 2 /dev/null") << file.getFileName();
    }

    // No opener at all.
    ASSERT_TRUE (opener.deleteFile());
    f.page->events.clear();
    {
        testsupport::ScopedEnv path ("PATH", notes);
        const auto reply = f.call (tovra::page::function::openWebsite, "[]");
        EXPECT_TRUE (reply.isBool() && (bool) reply);
    }
    ASSERT_EQ (f.count (tovra::page::event::kitState), 1u);
    EXPECT_EQ (f.lastOf (tovra::page::event::kitState)["error"].toString(), "Can't open the web site: xdg-open was not found.");
    EXPECT_EQ (f.lastOf (tovra::page::event::kitState)["name"].toString(), "tovra42");
    // The next state the page gets carries no error to be told again.
    f.slowTick();
    ASSERT_EQ (f.count (tovra::page::event::kitState), 2u);
    EXPECT_FALSE (f.lastOf (tovra::page::event::kitState).hasProperty ("error"));
}

TEST (PluginEditor, PlayheadsWhileNotesSoundAndOnceMoreWhenTheyStop)
{
    EditorFixture f;
    f.setPlain ("attack", 0.0f);
    f.setPlain ("release", 0.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    auto block = [&] (std::optional<juce::MidiMessage> message) {
        juce::MidiBuffer midi;
        if (message)
            midi.addEvent (*message, 0);
        buffer.clear();
        f.processor->processBlock (buffer, midi);
    };

    f.tick();
    EXPECT_EQ (f.count (tovra::page::event::playheads), 0u);

    block (juce::MidiMessage::noteOn (1, 60, 0.8f));
    for (int i = 0; i < 5; ++i)
    {
        block ({});
        f.tick();
    }
    ASSERT_EQ (f.count (tovra::page::event::playheads), 5u);
    EXPECT_EQ (f.lastOf (tovra::page::event::playheads)["heads"].size(), 2); // both layers sound

    block (juce::MidiMessage::noteOff (1, 60));
    for (int i = 0; i < 200 && ! f.processor->getPlayheads().empty(); ++i)
        block ({});
    ASSERT_TRUE (f.processor->getPlayheads().empty());
    const auto sent = f.count (tovra::page::event::playheads);
    for (int i = 0; i < 4; ++i)
        f.tick();
    EXPECT_EQ (f.count (tovra::page::event::playheads), sent + 1);
    EXPECT_EQ (f.lastOf (tovra::page::event::playheads)["heads"].size(), 0);
}

TEST (PluginEditor, LfoRate)
{
    struct Case
    {
        float sync, div, rate;
        double tempo;
        double hz;
    };
    const Case cases[] = {
        { 1.0f, 5.0f, 1.0f, std::nan (""), 2.0 }, // "1/4", no host tempo: 120 bpm
        { 1.0f, 5.0f, 1.0f, 0.0, 2.0 },
        { 1.0f, 13.0f, 1.0f, 60.0, 1.0 / 32.0 },               // "8/1" at 60 bpm
        { 1.0f, 0.0f, 1.0f, 120.0, 8.0 },                      // "1/16"
        { 1.0f, 99.0f, 1.0f, 120.0, 2.0 / 32.0 },              // clamped to the last division
        { 1.0f, 4.5f, 1.0f, 90.0, 90.0 / 60.0 / (2.0 / 3.0) }, // halves to even: 4
        { 0.0f, 5.0f, 12.0f, 120.0, 10.0 },
        { 0.0f, 5.0f, 0.01f, 120.0, 0.02 },
        { 0.0f, 5.0f, 0.25f, 120.0, 0.25 },
        { 0.0f, 5.0f, 1.2345674f, 120.0, 1.234567 },
    };
    EditorFixture f;
    f.lfoShown (R"({"shown": true})");
    float phase = 0.0f;
    for (const auto& c : cases)
    {
        f.setRaw (params::lfoSync, c.sync);
        f.setRaw (params::lfoDiv, c.div);
        f.setRaw (params::lfoRate, c.rate);
        ProcessorAccess::hostTempo (*f.processor) = c.tempo;
        phase += 0.125f;
        ProcessorAccess::lfoPageWord (*f.processor) = lfoWord (phase, -0.5f);
        const auto before = f.count (tovra::page::event::lfo);
        f.tick();
        ASSERT_EQ (f.count (tovra::page::event::lfo), before + 1);
        const auto event = f.lastOf (tovra::page::event::lfo);
        EXPECT_NEAR ((double) event["hz"], c.hz, 1.0e-9) << c.sync << " " << c.div << " " << c.rate << " " << c.tempo;
        EXPECT_EQ ((double) event["phase"], (double) phase);
        EXPECT_EQ ((double) event["value"], -0.5);
    }
    const auto sent = f.count (tovra::page::event::lfo);
    f.tick(); // the same pair
    EXPECT_EQ (f.count (tovra::page::event::lfo), sent);
}

// The LFO moves on with every block while the host's audio runs, notes or none: it goes to the
// page only while the page follows the view that draws it, and its latest pair as soon as it does.
TEST (PluginEditor, LfoOnlyWhileThePageShowsIt)
{
    EditorFixture f;
    float phase = 0.0f;
    const auto moved = [&] {
        phase += 0.125f;
        ProcessorAccess::lfoPageWord (*f.processor) = lfoWord (phase, 0.25f);
        f.tick();
    };
    // [what the page says, whether a moving LFO goes out afterwards]
    const std::pair<const char*, bool> steps[] = {
        { nullptr, false }, // a new editor: the page has said nothing yet
        { R"({"shown": true})", true },
        { R"({"shown": false})", false },
        { R"({"shown": 1})", false },
        { R"({"shown": "true"})", false },
        { R"(true)", false },
        { R"({"shown": true})", true },
    };
    for (const auto& [said, goes] : steps)
    {
        SCOPED_TRACE (said == nullptr ? "nothing" : said);
        if (said != nullptr)
            f.lfoShown (said);
        const auto before = f.count (tovra::page::event::lfo);
        for (int i = 0; i < 3; ++i)
            moved();
        EXPECT_EQ (f.count (tovra::page::event::lfo), before + (goes ? 3u : 0u));
    }

    // Shown again with the LFO still (the audio stopped while it was not): its last pair once.
    f.lfoShown (R"({"shown": false})");
    moved();
    f.lfoShown (R"({"shown": true})");
    const auto before = f.count (tovra::page::event::lfo);
    f.tick();
    f.tick();
    ASSERT_EQ (f.count (tovra::page::event::lfo), before + 1);
    EXPECT_EQ ((double) f.lastOf (tovra::page::event::lfo)["phase"], (double) phase);
}

TEST (PluginEditor, EnvelopesOnlyOnChange)
{
    EditorFixture f;
    f.tick();
    EXPECT_EQ (f.count (tovra::page::event::envelopes), 0u);

    f.setPlain ("filter_attack", 10.0f); // no voice sounds: nothing goes out
    f.tick();
    EXPECT_EQ (f.count (tovra::page::event::envelopes), 0u);

    // Voice 3: sounding, rising, note 64, level half way.
    ProcessorAccess::voiceStates (*f.processor)[3] = 0x80000000u | 0x40000000u | (64u << 23) | 4194304u;
    f.tick();
    ASSERT_EQ (f.count (tovra::page::event::envelopes), 1u);
    auto event = f.lastOf (tovra::page::event::envelopes);
    ASSERT_EQ (event["voices"].size(), 1);
    const auto voice = event["voices"][0];
    EXPECT_EQ ((int) voice["voice"], 3);
    EXPECT_EQ ((int) voice["note"], 64);
    EXPECT_DOUBLE_EQ ((double) voice["e"], 4194304.0 / 8388607.0);
    EXPECT_TRUE ((bool) voice["rising"]);
    EXPECT_DOUBLE_EQ ((double) event["attack"], 0.01);
    f.tick();
    EXPECT_EQ (f.count (tovra::page::event::envelopes), 1u);

    struct Case
    {
        const char* id;
        float value;
        const char* key;
        double expected;
    };
    const Case cases[] = { { "filter_attack", 0.0f, "attack", 0.0 },
                           { "filter_decay", 1.0f, "decay", 0.01 },
                           { "filter_decay", 2500.0f, "decay", 2.5 },
                           { "filter_env", -8.0f, "amount", -8.0 } };
    for (const auto& c : cases)
    {
        f.setPlain (c.id, c.value);
        f.tick();
        EXPECT_DOUBLE_EQ ((double) f.lastOf (tovra::page::event::envelopes)[c.key], c.expected) << c.id;
    }
    EXPECT_EQ (f.count (tovra::page::event::envelopes), 5u);

    ProcessorAccess::voiceStates (*f.processor)[3] = 0;
    f.tick();
    ASSERT_EQ (f.count (tovra::page::event::envelopes), 6u);
    EXPECT_EQ (f.lastOf (tovra::page::event::envelopes)["voices"].size(), 0);
    f.setPlain ("filter_env", 3.0f);
    f.tick();
    EXPECT_EQ (f.count (tovra::page::event::envelopes), 6u);
}

TEST (PluginEditor, SlowTickEventsOnlyOnChange)
{
    EditorFixture f;
    f.tick();
    f.tick();
    EXPECT_EQ (f.count (tovra::page::event::patches), 0u);
    f.tick(); // the first slow tick: everything once
    EXPECT_EQ (f.count (tovra::page::event::outline), 2u);
    EXPECT_EQ (f.count (tovra::page::event::patches), 1u);
    EXPECT_EQ (f.count (tovra::page::event::messages), 1u);
    EXPECT_EQ (f.count (tovra::page::event::kitState), 1u);
    EXPECT_EQ ((int) f.lastOf (tovra::page::event::messages)["version"], f.processor->noticeVersion());

    f.slowTick();
    EXPECT_EQ (f.count (tovra::page::event::outline), 2u);
    EXPECT_EQ (f.count (tovra::page::event::patches), 1u);
    EXPECT_EQ (f.count (tovra::page::event::messages), 1u);
    EXPECT_EQ (f.count (tovra::page::event::kitState), 1u);

    ++ProcessorAccess::noticeCounter (*f.processor);
    f.processor->kit.toggleAb();
    f.slowTick();
    EXPECT_EQ (f.count (tovra::page::event::messages), 2u);
    EXPECT_EQ (f.count (tovra::page::event::kitState), 2u);
    EXPECT_EQ (f.count (tovra::page::event::patches), 1u);

    // A new patch on layer a: the list's text changes at once, the outline once the loader is done.
    f.processor->setPatchParameters (0, 2);
    f.slowTick();
    EXPECT_EQ (f.count (tovra::page::event::patches), 2u);
    for (int i = 0; i < 500 && f.count (tovra::page::event::outline) < 3u; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        f.slowTick();
    }
    ASSERT_EQ (f.count (tovra::page::event::outline), 3u);
    EXPECT_EQ (f.lastOf (tovra::page::event::outline)["name"].toString(), "gamma");
    f.slowTick();
    EXPECT_EQ (f.count (tovra::page::event::outline), 3u);
}

// Hidden either way: the browser component made invisible (nothing goes out, as with JUCE's), or
// the editor's window not showing at all (minimised, or hidden by its host) while the component
// keeps its own visible flag: then only the live feeds pause, the page still hears of the
// instrument's state and has its calls answered. Whatever changed meanwhile reaches the page once
// it shows: a page that missed its patch's outline would draw no patch until the layer next changes.
TEST (PluginEditor, WhatChangesWhileHiddenReachesThePageOnceShown)
{
    struct Way
    {
        const char* name;
        std::function<void (EditorFixture&, bool)> show;
        bool stateWhileHidden;
    };
    const Way ways[] = {
        { "component hidden", [] (EditorFixture& f, bool shown) { f.editor->getBrowser()->setVisible (shown); }, false },
        { "window not showing", [] (EditorFixture& f, bool shown) { f.page->showing = shown; }, true },
    };
    const char* state[] = { tovra::page::event::outline, tovra::page::event::patches, tovra::page::event::messages,
                            tovra::page::event::kitState };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        EditorFixture f;
        f.lfoShown (R"({"shown": true})");
        f.slowTick();
        way.show (f, false);
        f.page->events.clear();

        ProcessorAccess::voiceStates (*f.processor)[0] = 0x80000000u | (60u << 23);
        ProcessorAccess::lfoPageWord (*f.processor) = lfoWord (0.5f, 0.5f);
        ++ProcessorAccess::noticeCounter (*f.processor);
        f.processor->kit.toggleAb();
        f.processor->setPatchParameters (0, 2);
        for (int i = 0; i < 6000 && f.processor->layerInfo (0).name != "gamma"; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        ASSERT_EQ (f.processor->layerInfo (0).name, "gamma");
        const auto answer = f.call (tovra::page::function::getOutline, "[0]");
        for (int i = 0; i < 6; ++i)
            f.tick();
        EXPECT_EQ (f.count (tovra::page::event::envelopes), 0u);
        EXPECT_EQ (f.count (tovra::page::event::lfo), 0u);
        for (const auto* event : state)
            EXPECT_EQ (f.count (event) > 0, way.stateWhileHidden) << event;
        // A call the page makes meanwhile (its start, a host's change of patch) is answered all the
        // same where the page is there to take it; its promise would otherwise never settle.
        EXPECT_EQ (answer["name"].toString() == "gamma", way.stateWhileHidden);

        way.show (f, true);
        for (int i = 0; i < 6; ++i)
            f.tick();
        EXPECT_EQ (f.count (tovra::page::event::envelopes), 1u);
        EXPECT_EQ (f.count (tovra::page::event::lfo), 1u);
        for (const auto* event : state)
            EXPECT_GT (f.count (event), 0u) << event;
        EXPECT_EQ (f.lastOf (tovra::page::event::outline)["name"].toString(), "gamma");
        EXPECT_EQ ((int) f.lastOf (tovra::page::event::messages)["version"], f.processor->noticeVersion());
        EXPECT_EQ (json (f.lastOf (tovra::page::event::patches)), json (tovra::page::patchesPayload (f.processor->getPatchList())));

        // Nothing twice: the live feeds go on only as they move.
        ProcessorAccess::voiceStates (*f.processor)[0] = 0;
        f.tick();
        EXPECT_EQ (f.count (tovra::page::event::envelopes), 2u);
    }
}

// A page far behind loses events on their way, the oldest first, whatever they carried: the feeds
// and the kit's state send everything once more, as they were taken as sent, and then again only
// on change.
TEST (PluginEditor, EventsDroppedOnTheWayGoAgain)
{
    EditorFixture f;
    f.lfoShown (R"({"shown": true})");
    ProcessorAccess::voiceStates (*f.processor)[0] = 0x80000000u | (60u << 23);
    f.slowTick();
    f.page->events.clear();
    f.slowTick();
    ASSERT_TRUE (f.page->events.empty());

    ++f.page->dropped;
    f.slowTick();
    EXPECT_EQ (f.count (tovra::page::event::outline), 2u);
    for (const auto* event : { tovra::page::event::patches, tovra::page::event::messages, tovra::page::event::kitState,
                               tovra::page::event::envelopes, tovra::page::event::lfo, tovra::page::event::playheads })
        EXPECT_EQ (f.count (event), 1u) << event;

    f.page->events.clear();
    f.slowTick();
    EXPECT_TRUE (f.page->events.empty());
}
