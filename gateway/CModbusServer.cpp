// The serving loop: poll over the listening socket and the clients' sockets, accept within the limit,
// serve whole requests, close idle and broken connections, each with a log line.
#include "CModbusServer.h"

#include "CModbusSession.h"
#include "NumberText.h"
#include "GatewayLog.h"
#include "TimeSource.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Longest wait of the loop: the stop flag and idle clients are looked at this often.
constexpr int kPollMs = 100;
// Pause before a client holding part of a request is looked at again.
constexpr int kPartialPollMs = 10;
// The listen backlog is the larger of this value and the client limit. For example, a limit of 10
// still gets 64, and a limit of 200 gets 200.
constexpr int kBacklog = 64;

// Keeps the socket's existing flags and adds O_NONBLOCK. Returns false if either fcntl call fails.
bool SetNonBlocking(int nSocket)
{
    const int nFlags = ::fcntl(nSocket, F_GETFL);
    return nFlags >= 0 && ::fcntl(nSocket, F_SETFL, nFlags | O_NONBLOCK) == 0;
}

// Builds the dotted IPv4 address, a colon and the port in host order. Returns "?" when the peer
// cannot be read or is not IPv4.
std::string PeerText(int nSocket)
{
    sockaddr_in address{};
    socklen_t nLength = sizeof(address);
    if (::getpeername(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0 || address.sin_family != AF_INET)
        return "?";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

} // namespace

CModbusServer::CModbusServer(const CGatewayConfig& config)
    : m_config(config), m_pImage(std::make_shared<const CRegisterImage>())
{
}

CModbusServer::~CModbusServer() { Stop(); }

bool CModbusServer::Start()
{
    m_pListenContext = modbus_new_tcp(m_config.m_strListenAddress.c_str(), m_config.m_nPort);
    if (m_pListenContext == nullptr) {
        GatewayLog("PyrolanModbusGateway: ERROR - no libmodbus context for %s:%d !!!", m_config.m_strListenAddress.c_str(),
                   m_config.m_nPort);
        return false;
    }
    // A deep backlog lets a flood be accepted and closed at once rather than retried by the kernel.
    m_nListenSocket = modbus_tcp_listen(m_pListenContext, std::max(kBacklog, m_config.m_nMaxClients));
    if (m_nListenSocket < 0 || !SetNonBlocking(m_nListenSocket)) {
        // errno is saved at once, before the logging call can change it.
        const int nError = errno;
        GatewayLog("PyrolanModbusGateway: ERROR - cannot listen on %s:%d: %s !!!", m_config.m_strListenAddress.c_str(),
                   m_config.m_nPort, modbus_strerror(nError));
        // Undoes everything Start opened, so Stop and a later Start find no listener and no
        // context.
        if (m_nListenSocket >= 0)
            ::close(m_nListenSocket);
        m_nListenSocket = -1;
        modbus_free(m_pListenContext);
        m_pListenContext = nullptr;
        return false;
    }
    sockaddr_in bound{};
    socklen_t nLength = sizeof(bound);
    // When port 0 is configured, the kernel picks the port and getsockname reads it back for
    // Port(). If the call fails, m_nPort keeps its earlier value.
    if (::getsockname(m_nListenSocket, reinterpret_cast<sockaddr*>(&bound), &nLength) == 0)
        m_nPort = ntohs(bound.sin_port);
    GatewayLog("PyrolanModbusGateway: listening on %s:%d, unit id %d, at most %d clients",
               m_config.m_strListenAddress.c_str(), m_nPort.load(), m_config.m_nUnitId, m_config.m_nMaxClients);
    // Cleared here so that a Start after a Stop runs the loop again.
    m_bStop = false;
    m_thread = std::thread([this] { Loop(); });
    return true;
}

void CModbusServer::Stop()
{
    // The loop checks the flag at least every kPollMs (100 ms), so the join waits at most about
    // that long plus one turn of serving.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    // The listener is closed only after the join, so the loop never polls or accepts on a closed
    // socket.
    if (m_nListenSocket >= 0)
        ::close(m_nListenSocket);
    m_nListenSocket = -1;
    if (m_pListenContext != nullptr)
        modbus_free(m_pListenContext);  // its socket is the last accepted one, owned by a session
    m_pListenContext = nullptr;
}

void CModbusServer::Publish(std::shared_ptr<const CRegisterImage> pImage)
{
    // The loop takes its own reference through CurrentImage, so replacing m_pImage here never
    // frees an image that is still being answered from.
    std::lock_guard<std::mutex> lock(m_imageMutex);
    m_pImage = std::move(pImage);
}

std::shared_ptr<const CRegisterImage> CModbusServer::CurrentImage()
{
    std::lock_guard<std::mutex> lock(m_imageMutex);
    return m_pImage;
}

void CModbusServer::Loop()
{
    std::list<CModbusSession> sessions;
    std::vector<pollfd> vPoll;
    // The idle limit in milliseconds, e.g. 30 s becomes 30000. The tick difference below is
    // unsigned, so it stays correct across a wrap of the tick counter.
    const std::uint32_t dwIdleMs = static_cast<std::uint32_t>(m_config.m_nIdleTimeoutSeconds) * 1000U;
    while (!m_bStop) {
        bool bPartial = false;
        // Entry 0 is the listener and entry i + 1 is the i-th session. The serving loop depends on
        // this pairing.
        vPoll.assign(1, pollfd{m_nListenSocket, POLLIN, 0});
        for (const CModbusSession& session : sessions) {
            bPartial = bPartial || session.HoldsPartialRequest();
            // A socket with part of a request stays readable; it is looked at again after the pause.
            const short nWanted = session.HoldsPartialRequest() ? POLLRDHUP : POLLIN | POLLRDHUP;
            vPoll.push_back(pollfd{session.Socket(), nWanted, 0});
        }
        // While any client holds part of a request, the wait drops from 100 ms to 10 ms, because
        // such sockets are not polled for POLLIN.
        const int nReady = ::poll(vPoll.data(), vPoll.size(), bPartial ? kPartialPollMs : kPollMs);
        // On EINTR the turn goes on with every revents still 0. Partial requests and idle limits
        // are then still handled, but nothing is accepted.
        if (nReady < 0 && errno != EINTR) {
            GatewayLog("PyrolanModbusGateway: ERROR - poll: %s !!!", ErrorText(errno).c_str());
            TimeSource().Sleep(kPollMs);
            continue;
        }
        const std::uint32_t dwNow = TimeSource().TickCount();
        // One image per turn: every answer given in this turn comes from the same registers.
        const std::shared_ptr<const CRegisterImage> pImage = CurrentImage();

        std::size_t nIndex = 1;
        for (auto it = sessions.begin(); it != sessions.end(); ++nIndex) {
            // nIndex also advances for erased sessions, so vPoll[nIndex] stays paired with the
            // session it was built from.
            const short nEvents = nIndex < vPoll.size() ? vPoll[nIndex].revents : 0;
            bool bKeep = true;
            // A session holding a partial request is served every turn even without events, since
            // its socket was polled without POLLIN.
            if (nEvents != 0 || it->HoldsPartialRequest())
                bKeep = it->OnReadable(*pImage, dwNow);
            // The rest of a request cannot come from a client that has shut its side.
            if (bKeep && it->HoldsPartialRequest() && (nEvents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                it->LogClose("closed by the client within a request");
                bKeep = false;
            }
            // Idle time counts from the last whole request. A client that only trickles bytes is
            // therefore closed too, once the limit passes.
            if (bKeep && dwNow - it->LastRequestTick() >= dwIdleMs) {
                it->LogIdleClose(m_config.m_nIdleTimeoutSeconds);
                bKeep = false;
            }
            if (bKeep) {
                ++it;
            } else {
                it = sessions.erase(it);
                // Erasing destroys the session, whose destructor closes its socket.
                --m_nClients;
            }
        }

        // Accepting only when the listener reports POLLIN keeps the accept loop from running on
        // every turn.
        if ((vPoll[0].revents & POLLIN) == 0)
            continue;
        // Takes every pending connection. The listener is non-blocking, so accept fails once none
        // is left, which ends the loop.
        for (;;) {
            int nListen = m_nListenSocket;
            const int nSocket = modbus_tcp_accept(m_pListenContext, &nListen);
            if (nSocket < 0)
                break;
            const std::string strPeer = PeerText(nSocket);
            // A connection over the limit is still accepted, then logged and closed at once. With
            // a limit of 4, a fifth client is refused while 4 are served.
            if (static_cast<int>(sessions.size()) >= m_config.m_nMaxClients) {
                GatewayLog("PyrolanModbusGateway: client %s refused: already %d clients", strPeer.c_str(),
                           m_config.m_nMaxClients);
                ::close(nSocket);
                continue;
            }
            // The FD_SETSIZE check is needed because libmodbus waits on a session's socket with
            // select.
            if (nSocket >= FD_SETSIZE || !SetNonBlocking(nSocket)) {
                GatewayLog("PyrolanModbusGateway: client %s refused: socket %d cannot be served", strPeer.c_str(),
                           nSocket);
                ::close(nSocket);
                continue;
            }
            // The session takes the socket and starts its idle clock at this turn's tick.
            sessions.emplace_back(nSocket, strPeer, m_config.m_nUnitId, dwNow);
            ++m_nClients;
            GatewayLog("PyrolanModbusGateway: client %s connected (%d of at most %d)", strPeer.c_str(),
                       m_nClients.load(), m_config.m_nMaxClients);
        }
    }
    // Destroying the sessions closes every client socket, so ClientCount reads 0 after Stop.
    sessions.clear();
    m_nClients = 0;
}
