/*
 * Tests of the web bridge. BridgeCore reads page messages, routes invocations to functions and
 * events to listeners, counts each refused message as one drop, places the shim and escapes script
 * text. Inbox spreads handling over time-budgeted turns. Relays with parameter attachments turn
 * page gestures into undo steps. CoreFixture records what a core sends. RelayFixture puts a
 * RecordingTransport in as the page before its browser is made.
 */
#include "gate/JsonGate.h"
#include "gate/TextGate.h"
#include "kit/History.h"
#include "support/ParameterProcessor.h"
#include "support/RecordingTransport.h"
#include "webview/BridgeCore.h"
#include "webview/ChildLink.h"
#include "webview/WebParameterAttachments.h"

#include <gtest/gtest.h>

using namespace tovra;
using namespace tovra::editor;

namespace
{
using webview::BridgeCore;

// A core with one function and one listener that note every call.
struct CoreFixture
{
    // echo counts each call and keeps its completion. It answers at once with its own arguments
    // unless deferred is set, in which case `pending` waits for the test to call it. ping collects
    // payloads, and every send is recorded in `sent`.
    CoreFixture()
        : core ({ { "echo", [this] (const BridgeCore::Args& args, BridgeCore::Completion done) {
                       ++calls;
                       pending = std::move (done);
                       if (! deferred)
                           pending (juce::var (args));
                   } } },
                { { "ping", [this] (const juce::var& payload) { pings.add (payload); } } }, { { "__juce__sliders", "cutoff" }, { "__juce__sliders", "drive" }, { "extra", 1 } }, [this] (const juce::Identifier& id, const juce::var& payload) { sent.push_back ({ id.toString(), payload }); })
    {
    }

    int calls = 0;
    bool deferred = false;
    BridgeCore::Completion pending;
    juce::Array<juce::var> pings;
    std::vector<testsupport::RecordingTransport::Event> sent;
    // Declared last, so it is built after, and destroyed before, the members its handlers write
    // to.
    BridgeCore core;
};
} // namespace

TEST (BridgeCore, RoutesInvocationsAndEvents)
{
    CoreFixture f;
    // resultId 41 comes back as promiseId 41 in one __juce__complete event, whose result is the
    // params array as sent.
    f.core.handleMessage (R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[1,"two",[3]],"resultId":41}})");
    ASSERT_EQ (f.sent.size(), 1u);
    EXPECT_EQ (f.sent[0].id, "__juce__complete");
    EXPECT_EQ (juce::JSON::toString (f.sent[0].payload, true), R"({"promiseId": 41, "result": [1, "two", [3]]})");

    f.core.handleMessage (R"({"eventId":"ping","payload":{"x":1}})");
    ASSERT_EQ (f.pings.size(), 1);
    EXPECT_EQ ((int) f.pings[0]["x"], 1);

    // The repeated __juce__sliders entries are grouped into one array. Toggles and combo boxes
    // appear as empty arrays even though none were given, and __juce__invoke is listed ahead of
    // the listeners' events.
    EXPECT_EQ (juce::JSON::toString (f.core.getInitialisationData(), true),
               R"({"__juce__platform": ["linux"], "__juce__functions": ["echo"], )"
               R"("__juce__registeredGlobalEventIds": ["__juce__invoke", "ping"], "__juce__sliders": ["cutoff", "drive"], )"
               R"("__juce__toggles": [], "__juce__comboBoxes": [], "extra": [1]})");
}

// What a page may send that must reach nothing.
TEST (BridgeCore, RefusesWhatIsNotAWellFormedMessage)
{
    // 200 levels of brackets, past the nesting limit of 32 that a later trace line reports.
    const juce::String deep = juce::String::repeatedString ("[", 200) + juce::String::repeatedString ("]", 200);
    // Each entry is either malformed, the wrong type in some field, addressed to no listener or
    // function, or past a size limit. The last one is longer than maxMessageBytes once it is
    // wrapped.
    const juce::String messages[] = {
        "",
        "not json",
        "[]",
        "{}",
        R"({"eventId":5,"payload":{}})",
        R"({"eventId":"","payload":{}})",
        R"({"eventId":"ping"})",
        R"({"eventId":"nobody","payload":{}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":{},"resultId":1}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[],"resultId":"1"}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[],"resultId":1.5}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[]}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"missing","params":[],"resultId":1}})",
        R"({"eventId":"__juce__invoke","payload":{"name":7,"params":[],"resultId":1}})",
        R"({"eventId":"__juce__invoke","payload":"echo"})",
        R"({"eventId":"ping","payload":)" + deep + "}",
        R"({"eventId":"ping","payload":)" + juce::String::repeatedString ("9", 400) + "}",
        R"({"eventId":"ping","payload":")" + juce::String::repeatedString ("x", BridgeCore::maxMessageBytes) + "\"}",
    };
    CoreFixture f;
    int expectedDrops = 0;
    for (const auto& message : messages)
    {
        f.core.handleMessage (message);
        // Checked after every message, so a message dropped twice or not at all fails at that
        // message.
        EXPECT_EQ (f.core.getDroppedMessageCount(), ++expectedDrops) << message.substring (0, 120);
    }
    EXPECT_EQ (f.calls, 0);
    EXPECT_TRUE (f.pings.isEmpty());
    EXPECT_TRUE (f.sent.empty());
}

// A call whose arguments hold text that can't be read still reaches its function, to be refused
// there in its own words: each such string comes as unreadable, the rest as sent, and the call is
// answered once. The page escapes a lone surrogate; the browser program's frames may carry bytes.
TEST (BridgeCore, CallsHoldingUnreadableTextAreStillAnswered)
{
    const struct
    {
        std::string params;
        const char* seen; // as JUCE writes the arguments, "undefined" for unreadable
    } cases[] = {
        { R"(["\ud800x", 1])", "[undefined, 1]" },
        { R"(["ok", "x\udc00"])", R"(["ok", undefined])" },
        { R"(["\uDBFF\uDBFF", ["\uDFFF"]])", "[undefined, [undefined]]" },
        { "[\"\xff\", \"\xc3\xa9\"]", R"([undefined, "\u00e9"])" },
        { "[\"\\\x80\"]", "[undefined]" },
        { std::string ("[\"a\0\"]", 6), "[undefined]" },
        { "[\"\xf4\x90\x80\x80\"]", "[undefined]" }, // past U+10FFFF
    };
    CoreFixture f;
    for (const auto& c : cases)
    {
        // The trace prints the case in readable form, so a failure names the bytes involved.
        SCOPED_TRACE (gate::readableText (c.params.data(), c.params.size()));
        // Cleared so each case's single answer is checked on its own.
        f.sent.clear();
        const auto message = R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":)" + c.params + R"(,"resultId":7}})";
        // jsonText turns the raw bytes into text the way the editor does with browser frames.
        f.core.handleMessage (gate::jsonText (message.data(), message.size()));
        ASSERT_EQ (f.sent.size(), 1u);
        EXPECT_EQ (f.sent[0].id, "__juce__complete");
        EXPECT_EQ ((int) f.sent[0].payload["promiseId"], 7);
        EXPECT_EQ (juce::JSON::toString (f.sent[0].payload["result"], true), c.seen);
    }
    // Each case reaches echo once and is not counted as a drop.
    EXPECT_EQ (f.calls, (int) std::size (cases));
    EXPECT_EQ (f.core.getDroppedMessageCount(), 0);

    // Nothing of it names a function or a promise: no call to answer.
    for (const auto* text : { R"({"eventId":"__juce__invoke","payload":{"name":"echo\ud800","params":[],"resultId":1}})",
                              R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[],"resultId":"\ud800"}})",
                              R"({"eventId":"__juce__invoke","payload":"\ud800"})" })
        f.core.handleMessage (text);
    // The unreadable text sits in the function name, the resultId or the whole payload, so there
    // is nothing to call or answer.
    EXPECT_EQ (f.calls, (int) std::size (cases));
    // Exactly those three are dropped, since the cases before dropped none.
    EXPECT_EQ (f.core.getDroppedMessageCount(), 3);
}

TEST (BridgeCore, AnswerAfterTheBridgeIsGoneIsDropped)
{
    BridgeCore::Completion later;
    std::vector<juce::String> sent;
    {
        // slow keeps its completion without ever answering, so the completion outlives the core.
        BridgeCore core ({ { "slow", [&later] (const BridgeCore::Args&, BridgeCore::Completion done) { later = std::move (done); } } },
                         {}, {}, [&sent] (const juce::Identifier& id, const juce::var&) { sent.push_back (id.toString()); });
        core.handleMessage (R"({"eventId":"__juce__invoke","payload":{"name":"slow","params":[],"resultId":0}})");
    }
    ASSERT_TRUE (later != nullptr);
    // The test expects the late answer to reach no send callback once the core is gone.
    later (true);
    EXPECT_TRUE (sent.empty());
}

TEST (BridgeCore, ShimGoesInFrontOfThePageScripts)
{
    CoreFixture f;
    // The head tag is upper case and has an attribute. The shim must still land after it and
    // before the page's own script.
    const auto html = f.core.insertShim ("<!DOCTYPE html><html><HEAD lang=\"x\"><script>page()</script></head></html>", "function (m) {}");
    const int shim = html.indexOf ("window.__JUCE__ = {");
    EXPECT_GT (shim, html.indexOf ("<HEAD lang=\"x\">"));
    EXPECT_LT (shim, html.indexOf ("page()"));
    // With no head tag, the shim goes at the very start.
    EXPECT_TRUE (f.core.insertShim ("<p>no head</p>", "f").startsWith ("<script>"));

    // A name that would close the script is written escaped.
    BridgeCore odd ({}, {}, { { "__juce__sliders", "</script><b>" } }, [] (const juce::Identifier&, const juce::var&) {});
    EXPECT_FALSE (odd.makeShim ("f").containsIgnoreCase ("</script"));
    // Quotes and backslashes are escaped, a newline becomes \n, "<" becomes \x3c so "</" cannot
    // end a script, and U+2028 is written escaped. Other non-ASCII text passes as it is.
    EXPECT_EQ (webview::quoteForScript (juce::CharPointer_UTF8 ("a\"\\\n</\xe2\x80\xa8\xc3\xa9")),
               juce::String (juce::CharPointer_UTF8 ("\"a\\\"\\\\\\n\\x3c/\\u2028\xc3\xa9\"")));
}

// A turn that runs out of time leaves the rest for the next turn: every message is handled, once,
// in order, batches that arrive between turns after the ones before; a turn stops at once when a
// message closes the editor; a page that lets too many wait has its new batch refused whole.
TEST (ChildLink, TheInboxKeepsWhatATurnLeaves)
{
    webview::link::Inbox inbox;
    double clock = 0.0;
    // An injected clock makes each turn's budget depend only on what the handler adds.
    const auto now = [&clock] { return clock; };
    juce::StringArray handled;
    const auto slowly = [&] (const juce::String& m) {
        handled.add (m);
        clock += 30.0; // each message takes 30 ms
        return true;
    };

    ASSERT_TRUE (inbox.add ({ "a", "b", "c", "d", "e", "f" }));
    EXPECT_TRUE (inbox.turn (100.0, slowly, now)); // 0, 30, 60, 90 ms: four fit the budget
    EXPECT_EQ (handled, juce::StringArray ({ "a", "b", "c", "d" }));
    ASSERT_TRUE (inbox.add ({ "g" }));
    // This turn starts at 120 ms. e, f and g start 0, 30 and 60 ms into it, so all fit, and false
    // reports the inbox empty.
    EXPECT_FALSE (inbox.turn (100.0, slowly, now));
    EXPECT_EQ (handled, juce::StringArray ({ "a", "b", "c", "d", "e", "f", "g" }));
    EXPECT_TRUE (inbox.isEmpty());

    ASSERT_TRUE (inbox.add ({ "h", "i" }));
    int calls = 0;
    // The handler's first return is false, as when a message closes the editor. The turn stops
    // after one call, leaving "i" waiting.
    EXPECT_FALSE (inbox.turn (
        100.0, [&] (const juce::String&) { return ++calls > 1; }, now));
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (inbox.size(), 1u);

    juce::StringArray batch;
    for (int i = 0; i < 256; ++i)
        batch.add (juce::String (i));
    // add returns false once a whole batch is refused, so the loop fills the inbox up to that
    // point.
    while (inbox.add (batch))
        ;
    EXPECT_LE (inbox.size(), webview::link::Inbox::capacity);
    // The batch was refused only because it would have pushed the inbox past capacity.
    EXPECT_GT (inbox.size() + (size_t) batch.size(), webview::link::Inbox::capacity);
}

// What the page really sends passes the budget of members and values; a message holding many
// more members than any of them is refused before JUCE's reader sees it, and its trace line says why.
TEST (BridgeCore, MessagesPastTheBudgetOfMembersAreRefusedWithTheirReason)
{
    // Builds `count` members named k0, k1 …, each holding the given value.
    const auto members = [] (int count, const char* value) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":" + value;
        return juce::String (text);
    };
    // 85000 keys in one object, far past the per-object budget.
    const auto manyKeys = R"({"eventId":"ping","payload":{)" + members (85000, "0") + "}}";
    // maxValues zeros plus one more: one value past the budget.
    const auto manyValues = R"({"eventId":"ping","payload":[)" + juce::String::repeatedString ("0,", (int) BridgeCore::maxValues) + "0]}";
    // 100 objects of 60 members each stay under 64 per object, but their 6000 values pass 4096.
    const auto manyObjects = R"({"eventId":"ping","payload":[)" + juce::String::repeatedString ("{" + members (60, "0") + "},", 100) + "{}]}";
    // Exactly maxMembersPerObject members passes, so the budget counts up to and including its
    // limit.
    const auto atTheBudget = R"({"eventId":"ping","payload":{)" + members ((int) BridgeCore::maxMembersPerObject, "0") + "}}";
    struct Case
    {
        juce::String text;
        const char* refusal; // nullptr: handed on
    };
    const Case cases[] = {
        { R"({"eventId":"__juce__slidercutoff","payload":{"eventType":"valueChanged","value":0.25}})", nullptr },
        { R"({"eventId":"ping","payload":{"name":"tovra42","version":"1.0.0"}})", nullptr },
        { R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[0,1,"a preset's name"],"resultId":12}})", nullptr },
        { atTheBudget, nullptr },
        { manyKeys, "more than 64 members in one object" },
        { manyValues, "more than 4096 values" },
        { manyObjects, "more than 4096 values" },
        { R"({"eventId":"ping","payload":")" + juce::String::repeatedString ("x", BridgeCore::maxMessageBytes) + "\"}", "longer than 1048576 bytes" },
    };
    CoreFixture f;
    int heard = 0, drops = 0;
    for (const auto& c : cases)
    {
        // The same read result goes both to the core and to describeMessage, so the trace line
        // gives the reason the core refused.
        const auto read = BridgeCore::read (c.text);
        f.core.handleMessage (read);
        const auto line = webview::describeMessage (c.text, read);
        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (read.problem.isEmpty()) << read.problem;
            // The fixture has no relay: read, then dropped as an event nobody listens to.
            drops += c.text.contains ("__juce__slider") ? 1 : 0;
            heard += c.text.contains (R"("eventId":"ping")") ? 1 : 0;
        }
        else
        {
            ++drops;
            EXPECT_TRUE (line.startsWith ("unreadable (")) << line;
            EXPECT_TRUE (line.contains (c.refusal)) << line;
            // A refused line is "unreadable (reason) " followed by the first 80 characters, quoted
            // for script.
            EXPECT_TRUE (line.endsWith (webview::quoteForScript (c.text.substring (0, 80)))) << line;
        }
        EXPECT_EQ (f.pings.size(), heard) << c.text.substring (0, 80);
        EXPECT_EQ (f.core.getDroppedMessageCount(), drops) << c.text.substring (0, 80);
    }
    // Only the invocation reaches a function.
    EXPECT_EQ (f.calls, 1);
}

// A trace line reads the message as the bridge does, through the gate: a page nesting far deeper
// than any reader's stack allows is only quoted, after the reason it was refused.
TEST (BridgeCore, TraceLinesReadMessagesThroughTheGate)
{
    // An invocation is described by its event id and function name; other events by the event id
    // alone.
    EXPECT_EQ (webview::describeMessage (R"({"eventId":"__juce__invoke","payload":{"name":"tovra_pick_patch","params":[0,1],"resultId":3}})"),
               "__juce__invoke tovra_pick_patch");
    EXPECT_EQ (webview::describeMessage (R"({"eventId":"ping","payload":1})"), "ping");

    const auto deep = R"({"eventId":"ping","payload":)" + juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000) + "}";
    // The outer object is depth 1, so bracket 32 reaches depth 33 at column 28 + 32 = 60. The
    // quote holds the 28-character prefix plus 52 brackets, which makes 80 characters.
    EXPECT_EQ (webview::describeMessage (deep), "unreadable (1:60: error: nested more than 32 deep) \"{\\\"eventId\\\":\\\"ping\\\",\\\"payload\\\":"
                                                    + juce::String::repeatedString ("[", 52) + "\"");
    EXPECT_TRUE (webview::describeMessage ("not json\n").startsWith ("unreadable (1:2: error: "));
    // The quoted text shows the newline escaped.
    EXPECT_TRUE (webview::describeMessage ("not json\n").endsWith (") \"not json\\n\""));
}

namespace
{
// Parameters, their undo history and a browser whose page a test plays.
struct RelayFixture
{
    RelayFixture()
    {
        // The relays' options go into the browser's options so the page learns of cutoff, lfo_sync
        // and slope.
        auto options = webview::WebBrowserComponent::Options {}.withNativeIntegrationEnabled();
        options = options.withOptionsFrom (slider).withOptionsFrom (toggle).withOptionsFrom (combo);
        // Made while `recording` lives, so `recording.last` is this browser's transport.
        browser = std::make_unique<webview::WebBrowserComponent> (options);
        browser->setVisible (true);
        page = recording.last;
        // Attachments bind the parameters to the relays and are made only after the browser
        // exists.
        sliderAttachment = std::make_unique<webview::WebSliderParameterAttachment> (processor.param ("cutoff"), slider);
        toggleAttachment = std::make_unique<webview::WebToggleButtonParameterAttachment> (processor.param ("lfo_sync"), toggle);
        comboAttachment = std::make_unique<webview::WebComboBoxParameterAttachment> (processor.param ("slope"), combo);
    }

    void send (const juce::String& eventId, const juce::String& payload)
    {
        page->post ("{\"eventId\":\"" + eventId + "\",\"payload\":" + payload + "}");
    }
    size_t steps() const { return history.undoList().size(); }

    // Declared first so the transport factory is installed before the browser is made and removed
    // after everything else is destroyed.
    testsupport::ScopedRecordingBrowsers recording;
    testsupport::ParameterProcessor processor;
    jix::History history { processor };
    webview::WebSliderRelay slider { "cutoff" };
    webview::WebToggleButtonRelay toggle { "lfo_sync" };
    webview::WebComboBoxRelay combo { "slope" };
    std::unique_ptr<webview::WebBrowserComponent> browser;
    testsupport::RecordingTransport* page = nullptr;
    std::unique_ptr<webview::WebSliderParameterAttachment> sliderAttachment;
    std::unique_ptr<webview::WebToggleButtonParameterAttachment> toggleAttachment;
    std::unique_ptr<webview::WebComboBoxParameterAttachment> comboAttachment;
};
} // namespace

TEST (Relays, InitialUpdateGivesPropertiesThenValue)
{
    RelayFixture f;
    // Clears what was sent during construction, so the indices below start at the request.
    f.page->events.clear();
    f.send ("__juce__slidercutoff", R"({"eventType":"requestInitialUpdate"})");
    // A properties event first, then the current value.
    ASSERT_EQ (f.page->events.size(), 2u);
    const auto properties = f.page->events[0].payload;
    EXPECT_EQ (properties["eventType"].toString(), "propertiesChanged");
    // The slider's range end is 22000, and its value starts there too.
    EXPECT_EQ ((double) properties["end"], 22000.0);
    EXPECT_EQ (properties["name"].toString(), f.processor.param ("cutoff").getName (100));
    EXPECT_EQ (juce::JSON::toString (f.page->events[1].payload, true), R"({"eventType": "valueChanged", "value": 22000.0})");

    f.send ("__juce__comboBoxslope", R"({"eventType":"requestInitialUpdate"})");
    EXPECT_EQ (f.page->events[2].payload["choices"].size(), 2);
    EXPECT_EQ ((double) f.page->events[3].payload["value"], 1.0); // normalised
}

TEST (Relays, GesturesMakeOneUndoStepEach)
{
    RelayFixture f;
    f.send ("__juce__slidercutoff", R"({"eventType":"sliderDragStarted"})");
    // A repeated start does not open a second gesture.
    f.send ("__juce__slidercutoff", R"({"eventType":"sliderDragStarted"})"); // a second start: still one gesture
    for (const auto* v : { "1000", "2000", "3000.5" })
        f.send ("__juce__slidercutoff", juce::String (R"({"eventType":"valueChanged","value":)") + v + "}");
    f.send ("__juce__slidercutoff", R"({"eventType":"sliderDragEnded"})");
    EXPECT_EQ (f.steps(), 1u);
    // The gesture's last value stands.
    EXPECT_NEAR (f.processor.plain ("cutoff"), 3000.0f, 1.0f);

    // A toggle change with no drag around it is a step of its own.
    f.send ("__juce__togglelfo_sync", R"({"eventType":"valueChanged","value":true})");
    EXPECT_EQ (f.steps(), 2u);
    EXPECT_EQ (f.processor.plain ("lfo_sync"), 1.0f);
    f.send ("__juce__comboBoxslope", R"({"eventType":"valueChanged","value":0})");
    EXPECT_EQ (f.steps(), 3u);
    EXPECT_EQ (f.processor.plain ("slope"), 0.0f);

    // Wrong kinds of value change nothing.
    f.send ("__juce__togglelfo_sync", R"({"eventType":"valueChanged","value":0})");
    // A string in place of a number; then a missing value, an unknown event type, and a payload
    // that is not an object.
    f.send ("__juce__slidercutoff", R"({"eventType":"valueChanged","value":"500"})");
    f.send ("__juce__comboBoxslope", R"({"eventType":"valueChanged"})");
    f.send ("__juce__comboBoxslope", R"({"eventType":"unknown","value":1})");
    f.send ("__juce__slidercutoff", R"("valueChanged")");
    EXPECT_EQ (f.steps(), 3u);
    EXPECT_EQ (f.processor.plain ("lfo_sync"), 1.0f);
    EXPECT_EQ (f.processor.plain ("slope"), 0.0f);

    // A combo value past the end is the last choice.
    f.send ("__juce__comboBoxslope", R"({"eventType":"valueChanged","value":7})");
    EXPECT_EQ (f.processor.plain ("slope"), 1.0f);
}

TEST (Relays, ADragThePageNeverEndsIsEndedWithTheEditor)
{
    RelayFixture f;
    f.send ("__juce__slidercutoff", R"({"eventType":"sliderDragStarted"})");
    f.send ("__juce__slidercutoff", R"({"eventType":"valueChanged","value":500})");
    // Destroying the attachment ends the drag that is still open, so its step is recorded.
    f.sliderAttachment.reset();
    EXPECT_EQ (f.steps(), 1u);

    // Later gestures still make steps of their own.
    f.send ("__juce__togglelfo_sync", R"({"eventType":"valueChanged","value":true})");
    // The ended gesture leaves no state behind that would merge later changes into it.
    EXPECT_EQ (f.steps(), 2u);
}
