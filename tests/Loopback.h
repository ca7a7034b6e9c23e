#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Sockets on this machine's loopback address, for tests that play a server.
namespace loopback
{
// A TCP socket bound to a free port on 127.0.0.1. Until it listens, connections to
// that port are refused, and no one else can take the port meanwhile.
inline int boundSocket()
{
    const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        close (fd);
        return -1;
    }
    return fd;
}

inline int portOf (int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof (address);
    if (fd < 0 || getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return 0;
    return ntohs (address.sin_port);
}

// A bound socket that listens; -1 when there is none.
inline int listeningSocket (int backlog)
{
    const int fd = boundSocket();
    if (fd >= 0 && listen (fd, backlog) != 0)
    {
        close (fd);
        return -1;
    }
    return fd;
}
} // namespace loopback
