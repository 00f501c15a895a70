#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

// Sends `bytes` on `socket` with `fd` in their ancillary data (SCM_RIGHTS), or alone when `fd` is -1.
// The socket is blocking here. The number of bytes sent, or -1 with errno (a broken socket).
inline ssize_t sendWithDescriptor (int socket, const std::string& bytes, int fd)
{
    iovec data { const_cast<char*> (bytes.data()), bytes.size() };
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int))] {};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (fd >= 0)
    {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        auto* header = CMSG_FIRSTHDR (&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN (sizeof (int));
        std::memcpy (CMSG_DATA (header), &fd, sizeof fd);
    }
    ssize_t sent;
    while ((sent = ::sendmsg (socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR)
    {
    }
    return sent;
}
