#include "engine/page/PageProtocol.h"
#include "webview/ChildLink.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovra;
using namespace tovra::editor;

using namespace webview::link;

// Frames arrive cut anywhere, byte by byte or many in one read; each comes out whole, in order.
TEST (ChildLink, FramesComeOutWholeHoweverTheStreamIsCut)
{
    const std::string payloads[] = { "", "x", std::string (70000, 'y'), std::string ("a\0b", 3) };
    std::string stream;
    for (const auto& p : payloads)
        stream += makeFrame (messageFrame, p);

    for (const size_t piece : { (size_t) 1, (size_t) 3, (size_t) 4096, stream.size() })
    {
        FrameReader reader;
        std::vector<std::string> got;
        for (size_t at = 0; at < stream.size(); at += piece)
        {
            reader.add (stream.data() + at, std::min (piece, stream.size() - at));
            char type = 0;
            std::string payload;
            while (reader.next (type, payload))
            {
                EXPECT_EQ (type, messageFrame);
                got.push_back (payload);
            }
        }
        ASSERT_EQ (got.size(), 4u) << piece;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (got[i], payloads[i]) << piece;
        EXPECT_EQ (reader.buffered(), 0u);
        EXPECT_FALSE (reader.isBroken());
    }
}

// A length of 0 or past the limit breaks the stream for good: nothing after it is read.
TEST (ChildLink, AnImpossibleLengthBreaksTheStream)
{
    for (const uint32_t length : { 0u, maxIncomingFrameBytes + 1, 0xffffffffu })
    {
        FrameReader reader;
        std::string stream = makeFrame (loadedFrame, "");
        putU32 (stream, length);
        stream += makeFrame (loadedFrame, "");
        reader.add (stream.data(), stream.size());
        char type = 0;
        std::string payload;
        EXPECT_TRUE (reader.next (type, payload));
        EXPECT_FALSE (reader.next (type, payload));
        EXPECT_TRUE (reader.isBroken());
        reader.add (stream.data(), stream.size());
        EXPECT_FALSE (reader.next (type, payload));
    }
}

TEST (ChildLink, AnswersCarryTheirRequestTypeAndBytes)
{
    const char body[] = { 'h', 0, 'i' };
    const auto frame = makeAnswer (7, true, "text/html", body, sizeof body);
    FrameReader reader;
    reader.add (frame.data(), frame.size());
    char type = 0;
    std::string payload;
    ASSERT_TRUE (reader.next (type, payload));
    EXPECT_EQ (type, answerFrame);
    EXPECT_EQ (getU32 (payload.data()), 7u);
    EXPECT_EQ (payload[4], 1);
    EXPECT_EQ (getU32 (payload.data() + 5), 9u);
    EXPECT_EQ (payload.substr (9), std::string ("text/html") + std::string (body, sizeof body));
}

// A browser that stops reading meets a bounded outbox: the oldest events go, never a frame already
// on its way and never an answer or a command; the page counts as behind while it is full.
TEST (ChildLink, TheOutboxStaysBoundedAndKeepsWhatMustArrive)
{
    Outbox outbox;
    outbox.add (makeFrame (goFrame, "juce://juce.backend/"), false);
    outbox.wrote (3); // part of the first frame is on its way
    const std::string event = makeFrame (scriptFrame, std::string (4000, 'e'));
    for (int i = 0; i < 2500; ++i) // 10 MB offered
    {
        outbox.add (event, true);
        if (i == 1000)
            outbox.add (makeAnswer (1, false, {}, nullptr, 0), false);
    }
    EXPECT_LE (outbox.getBytes(), Outbox::maxBytes);
    EXPECT_GT (outbox.getDropped(), 400);
    EXPECT_TRUE (outbox.isBehind());

    std::string written;
    while (! outbox.isEmpty())
    {
        const auto n = std::min<size_t> (outbox.pendingSize(), 5000);
        written.append (outbox.pending(), n);
        outbox.wrote (n);
    }
    EXPECT_EQ (outbox.getBytes(), 0u);
    EXPECT_FALSE (outbox.isBehind());

    // What arrives reads as whole frames: the rest of the first, the answer, and events.
    const auto first = makeFrame (goFrame, "juce://juce.backend/");
    std::string stream = first.substr (0, 3) + written;
    FrameReader reader (16u << 20);
    reader.add (stream.data(), stream.size());
    char type = 0;
    std::string payload;
    int answers = 0, events = 0;
    ASSERT_TRUE (reader.next (type, payload));
    EXPECT_EQ (type, goFrame);
    while (reader.next (type, payload))
    {
        answers += type == answerFrame ? 1 : 0;
        events += type == scriptFrame ? 1 : 0;
    }
    EXPECT_EQ (answers, 1);
    EXPECT_EQ (events, 2500 - outbox.getDropped());
    EXPECT_EQ (reader.buffered(), 0u);
}

TEST (ChildLink, EventScriptsQuoteWhatThePageCouldMistakeForCode)
{
    const auto script = eventScript (tovra::page::event::lfo, juce::CharPointer_UTF8 ("{\"a\":\"</script>\\u2028\xe2\x80\xa8\"}"));
    EXPECT_TRUE (script.startsWith ("try{window.__JUCE__.backend.emitByBackend(\"tovra_lfo\",\""));
    EXPECT_FALSE (script.contains ("</script"));
    EXPECT_FALSE (script.contains (juce::CharPointer_UTF8 ("\xe2\x80\xa8")));
    EXPECT_TRUE (script.endsWith ("catch(e){setTimeout(function(){throw e;});}"));
}

// Answers count against the outbox's budget as events do: events make room for them, and an answer
// that doesn't fit even then is refused, whole, with nothing taken; what is on its way stays.
TEST (ChildLink, TheOutboxBudgetHoldsAnswersToo)
{
    const std::string page (236 * 1024, 'p');
    const auto answerOf = [&page] (uint32_t id) { return makeAnswer (id, true, "text/html", page.data(), page.size()); };
    Outbox outbox;
    ASSERT_TRUE (outbox.add (makeFrame (scriptFrame, std::string (100000, 'e')), true));
    outbox.wrote (10); // the first event is on its way
    const std::string event = makeFrame (scriptFrame, std::string (4000, 'e'));
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE (outbox.add (event, true));

    int answers = 0;
    while (outbox.add (answerOf ((uint32_t) answers), false))
        ++answers;
    EXPECT_LE (outbox.getBytes(), Outbox::maxBytes);
    EXPECT_EQ ((size_t) answers, (Outbox::maxBytes - (100000 + 5 - 10)) / answerOf (0).size());
    EXPECT_GT (outbox.getDropped(), 450); // events made room, never the one on its way

    // Refused, nothing taken: a small answer may still fit, a large one not.
    const auto before = outbox.getBytes();
    EXPECT_FALSE (outbox.add (answerOf (999), false));
    EXPECT_EQ (outbox.getBytes(), before);
    EXPECT_TRUE (outbox.add (makeAnswer (1000, false, {}, nullptr, 0), false));

    // Room again once the socket takes some.
    while (outbox.getBytes() > Outbox::maxBytes - answerOf (0).size())
        outbox.wrote (std::min<size_t> (outbox.pendingSize(), 65536));
    EXPECT_TRUE (outbox.add (answerOf (1001), false));
    EXPECT_FALSE (outbox.add (makeFrame (goFrame, std::string (Outbox::maxBytes, 'g')), false));
}

// A flood of requests meets a bounded queue and a budget of bytes per time: past `capacity` a request
// is refused at once, past the budget it waits, and over any stretch of time the bytes answered
// stay within the burst and the refill.
TEST (ChildLink, RequestsWaitWithinTheirBudgetOrAreRefused)
{
    Requests requests;
    for (uint32_t id = 1; id <= Requests::capacity; ++id)
        ASSERT_TRUE (requests.add ({ id, "/" }));
    EXPECT_FALSE (requests.add ({ 999, "/" }));
    EXPECT_EQ (requests.size(), Requests::capacity);

    Requests longPath;
    EXPECT_TRUE (longPath.add ({ 1, "/" + std::string (Requests::maxPathBytes - 1, 'a') }));
    EXPECT_FALSE (longPath.add ({ 2, "/" + std::string (Requests::maxPathBytes, 'a') }));

    // Served in order while the burst lasts, then only as the budget refills.
    const size_t answerBytes = 236 * 1024;
    double now = 1000.0;
    size_t answered = 0;
    Requests::Request request;
    while (requests.next (now, request))
    {
        EXPECT_EQ (request.id, (uint32_t) answered + 1);
        requests.spend (answerBytes);
        ++answered;
    }
    EXPECT_EQ (answered, (size_t) std::ceil (Requests::burstBytes / (double) answerBytes));
    const double wait = requests.waitMs (now);
    EXPECT_GT (wait, 0.0);
    EXPECT_FALSE (requests.next (now + wait * 0.5, request));
    EXPECT_TRUE (requests.next (now + wait + 0.001, request));
    requests.spend (answerBytes);
    ++answered;

    // Ten seconds of a program asking whenever there is room, the clock stepping 1 ms.
    uint32_t nextId = 1000;
    const double start = now;
    size_t refused = 0;
    for (now = start; now < start + 10000.0; now += 1.0)
    {
        for (int i = 0; i < 10; ++i)
            refused += requests.add ({ nextId++, "/" }) ? 0u : 1u;
        while (requests.next (now, request))
        {
            requests.spend (answerBytes);
            ++answered;
        }
        EXPECT_LE (requests.size(), Requests::capacity);
    }
    EXPECT_GT (refused, 0u);
    const double allowed = Requests::burstBytes * 2 + Requests::bytesPerMs * 10000.0 + 2 * answerBytes;
    EXPECT_LE ((double) (answered * answerBytes), allowed);
    EXPECT_GE ((double) (answered * answerBytes), Requests::bytesPerMs * 10000.0 * 0.9);
}
