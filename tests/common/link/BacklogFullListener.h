// A loopback listener whose accept queue is full, so that a further connect to it stays in progress:
// Linux drops the SYN of a connection that would overflow the queue and the client keeps retrying.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class BacklogFullListener {
public:
    BacklogFullListener()
    {
        m_nListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_nListener < 0 || ::bind(m_nListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_nListener, 0) != 0 ||
            ::getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_wPort = ntohs(address.sin_port);
        // With a backlog of 0 the queue holds one connection; this one fills it and is never accepted.
        m_nFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_nFiller < 0)
            return;
        ::connect(m_nFiller, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        pollfd entry{m_nFiller, POLLOUT, 0};
        int error = -1;
        socklen_t errorLength = sizeof(error);
        m_bFull = ::poll(&entry, 1, 5000) == 1 &&
                  ::getsockopt(m_nFiller, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
    }
    ~BacklogFullListener()
    {
        if (m_nFiller >= 0)
            ::close(m_nFiller);
        if (m_nListener >= 0)
            ::close(m_nListener);
    }
    BacklogFullListener(const BacklogFullListener&) = delete;
    BacklogFullListener& operator=(const BacklogFullListener&) = delete;

    // True once the queue is full; a connect to Port() then does not complete.
    bool IsFull() const { return m_bFull; }
    std::uint16_t Port() const { return m_wPort; }

private:
    int m_nListener = -1;
    int m_nFiller = -1;
    std::uint16_t m_wPort = 0;
    bool m_bFull = false;
};
