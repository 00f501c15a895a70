// A browser program that asks for the page over and over: TOVRA42_FLOOD_REQUESTS requests of "/",
// sent as fast as the socket takes them, while it reads every answer. When each has its answer (or
// the editor goes quiet for a minute) it writes "answered found refused seconds" to
// TOVRA42_FLOOD_REPORT and ends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// The connection to the editor must already be open at descriptor 3; nothing here opens, sets up
// or closes it.
constexpr int socketFd = 3;

// Writes v least significant byte first, so 6 becomes the bytes 06 00 00 00.
void putU32 (std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((char) ((v >> (8 * i)) & 0xff));
}

// Reads back what putU32 writes: starting from byte 3 and shifting left leaves byte 0 as the
// lowest; the cast to uint8_t keeps a byte of 0x80 or more from sign-extending into the higher
// bits.
uint32_t getU32 (const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | (uint8_t) p[i];
    return v;
}
} // namespace

int main()
{
    const char* count = std::getenv ("TOVRA42_FLOOD_REQUESTS");
    const char* report = std::getenv ("TOVRA42_FLOOD_REPORT");
    // A count that atol can't read gives 0, so the loop never runs and the report is all zeros.
    const long total = count != nullptr ? std::atol (count) : 20000;
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };

    std::string out, in;
    long asked = 0, found = 0, refused = 0;
    double lastHeard = 0.0;
    // lastHeard starts at 0, so the first answer must come within a minute of the start, and each
    // later one within a minute of the one before.
    while (found + refused < total && seconds() - lastHeard < 60.0)
    {
        // Requests are queued at most 64 KiB ahead. Each frame is a 4-byte length, the type 'r', a
        // 4-byte request number and "/": the length counts the type byte, so it is 1 + 4 + 1 = 6
        // and the frame is 10 bytes.
        while (asked < total && out.size() < (1u << 16))
        {
            std::string payload;
            putU32 (payload, (uint32_t) ++asked);
            payload += "/";
            putU32 (out, (uint32_t) payload.size() + 1);
            out.push_back ('r');
            out += payload;
        }
        // POLLOUT is asked for only while something is queued, or poll would report the socket
        // writable and return at once on every pass.
        pollfd p { socketFd, (short) (POLLIN | (out.empty() ? 0 : POLLOUT)), 0 };
        // A failed poll, such as one cut short by a signal, just tries again; the 100 ms timeout
        // lets the loop's one-minute check run while nothing arrives.
        if (::poll (&p, 1, 100) < 0)
            continue;
        if ((p.revents & POLLOUT) != 0)
        {
            // MSG_NOSIGNAL turns a closed socket into an error return instead of SIGPIPE; a
            // partial send erases only the bytes that went.
            const auto n = ::send (socketFd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                out.erase (0, (size_t) n);
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            char chunk[65536];
            const auto n = ::recv (socketFd, chunk, sizeof chunk, MSG_DONTWAIT);
            // Zero bytes means the editor closed its end: the loop stops and the report holds what
            // was counted so far.
            if (n == 0)
                break;
            if (n > 0)
                in.append (chunk, (size_t) n);
        }
        size_t used = 0;
        // A frame is complete once its 4 length bytes and length more are in. The first test comes
        // first so the subtraction in the second can't wrap below zero.
        while (in.size() - used >= 4 && in.size() - used - 4 >= getU32 (in.data() + used))
        {
            const auto length = getU32 (in.data() + used);
            // Only 'a' frames of at least 6 bytes count, which guarantees that used + 9, the first
            // byte after the type and the 4-byte number, is inside the frame; a nonzero byte there
            // counts as found and a zero as refused. Other frames are skipped by their length.
            if (length >= 6 && in[used + 4] == 'a')
            {
                ++(in[used + 9] != 0 ? found : refused);
                lastHeard = seconds();
            }
            used += 4 + length;
        }
        // Whole frames are dropped in one erase; a partial frame at the end stays for the next
        // recv.
        in.erase (0, used);
    }
    if (report != nullptr)
        if (auto* f = std::fopen (report, "w"))
        {
            // The first field is the number answered, found plus refused.
            std::fprintf (f, "%ld %ld %ld %.3f\n", found + refused, found, refused, seconds());
            std::fclose (f);
        }
    return 0;
}
