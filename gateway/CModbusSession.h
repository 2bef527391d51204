// One client connection of the Modbus server: takes whole requests off its socket without blocking
// and answers them from the current register image, in the order they came.
#pragma once

#include "CRegisterImage.h"

#include <cstdint>
#include <string>

struct _modbus;

class CModbusSession {
public:
    // Takes over the connected socket, which must be non-blocking and below FD_SETSIZE (libmodbus
    // waits on it with select).
    CModbusSession(int nSocket, std::string strPeer, int nUnitId, std::uint32_t dwNow);
    ~CModbusSession();
    CModbusSession(const CModbusSession&) = delete;
    CModbusSession& operator=(const CModbusSession&) = delete;

    // Answers every whole request waiting on the socket (a bounded number per call, so that one client
    // cannot hold the others up). A partial request stays in the socket until the rest arrives.
    // False when the connection is to be closed: the peer closed it, a frame was malformed, or an
    // answer could not be sent; the reason has been logged.
    bool OnReadable(const CRegisterImage& image, std::uint32_t dwNow);
    // Logs the end of a connection that was idle too long; the caller then destroys the session.
    void LogIdleClose(int nIdleSeconds) const;
    // Logs the end of the connection for another reason.
    void LogClose(const char* szWhy) const;

    int Socket() const { return m_nSocket; }
    // True while part of a request sits in the socket: the socket stays readable without news, so the
    // server looks again after a short pause instead of waiting for it to become readable.
    bool HoldsPartialRequest() const { return m_bPartial; }
    std::uint32_t LastRequestTick() const { return m_dwLastRequest; }
    const std::string& Peer() const { return m_strPeer; }

    // Whole requests answered per call at most.
    static constexpr int kMaxRequestsPerTurn = 16;

private:
    enum eStep { eStep_Answered, eStep_Wait, eStep_Close };
    eStep ServeOne(const CRegisterImage& image, std::uint32_t dwNow);
    // Sends the exception answer to the request, leaving the requests behind it in the socket; false,
    // logged, when it cannot be sent.
    bool Refuse(const std::uint8_t* pRequest, unsigned nException, const char* szWhy);

    int m_nSocket;
    std::string m_strPeer;
    int m_nUnitId;
    _modbus* m_pContext;
    std::uint32_t m_dwLastRequest;
    std::uint32_t m_nRequests = 0;
    std::uint32_t m_nRefused = 0;
    bool m_bPartial = false;
};
