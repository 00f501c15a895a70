#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <string>
#include <vector>

// Processes we start and never wait for. The host is multi-threaded and may have a SIGCHLD handler
// of its own, so nothing here forks or installs a handler: children are started with posix_spawn and
// reaped later from a timer on the message thread. A child is signalled and waited for through a
// pidfd, by its number only where no pidfd could be taken for it (a kernel without them, a sandbox
// that refuses them): a host that reaps its children itself (waitpid (-1, ...)) frees that number
// for its own next child. The one blocking wait is on children just killed as the module goes, and
// it is bounded.
namespace tovra::platform
{
// A program started with its arguments: no shell, standard streams on /dev/null but its standard
// output on `output` when given, signals at their defaults, none of the host's descriptors but
// `passed` (when given, whatever its number here, 0 to 2 included) as its descriptor 3. A program
// named without a slash is looked for on PATH. `error`
// is 0 when it started, else the errno value. `pidfd` (close-on-exec) is the caller's to close
// unless handed to reapLater with the rest; it is -1 where none could be taken (the child is then
// known by its number), and so is `pid` for a child the host reaped before we could take one.
struct Spawned
{
    int error = 0;
    pid_t pid = -1;
    int pidfd = -1;
};
Spawned spawn (const std::string& program, const std::vector<std::string>& arguments, int passed = -1, int output = -1);

// Reaps `child` once it has ended, checking from the message thread's timer, and takes over its
// pidfd. With `tellToEnd` it is sent SIGTERM now and SIGKILL if it is still there a second later (a
// browser program we are done with); without, it runs as long as it likes (a file manager opener).
// One the host has reaped itself is forgotten, never signalled or waited for again, and so is one
// whose pidfd's number the host has closed and handed out again (said on stderr). When JUCE shuts
// down (the plug-in unloaded, the standalone quitting) the first kind is killed and waited for, all
// together for at most two seconds: one still there then (held by a stopped tracer, frozen) is left
// behind with a line on stderr. The second kind is swept once more. Message thread only.
void reapLater (Spawned child, bool tellToEnd);

// Reaps `child`, a program that starts another and ends at once (the browser program's first
// process, setsid --fork): left to end by itself and reaped from the timer. Should it still be there
// as the module goes, it is killed and waited for with the children told to end.
void reapStarter (Spawned child);

// The process that our descriptor `fd` is a pidfd of, read from /proc/self/fdinfo, numbered as this
// process sees it: 0 when that process has been reaped, -1 when `fd` is not a pidfd (closed, or its number now holds another file
// of the host's) or can't be read. A pidfd is used or closed only while this still names its process.
pid_t pidfdProcess (int fd);

// What our descriptor `fd`, handed over as a pidfd of `pid` whose file had `device` and `inode` then,
// holds now. A host that closes our pidfd (its fault) hands the number out again, perhaps as a pidfd
// of its own child: the number is checked before each use. Without pidfs (before 6.9) all pidfds share
// one inode, and one of a reaped process of the host's would pass for ours, reaped.
enum class PidfdHolds
{
    process, // that process, not yet reaped
    reaped,  // our pidfd still, its process reaped
    other,   // closed, or the host's file on that number now
    unknown  // the same file as far as fstat tells, /proc unreadable
};
PidfdHolds pidfdHolds (int fd, pid_t pid, dev_t device, ino_t inode);

// What a short query program printed: JUCE's display code asks the desktop's settings programs for
// the scale and theme (our patch of its X11 code). `program` is started as spawn starts it, its
// standard output on a pipe read here, and waited for at most `waitMs` in all. `ended` when it ended
// within that time and is reaped, with its exit status (-1 when it did not exit normally, or the host
// reaped it first); one still running then is told to end and reaped later (reapLater), never a
// zombie of the host's. Message thread, or a thread holding its lock.
struct Probed
{
    bool ended = false;
    int status = -1;
    std::string output;
};
Probed probe (const std::string& program, const std::vector<std::string>& arguments, int waitMs);

// Starts `program`, looked up on PATH unless it holds a slash, with `arguments` as they are: no
// shell in between, so quotes, `$` and spaces in them mean nothing. Its standard streams are
// /dev/null, it gets none of our descriptors, its signals start at their defaults, and it is reaped
// later (reapLater, left to run). 0 when it started, else the errno value (ENOENT: not found).
// Message thread only.
int startDetached (const juce::String& program, const juce::StringArray& arguments);

// What follows is in platform/Detached.cpp: programs that leave us as they start, so that the host
// never has them to reap, however long they take to end.

// Whether a process that leaves ours comes back to us once its parent has ended: this process is a
// child subreaper, or the first of its pid namespace. Then nothing we start may leave us (it would
// end as our zombie), and programs stay our children, reaped by reapLater.
bool orphansComeBack();

// Ends a process that is ours but not our child (it left us as it started), known by `pidfd`, a
// pidfd of process `pid` that this takes over: SIGTERM now, SIGKILL if it is still there a second
// later, the pidfd closed once it polls ended. Nothing to reap. As the module goes the ones still
// there are killed and not waited for. Before each signal or close the descriptor is checked to be
// that pidfd still: one the host closed and whose number it reuses is forgotten, never used or
// closed, with a line on stderr. Message thread only.
void endDetached (pid_t pid, int pidfd);

// recv() with MSG_DONTWAIT on a socket whose program may send a pidfd of itself (SCM_RIGHTS): the
// bytes go to `buffer`, and while `pidfd` is -1 the first pidfd of another process that comes goes
// to `pidfd` and its process to `pid` (close-on-exec); every other descriptor that comes is closed.
ssize_t receiveWithPidfd (int socket, void* buffer, size_t size, int& pidfd, pid_t& pid);

// Has the desktop open `target` (a folder, a web address) with xdg-open, with the target as its one
// argument, started as startDetached starts a program but through `setsid --fork`, so that it leaves
// us at once (a file manager may keep it running in its foreground long after); xdg-open itself,
// reaped as it ends, where there is no setsid or orphansComeBack(). Empty when it started, else the
// words for the page: "Can't open <what>: ..." (xdg-open missing, or why it could not start).
// Message thread only.
juce::String openOnDesktop (const juce::String& target, const juce::String& what);
} // namespace tovra::platform
