// POSIX socket calls of the instrument links.
#include "LinkSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for a non-blocking connect to end: 0 when connected, else its errno (ECANCELED when stopped).
int WaitConnected(int nSocket, const std::function<bool()>& stopped, int nSliceMs)
{
    for (;;) {
        if (stopped && stopped())
            return ECANCELED;
        pollfd entry{nSocket, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, nSliceMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (ready == 0)
            continue;
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(nSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        if (error == 0 && (entry.revents & POLLOUT) == 0)
            return ENOTCONN;
        return error;
    }
}

} // namespace

eLinkConnect LinkConnect(std::uint32_t dwAddress, std::uint16_t wPort, int& nSocket, int& nError,
                         const std::function<bool()>& stopped, int nSliceMs)
{
    nSocket = -1;
    // The broadcast address stands for an empty or malformed configured address.
    if (dwAddress == 0xFFFFFFFFU) {
        nError = EADDRNOTAVAIL;
        return eLinkConnectFailed;
    }
    // Non-blocking while connecting, so that a peer that never answers cannot hold up a stop.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (s < 0) {
        nError = errno;
        return eLinkSocketFailed;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(wPort);
    peer.sin_addr.s_addr = dwAddress;
    int error = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
        error = errno;
        // An interrupted connect goes on in the background, as one in progress does.
        if (error == EINPROGRESS || error == EINTR)
            error = WaitConnected(s, stopped, std::clamp(nSliceMs, 1, kLinkConnectSliceMs));
    }
    // The receives of the READ loop block; only the connect was non-blocking.
    const int flags = error == 0 ? ::fcntl(s, F_GETFL) : 0;
    if (error == 0 && (flags < 0 || ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0))
        error = errno;
    if (error != 0) {
        nError = error;
        ::close(s);
        return eLinkConnectFailed;
    }
    nSocket = s;
    nError = 0;
    return eLinkConnected;
}

bool LinkSend(int nSocket, const char* szCommand, int& nError)
{
    const char* data = szCommand;
    std::size_t left = std::strlen(szCommand) + 1;
    while (left > 0) {
        const ssize_t sent = ::send(nSocket, data, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            nError = errno;
            return false;
        }
        data += sent;
        left -= static_cast<std::size_t>(sent);
    }
    nError = 0;
    return true;
}

int LinkReceive(int nSocket, CReadBuffer& buffer, int& nError)
{
    const ssize_t got = ::recv(nSocket, buffer.pData, static_cast<std::size_t>(buffer.nCapacity), 0);
    nError = got < 0 ? errno : 0;
    return static_cast<int>(got);
}

bool LinkShutdown(int nSocket, int& nError)
{
    if (::shutdown(nSocket, SHUT_RDWR) != 0) {
        nError = errno;
        return false;
    }
    nError = 0;
    return true;
}

void LinkClose(int nSocket) { ::close(nSocket); }
