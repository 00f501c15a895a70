// The editor's transport: WebKitGTK through JUCE 7's browser, which has no message channel of its
// own. The page reaches us by navigating hidden iframes to the bridge address, which
// pageAboutToLoad catches and refuses; we reach the page with javascript: loads, one per timer
// tick, since WebKit drops all but one made in the same message-loop callback. Each load is
// numbered and confirmed by the page before the next goes; one not confirmed in time is sent again.
#include "webview/BridgeCore.h"
#include "webview/PageLoads.h"
#include "webview/WebBrowserComponent.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <deque>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace webview
{
namespace
{
constexpr int flushIntervalMs = 10;
constexpr juce::uint32 resendAfterMs = 300;
// The page's messages are handled for at most this long in one turn; the rest wait for the next.
constexpr double turnBudgetMs = 100.0;

bool tracing()
{
    static const bool on = juce::SystemStats::getEnvironmentVariable ("TOVRA42_WEBVIEW_TRACE", {}).isNotEmpty();
    return on;
}

void trace (const juce::String& line)
{
    if (tracing())
        std::cerr << "webview: " << line << std::endl;
}

// A folder of our own in the browser's data folder: made by us, for us only, never through a link.
juce::File makePrivateFolder (juce::File base)
{
    if (base == juce::File())
        base = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tovra42-webview");
    base.createDirectory();
    struct stat info {};
    const bool ours = ::lstat (base.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
                      && info.st_uid == ::getuid();
    if (ours)
        ::chmod (base.getFullPathName().toRawUTF8(), 0700);
    else
        base = juce::File::getSpecialLocation (juce::File::tempDirectory);

    auto pattern = base.getChildFile ("page-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (pattern));
}

class WebKitTransport final : public Transport, private juce::Timer
{
public:
    ~WebKitTransport() override
    {
        stopTimer();
        browser.reset();
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    void attach (WebBrowserComponent& owner, BridgeCore& bridge, const WebBrowserComponent::Options& options) override
    {
        core = &bridge;
        dataFolder = options.getWinWebView2BackendOptions().getUserDataFolder();
        browser = std::make_unique<Browser> (*this);
        owner.addAndMakeVisible (*browser);
    }

    void loadDocument (const juce::String& html) override
    {
        if (folder == juce::File())
            folder = makePrivateFolder (dataFolder);
        if (folder == juce::File())
            return;
        document = folder.getChildFile ("index.html");
        if (! document.replaceWithText (html, false, false, nullptr))
            return;
        pageLoaded = false;
        documentAddress = juce::URL (document).toString (false);
        browser->goToURL (documentAddress);
    }

    void sendToPage (const juce::String& eventId, const juce::String& json) override
    {
        const auto dropped = outbox.getDropped();
        outbox.add (eventId, json);
        trace ("out: " + eventId);
        if (outbox.getDropped() != dropped)
            trace ("oldest events for the page dropped: the page is behind");
        if (pageLoaded && ! isTimerRunning())
            startTimer (flushIntervalMs);
    }

    juce::String postMessageFunction() const override { return loads::iframePostFunction(); }

    void resized (juce::Rectangle<int> bounds) override
    {
        if (browser != nullptr)
            browser->setBounds (bounds);
    }

private:
    class Browser final : public juce::WebBrowserComponent
    {
    public:
        explicit Browser (WebKitTransport& t) : transport (t) {}

        bool pageAboutToLoad (const juce::String& url) override { return transport.allowNavigation (url); }
        void pageFinishedLoading (const juce::String& url) override { transport.finishedLoading (url); }
        bool pageLoadHadNetworkError (const juce::String&) override { return false; }
        void newWindowAttemptingToLoad (const juce::String& url) override { trace ("new window refused: " + url.substring (0, 80)); }

    private:
        WebKitTransport& transport;
    };

    bool isDocument (const juce::String& url) const
    {
        return document != juce::File() && url.startsWith ("file://") && juce::URL (url).getLocalFile() == document;
    }

    bool allowNavigation (const juce::String& url)
    {
        if (url.startsWith (loads::ackAddress))
        {
            if (loads::ackNumberOf (url) == inFlight)
                inFlight = 0;
            return false;
        }
        if (url.startsWith (loads::bridgeAddress))
        {
            receive (url);
            return false;
        }
        // Our own scripts for the page, and the page itself; nothing else may load.
        if (url.startsWith ("javascript:") || isDocument (url))
            return true;
        trace ("navigation refused: " + url.substring (0, 80));
        return false;
    }

    void receive (const juce::String& address)
    {
        if (outbox.isBehind())
        {
            trace ("page messages refused: the page is behind");
            return;
        }
        if (! inbox.add (loads::messagesOf (address)))
        {
            trace ("page messages refused: too many wait");
            return;
        }
        handleWaiting();
    }

    // One turn of the waiting messages; what the budget leaves waits for the inbox's timer.
    void handleWaiting()
    {
        bool closed = false;
        const bool more = inbox.turn (
            turnBudgetMs,
            [this, &closed] (const juce::String& message)
            {
                if (tracing())
                    trace ("in: " + describeMessage (message));
                // A message's function may close the editor; nothing here may be touched after that.
                const juce::Component::SafePointer<juce::Component> alive (browser.get());
                core->handleMessage (message);
                closed = alive == nullptr;
                return ! closed;
            },
            [] { return juce::Time::getMillisecondCounterHiRes(); });
        if (closed)
            return;
        if (more)
            inboxTimer.startTimer (1);
    }

    void finishedLoading (const juce::String& url)
    {
        if (! isDocument (url))
            return;
        trace ("page loaded");
        pageLoaded = true;
        inFlight = 0;
        if (! outbox.isEmpty())
            startTimer (flushIntervalMs);
    }

    void timerCallback() override
    {
        if (inFlight != 0)
        {
            if (juce::Time::getMillisecondCounter() - sentAt >= resendAfterMs)
            {
                trace ("load " + juce::String (inFlight) + " sent again");
                sentAt = juce::Time::getMillisecondCounter();
                browser->goToURL (inFlightAddress);
            }
            return;
        }
        if (outbox.isEmpty())
        {
            stopTimer();
            return;
        }
        const auto script = outbox.take();
        inFlight = ++lastNumber;
        inFlightAddress = loads::javascriptAddress (loads::numberedScript (inFlight, script));
        sentAt = juce::Time::getMillisecondCounter();
        browser->goToURL (inFlightAddress);
    }

    BridgeCore* core = nullptr;
    std::unique_ptr<Browser> browser;
    juce::File dataFolder, folder, document;
    juce::String documentAddress;
    bool pageLoaded = false;
    loads::Outbox outbox;
    loads::Inbox inbox;
    struct InboxTimer final : juce::Timer
    {
        explicit InboxTimer (WebKitTransport& t) : transport (t) {}
        void timerCallback() override
        {
            stopTimer();
            transport.handleWaiting();
        }
        WebKitTransport& transport;
    } inboxTimer { *this };
    juce::int64 lastNumber = 0, inFlight = 0;
    juce::String inFlightAddress;
    juce::uint32 sentAt = 0;
};
} // namespace

std::unique_ptr<Transport> makeWebKitTransport()
{
    return std::make_unique<WebKitTransport>();
}
} // namespace webview
