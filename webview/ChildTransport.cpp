// The editor's transport: the page in our own browser program (tovra42-webview, WebKitGTK), a
// process of its own embedded into the editor's window by XEmbed, spoken to over one socket. Nothing
// here ever waits for that process: the socket is read when the message loop finds it readable and
// written without blocking through a bounded outbox. The program leaves us as it starts (its first
// process, which ends at once, is reaped later) and sends a pidfd of itself to be told to end by.
#include "gate/JsonGate.h"
#include "gate/TextGate.h"
#include "platform/ChildProcesses.h"
#include "webview/BridgeCore.h"
#include "webview/ChildLink.h"
#include "webview/FrameTicker.h"
#include "webview/WebBrowserComponent.h"
#include "webview/X11Window.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

namespace tovra::editor::webview
{
namespace
{
constexpr const char* programName = "tovra42-webview";
// The page's messages are handled for at most this long in one turn; the rest wait for the next.
constexpr double turnBudgetMs = 100.0;
// How often the editor's window is checked for showing (minimised or hidden windows show nothing).
constexpr int showingCheckMs = 200;
// A full socket is written to again after this.
constexpr int writeRetryMs = 5;
constexpr int maxReadsPerCall = 2;
constexpr int maxAnswersPerTurn = 2;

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

// The browser program lies beside the module this code was loaded from: the plug-in's .so inside the
// VST3 bundle, or the standalone program.
juce::File findProgram()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&findProgram), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const auto module = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (info.dli_fname));
    return module.getSiblingFile (programName);
}

struct Spawned
{
    platform::Spawned process; // its error is the errno value when it could not be started
    int fd = -1;
};

// What the editor's window says while there is no page, after what is missing.
constexpr const char* stillWorks = "The instrument plays, and its presets and automation work as usual.";

// posix_spawn, not fork: the host is multi-threaded. The child gets one end of a socket pair as
// descriptor 3, /dev/null for its standard streams and nothing else of ours (not even the host's
// stderr: a pipe the host reads would stay open while the program lives), and its signals start at
// their defaults. `staysChild`: it is told not to leave us (it sets its own death signal then).
Spawned spawnProgram (const juce::File& program, bool staysChild)
{
    int fds[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return { { errno }, -1 };
    // The child's end must not already be 3: a dup2 onto itself would keep its close-on-exec flag.
    if (fds[1] == 3)
    {
        const int moved = ::fcntl (fds[1], F_DUPFD_CLOEXEC, 10);
        ::close (fds[1]);
        fds[1] = moved;
    }

    std::vector<std::string> arguments { std::to_string ((long) ::getpid()) };
    if (staysChild)
        arguments.push_back ("--child");
    const auto spawned = tovra::platform::spawn (program.getFullPathName().toStdString(), arguments, fds[1]);
    ::close (fds[1]);
    if (spawned.error != 0)
    {
        ::close (fds[0]);
        return { spawned, -1 };
    }
    ::fcntl (fds[0], F_SETFL, ::fcntl (fds[0], F_GETFL) | O_NONBLOCK);
    return { spawned, fds[0] };
}

class ChildTransport final : public Transport, private juce::ComponentListener
{
public:
    ~ChildTransport() override
    {
        if (owner != nullptr)
            owner->removeComponentListener (this);
        showingCheck.reset();
        *alive = false;
        dropChild();
    }

    // The program starts once the editor first shows in a window, not before: hosts make views they
    // release unattached (Ardour twice an instance as a session loads), and each start costs WebKit's
    // processes. A VST3 view shows as the host attaches it: JUCE puts it on the host's window and
    // makes it visible there, and every component inside hears of it at once.
    void attach (WebBrowserComponent& browser, BridgeCore& bridge, const WebBrowserComponent::Options&) override
    {
        owner = &browser;
        core = &bridge;
        browser.addComponentListener (this);
        showingCheck = std::make_unique<FrameTicker> (browser, showingCheckMs, [this] { checkShowing(); });
        startOnceShowing();
    }

    void loadDocument (const juce::String&) override {}

    bool navigate (const juce::String& path) override
    {
        address = WebBrowserComponent::getResourceProviderRoot() + path.substring (1);
        send (link::goFrame, address, false);
        return true;
    }

    void sendToPage (const juce::String& eventId, const juce::String& json) override
    {
        if (fd < 0)
            return;
        const auto dropped = outbox.getDropped();
        // An answer is never dropped for a page that is behind: the page waits for it for good.
        send (link::scriptFrame, link::eventScript (eventId, json), eventId != BridgeCore::completeEventId.toString());
        trace ("out: " + eventId);
        if (outbox.getDropped() != dropped)
            trace ("oldest events for the page dropped: the page is behind");
    }

    juce::String postMessageFunction() const override
    {
        return "function (message) { window.webkit.messageHandlers.tovra42.postMessage(message); }";
    }

    bool isShowingPage() const override { return shown; }

    int getDroppedEvents() const override { return droppedBefore + outbox.getDropped(); }

    juce::String getProblem() const override { return problem; }

    void resized (juce::Rectangle<int> bounds) override
    {
        if (embedded != nullptr)
            embedded->setBounds (bounds);
    }

private:
    void componentParentHierarchyChanged (juce::Component&) override { startOnceShowing(); }
    void componentVisibilityChanged (juce::Component&) override { startOnceShowing(); }

    void startOnceShowing()
    {
        if (! everStarted && owner->isShowing())
            startChild();
    }

    void startChild()
    {
        everStarted = true;
        const auto program = findProgram();
        if (! program.existsAsFile())
        {
            setProblem ("The editor's page can't be shown: its browser program " + juce::String (programName) + " is missing from "
                        + program.getParentDirectory().getFullPathName() + ".");
            return;
        }
        // A host that takes in the orphans below it would get the program back as its child:
        // there, it stays ours from the start and is reaped as it ends.
        const bool staysChild = platform::orphansComeBack();
        const auto child = spawnProgram (program, staysChild);
        if (child.process.error != 0)
        {
            setProblem ("The editor's page can't be shown: its browser program " + program.getFullPathName()
                        + " could not be started (" + juce::String (std::strerror (child.process.error)) + ").");
            return;
        }
        windowSeen = false;
        reason.clear();
        if (staysChild)
            process = child.process;
        else
            platform::reapStarter (child.process);
        fd = child.fd;
        reader = link::FrameReader();
        droppedBefore += outbox.getDropped();
        outbox = link::Outbox();
        requests = link::Requests();
        // The program's view starts shown: a page that is hidden before it first draws would wait
        // for its first frame until it is shown.
        shown = true;
        juce::LinuxEventLoop::registerFdCallback (fd, [this, flag = alive] (int) {
            if (*flag)
                readable();
        });
        trace ("browser program started");
        if (address.isNotEmpty())
            send (link::goFrame, address, false);
    }

    void dropChild()
    {
        if (auto* e = embedded.release())
        {
            // Its window goes back to the root before the process that owns it is told to end. Focus
            // in the page comes back to the editor's window first: JUCE's focus walk would meet the
            // page's window as it goes.
            auto* peer = owner != nullptr ? owner->getPeer() : nullptr;
            const auto editorWindow = peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0ul;
            withXErrorsIgnored ([e, page = pageWindow, editorWindow] {
                moveFocusOutOf (page, editorWindow);
                e->removeClient();
            });
            if (auto* parent = e->getParentComponent())
                parent->removeChildComponent (e);
            // JUCE's XEmbedComponent may have queued a call into itself (a resize seen from X): it
            // goes after that call.
            juce::MessageManager::callAsync ([e] { delete e; });
        }
        if (fd >= 0)
        {
            // A pidfd the program sent that has not been read yet would go with the socket.
            if (detached.pidfd < 0)
                takeReasonLeft();
            juce::LinuxEventLoop::unregisterFdCallback (fd);
            writeTimer.stopTimer();
            requestTimer.stopTimer();
            ::close (fd);
            fd = -1;
        }
        // Told to end, killed if it lingers: reaped without waiting, the reaper taking its pidfd,
        // when it is our child; else the holder takes the pidfd it sent, and without one, the
        // socket closed is what ends it.
        if (process.pid > 0)
            platform::reapLater (std::exchange (process, {}), true);
        if (detached.pidfd >= 0)
            platform::endDetached (detached.pid, std::exchange (detached.pidfd, -1));
        detached = {};
    }

    ssize_t receive (char* buffer, size_t size)
    {
        return platform::receiveWithPidfd (fd, buffer, size, detached.pidfd, detached.pid);
    }

    void childEnded (const juce::String& why)
    {
        takeReasonLeft();
        trace ("browser program ended: " + why);
        // Gone before it had a window: it can't start here, and another go would end the same way
        // (its libraries, or the display it was given). Tried again on the next show all the same.
        if (! windowSeen)
            setProblem ("The editor's page can't be shown: its browser program " + juce::String (programName)
                        + " ended as it started ("
                        + (reason.isNotEmpty() ? reason : juce::String ("WebKitGTK 4.0 or GTK 3 missing or broken?")) + ").");
        dropChild();
        if (owner != nullptr)
            owner->repaint();
    }

    void send (char type, const juce::String& text, bool isEvent)
    {
        if (fd < 0)
            return;
        if (isEvent)
        {
            if (! outbox.add (link::makeFrame (type, text.toStdString()), true))
                trace ("event for the page dropped: the outbox is full");
            write();
            return;
        }
        sendRaw (link::makeFrame (type, text.toStdString()));
    }

    // Queued for the next write. A frame that must arrive and can't even wait means the program
    // has stopped reading what it is sent.
    void queue (std::string frame)
    {
        if (fd >= 0 && ! outbox.add (std::move (frame), false))
            childEnded ("it reads nothing of what it is sent");
    }

    void sendRaw (std::string frame)
    {
        queue (std::move (frame));
        write();
    }

    void write()
    {
        while (fd >= 0 && ! outbox.isEmpty())
        {
            const auto n = ::send (fd, outbox.pending(), outbox.pendingSize(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                outbox.wrote ((size_t) n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                // Tried again shortly. Not on the socket's own readiness to write: a VST3 host's run
                // loop watches descriptors for reading only.
                if (! writeTimer.isTimerRunning())
                    writeTimer.startTimer (writeRetryMs);
                return;
            }
            childEnded ("its socket broke");
            return;
        }
        writeTimer.stopTimer();
    }

    void readable()
    {
        char chunk[65536];
        // A few reads a call: a program that keeps writing must not keep the message thread here.
        // What is left is read on the next call (the socket stays readable).
        for (int reads = 0; reads < maxReadsPerCall; ++reads)
        {
            const auto n = receive (chunk, sizeof chunk);
            if (n > 0)
            {
                reader.add (chunk, (size_t) n);
                if (n < (ssize_t) sizeof chunk)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            childEnded (n == 0 ? "end of file" : "its socket broke");
            return;
        }

        char type = 0;
        std::string payload;
        const auto flag = alive;
        while (fd >= 0 && reader.next (type, payload))
        {
            handleFrame (type, payload);
            if (! *flag)
                return; // a message closed the editor
        }
        if (reader.isBroken() && fd >= 0)
            childEnded ("it sent a frame that can't be");
        answerWaiting();
    }

    // A program that can't start says why and ends; a write to it may fail before that frame is read.
    // What it left on the socket is read for it first (a few reads: it has ended or is ending).
    void takeReasonLeft()
    {
        if (fd < 0)
            return;
        char chunk[65536];
        for (int reads = 0; reads < maxReadsPerCall; ++reads)
        {
            const auto n = receive (chunk, sizeof chunk);
            if (n <= 0)
                break;
            reader.add (chunk, (size_t) n);
        }
        char type = 0;
        std::string payload;
        while (reader.next (type, payload))
            if (type == link::failedFrame)
                takeReason (payload);
    }

    void takeReason (const std::string& payload)
    {
        reason = gate::utf8String (payload.data(), payload.size()).value_or ("").substring (0, 200);
        trace ("browser program failed: " + reason);
    }

    void handleFrame (char type, const std::string& payload)
    {
        switch (type)
        {
            case link::windowFrame:
                if (payload.size() == 8 && embedded == nullptr)
                {
                    juce::uint64 window = 0;
                    for (int i = 7; i >= 0; --i)
                        window = (window << 8) | (juce::uint8) payload[(size_t) i];
                    trace ("browser window " + juce::String::toHexString ((juce::int64) window));
                    pageWindow = (unsigned long) window;
                    embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) window, true, false);
                    owner->addAndMakeVisible (*embedded);
                    embedded->setBounds (owner->getLocalBounds());
                    windowSeen = true;
                    setProblem ({});
                }
                break;
            case link::messageFrame:
                // Bytes that aren't UTF-8 in a string leave that string unreadable, not the message:
                // a call is answered whatever its arguments hold.
                receive (gate::jsonText (payload.data(), payload.size()));
                break;
            case link::requestFrame:
                if (payload.size() >= 4 && ! requests.add ({ link::getU32 (payload.data()), payload.substr (4) }))
                {
                    trace ("resource request refused: too many wait, or its path is too long");
                    queue (link::makeAnswer (link::getU32 (payload.data()), false, {}, nullptr, 0));
                }
                break;
            case link::loadedFrame:
                trace ("page loaded");
                break;
            case link::crashedFrame:
                trace ("web process ended: the page loads again");
                break;
            case link::failedFrame:
                takeReason (payload);
                break;
            case link::pidfdFrame:
                trace (detached.pidfd >= 0 ? "browser program left us: process " + juce::String (detached.pid)
                                           : juce::String ("browser program left us, held by its socket alone"));
                break;
            case link::noticeFrame:
                if (const auto text = gate::utf8String (payload.data(), payload.size()))
                    trace ("browser program: " + text->substring (0, 200));
                break;
            default:
                break;
        }
    }

    // Answers what waits while the request budget allows and the socket keeps up; the rest waits
    // for the request timer.
    void answerWaiting()
    {
        for (int answered = 0; fd >= 0 && ! requests.isEmpty(); ++answered)
        {
            // Each answer copies the page: a few a turn keep the message thread's turns short.
            if (answered == maxAnswersPerTurn)
            {
                requestTimer.startTimer (1);
                break;
            }
            // An answer goes when the socket has taken most of the last: few wait in the outbox at once.
            if (outbox.getBytes() > link::Outbox::maxBytes / 4)
            {
                requestTimer.startTimer (writeRetryMs);
                break;
            }
            const auto now = juce::Time::getMillisecondCounterHiRes();
            link::Requests::Request request;
            if (! requests.next (now, request))
            {
                requestTimer.startTimer (juce::jmax (1, (int) std::ceil (requests.waitMs (now))));
                break;
            }
            requests.spend (answer (request.id, gate::utf8String (request.path.data(), request.path.size())));
        }
        write();
    }

    // The bytes the answer took.
    size_t answer (juce::uint32 request, const std::optional<juce::String>& path)
    {
        trace ("resource asked for: " + path.value_or ("(not UTF-8)").substring (0, 80));
        const auto resource = path.has_value() && path->startsWith ("/") ? owner->getResource (*path) : std::nullopt;
        if (resource.has_value())
        {
            auto frame = link::makeAnswer (request, true, resource->mimeType.toStdString(), resource->data.data(), resource->data.size());
            const auto size = frame.size();
            if (outbox.add (std::move (frame), false))
                return size;
            trace ("resource refused: larger than the outbox");
        }
        auto refusal = link::makeAnswer (request, false, {}, nullptr, 0);
        const auto size = refusal.size();
        queue (std::move (refusal));
        return size;
    }

    void receive (const juce::String& message)
    {
        if (outbox.isBehind())
        {
            trace ("page message refused: the page is behind");
            return;
        }
        if (! inbox.add (juce::StringArray (message)))
        {
            trace ("page message refused: too many wait");
            return;
        }
        if (! inboxTimer.isTimerRunning())
            handleWaiting();
    }

    // One turn of the waiting messages; what the budget leaves waits for the inbox's timer.
    void handleWaiting()
    {
        const auto flag = alive;
        const bool more = inbox.turn (
            turnBudgetMs,
            [this, &flag] (const juce::String& message) {
                const auto read = BridgeCore::read (message);
                if (tracing())
                    trace ("in: " + describeMessage (message, read));
                // A message's function may close the editor; nothing here may be touched after that.
                core->handleMessage (read);
                return (bool) *flag;
            },
            [] { return juce::Time::getMillisecondCounterHiRes(); });
        if (*flag && more)
            inboxTimer.startTimer (1);
    }

    // What the editor's window says instead of the page; empty once the page's window is there.
    void setProblem (const juce::String& what)
    {
        const auto text = what.isEmpty() ? juce::String() : what + "\n" + stillWorks;
        if (text == problem)
            return;
        problem = text;
        if (problem.isNotEmpty())
            trace ("no page: " + what);
        if (owner != nullptr)
            owner->repaint();
    }

    // Showing: the component is, and so is its window on the screen (a host's window holding ours
    // may be minimised or hidden without our component knowing).
    bool isShowingNow() const
    {
        if (owner == nullptr || ! owner->isShowing())
            return false;
        auto* peer = owner->getPeer();
        return peer == nullptr || isViewable ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    }

    void updateShowing (bool showing)
    {
        if (showing == shown)
            return;
        shown = showing;
        trace (showing ? "shown" : "hidden");
        sendRaw (link::makeFrame (link::showFrame, std::string (1, showing ? '\1' : '\0')));
    }

    void checkShowing()
    {
        const bool showing = isShowingNow();
        // A browser program that died comes back when the editor is next shown (and the first comes
        // here should the editor have come to show without its components hearing of it).
        if (fd < 0 && showing && (! wasShowing || ! everStarted))
            startChild();
        wasShowing = showing;
        updateShowing (showing);
    }

    WebBrowserComponent* owner = nullptr;
    BridgeCore* core = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    platform::Spawned process; // the browser program's while it is our child, until handed to the reaper
    struct
    {
        pid_t pid = 0;
        int pidfd = -1;
    } detached; // the program that left us, by the pidfd it sent, until handed to the holder
    int fd = -1;
    unsigned long pageWindow = 0; // the browser program's window, embedded
    bool wasShowing = false;
    bool everStarted = false;
    bool shown = true;
    bool windowSeen = false;
    int droppedBefore = 0; // by the outboxes of the programs before this one
    juce::String reason, problem;
    juce::String address;
    link::FrameReader reader;
    link::Outbox outbox;
    link::Requests requests;
    link::Inbox inbox;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    std::unique_ptr<FrameTicker> showingCheck;
    struct InboxTimer final : juce::Timer
    {
        explicit InboxTimer (ChildTransport& t) : transport (t) {}
        void timerCallback() override
        {
            stopTimer();
            transport.handleWaiting();
        }
        ChildTransport& transport;
    } inboxTimer { *this };
    struct RequestTimer final : juce::Timer
    {
        explicit RequestTimer (ChildTransport& t) : transport (t) {}
        void timerCallback() override
        {
            stopTimer();
            transport.answerWaiting();
        }
        ChildTransport& transport;
    } requestTimer { *this };
    struct WriteTimer final : juce::Timer
    {
        explicit WriteTimer (ChildTransport& t) : transport (t) {}
        void timerCallback() override { transport.write(); }
        ChildTransport& transport;
    } writeTimer { *this };
};
} // namespace

std::unique_ptr<Transport> makeWebKitTransport()
{
    return std::make_unique<ChildTransport>();
}
} // namespace tovra::editor::webview
