// tovra42-webview: the editor's page in WebKitGTK, in a process of its own. The editor starts it with
// one socket on descriptor 3 and its own process ID as the argument; the page's window goes back as a
// GtkPlug for the editor to embed (XEmbed). It lives only as long as the editor: it ends on end of
// file on the socket, which is also what the editor's process dying brings.
//
// It leaves the editor's process as it starts: the process started starts a copy of itself and ends
// at once, so the host has that one short-lived child to reap and never the program, however long
// the program takes to end. The program sends the editor a pidfd of itself first, by
// which the editor tells it to end. With `--child` after the ID it stays the editor's child instead
// (a host that is a child subreaper would get it back as its child all the same), dying with it.
//
// The frames both ways are the editor's own (webview/FrameFormat.h).
#include "webview/FrameFormat.h"
#include "webview/program/SendDescriptor.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace
{
namespace link = tovra::editor::webview::link;
using link::getU32;
using link::putU32;

constexpr int socketFd = 3;
// The scheme and host the editor's resource provider answers for; nothing else may load.
constexpr const char* scheme = "juce";
constexpr const char* root = "juce://juce.backend/";
// Scripts waiting for the page to finish loading; the oldest go past this.
constexpr size_t maxWaitingScriptBytes = 8u << 20;
// Resource requests waiting for the editor's answer, as many as it lets wait (Requests::capacity);
// past it a request fails at once.
constexpr size_t maxWaitingRequests = 64;

WebKitWebView* view = nullptr;
bool pageLoaded = false;
std::deque<std::string> waitingScripts;
size_t waitingScriptBytes = 0;
std::string readBuffer, writeBuffer;
guint writeWatch = 0;
uint32_t nextRequest = 0;
std::map<uint32_t, WebKitURISchemeRequest*> requests;
bool refusingRequests = false;

[[noreturn]] void quit()
{
    // No tidy teardown: WebKit's own processes end when their connection to us closes.
    _exit (0);
}

// Writes what the socket takes now; true when some is left for later.
bool flush()
{
    while (! writeBuffer.empty())
    {
        const auto n = ::send (socketFd, writeBuffer.data(), writeBuffer.size(), MSG_NOSIGNAL);
        if (n > 0)
        {
            writeBuffer.erase (0, (size_t) n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        quit();
    }
    return false;
}

gboolean flushWrites (gint, GIOCondition, gpointer)
{
    if (flush())
        return G_SOURCE_CONTINUE;
    writeWatch = 0;
    return G_SOURCE_REMOVE;
}

// False (and nothing sent) for a frame longer than the editor takes.
bool sendFrame (char type, const std::string& payload)
{
    if (payload.size() + 1 > link::maxIncomingFrameBytes)
        return false;
    putU32 (writeBuffer, (uint32_t) payload.size() + 1);
    writeBuffer.push_back (type);
    writeBuffer += payload;
    if (flush() && writeWatch == 0)
        writeWatch = g_unix_fd_add (socketFd, G_IO_OUT, flushWrites, nullptr);
    return true;
}

void notice (const std::string& text)
{
    sendFrame (link::noticeFrame, text);
}

// TOVRA42_WEBVIEW_TRACE set (the editor's own trace): how the page is laid out goes to the editor as notices.
bool tracing()
{
    const char* value = g_getenv ("TOVRA42_WEBVIEW_TRACE");
    return value != nullptr && *value != 0;
}

void refuse (WebKitURISchemeRequest* request)
{
    auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error (request, error);
    g_error_free (error);
}

void runScript (const std::string& script)
{
    webkit_web_view_evaluate_javascript (view, script.data(), (gssize) script.size(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void runWaitingScripts()
{
    // One call for all that waited: each script guards its own statements.
    std::string all;
    for (auto& s : waitingScripts)
        all += s;
    waitingScripts.clear();
    waitingScriptBytes = 0;
    if (! all.empty())
        runScript (all);
}

void answer (const std::string& payload)
{
    if (payload.size() < 9)
        return;
    const auto id = getU32 (payload.data());
    const bool found = payload[4] != 0;
    const auto typeLength = getU32 (payload.data() + 5);
    const auto it = requests.find (id);
    if (it == requests.end() || typeLength > payload.size() - 9)
        return;
    auto* request = it->second;
    requests.erase (it);
    if (found)
    {
        const std::string type (payload.data() + 9, typeLength);
        const auto bodyOffset = 9 + (size_t) typeLength;
        auto* bytes = g_bytes_new (payload.data() + bodyOffset, payload.size() - bodyOffset);
        auto* stream = g_memory_input_stream_new_from_bytes (bytes);
        webkit_uri_scheme_request_finish (request, stream, (gint64) g_bytes_get_size (bytes), type.c_str());
        g_object_unref (stream);
        g_bytes_unref (bytes);
    }
    else
        refuse (request);
    g_object_unref (request);
}

void handleFrame (char type, const std::string& payload)
{
    switch (type)
    {
        case link::goFrame:
            if (payload.rfind (root, 0) == 0)
            {
                pageLoaded = false;
                webkit_web_view_load_uri (view, payload.c_str());
            }
            break;
        case link::scriptFrame:
            if (pageLoaded)
            {
                runScript (payload);
                break;
            }
            waitingScripts.push_back (payload);
            waitingScriptBytes += payload.size();
            while (waitingScriptBytes > maxWaitingScriptBytes && ! waitingScripts.empty())
            {
                waitingScriptBytes -= waitingScripts.front().size();
                waitingScripts.pop_front();
            }
            break;
        case link::answerFrame:
            answer (payload);
            break;
        case link::showFrame:
            // A hidden view is a hidden document: the page stops its animations.
            if (! payload.empty() && payload[0] != 0)
                gtk_widget_show (GTK_WIDGET (view));
            else
                gtk_widget_hide (GTK_WIDGET (view));
            break;
        default:
            break;
    }
}

gboolean readable (gint, GIOCondition, gpointer)
{
    char chunk[65536];
    for (;;)
    {
        const auto n = ::recv (socketFd, chunk, sizeof chunk, 0);
        if (n > 0)
        {
            readBuffer.append (chunk, (size_t) n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        quit(); // end of file or a broken socket: the editor has gone
    }

    size_t used = 0;
    while (readBuffer.size() - used >= 4)
    {
        const auto length = getU32 (readBuffer.data() + used);
        if (length == 0 || length > link::maxOutgoingFrameBytes)
            quit();
        if (readBuffer.size() - used - 4 < length)
            break;
        const char type = readBuffer[used + 4];
        handleFrame (type, readBuffer.substr (used + 5, length - 1));
        used += 4 + length;
    }
    readBuffer.erase (0, used);
    return G_SOURCE_CONTINUE;
}

void schemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const std::string uri = webkit_uri_scheme_request_get_uri (request);
    if (uri.rfind (root, 0) != 0)
    {
        refuse (request);
        return;
    }
    // A page asking faster than the editor answers meets failures, not a queue without end.
    if (requests.size() >= maxWaitingRequests)
    {
        if (! refusingRequests)
            notice ("resource requests refused: " + std::to_string (maxWaitingRequests) + " wait");
        refusingRequests = true;
        refuse (request);
        return;
    }
    const auto id = nextRequest + 1;
    const char* path = webkit_uri_scheme_request_get_path (request);
    std::string payload;
    putU32 (payload, id);
    payload += path != nullptr && *path != 0 ? path : "/";
    if (! sendFrame (link::requestFrame, payload))
    {
        notice ("resource request refused: its path is longer than the editor takes");
        refuse (request);
        return;
    }
    nextRequest = id;
    refusingRequests = false;
    requests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
}

void scriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;
    auto* text = jsc_value_to_string (value);
    if (! sendFrame (link::messageFrame, text))
        notice ("page message of " + std::to_string (std::strlen (text)) + " bytes refused: longer than the editor takes");
    g_free (text);
}

gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        if (uri != nullptr && std::string (uri).rfind (root, 0) == 0)
            webkit_policy_decision_use (decision);
        else
            webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    return FALSE;
}

void loadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_STARTED)
        pageLoaded = false;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    pageLoaded = true;
    sendFrame (link::loadedFrame, {});
    runWaitingScripts();
}

void webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
    // The page comes back as at its start and asks for its state again.
    pageLoaded = false;
    waitingScripts.clear();
    waitingScriptBytes = 0;
    sendFrame (link::crashedFrame, {});
    webkit_web_view_reload (view);
}

// The first frame, while the socket is still blocking and empty: a pidfd of this process in its
// ancillary data, for the editor to tell it to end by. None where the kernel has no pidfds or
// refuses them: the editor then ends it by closing the socket.
void sendOwnPidfd()
{
    const int self = (int) ::syscall (SYS_pidfd_open, ::getpid(), 0);
    if (self < 0)
        return;
    std::string frame;
    putU32 (frame, 1);
    frame.push_back (link::pidfdFrame);
    const auto sent = sendWithDescriptor (socketFd, frame, self);
    ::close (self);
    if (sent < 0)
        quit(); // the editor has gone already
}

// The argument that tells the copy started by startLeftCopy what it is.
constexpr const char* leftArgument = "--left";

// This program again, with the socket as its descriptor 3 and nothing else of ours, as a child of
// this process, which then ends: the copy is the editor's process's no longer. 0, or the errno value.
int startLeftCopy (char** argv)
{
    std::string self = "/proc/self/exe";
    if (::access (self.c_str(), X_OK) != 0)
        self = argv[0];
    char* arguments[] = { argv[0], argv[1], const_cast<char*> (leftArgument), nullptr };
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, socketFd + 1);
    pid_t copy = -1;
    const int error = ::posix_spawn (&copy, self.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy (&actions);
    return error;
}

GtkWidget* createWebView()
{
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, scheme, schemeRequest, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure (webkit_web_context_get_security_manager (context), scheme);

    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // WebKit's inspector only for whoever starts the host with TOVRA42_WEBVIEW_DEVTOOLS=1: a page of ours
    // to debug, never a player's.
    webkit_settings_set_enable_developer_extras (settings, g_strcmp0 (g_getenv ("TOVRA42_WEBVIEW_DEVTOOLS"), "1") == 0);
    // The page's own policy keeps its loads home; these reach past it or read local files.
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_enable_webrtc (settings, FALSE);
    webkit_settings_set_enable_media_stream (settings, FALSE);

    auto* content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-received::tovra42", G_CALLBACK (scriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "tovra42");

    auto* widget = GTK_WIDGET (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                             "user-content-manager", content, nullptr));
    g_object_unref (settings);
    g_object_unref (content);
    g_object_unref (context);

    g_signal_connect (widget, "decide-policy", G_CALLBACK (decidePolicy), nullptr);
    g_signal_connect (widget, "load-changed", G_CALLBACK (loadChanged), nullptr);
    g_signal_connect (widget, "web-process-terminated", G_CALLBACK (webProcessTerminated), nullptr);
    // No context menu: the page is an instrument panel, not a document.
    g_signal_connect (widget, "context-menu", G_CALLBACK (+[] (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }), nullptr);
    return widget;
}
} // namespace

int main (int argc, char** argv)
{
    // The copy that has left the editor's process (below) is the editor's no longer, and has no
    // death signal: it ends with the socket.
    const bool left = argc >= 3 && std::strcmp (argv[2], leftArgument) == 0;
    if (! left)
    {
        // Dies with the editor's process; if that went before this line, end now.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (argc < 2 || (pid_t) std::atol (argv[1]) != ::getppid())
            return 0;
    }
    const bool staysChild = argc >= 3 && std::strcmp (argv[2], "--child") == 0;
    if (! staysChild && ! left)
    {
        // Started afresh rather than forked: WebKit's allocator has a thread of its own by now (made
        // as its library loads), and a forked copy could meet a lock that thread held.
        if (const int error = startLeftCopy (argv); error != 0)
        {
            sendFrame (link::failedFrame, std::string ("it could not start its own process: ") + std::strerror (error));
            return 1;
        }
        _exit (0);
    }
    if (left)
        sendOwnPidfd();
    ::signal (SIGPIPE, SIG_IGN);

    const int flags = ::fcntl (socketFd, F_GETFL);
    if (flags < 0 || ::fcntl (socketFd, F_SETFL, flags | O_NONBLOCK) != 0)
        return 1;
    ::fcntl (socketFd, F_SETFD, FD_CLOEXEC); // WebKit's own processes get nothing of ours

    if (! gtk_init_check (&argc, &argv))
    {
        // The editor shows this in its window instead of the page.
        sendFrame (link::failedFrame, "GTK could not open the display");
        return 1;
    }

    auto* plug = gtk_plug_new (0);
    view = WEBKIT_WEB_VIEW (createWebView());
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
    gtk_widget_show_all (plug);
    g_signal_connect (plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { quit(); }), nullptr);
    // The reproducer of a page never laid out (tovra42_editoropenings) waits for this line.
    if (tracing())
        g_signal_connect (view, "size-allocate", G_CALLBACK (+[] (GtkWidget*, GdkRectangle* a, gpointer) {
                              notice ("view laid out " + std::to_string (a->width) + "x" + std::to_string (a->height));
                          }),
                          nullptr);

    g_unix_fd_add (socketFd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), readable, nullptr);

    std::string window;
    const auto id = (uint64_t) gtk_plug_get_id (GTK_PLUG (plug));
    // The plug says it wants to be mapped (its XEmbed info) in requests Xlib still holds. The editor
    // reads that info as it embeds the window and maps it only if it is there; otherwise only the
    // info's change event maps it, and that event can sit unread in the editor's Xlib queue (pulled
    // in by one of its own round trips, so its descriptor never wakes it): the page stays unmapped
    // and GTK never lays it out. So all of it is on the server before the window's ID goes.
    gdk_display_sync (gtk_widget_get_display (plug));
    for (int i = 0; i < 8; ++i)
        window.push_back ((char) ((id >> (8 * i)) & 0xff));
    sendFrame (link::windowFrame, window);

    gtk_main();
    quit();
}
