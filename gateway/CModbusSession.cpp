// Serving one connection. The MBAP header is only peeked at to know when a whole request is in the
// socket; libmodbus reads it and answers the reads it serves, and with waits of a microsecond it never
// blocks. Refusals are answered here: libmodbus flushes the socket after some of its own (a request
// sent behind one would be lost) and wraps a function code from 0x80 up.
#include "CModbusSession.h"

#include "GatewayLog.h"
#include "NumberText.h"
#include "ModbusRegisterMap.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHeaderLength = 7;  // MBAP: transaction, protocol, length, unit
constexpr int kMaxFrame = MODBUS_TCP_MAX_ADU_LENGTH;
constexpr int kAnyUnit = MODBUS_TCP_SLAVE;
// The Modbus TCP guide allows 0 beside 255 for a device that is addressed by its IP address.
constexpr int kDirectUnit = 0;

bool IsReadFunction(int nFunction)
{
    return nFunction == MODBUS_FC_READ_HOLDING_REGISTERS || nFunction == MODBUS_FC_READ_INPUT_REGISTERS;
}

} // namespace

CModbusSession::CModbusSession(int nSocket, std::string strPeer, int nUnitId, std::uint32_t dwNow)
    : m_nSocket(nSocket), m_strPeer(std::move(strPeer)), m_nUnitId(nUnitId), m_pContext(modbus_new_tcp("127.0.0.1", 0)),
      m_dwLastRequest(dwNow)
{
    if (m_pContext != nullptr) {
        modbus_set_socket(m_pContext, m_nSocket);
        // The request is wholly in the socket before libmodbus reads it: no wait is needed, and a
        // request whose lengths disagree fails at once instead of holding the thread.
        modbus_set_indication_timeout(m_pContext, 0, 1);
        modbus_set_byte_timeout(m_pContext, 0, 1);
        // libmodbus sleeps this long before it drops the rest of a request with a bad quantity.
        modbus_set_response_timeout(m_pContext, 0, 1);
    }
}

CModbusSession::~CModbusSession()
{
    if (m_pContext != nullptr)
        modbus_free(m_pContext);
    ::close(m_nSocket);
}

bool CModbusSession::OnReadable(const CRegisterImage& image, std::uint32_t dwNow)
{
    if (m_pContext == nullptr) {
        LogClose("no libmodbus context");
        return false;
    }
    m_bPartial = false;
    for (int i = 0; i < kMaxRequestsPerTurn; ++i) {
        switch (ServeOne(image, dwNow)) {
        case eStep_Answered:
            break;
        case eStep_Wait:
            return true;
        case eStep_Close:
            return false;
        }
    }
    return true;
}

CModbusSession::eStep CModbusSession::ServeOne(const CRegisterImage& image, std::uint32_t dwNow)
{
    std::uint8_t frame[kMaxFrame];
    ssize_t nPeeked = ::recv(m_nSocket, frame, kHeaderLength, MSG_PEEK | MSG_DONTWAIT);
    if (nPeeked == 0) {
        LogClose("closed by the client");
        return eStep_Close;
    }
    if (nPeeked < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return eStep_Wait;
        LogClose(ErrorText(errno).c_str());
        return eStep_Close;
    }
    if (nPeeked < kHeaderLength) {
        m_bPartial = true;
        return eStep_Wait;
    }
    const int nProtocol = (frame[2] << 8) | frame[3];
    const int nLength = (frame[4] << 8) | frame[5];  // unit, function and data
    if (nProtocol != 0 || nLength < 2 || nLength > kMaxFrame - 6) {
        LogClose("malformed frame header");
        return eStep_Close;
    }
    const int nFrame = 6 + nLength;
    nPeeked = ::recv(m_nSocket, frame, static_cast<std::size_t>(nFrame), MSG_PEEK | MSG_DONTWAIT);
    if (nPeeked < nFrame) {
        m_bPartial = true;
        return eStep_Wait;
    }

    std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    const int nReceived = modbus_receive(m_pContext, request);
    if (nReceived < kHeaderLength + 1) {
        LogClose(nReceived < 0 ? modbus_strerror(errno) : "short request");
        return eStep_Close;
    }
    const int nFunction = request[kHeaderLength];
    if (nReceived != nFrame) {
        // libmodbus reads what the function needs. A function it does not know needs nothing past its
        // code; the rest of that frame is dropped so the stream stays in step. Any other disagreement
        // between the length field and the function means the stream cannot be trusted.
        if (nReceived > nFrame || IsReadFunction(nFunction)) {
            LogClose("length field does not fit the function");
            return eStep_Close;
        }
        std::uint8_t rest[kMaxFrame];
        if (::recv(m_nSocket, rest, static_cast<std::size_t>(nFrame - nReceived), MSG_DONTWAIT) != nFrame - nReceived) {
            LogClose("length field does not fit the function");
            return eStep_Close;
        }
    }
    m_dwLastRequest = dwNow;
    ++m_nRequests;

    const int nUnit = request[kHeaderLength - 1];
    if (nUnit != m_nUnitId && nUnit != kAnyUnit && nUnit != kDirectUnit)
        return Refuse(request, MODBUS_EXCEPTION_GATEWAY_TARGET, "another unit id") ? eStep_Answered : eStep_Close;
    if (!IsReadFunction(nFunction))
        return Refuse(request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION, "function not served (the map is read-only)")
                   ? eStep_Answered
                   : eStep_Close;

    // A read must lie within the zone it starts in; an address in a gap or beyond the map has none.
    const int nAddress = (request[kHeaderLength + 1] << 8) | request[kHeaderLength + 2];
    const int nQuantity = (request[kHeaderLength + 3] << 8) | request[kHeaderLength + 4];
    const ModbusMap::Zone* pZone = ModbusMap::ZoneOf(nAddress);
    if (nQuantity < 1 || nQuantity > MODBUS_MAX_READ_REGISTERS)
        return Refuse(request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, "quantity of 0 or above 125") ? eStep_Answered
                                                                                                : eStep_Close;
    if (pZone == nullptr || nAddress + nQuantity > pZone->nStart + pZone->nCount)
        return Refuse(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, "registers outside the map") ? eStep_Answered
                                                                                                 : eStep_Close;
    // libmodbus only reads the tables for the two read functions.
    modbus_mapping_t mapping{};
    auto* pRegisters = const_cast<std::uint16_t*>(image.Data() + pZone->nStart);
    mapping.start_registers = mapping.start_input_registers = pZone->nStart;
    mapping.nb_registers = mapping.nb_input_registers = pZone->nCount;
    mapping.tab_registers = mapping.tab_input_registers = pRegisters;
    if (modbus_reply(m_pContext, request, nReceived, &mapping) < 0) {
        LogClose("the answer could not be sent");
        return eStep_Close;
    }
    return eStep_Answered;
}

bool CModbusSession::Refuse(const std::uint8_t* pRequest, unsigned nException, const char* szWhy)
{
    ++m_nRefused;
    if (m_nRefused == 1)
        GatewayLog("PyrolanModbusGateway: client %s: function %d refused (%s)", m_strPeer.c_str(),
                   pRequest[kHeaderLength], szWhy);
    // The request's transaction id and unit, a length of 3, the function with its high bit set, the code.
    const std::uint8_t answer[] = {pRequest[0],
                                   pRequest[1],
                                   0,
                                   0,
                                   0,
                                   3,
                                   pRequest[kHeaderLength - 1],
                                   static_cast<std::uint8_t>(pRequest[kHeaderLength] | 0x80U),
                                   static_cast<std::uint8_t>(nException)};
    const ssize_t nSent = ::send(m_nSocket, answer, sizeof(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (nSent != static_cast<ssize_t>(sizeof(answer))) {
        LogClose("the answer could not be sent");
        return false;
    }
    return true;
}

void CModbusSession::LogClose(const char* szWhy) const
{
    GatewayLog("PyrolanModbusGateway: client %s disconnected: %s (%u requests, %u refused)", m_strPeer.c_str(), szWhy,
               m_nRequests, m_nRefused);
}

void CModbusSession::LogIdleClose(int nIdleSeconds) const
{
    GatewayLog("PyrolanModbusGateway: client %s disconnected: no whole request for %d s (%u requests, %u refused)",
               m_strPeer.c_str(), nIdleSeconds, m_nRequests, m_nRefused);
}
