// CInstrumentLink: connection, READ loop, commands and answers of an instrument link.
#include "CInstrumentLink.h"

#include "NumberText.h"
#include "TimeSource.h"

#include <cerrno>
#include <system_error>

namespace {
// The READ loop looks at its stop at least this often while it waits for a buffer to come back.
constexpr std::uint32_t kFreeWaitMs = 20;
constexpr std::uint32_t kClosedPollMs = 20;
constexpr std::uint32_t kWouldBlockMs = 100;
} // namespace

CInstrumentLink::CInstrumentLink(ILinkTrace& trace, StopPredicate stopped)
    : m_trace(trace), m_stopped(std::move(stopped))
{
}

CInstrumentLink::~CInstrumentLink()
{
    Disconnect();
    m_buffers.Release();
}

bool CInstrumentLink::Stopped() const { return m_bDisconnect.load() || (m_stopped && m_stopped()); }

int CInstrumentLink::Connect(std::uint32_t dwAddress, std::uint16_t wPort, eLinkConnect& eResult, int& nError,
                             const StopPredicate& waiting, int nSliceMs)
{
    m_bDisconnect = false;
    int nSocket = -1;
    eResult = LinkConnect(
        dwAddress, wPort, nSocket, nError, [&] { return Stopped() || (waiting && waiting()); }, nSliceMs);
    if (eResult == eLinkConnected)
        return nSocket;
    // A connect abandoned on request is no failure of the instrument.
    if (eResult != eLinkConnectFailed || nError != ECANCELED)
        m_trace.OnConnectFailed(eResult, nError);
    return -1;
}

void CInstrumentLink::StartReading(int nSocket)
{
    m_bDisconnect = false;
    m_socket = nSocket;
    try {
        m_threadRead = std::thread([this, nSocket] {
            m_trace.OnReadLoop(true);
            try {
                ReadLoop(nSocket);
            } catch (...) {
            }
            m_trace.OnReadLoop(false);
        });
    } catch (const std::system_error&) {
        m_socket = -1;
        LinkClose(nSocket);
        throw;
    }
}

void CInstrumentLink::Disconnect()
{
    m_bDisconnect = true;
    const int nSocket = m_socket.exchange(-1);
    int nError = 0;
    if (nSocket >= 0 && !LinkShutdown(nSocket, nError))
        m_trace.OnShutdownFailed(nError);
    m_buffers.Wake();
    if (m_threadRead.joinable())
        m_threadRead.join();
    // Closed only after the READ loop ended, so that its receive can never meet a reused descriptor.
    if (nSocket >= 0)
        LinkClose(nSocket);
}

void CInstrumentLink::ReadLoop(int nSocket)
{
    const auto stopped = [this] { return Stopped(); };
    while (!stopped()) {
        // The 20 ms are only the longest wait for a buffer to come back; a free one is used at once.
        CReadBuffer buffer;
        if (!m_buffers.TakeFree(buffer, kFreeWaitMs, stopped))
            continue;
        int nError = 0;
        int nGot = 0;
        // A signal that interrupts the receive is no reason to end the loop.
        do {
            nGot = LinkReceive(nSocket, buffer, nError);
        } while (nGot < 0 && nError == EINTR && !stopped());
        if (stopped()) {
            if (nGot < 0 && nError == EINTR)
                m_trace.OnReceiveCancelled();
            m_buffers.GiveBack(buffer);
            return;
        }
        if (nGot > 0) {
            CReadBufferPool::Stamp(buffer, nGot);
            m_trace.OnPacket(buffer);
            m_buffers.PushReceived(buffer);
            continue;
        }
        m_buffers.GiveBack(buffer);
        if (nGot == 0) {
            TimeSource().Sleep(kClosedPollMs);
        } else if (nError == EAGAIN || nError == EWOULDBLOCK || nError == EMSGSIZE) {
            TimeSource().Sleep(kWouldBlockMs);
        } else {
            m_trace.OnReceiveFailed(nError);
            return;
        }
    }
}

bool CInstrumentLink::SendRequest(int nSocket, const char* szCommand, std::uint32_t& dwSendTick)
{
    m_trace.OnSend(szCommand);
    dwSendTick = TimeSource().TickCount();
    int nError = EBADF;
    if (nSocket < 0 || !LinkSend(nSocket, szCommand, nError)) {
        m_trace.OnSendFailed(nError);
        return false;
    }
    return true;
}

bool CInstrumentLink::SendRequest(const char* szCommand, std::uint32_t& dwSendTick)
{
    return SendRequest(m_socket.load(), szCommand, dwSendTick);
}

std::string CInstrumentLink::FindAnswer(std::uint32_t dwSendTick)
{
    CReadBuffer buffer;
    if (!m_buffers.FindAnswerBuffer(dwSendTick, buffer))
        return {};
    std::string strAnswer = CReadBufferPool::AnswerText(buffer);
    m_trace.OnAnswer(strAnswer, buffer.nId);
    m_buffers.GiveBack(buffer);
    return strAnswer;
}

std::int32_t CInstrumentLink::AnswerInteger(const std::string& strAnswer) { return ReadInt32(strAnswer); }

double CInstrumentLink::AnswerReal(const std::string& strAnswer) { return ReadDouble(strAnswer); }
