#include "BacklogFullListener.h"
#include "LinkSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A loopback socket bound to a port of its own, listening or not.
struct BoundSocket {
    explicit BoundSocket(bool bListen)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = kLoopback;
        socklen_t length = sizeof(address);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
        if (bListen)
            ::listen(s, 4);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        wPort = ntohs(address.sin_port);
    }
    ~BoundSocket() { ::close(s); }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t wPort = 0;
};

TEST(ALinkConnect, AnswersABlockingSocketOnceConnected)
{
    BoundSocket listener(true);
    int nSocket = -1;
    int nError = -1;
    ASSERT_EQ(LinkConnect(kLoopback, listener.wPort, nSocket, nError), eLinkConnected);
    EXPECT_EQ(nError, 0);
    // The READ loop's receive must block: the connect's non-blocking mode is gone.
    EXPECT_EQ(::fcntl(nSocket, F_GETFL) & O_NONBLOCK, 0);
    LinkClose(nSocket);
}

TEST(ALinkConnect, ReportsTheErrnoOfAFailedConnect)
{
    BoundSocket notListening(false);
    int nSocket = 7;
    int nError = 0;
    EXPECT_EQ(LinkConnect(kLoopback, notListening.wPort, nSocket, nError), eLinkConnectFailed);
    EXPECT_EQ(nError, ECONNREFUSED);
    EXPECT_EQ(nSocket, -1);
}

TEST(ALinkConnect, AbandonsAConnectInProgressWhenStopped)
{
    BacklogFullListener listener;
    ASSERT_TRUE(listener.IsFull());
    // Stopped at the third look: two whole slices passed without the connect completing.
    int nLooks = 0;
    int nSocket = 7;
    int nError = 0;
    EXPECT_EQ(LinkConnect(kLoopback, listener.Port(), nSocket, nError, [&] { return ++nLooks >= 3; }),
              eLinkConnectFailed);
    EXPECT_EQ(nError, ECANCELED);
    EXPECT_EQ(nSocket, -1);
    EXPECT_EQ(nLooks, 3);
}

} // namespace
