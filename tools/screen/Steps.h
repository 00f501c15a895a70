#pragma once

#include "engine/page/PageProtocol.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

// What the programs that drive the real editor under Xvfb share: the page's word that it is ready,
// and checks written as steps on JUCE's message loop.
namespace screen
{
// Each line written to std::cerr, passed on unchanged and shown to `heard` on the writing thread.
class TraceLines : private std::streambuf
{
public:
    explicit TraceLines (std::function<void (const std::string&)> heardLine)
        : heard (std::move (heardLine)), original (std::cerr.rdbuf (this))
    {
    }
    ~TraceLines() override { std::cerr.rdbuf (original); }

private:
    int overflow (int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof (c);
        const std::lock_guard<std::mutex> lock (mutex);
        if (c == '\n')
        {
            heard (line);
            line.clear();
        }
        else
        {
            line += (char) c;
        }
        return original->sputc ((char) c);
    }

    int sync() override { return original->pubsync(); }

    std::function<void (const std::string&)> heard;
    std::streambuf* original;
    std::mutex mutex;
    std::string line;
};

// The page says it has started, its first calls were answered, its fonts are in and it has drawn
// a frame. The bridge reports each message from the page on stderr when TOVRA42_WEBVIEW_TRACE is
// set; this watches std::cerr for that word.
class PageReadyWatch
{
public:
    bool ready() const noexcept { return seen.load(); }
    // For the next editor: its page has not said it yet.
    void reset() noexcept { seen = false; }

private:
    std::atomic<bool> seen { false };
    TraceLines lines { [this] (const std::string& line) {
        if (line.find (std::string ("in: ") + tovra::page::pageEvent::pageReady) != std::string::npos)
            seen = true;
    } };
};

// Steps run one after the other on the message loop, each saying how many milliseconds to wait
// before the next (a negative number ends the loop). JUCE's loop can't be run for a while and
// come back here, so the checks are written as steps. A step that asks to be run again is run
// again after its wait instead of the next one.
struct Steps : juce::Timer
{
    std::vector<std::function<int()>> steps;
    size_t next = 0;
    int runs = 0; // of the current step, before this one
    double began = 0.0;
    bool repeat = false;

    void run()
    {
        startTimer (1);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    void again() { repeat = true; }
    double secondsInStep() const { return (juce::Time::getMillisecondCounterHiRes() - began) / 1000.0; }

    void timerCallback() override
    {
        stopTimer();
        if (repeat)
        {
            ++runs;
        }
        else
        {
            runs = 0;
            began = juce::Time::getMillisecondCounterHiRes();
        }
        repeat = false;
        const int wait = next < steps.size() ? steps[next]() : -1;
        if (! repeat)
            ++next;
        if (wait < 0)
            juce::MessageManager::getInstance()->stopDispatchLoop();
        else
            startTimer (juce::jmax (1, wait));
    }
};

} // namespace screen
