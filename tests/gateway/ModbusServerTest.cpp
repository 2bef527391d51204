// The Modbus server with real clients over loopback: libmodbus's own client for the protocol's
// answers, raw sockets for malformed frames, floods, partial and idle connections.
#include "CModbusServer.h"
#include "LogCapture.h"
#include "ModbusRegisterMap.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace ModbusMap;

namespace {

using ModbusClient = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

// This is the deleter for ModbusClient. It closes the socket and then frees the context, so each
// client cleans up when it leaves scope.
void CloseClient(modbus_t* pContext)
{
    modbus_close(pContext);
    modbus_free(pContext);
}

// The unit id is set before connecting, and answers time out after 5 s. A failed connect is
// recorded as a test failure, but the client is still returned, so the test goes on.
ModbusClient Connect(int nPort, int nUnit = 1)
{
    ModbusClient client(modbus_new_tcp("127.0.0.1", nPort), CloseClient);
    modbus_set_slave(client.get(), nUnit);
    modbus_set_response_timeout(client.get(), 5, 0);
    if (modbus_connect(client.get()) != 0)
        ADD_FAILURE() << "connect: " << modbus_strerror(errno);
    return client;
}

// A plain TCP connection for bytes no client library would send.
class RawConnection {
public:
    // TCP_NODELAY sends each Send at once instead of holding small writes back. The split-request
    // and pipelining tests depend on that timing. A failed connect is recorded, not thrown.
    explicit RawConnection(int nPort)
    {
        m_nSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(nPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int nNoDelay = 1;
        ::setsockopt(m_nSocket, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, sizeof(nNoDelay));
        if (::connect(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            ADD_FAILURE() << "connect failed";
    }
    ~RawConnection() { ::close(m_nSocket); }
    // Copying is deleted, so the socket is closed by one object only.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void Send(const std::vector<std::uint8_t>& vBytes)
    {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of SIGPIPE.
        // Because this is an ASSERT in a void function, a short send leaves only Send, not the
        // test.
        ASSERT_EQ(::send(m_nSocket, vBytes.data(), vBytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(vBytes.size()));
    }
    // True once the server has closed the connection (all answers before it are read and dropped).
    bool ClosedByServer(int nTimeoutMs = 10000)
    {
        return WaitUntil(
            [&] {
                std::uint8_t buffer[4096];
                const ssize_t n = ::recv(m_nSocket, buffer, sizeof(buffer), MSG_DONTWAIT);
                // recv returning 0 is an orderly close, and an error other than EAGAIN/EWOULDBLOCK
                // is a reset. EAGAIN means the connection is still open with nothing pending, so
                // the wait goes on.
                return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            },
            std::chrono::milliseconds(nTimeoutMs));
    }
    // Waits for n bytes of answer.
    std::vector<std::uint8_t> Receive(std::size_t n)
    {
        std::vector<std::uint8_t> vBytes;
        WaitUntil([&] {
            std::uint8_t buffer[512];
            // The read asks for no more than is still missing, so bytes beyond n stay in the
            // socket. The loop stops at n bytes or at a close, so fewer than n bytes can come
            // back.
            const ssize_t r = ::recv(m_nSocket, buffer, std::min(sizeof(buffer), n - vBytes.size()), MSG_DONTWAIT);
            if (r > 0)
                vBytes.insert(vBytes.end(), buffer, buffer + r);
            return vBytes.size() >= n || r == 0;
        });
        return vBytes;
    }
    int Socket() const { return m_nSocket; }

private:
    int m_nSocket = -1;
};

// A read of the whole header with transaction id 7, as bytes.
const std::vector<std::uint8_t> kReadHeader = {0, 7, 0, 0, 0, 6, 1, 3, 0, 0, 0, kHeaderSize};

// The image has heartbeat 77 and every plane slot present. Each slot is computed from 40 cells
// that depend on the slot number, so slots differ from one another. For example, slot 2 with i = 3
// gives 2 + 0.75 - 1 = 1.75.
std::shared_ptr<const CRegisterImage> TestImage()
{
    GatewaySnapshot snapshot;
    snapshot.eStatus = eGatewayStatus_Live;
    snapshot.nHeartbeat = 77;
    snapshot.nTanks = 2;
    snapshot.nPlanes = 12;
    for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
        std::vector<float> vCells;
        for (int i = 0; i < 40; ++i)
            vCells.push_back(static_cast<float>(nSlot) + 0.25F * static_cast<float>(i % 7) - 1.0F);
        snapshot.aSlots[static_cast<std::size_t>(nSlot)].ComputeFromImage(vCells, 10, 4);
        snapshot.aSlots[static_cast<std::size_t>(nSlot)].bPresent = true;
    }
    return std::make_shared<const CRegisterImage>(snapshot);
}

class AModbusServer : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which is read back through Port(). The image is
    // published right after Start, before any test connects.
    void StartServer(int nMaxClients = 16)
    {
        CGatewayConfig config;
        config.m_nPort = 0;
        config.m_nMaxClients = nMaxClients;
        m_pServer = std::make_unique<CModbusServer>(config);
        ASSERT_TRUE(m_pServer->Start());
        m_pServer->Publish(m_pImage);
    }
    void SetUp() override { StartServer(); }
    int Port() const { return m_pServer->Port(); }

    // The connection still answers a whole read of the header.
    void ExpectServed(modbus_t* pClient)
    {
        std::uint16_t registers[kHeaderSize];
        ASSERT_EQ(modbus_read_registers(pClient, 0, kHeaderSize, registers), kHeaderSize) << modbus_strerror(errno);
        EXPECT_EQ(registers[3], 77);
    }

    // Members are destroyed in reverse order. The server goes first, so the capture still records
    // its log lines while it shuts down.
    LogCapture m_log;
    std::shared_ptr<const CRegisterImage> m_pImage = TestImage();
    std::unique_ptr<CModbusServer> m_pServer;
};

} // namespace

TEST_F(AModbusServer, AnswersHoldingAndInputRegisterReadsFromTheSameMap)
{
    ModbusClient client = Connect(Port());
    for (const Zone& zone : kZones) {
        // The first and the last registers of each zone, and the whole plane area in two reads.
        for (const int nStart : {zone.nStart, zone.nStart + zone.nCount - std::min(zone.nCount, 125)}) {
            const int nCount = std::min(zone.nCount, 125);
            std::vector<std::uint16_t> vHolding(static_cast<std::size_t>(nCount));
            std::vector<std::uint16_t> vInput(static_cast<std::size_t>(nCount));
            ASSERT_EQ(modbus_read_registers(client.get(), nStart, nCount, vHolding.data()), nCount);
            ASSERT_EQ(modbus_read_input_registers(client.get(), nStart, nCount, vInput.data()), nCount);
            for (int i = 0; i < nCount; ++i) {
                ASSERT_EQ(vHolding[static_cast<std::size_t>(i)], m_pImage->U16(nStart + i)) << nStart + i;
                ASSERT_EQ(vInput[static_cast<std::size_t>(i)], m_pImage->U16(nStart + i)) << nStart + i;
            }
        }
    }
    std::uint16_t registers[2];
    ASSERT_EQ(modbus_read_registers(client.get(), FieldAddress(eField_LineAverage, 11, 3), 2, registers), 2);
    // ABCD decoding puts the first register in the high half of the float, so equality proves the
    // map's word order.
    EXPECT_EQ(modbus_get_float_abcd(registers), m_pImage->GetFloat(eField_LineAverage, 11, 3)) << "ABCD word order";
    EXPECT_EQ(m_pServer->ClientCount(), 1);
}

TEST_F(AModbusServer, RefusesWritesOtherFunctionsAddressesOutsideTheMapAndOtherUnitsAndKeepsServing)
{
    struct Case {
        const char* szName;
        int nExpectedErrno;
        std::function<int(modbus_t*)> request;
    };
    std::uint16_t registers[130] = {};
    std::uint8_t bits[16] = {};
    // raw sends unit and PDU bytes, and libmodbus adds the MBAP header. An exception answer is
    // exactly 9 bytes: 7 header bytes, function|0x80, and the code. Anything else returns -2, so
    // the EXPECT on -1 fails.
    auto raw = [](std::vector<std::uint8_t> vPdu) {
        return [vPdu](modbus_t* c) {
            std::uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
            if (modbus_send_raw_request(c, vPdu.data(), static_cast<int>(vPdu.size())) < 0 ||
                modbus_receive_confirmation(c, answer) != 9 || (answer[7] & 0x80) == 0)
                return -2;
            // An exception answer, read as the library reports one.
            errno = MODBUS_ENOBASE + answer[8];
            return -1;
        };
    };
    // The expected exception codes are: illegal function for every write and unserved function,
    // illegal address for ranges leaving the map, and illegal value for quantity 0 or above 125.
    const Case cases[] = {
        {"write single register", EMBXILFUN, [&](modbus_t* c) { return modbus_write_register(c, 0, 1); }},
        {"write registers", EMBXILFUN, [&](modbus_t* c) { return modbus_write_registers(c, 100, 2, registers); }},
        {"write single coil", EMBXILFUN, [&](modbus_t* c) { return modbus_write_bit(c, 0, 1); }},
        {"write coils", EMBXILFUN, [&](modbus_t* c) { return modbus_write_bits(c, 0, 8, bits); }},
        {"mask write", EMBXILFUN, [&](modbus_t* c) { return modbus_mask_write_register(c, 0, 0, 1); }},
        {"write and read", EMBXILFUN,
         [&](modbus_t* c) { return modbus_write_and_read_registers(c, 0, 1, registers, 0, 1, registers); }},
        {"read coils", EMBXILFUN, [&](modbus_t* c) { return modbus_read_bits(c, 0, 8, bits); }},
        {"report server id", EMBXILFUN, [&](modbus_t* c) { return modbus_report_slave_id(c, 16, bits); }},
        {"device identification", EMBXILFUN, raw({1, 0x2B, 0x0E, 0x01, 0x00})},
        {"unknown function 0x41", EMBXILFUN, raw({1, 0x41})},
        {"in the gap after the header", EMBXILADD, [&](modbus_t* c) { return modbus_read_registers(c, kHeaderSize, 1, registers); }},
        {"header read into the gap", EMBXILADD, [&](modbus_t* c) { return modbus_read_registers(c, 0, kHeaderSize + 1, registers); }},
        {"plane area read past its end", EMBXILADD,
         [&](modbus_t* c) { return modbus_read_input_registers(c, kPlaneBase + kPlaneAreaSize - 4, 10, registers); }},
        {"last register pair past the map", EMBXILADD, [&](modbus_t* c) { return modbus_read_registers(c, kMapEnd - 1, 2, registers); }},
        {"highest address", EMBXILADD, [&](modbus_t* c) { return modbus_read_registers(c, 0xFFFF, 1, registers); }},
        {"quantity 0", EMBXILVAL, raw({1, 3, 0, 0, 0, 0})},
        {"quantity 126", EMBXILVAL, raw({1, 4, 0x03, 0xE8, 0, 126})},
    };
    ModbusClient client = Connect(Port());
    for (const Case& c : cases) {
        // Cleared so that a leftover errno cannot match the expected code.
        errno = 0;
        EXPECT_EQ(c.request(client.get()), -1) << c.szName;
        EXPECT_EQ(errno, c.nExpectedErrno) << c.szName << ": " << modbus_strerror(errno);
        // A refusal must not close the connection, so the same client reads again after each case.
        ExpectServed(client.get());
    }
    ModbusClient otherUnit = Connect(Port(), 2);
    errno = 0;
    // Another unit id gets exception 11, which libmodbus reports as EMBXGTAR.
    EXPECT_EQ(modbus_read_registers(otherUnit.get(), 0, 1, registers), -1);
    EXPECT_EQ(errno, EMBXGTAR);
    EXPECT_TRUE(m_log.Contains("function 6 refused (function not served (the map is read-only))"));
    EXPECT_TRUE(m_log.Contains("function 3 refused (another unit id)"));
}

TEST_F(AModbusServer, AnswersEachRequestInTurnRefusedOnesIncludedAndThenTheReadSentBehindIt)
{
    struct Case {
        const char* szName;
        std::vector<std::uint8_t> vRequest;
        std::vector<std::uint8_t> vAnswer;
    };
    // Exception answers carry length 3: unit, function|0x80 and code. For 0x83 and 0xFF the high
    // bit is already set, so the function byte is echoed unchanged. Unit 0 is served like unit 1,
    // and the answer holds one register whose high byte is 0 and low byte is kVersion.
    const Case cases[] = {
        {"quantity 0", {0, 1, 0, 0, 0, 6, 1, 3, 0, 100, 0, 0}, {0, 1, 0, 0, 0, 3, 1, 0x83, 3}},
        {"quantity 126", {0, 1, 0, 0, 0, 6, 1, 4, 0x03, 0xE8, 0, 126}, {0, 1, 0, 0, 0, 3, 1, 0x84, 3}},
        {"outside the map", {0, 1, 0, 0, 0, 6, 1, 3, 0, kHeaderSize, 0, 1}, {0, 1, 0, 0, 0, 3, 1, 0x83, 2}},
        {"function 0x83", {0, 1, 0, 0, 0, 6, 1, 0x83, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 3, 1, 0x83, 1}},
        {"function 0xFF", {0, 1, 0, 0, 0, 2, 1, 0xFF}, {0, 1, 0, 0, 0, 3, 1, 0xFF, 1}},
        {"another unit", {0, 1, 0, 0, 0, 6, 9, 3, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 3, 9, 0x83, 11}},
        {"unit 0, a device addressed by its IP address", {0, 1, 0, 0, 0, 6, 0, 3, 0, 0, 0, 1},
         {0, 1, 0, 0, 0, 5, 0, 3, 2, 0, kVersion}},
    };
    // The answer to kReadHeader.
    std::vector<std::uint8_t> vHeaderAnswer = {0, 7, 0, 0, 0, 3 + 2 * kHeaderSize, 1, 3, 2 * kHeaderSize};
    // Registers go out big-endian, high byte first. The header's length is 3 bytes (unit,
    // function, byte count) plus 2 bytes per register.
    for (int i = 0; i < kHeaderSize; ++i) {
        vHeaderAnswer.push_back(static_cast<std::uint8_t>(m_pImage->U16(i) >> 8));
        vHeaderAnswer.push_back(static_cast<std::uint8_t>(m_pImage->U16(i) & 0xFF));
    }
    for (const Case& c : cases) {
        RawConnection client(Port());
        // Both requests in one segment: the second is in the socket while the first is answered.
        std::vector<std::uint8_t> vBytes = c.vRequest;
        vBytes.insert(vBytes.end(), kReadHeader.begin(), kReadHeader.end());
        client.Send(vBytes);
        std::vector<std::uint8_t> vExpected = c.vAnswer;
        vExpected.insert(vExpected.end(), vHeaderAnswer.begin(), vHeaderAnswer.end());
        // The refused answer must come first and the header answer right behind it. Nothing may be
        // dropped or reordered, and both arrive on one connection.
        EXPECT_EQ(client.Receive(vExpected.size()), vExpected) << c.szName;
    }
}

TEST_F(AModbusServer, ClosesConnectionsWithMalformedFramesWithALogLineWhileOthersAreServed)
{
    struct Case {
        const char* szName;
        std::vector<std::uint8_t> vBytes;
        const char* szLogged;
        bool bShutAfterwards = false;
    };
    // A nonzero protocol id, a length below 2, or 0x012C = 300, which is more than a Modbus TCP
    // frame can hold, are all header faults. "GET " puts 0x5420 in the protocol id. The last
    // case's length 9 leaves 2 data bytes while the byte count asks for 4.
    const Case cases[] = {
        {"half a request, then the client shuts its side", {0, 1, 0, 0, 0, 6, 1, 3}, "closed by the client within a request",
         true},
        {"protocol id 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}, "malformed frame header"},
        {"length 0", {0, 1, 0, 0, 0, 0, 1}, "malformed frame header"},
        {"length 1", {0, 1, 0, 0, 0, 1, 1}, "malformed frame header"},
        {"length above a frame", {0, 1, 0, 0, 0x01, 0x2C, 1, 3}, "malformed frame header"},
        {"text", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '\r', '\n'}, "malformed frame header"},
        {"read with a longer length field", {0, 1, 0, 0, 0, 8, 1, 3, 0, 0, 0, 1, 0, 0}, "length field does not fit"},
        {"write whose byte count runs past the frame", {0, 1, 0, 0, 0, 9, 1, 16, 0, 0, 0, 2, 4, 0, 0}, "length field does not fit"},
    };
    ModbusClient good = Connect(Port());
    for (const Case& c : cases) {
        RawConnection bad(Port());
        bad.Send(c.vBytes);
        // Shutting the write side sends FIN in the middle of a request, while the socket stays
        // readable for ClosedByServer.
        if (c.bShutAfterwards)
            ::shutdown(bad.Socket(), SHUT_WR);
        EXPECT_TRUE(bad.ClosedByServer()) << c.szName;
        ExpectServed(good.get());
    }
    // The log lines are checked after all cases. Each one only has to appear, in any order.
    for (const Case& c : cases)
        EXPECT_TRUE(m_log.Contains(c.szLogged)) << c.szName;
    // Only the good client should remain. WaitUntil allows for the server noticing the closes
    // later.
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->ClientCount() == 1; }));
}

TEST_F(AModbusServer, WaitsForTheRestOfASplitRequestWithoutHoldingOtherClientsUp)
{
    RawConnection slow(Port());
    // Five bytes are not even the 7-byte MBAP header, so the server must keep this connection
    // waiting while it serves the other client.
    slow.Send({kReadHeader.begin(), kReadHeader.begin() + 5});
    ModbusClient other = Connect(Port());
    ExpectServed(other.get());
    slow.Send({kReadHeader.begin() + 5, kReadHeader.end()});
    const std::vector<std::uint8_t> vAnswer = slow.Receive(9 + 2 * kHeaderSize);
    ASSERT_EQ(vAnswer.size(), 9U + 2 * kHeaderSize);
    EXPECT_EQ(vAnswer[1], 7);  // transaction id
    EXPECT_EQ(vAnswer[8], 2 * kHeaderSize);
    // Data starts at byte 9, so register 3 fills bytes 15–16, and its low byte at 16 is 77.
    EXPECT_EQ(vAnswer[9 + 2 * 3 + 1], 77);  // heartbeat register, low byte
}

TEST_F(AModbusServer, RefusesClientsBeyondItsLimitAndTakesNewOnesWhenOneLeaves)
{
    // The server from SetUp is destroyed first, and a new one with a limit of 3 starts on a fresh
    // port.
    m_pServer.reset();
    StartServer(3);
    std::vector<ModbusClient> vClients;
    for (int i = 0; i < 3; ++i) {
        vClients.push_back(Connect(Port()));
        ExpectServed(vClients.back().get());
    }
    std::vector<std::unique_ptr<RawConnection>> vFlood;
    // Each of these 20 connections is accepted by TCP and then closed by the server, because the
    // limit is already reached.
    for (int i = 0; i < 20; ++i)
        vFlood.push_back(std::make_unique<RawConnection>(Port()));
    for (auto& pConnection : vFlood)
        EXPECT_TRUE(pConnection->ClosedByServer());
    EXPECT_TRUE(m_log.Contains("refused: already 3 clients"));
    for (auto& client : vClients)
        ExpectServed(client.get());
    // Dropping a client closes its connection. Once the count falls to 2, a new client has to be
    // admitted.
    vClients.pop_back();
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->ClientCount() == 2; }));
    ModbusClient late = Connect(Port());
    ExpectServed(late.get());
}

TEST_F(AModbusServer, DisconnectsAClientThatDoesNotReadItsAnswers)
{
    RawConnection reader(Port());
    // A 4 KB receive buffer that is never read fills quickly. The 1000 requests of 125 registers
    // each would bring back 1000 × 259 bytes of answers, so the server's sends back up.
    const int nSmall = 4096;
    ::setsockopt(reader.Socket(), SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
    ::fcntl(reader.Socket(), F_SETFL, ::fcntl(reader.Socket(), F_GETFL) | O_NONBLOCK);
    std::vector<std::uint8_t> vMany;
    for (int i = 0; i < 1000; ++i) {
        const std::uint8_t big[] = {0, 1, 0, 0, 0, 6, 1, 3, 0x03, 0xE8, 0, 125};
        vMany.insert(vMany.end(), std::begin(big), std::end(big));
    }
    ModbusClient other = Connect(Port());
    bool bClosed = WaitUntil(
        [&] {
            // Sending repeats until a real error appears, such as a reset after the server closes,
            // or until the server logs that it gave up sending.
            const ssize_t n = ::send(reader.Socket(), vMany.data(), vMany.size(), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return true;
            return m_log.Contains("the answer could not be sent");
        },
        std::chrono::milliseconds(30000));
    EXPECT_TRUE(bClosed);
    ExpectServed(other.get());
}

TEST(AModbusServerClock, ClosesAClientThatSendsNoWholeRequestWithinTheIdleTime)
{
    // Sixty seconds of the gateway's clock pass in a tenth of a second.
    ScopedTimeSource clock(std::make_shared<ScaledTimeSource>(600.0));
    LogCapture log;
    CGatewayConfig config;
    config.m_nPort = 0;
    CModbusServer server(config);
    ASSERT_TRUE(server.Start());
    RawConnection silent(server.Port());
    RawConnection partial(server.Port());
    // Three bytes are less than a header, so this connection has sent no whole request and counts
    // as idle just like the silent one.
    partial.Send({0, 1, 0});
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_TRUE(partial.ClosedByServer());
    EXPECT_TRUE(log.Contains("no whole request for 60 s"));
    server.Stop();
}
