#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Sockets on this machine's loopback address, and one small HTTP server on them, for
// the tests that play the update endpoint or a proxy.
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

// The path and query of the plug-in's update check.
inline constexpr const char* updateTarget = "/velmocompressor_update.php?v=" VELMO_PROJECT_VERSION;

inline bool sendAll (int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}

// The request head (up to the empty line), or empty when none came in time.
inline std::string readHead (int fd, const std::atomic<bool>& stopping, int timeoutMs = 5000)
{
    std::string head;
    for (int waited = 0; waited < timeoutMs && ! stopping; waited += 20)
    {
        pollfd p { fd, POLLIN, 0 };
        if (poll (&p, 1, 20) <= 0)
            continue;

        char buffer[4096];
        const auto n = recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return {};
        head.append (buffer, (size_t) n);
        if (const auto end = head.find ("\r\n\r\n"); end != std::string::npos)
            return head.substr (0, end + 4);
    }
    return {};
}

// A request head as the server read it.
struct Request
{
    std::string method, target, protocol;
    std::vector<std::string> headerNames; // lower case, in order
    std::string head;
};

inline Request parse (const std::string& head)
{
    Request r;
    r.head = head;
    auto lines = juce::StringArray::fromLines (juce::String (head));
    lines.removeEmptyStrings();
    if (lines.isEmpty())
        return r;

    const auto first = juce::StringArray::fromTokens (lines[0], " ", "");
    r.method = first[0].toStdString();
    r.target = first[1].toStdString();
    r.protocol = first[2].toStdString();
    for (int i = 1; i < lines.size(); ++i)
        r.headerNames.push_back (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase().toStdString());
    return r;
}

// One client's connection, as the server's handler sees it.
class Connection
{
public:
    using Clock = std::chrono::steady_clock;

    Connection (int socketFd, Clock::time_point acceptTime, const std::atomic<bool>& serverStopping,
                std::atomic<int>& serverHangUps)
        : fd (socketFd), accepted (acceptTime), stopping (serverStopping), hangUps (serverHangUps)
    {
    }

    Clock::time_point acceptedAt() const { return accepted; }

    bool send (const std::string& bytes) { return sendAll (fd, bytes); }

    // True once the client has closed its end (the server counts it); false when the
    // time ran out or the server stops.
    bool waitForHangUp (int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs && ! stopping; waited += 20)
            if (clientHungUp (20))
                return true;
        return false;
    }

    bool clientHungUp (int pollMs)
    {
        pollfd p { fd, POLLIN, 0 };
        if (poll (&p, 1, pollMs) <= 0)
            return false;
        char buffer[1024];
        if (recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT) > 0)
            return false;
        ++hangUps;
        return true;
    }

    void noteHangUp() { ++hangUps; }
    bool stopRequested() const { return stopping; }

private:
    int fd;
    Clock::time_point accepted;
    const std::atomic<bool>& stopping;
    std::atomic<int>& hangUps;
};

inline std::string reason (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 202: return "Accepted";
        case 302: return "Found";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default:  return "Status";
    }
}

inline std::string response (int status, const std::string& extraHeaders = {}, const std::string& body = {})
{
    return "HTTP/1.1 " + std::to_string (status) + " " + reason (status) + "\r\nContent-Length: "
         + std::to_string (body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// A small HTTP/1.1 server on 127.0.0.1: it records every request head and hands each
// connection to the test's handler on a thread of its own.
class HttpServer
{
public:
    using Handler = std::function<void (const Request&, Connection&)>;

    explicit HttpServer (Handler h) : handler (std::move (h))
    {
        listener = loopback::boundSocket();
        if (listener >= 0 && listen (listener, 16) == 0)
            accepting = std::thread ([this] { acceptLoop(); });
    }

    ~HttpServer()
    {
        stopping = true;
        if (accepting.joinable())
            accepting.join();
        for (auto& t : connections)
            t.join();
        if (listener >= 0)
            close (listener);
    }

    bool isRunning() const { return accepting.joinable(); }
    std::string url (const std::string& target = updateTarget) const
    {
        return "http://127.0.0.1:" + std::to_string (loopback::portOf (listener)) + target;
    }

    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return received;
    }

    bool waitForRequests (size_t count, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return received.size() >= count; });
    }

    // Connections that the client closed while the handler was watching.
    int hangUps() const { return clientHangUps.load(); }

private:
    void acceptLoop()
    {
        while (! stopping)
        {
            pollfd p { listener, POLLIN, 0 };
            if (poll (&p, 1, 20) <= 0)
                continue;
            const int fd = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const auto acceptedAt = Connection::Clock::now();
            connections.emplace_back ([this, fd, acceptedAt] { serve (fd, acceptedAt); });
        }
    }

    void serve (int fd, Connection::Clock::time_point acceptedAt)
    {
        const auto head = readHead (fd, stopping);
        if (! head.empty())
        {
            const auto request = parse (head);
            {
                std::lock_guard<std::mutex> lock (mutex);
                received.push_back (request);
            }
            changed.notify_all();

            Connection connection (fd, acceptedAt, stopping, clientHangUps);
            handler (request, connection);
        }
        close (fd);
    }

    Handler handler;
    int listener = -1;
    std::atomic<bool> stopping { false };
    std::thread accepting;
    std::vector<std::thread> connections; // touched by the accepting thread only, until it has ended

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Request> received;
    std::atomic<int> clientHangUps { 0 };
};

// Never answers; waits for the client to give up.
inline HttpServer::Handler silent()
{
    return [] (const Request&, Connection& c) { c.waitForHangUp (60000); };
}

// Answers the n-th request (from 0) only once `released` exceeds n, then waits for the
// client to go.
inline HttpServer::Handler heldUntilReleased (int status, std::atomic<int>& released, std::atomic<int>& answered)
{
    auto next = std::make_shared<std::atomic<int>> (0);
    return [=, &released, &answered] (const Request&, Connection& c)
    {
        const int n = (*next)++;
        while (released.load() <= n)
        {
            if (c.stopRequested())
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        if (c.send (response (status)))
            ++answered;
        c.waitForHangUp (10000);
    };
}
} // namespace loopback
