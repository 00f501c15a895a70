#include "platform/ChildProcesses.h"
#include "support/ChildWatch.h"
#include "support/ScopedEnv.h"
#include "webview/ChildLink.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tovra;
using namespace tovra::editor::webview;

namespace
{
// What the real browser program sent before its socket closed, started as the editor starts it,
// where GTK finds no display: it gets as far as saying so, which is past where it leaves us.
struct Heard
{
    std::vector<char> types;
    std::string failure;
    pid_t sender = 0; // the process whose pidfd came, 0 for none
    bool senderWasOurs = false;
    bool senderEnded = false;
};

Heard run (const std::vector<std::string>& arguments, bool reapAsStarter)
{
    testsupport::ScopedEnv display ("DISPLAY", nullptr);
    testsupport::ScopedEnv wayland ("WAYLAND_DISPLAY", nullptr);
    testsupport::ScopedEnv backend ("GDK_BACKEND", "x11");
    Heard heard;
    int link[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
        return heard;
    auto started = platform::spawn (TOVRA42_WEBVIEW_PROGRAM, arguments, link[1]);
    ::close (link[1]);
    if (started.error != 0)
    {
        ::close (link[0]);
        return heard;
    }
    if (reapAsStarter)
        platform::reapStarter (started);

    int pidfd = -1;
    link::FrameReader reader;
    for (;;)
    {
        pollfd readable { link[0], POLLIN, -1 };
        ::poll (&readable, 1, -1);
        char chunk[4096];
        const auto n = platform::receiveWithPidfd (link[0], chunk, sizeof chunk, pidfd, heard.sender);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        reader.add (chunk, (size_t) n);
        char type;
        std::string payload;
        while (reader.next (type, payload))
        {
            heard.types.push_back (type);
            if (type == link::pidfdFrame && pidfd >= 0)
                if (const auto process = testsupport::readProcess (heard.sender))
                    heard.senderWasOurs = process->parent == (int) ::getpid();
            if (type == link::failedFrame)
                heard.failure = payload;
        }
    }
    ::close (link[0]);
    if (pidfd >= 0)
    {
        // The socket closed as it ended: its end follows at once.
        pollfd end { pidfd, POLLIN, -1 };
        heard.senderEnded = ::poll (&end, 1, 60000) == 1;
        ::close (pidfd);
    }
    if (! reapAsStarter)
    {
        ::waitpid (started.pid, nullptr, 0);
        ::close (started.pidfd);
    }
    return heard;
}
} // namespace

// Started as the editor starts it, the program leaves us at once: the process started ends (and is
// reaped as a starter), and the first thing the program sends is a pidfd of itself, a process that
// is not our child. Told to stay our child, it sends none. Started by anyone but its parent's ID,
// it ends without a word.
TEST (BrowserProgram, LeavesUsAsItStartsAndSendsItsPidfdFirst)
{
    const auto self = std::to_string ((long) ::getpid());

    const auto left = run ({ self }, true);
    ASSERT_FALSE (left.types.empty());
    EXPECT_EQ (left.types.front(), link::pidfdFrame);
    EXPECT_GT (left.sender, 0);
    EXPECT_FALSE (left.senderWasOurs) << "the program is still our child";
    EXPECT_TRUE (left.senderEnded);
    EXPECT_EQ (left.failure, "GTK could not open the display");
    EXPECT_TRUE (testsupport::runMessagesUntil ([] { return testsupport::childrenOfThisProcess ("tovra42-webview").all == 0; }))
        << "its first process was left unreaped";

    const auto stayed = run ({ self, "--child" }, false);
    EXPECT_EQ (std::count (stayed.types.begin(), stayed.types.end(), link::pidfdFrame), 0);
    EXPECT_EQ (stayed.failure, "GTK could not open the display");

    const auto refused = run ({ std::to_string ((long) ::getpid() + 1) }, false);
    EXPECT_TRUE (refused.types.empty());
}
