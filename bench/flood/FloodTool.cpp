// What a flood costs the host, by hand (tools/flood.sh):
//   tovra42_flood requests [N]  the editor's browser link under a stand-in browser program asking
//                               for a 236 KB page N times (20,000 by default) as fast as it can:
//                               the host's memory growth over its idle size and the longest stall
//                               of the message thread
//   tovra42_flood parse         one page message of 1 MiB holding many keys, read as the editor
//                               reads it with its trace on and off
#include "webview/BridgeCore.h"
#include "webview/WebBrowserComponent.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace tovra::editor;

namespace
{
double residentMegabytes()
{
    long pages = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// A page of the real one's size: a document with the shim's place and a long script.
std::vector<std::byte> makePage()
{
    std::string html = "<!doctype html><html><head><title>flood</title></head><body><script>\n";
    while (html.size() < 236 * 1024)
        html += "var x = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20];\n";
    html += "</script></body></html>\n";
    const auto* bytes = reinterpret_cast<const std::byte*> (html.data());
    return { bytes, bytes + html.size() };
}

struct Watch final : juce::Timer
{
    void timerCallback() override
    {
        const auto now = nowMs();
        if (last > 0.0)
            longestGapMs = std::max (longestGapMs, now - last);
        last = now;
        peakMegabytes = std::max (peakMegabytes, residentMegabytes());
        if (report.existsAsFile() || now - started > 300000.0)
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    juce::File report;
    double started = nowMs(), last = 0.0, longestGapMs = 0.0, peakMegabytes = 0.0;
};

int floodWithRequests (int count)
{
    const auto report = juce::File::createTempFile ("tovra42-flood");
    report.deleteFile();
    ::setenv ("TOVRA42_FLOOD_REQUESTS", juce::String (count).toRawUTF8(), 1);
    ::setenv ("TOVRA42_FLOOD_REPORT", report.getFullPathName().toRawUTF8(), 1);

    const auto page = makePage();
    const auto options = webview::WebBrowserComponent::Options()
                             .withNativeIntegrationEnabled()
                             .withResourceProvider ([&page] (const juce::String&) {
                                 return std::optional<webview::WebBrowserComponent::Resource> ({ page, "text/html" });
                             });
    const double idle = residentMegabytes();
    const double start = nowMs();
    Watch watch;
    watch.report = report;
    auto browser = std::make_unique<webview::WebBrowserComponent> (options);
    watch.startTimer (5);
    juce::MessageManager::getInstance()->runDispatchLoop();
    const double tookMs = nowMs() - start;
    browser.reset();

    long answered = 0, found = 0, refused = 0;
    double programSeconds = 0.0;
    if (auto* f = std::fopen (report.getFullPathName().toRawUTF8(), "r"))
    {
        if (std::fscanf (f, "%ld %ld %ld %lf", &answered, &found, &refused, &programSeconds) != 4)
            answered = -1;
        std::fclose (f);
    }
    report.deleteFile();
    std::printf ("%d requests: %ld answered (%ld with the page, %ld refused) in %.2f s\n", count, answered, found, refused, tookMs / 1000.0);
    // The process's own high-water mark: the timer can't sample while the message thread stalls.
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const double peak = std::max (watch.peakMegabytes, (double) usage.ru_maxrss / 1024.0);
    std::printf ("memory: idle %.1f MB, peak %.1f MB, growth %.1f MB\n", idle, peak, peak - idle);
    std::printf ("longest message-thread stall: %.1f ms (between 5 ms timer calls)\n", watch.longestGapMs);
    return answered == count ? 0 : 1;
}

int parseManyKeys()
{
    std::string text = R"({"eventId":"ping","payload":{)";
    for (int i = 0; text.size() < (size_t) webview::BridgeCore::maxMessageBytes - 32; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":0";
    const juce::String message (text + "}}");
    int heard = 0;
    webview::BridgeCore core ({}, { { "ping", [&heard] (const juce::var&) { ++heard; } } }, {}, [] (const juce::Identifier&, const juce::var&) {});

    const double start = nowMs();
    core.handleMessage (message);
    const double plain = nowMs() - start;
    const double traced = nowMs();
    webview::describeMessage (message);
    core.handleMessage (message);
    const double withTrace = nowMs() - traced;
    std::printf ("1 MiB message of many keys (%zu bytes): %.1f ms, %.1f ms with the trace's line; %s\n", message.getNumBytesAsUTF8(),
                 plain, withTrace, heard > 0 ? "handed on" : "refused");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String mode = argc > 1 ? argv[1] : "requests";
    if (mode == "parse")
        return parseManyKeys();
    if (mode == "requests")
        return floodWithRequests (argc > 2 ? std::atoi (argv[2]) : 20000);
    std::fprintf (stderr, "usage: tovra42_flood requests [N] | parse\n");
    return 2;
}
