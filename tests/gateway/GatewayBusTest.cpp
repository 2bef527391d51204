// The gateway program against the real server on a private bus, fed by the instrument simulator whose
// plant has a line without a fibre section: an independent Modbus client (pymodbus) finds the figures
// and alarms the server answers through the bus; the gateway holds the broker, notices a killed server
// and creates it anew. Beside a stand-in for the server's alarms alone, the alarms and their changes
// reach the registers, and a server without alarms leaves them unknown.
#include "AlarmBusValues.h"
#include "BusFixture.h"
#include "CInstrumentSimulator.h"
#include "IPyrolanBroker.h"
#include "ModbusRegisterMap.h"
#include "PlantTypes.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ModbusMap;

namespace {

constexpr float kAlarm4Other = 25.0F;  // the simulated walls stay around 20 °C: every side plane alarms

// The demo plant without the segment of line 2 of plane 0: that line never has values, so the server
// answers -300.0 as the plane's lowest temperature.
SimPlant PlantWithADeadLine()
{
    SimPlant plant = SimPlant::Demo();
    auto& vSegments = plant.vChannels[0].vSegments;
    vSegments.erase(vSegments.begin() + 1);
    return plant;
}

std::string RunCommand(const std::string& strCommand)
{
    std::string strOutput;
    if (std::FILE* pPipe = ::popen(strCommand.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pPipe)) > 0)
            strOutput.append(buffer, n);
        ::pclose(pPipe);
    }
    return strOutput;
}

// The gateway program on the bus with the given configuration; its process id, and its port in *pPort
// once it listens.
pid_t StartGateway(BusFixture& bus, TempDir& dir, const std::string& strIni, int* pPort)
{
    ::setenv("PYROLAN_GATEWAY_INI", dir.Write("PyrolanModbusGateway.ini", strIni).c_str(), 1);
    int nOutput = -1;
    const pid_t pid = bus.Spawn(PYROLAN_GATEWAY_PATH, {}, &nOutput);
    ::unsetenv("PYROLAN_GATEWAY_INI");
    if (pid <= 0)
        return pid;
    std::string strLine;
    pollfd poll{nOutput, POLLIN, 0};
    while (strLine.find('\n') == std::string::npos && ::poll(&poll, 1, 10000) > 0) {
        char buffer[256];
        const ssize_t n = ::read(nOutput, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        strLine.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(nOutput);
    if (std::sscanf(strLine.c_str(), "listening on 127.0.0.1:%d", pPort) != 1)
        ADD_FAILURE() << strLine << bus.ServerLog();
    return pid;
}

void StopGateway(pid_t pid)
{
    if (pid > 0 && !BusFixture::ProcessEnded(pid)) {
        ::kill(pid, SIGTERM);
        BusFixture::WaitForExit(pid, 10000);
    }
}

using ModbusClient = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

ModbusClient ConnectModbus(int nPort)
{
    ModbusClient client(modbus_new_tcp("127.0.0.1", nPort), [](modbus_t* c) {
        modbus_close(c);
        modbus_free(c);
    });
    if (modbus_connect(client.get()) != 0)
        client.reset();
    return client;
}

// One register through libmodbus; -1 when the read fails.
int ReadRegister(int nPort, int nAddress)
{
    const ModbusClient client = ConnectModbus(nPort);
    std::uint16_t nValue = 0;
    if (!client || modbus_read_input_registers(client.get(), nAddress, 1, &nValue) != 1)
        return -1;
    return nValue;
}

class AGatewayOnTheBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_simulator.SetTraceIntervalMs(150);
        ASSERT_TRUE(m_simulator.Start(0));
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni =
            m_dir.Write("PyrolanServer.ini", m_simulator.Plant().ConfigText("127.0.0.1", m_simulator.Port(), ""));
        options.strTimeScale = "20";  // the server asks for a new trace every half second
        m_pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(m_pBus->Started()) << m_pBus->Error();
        m_gatewayPid =
            StartGateway(*m_pBus, m_dir, "Port=0\nAlarm4Other=" + std::to_string(kAlarm4Other) + "\n", &m_nPort);
        ASSERT_GT(m_gatewayPid, 0);
        ASSERT_GT(m_nPort, 0);
    }

    void TearDown() override { StopGateway(m_gatewayPid); }

    int ReadRegister(int nAddress) { return ::ReadRegister(m_nPort, nAddress); }

    // Every plane has valid figures through the bus.
    static bool AllPlanesValid(IPyrolanBroker& broker)
    {
        for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
            float fMax = kInvalidTemperature;
            if (broker.GetPlaneTemperature(nSlot / 6, nSlot % 6, nullptr, nullptr, &fMax, nullptr, nullptr, nullptr) !=
                    S_OK ||
                !IsValidTemperature(fMax))
                return false;
        }
        return true;
    }

    TempDir m_dir;
    CInstrumentSimulator m_simulator{PlantWithADeadLine()};
    std::unique_ptr<BusFixture> m_pBus;
    pid_t m_gatewayPid = -1;
    int m_nPort = 0;
};

// What the server answers for its active alarms; nothing when it does not answer them.
std::optional<ActiveAlarmList> ActiveAlarms(QDBusConnection& connection)
{
    RegisterAlarmBusTypes();
    const QDBusMessage reply = connection.call(
        QDBusMessage::createMethodCall(kBrokerBusName, kAlarmsObjectPath, kAlarmsInterface, "GetActiveAlarms"),
        QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    return qdbus_cast<ActiveAlarmList>(reply.arguments().at(0));
}

// Differences between the alarm registers pymodbus read and the server's alarms; empty when they agree.
std::string CompareAlarms(const std::vector<int>& vHeader, const std::map<int, std::pair<int, int>>& mapCounts,
                          const std::map<int, double>& mapLowest, const std::optional<ActiveAlarmList>& alarms)
{
    std::ostringstream diff;
    int nUnacknowledged = 0;
    std::map<int, std::pair<int, int>> mapExpected;
    std::map<int, double> mapExpectedLowest;
    for (int nSlot = 0; nSlot < kPlaneSlots; ++nSlot) {
        mapExpected[nSlot] = alarms ? std::pair(0, 0) : std::pair(0xFFFF, 0xFFFF);
        mapExpectedLowest[nSlot] = kInvalidValue;
    }
    for (const CActiveAlarm& alarm : alarms.value_or(ActiveAlarmList{})) {
        const int nSlot = alarm.nTank * 6 + alarm.nPlane;
        nUnacknowledged += alarm.bAcknowledged ? 0 : 1;
        ++mapExpected[nSlot].first;
        mapExpected[nSlot].second |= alarm.bAcknowledged ? 0 : 1;
        if (alarm.type == eAlarmType::Cold && (mapExpectedLowest[nSlot] == kInvalidValue ||
                                               alarm.fLowest < static_cast<float>(mapExpectedLowest[nSlot])))
            mapExpectedLowest[nSlot] = alarm.fLowest;
    }
    const int nActive = alarms ? static_cast<int>(alarms->size()) : 0xFFFF;
    if (vHeader.size() != 8 || vHeader[6] != nActive || vHeader[7] != (alarms ? nUnacknowledged : 0xFFFF))
        diff << "alarm counts: modbus " << (vHeader.size() == 8 ? vHeader[6] : -1) << " of server's " << nActive
             << "\n";
    if (mapCounts != mapExpected || mapLowest != mapExpectedLowest)
        diff << "plane alarms differ from the server's " << nActive << " alarms\n";
    return diff.str();
}

// Differences between what pymodbus read and what the broker answers; empty when they agree.
std::string CompareWithBroker(const std::string& strDump, IPyrolanBroker& broker,
                              const std::optional<ActiveAlarmList>& alarms)
{
    std::ostringstream diff;
    std::istringstream input(strDump);
    std::string strKind;
    int nPlanes = 0, nLines = 0;
    std::vector<int> v;
    std::map<int, std::pair<int, int>> mapAlarmCounts;
    std::map<int, double> mapAlarmLowest;
    while (input >> strKind) {
        if (strKind == "header") {
            v.assign(8, 0);
            for (int& n : v)
                input >> n;
            // The server's clock runs twenty times faster: without new traces it turns stale within seconds.
            const bool bStatus = v[4] == eGatewayStatus_Live || v[4] == eGatewayStatus_Stale;
            if (v[0] != kVersion || v[1] != 2 || v[2] != 12 || !bStatus || v[5] == kNoValue)
                diff << "header " << v[0] << " " << v[1] << " " << v[2] << " status " << v[4] << " seconds " << v[5]
                     << "\n";
        } else if (strKind == "plane") {
            int nSlot = 0, nLineOfMin = 0, nLineOfMax = 0, nFirstEmpty = 0, nAlarm = 0, nAge = 0, nLineCount = 0;
            int nLineOfLowestValid = 0, nEmptyLines = 0;
            double dMin = 0, dMax = 0, dAvg = 0, dLowestValid = 0;
            input >> nSlot >> dMin >> dMax >> dAvg >> nLineOfMin >> nLineOfMax >> nFirstEmpty >> nAlarm >> nAge >>
                nLineCount >> dLowestValid >> nLineOfLowestValid >> nEmptyLines;
            float fMin = 0, fMax = 0, fAvg = 0;
            std::int32_t nMin = 0, nMax = 0, nEmpty = 0, nCount = 0;
            const int t = nSlot / 6, p = nSlot % 6;
            if (broker.GetPlaneTemperature(t, p, &fMin, &nMin, &fMax, &nMax, &fAvg, &nEmpty) != S_OK ||
                broker.get_LinesNumber(t, p, &nCount) != S_OK) {
                diff << "plane " << nSlot << ": the broker does not answer\n";
                continue;
            }
            // The lowest value over the lines that have any, and the lines without.
            float fLowestValid = kInvalidTemperature;
            int nLowestValidLine = 0xFFFF, nLinesEmpty = 0;
            for (int nLine = 0; nLine < nCount; ++nLine) {
                float fLineMin = kInvalidTemperature;
                broker.GetLineTemperature(t, p, nLine, &fLineMin, nullptr, nullptr);
                if (!IsValidTemperature(fLineMin))
                    ++nLinesEmpty;
                else if (nLowestValidLine == 0xFFFF || fLineMin < fLowestValid) {
                    fLowestValid = fLineMin;
                    nLowestValidLine = nLine;
                }
            }
            const float fThreshold = p == ePlaneTop ? -26.0F : kAlarm4Other;
            const bool bAlarm = IsValidTemperature(fLowestValid) && fLowestValid < fThreshold;
            if (static_cast<float>(dMin) != fMin || static_cast<float>(dMax) != fMax ||
                static_cast<float>(dAvg) != (nEmpty == 0xFFFF ? fAvg : kInvalidTemperature) ||
                nLineOfMin != (IsValidTemperature(fMin) ? nMin : 0xFFFF) ||
                nLineOfMax != nMax || nFirstEmpty != nEmpty || nAlarm != (bAlarm ? 1 : 0) || nLineCount != nCount ||
                static_cast<float>(dLowestValid) != fLowestValid || nLineOfLowestValid != nLowestValidLine ||
                nEmptyLines != nLinesEmpty)
                diff << "plane " << nSlot << ": modbus " << dMin << "@" << nLineOfMin << " " << dMax << "@"
                     << nLineOfMax << " avg " << dAvg << " empty " << nFirstEmpty << " alarm " << nAlarm << " age "
                     << nAge << " lines " << nLineCount << " valid " << dLowestValid << "@" << nLineOfLowestValid
                     << " empty lines " << nEmptyLines << "; bus " << fMin << "@" << nMin << " " << fMax << "@" << nMax
                     << " avg " << fAvg << " empty " << nEmpty << " lines " << nCount << " valid " << fLowestValid
                     << "@" << nLowestValidLine << " empty lines " << nLinesEmpty << "\n";
            ++nPlanes;
        } else if (strKind == "alarms") {
            int nSlot = 0, nActive = 0, nUnacknowledged = 0;
            double dLowest = 0;
            input >> nSlot >> nActive >> nUnacknowledged >> dLowest;
            mapAlarmCounts[nSlot] = {nActive, nUnacknowledged};
            mapAlarmLowest[nSlot] = dLowest;
        } else if (strKind == "line") {
            int nSlot = 0, nLine = 0;
            double dMin = 0, dMax = 0, dAvg = 0;
            input >> nSlot >> nLine >> dMin >> dMax >> dAvg;
            float fMin = 0, fMax = 0, fAvg = 0;
            if (broker.GetLineTemperature(nSlot / 6, nSlot % 6, nLine, &fMin, &fMax, &fAvg) != S_OK ||
                static_cast<float>(dMin) != fMin || static_cast<float>(dMax) != fMax || static_cast<float>(dAvg) != fAvg)
                diff << "line " << nSlot << "/" << nLine << ": modbus " << dMin << " " << dMax << " " << dAvg << "; bus "
                     << fMin << " " << fMax << " " << fAvg << "\n";
            ++nLines;
        } else {
            diff << "unexpected output: " << strKind << "\n";
            break;
        }
    }
    if (nPlanes != kPlaneSlots || nLines != kPlaneSlots * 4)
        diff << nPlanes << " planes and " << nLines << " lines read\n";
    diff << CompareAlarms(v, mapAlarmCounts, mapAlarmLowest, alarms);
    return diff.str();
}

} // namespace

TEST_F(AGatewayOnTheBus, ServesTheFiguresTheBrokerAnswersToAnIndependentModbusClient)
{
    QDBusConnection connection = m_pBus->Connect();
    std::shared_ptr<IPyrolanBroker> broker;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &broker, connection), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return AllPlanesValid(*broker); }, std::chrono::milliseconds(60000)))
        << m_pBus->ServerLog();
    // No new traces from here on; the last one may still be on its way to the gateway.
    m_simulator.SetTraceIntervalMs(0);
    const std::string strCommand = std::string("/usr/bin/python3 ") + PYROLAN_GATEWAY_TEST_DIR +
                                   "/read_modbus_map.py " + std::to_string(m_nPort) + " 2>&1";
    std::string strDiff;
    std::string strDump;
    WaitUntil(
        [&] {
            strDump = RunCommand(strCommand);
            strDiff = CompareWithBroker(strDump, *broker, ActiveAlarms(connection));
            return strDiff.empty();
        },
        std::chrono::milliseconds(20000));
    EXPECT_EQ(strDiff, "") << strDump;
    // Plane 0's line 1 has no values; the cold lines beside it still raise the alarm.
    EXPECT_EQ(ReadRegister(FieldAddress(eField_PlaneLastValidLine, 0)), 1);
    EXPECT_EQ(ReadRegister(FieldAddress(eField_PlaneEmptyLines, 0)), 1);
    EXPECT_EQ(ReadRegister(FieldAddress(eField_PlaneAlarm, 0)), 1);
}

TEST_F(AGatewayOnTheBus, HoldsTheServerCreatesItAnewAfterItWasKilledReportsTheInstrumentGoneAndLetsGoWhenStopped)
{
    ASSERT_TRUE(WaitUntil([&] { return ReadRegister(FieldAddress(eField_Status)) == eGatewayStatus_Live; },
                          std::chrono::milliseconds(60000)))
        << m_pBus->ServerLog();
    const pid_t firstServer = m_pBus->ServerPid();
    ASSERT_GT(firstServer, 0);

    ::kill(firstServer, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return ReadRegister(FieldAddress(eField_Status)) == eGatewayStatus_NoServer; }))
        << m_pBus->ServerLog();
    EXPECT_EQ(ReadRegister(FieldAddress(eField_TankCount)), 0);
    EXPECT_EQ(ReadRegister(FieldAddress(eField_PlaneLowest, 0)), 0xC396);  // high word of -300.0, 0xC3960000
    ASSERT_TRUE(WaitUntil([&] { return ReadRegister(FieldAddress(eField_Status)) == eGatewayStatus_Live; },
                          std::chrono::milliseconds(30000)))
        << m_pBus->ServerLog();
    const pid_t secondServer = m_pBus->ServerPid();
    EXPECT_GT(secondServer, 0);
    EXPECT_NE(secondServer, firstServer);
    EXPECT_NE(m_pBus->ServerLog().find("creating the broker anew"), std::string::npos);

    // The instrument goes away: the server reports it through its status interface, the register follows.
    m_simulator.Stop();
    EXPECT_TRUE(WaitUntil([&] { return ReadRegister(FieldAddress(eField_Status)) == eGatewayStatus_NotConnected; },
                          std::chrono::milliseconds(30000)))
        << m_pBus->ServerLog();

    // Nobody but the gateway holds the broker: the server runs until the gateway lets go.
    ::kill(m_gatewayPid, SIGTERM);
    EXPECT_EQ(BusFixture::WaitForExit(m_gatewayPid, 10000), 0);
    EXPECT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(secondServer); }, std::chrono::milliseconds(15000)));
}

namespace {

// The server's alarm interface as a test serves it: GetActiveAlarms answers the list it was given last,
// or the error of a server that has no such method; a new list is also sent as the change signal. Every
// other call under the broker's path fails at once, so the gateway's attempts to create the broker end
// quickly and it goes on publishing between them.
class CFakeAlarms final : public QDBusVirtualObject {
public:
    void Set(const ActiveAlarmList& vAlarms, QDBusConnection& connection)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vAlarms = vAlarms;
        }
        QDBusMessage signal = QDBusMessage::createSignal(kAlarmsObjectPath, kAlarmsInterface, "ActiveAlarmsChanged");
        signal << QVariant::fromValue(vAlarms);
        connection.send(signal);
    }
    void SetFailing(bool bFailing) { m_bFailing = bFailing; }
    int Calls() const { return m_nCalls; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.path() != QLatin1String(kAlarmsObjectPath) ||
            message.member() != QLatin1String("GetActiveAlarms")) {
            connection.send(message.createErrorReply(kErrorFail, "not served here"));
            return true;
        }
        ++m_nCalls;
        if (m_bFailing) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, "no such method"));
            return true;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        connection.send(message.createReply(QVariant::fromValue(m_vAlarms)));
        return true;
    }

private:
    std::mutex m_mutex;
    ActiveAlarmList m_vAlarms;
    std::atomic<bool> m_bFailing{false};
    std::atomic<int> m_nCalls{0};
};

CActiveAlarm Alarm(std::int64_t nId, std::int32_t nTank, std::int32_t nPlane, eAlarmType type, float fLowest)
{
    CActiveAlarm alarm;
    alarm.nAlarmId = nId;
    alarm.nTank = nTank;
    alarm.nPlane = nPlane;
    alarm.type = type;
    alarm.fLowest = fLowest;
    return alarm;
}

// A bus without a server: the test owns the broker's name and serves only the alarms, on a thread of
// their own so that they answer while the test waits.
class AGatewayBesideTheServersAlarms : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterAlarmBusTypes();
        BusFixture::Options options;
        options.bRegister = false;
        m_pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(m_pBus->Started()) << m_pBus->Error();
        m_connection = m_pBus->Connect();
        // Registered before it moves: the connection gives it a child of its own.
        ASSERT_TRUE(m_connection.registerVirtualObject(kBrokerObjectPath, &m_fake, QDBusConnection::SubPath));
        m_fake.moveToThread(&m_thread);
        m_thread.start();
        ASSERT_TRUE(m_connection.registerService(kBrokerBusName));
        m_gatewayPid = StartGateway(*m_pBus, m_dir, "Port=0\n", &m_nPort);
        ASSERT_GT(m_gatewayPid, 0);
        ASSERT_GT(m_nPort, 0);
    }

    void TearDown() override
    {
        StopGateway(m_gatewayPid);
        // The fixture ends whatever owns the broker's name: not this process.
        m_connection.unregisterService(kBrokerBusName);
        m_connection.unregisterObject(kBrokerObjectPath);
        m_thread.quit();
        m_thread.wait();
    }

    // The registers from the plant's alarm counts to the end of the plane alarm blocks, as one client
    // reads them; empty when a read fails.
    struct Registers {
        std::vector<std::uint16_t> vHeader;
        std::vector<std::uint16_t> vPlanes;
        int Plane(eMapField eField, int nSlot) const
        {
            return vPlanes[static_cast<std::size_t>(FieldAddress(eField, nSlot) - kPlaneAlarmsBase)];
        }
        float Lowest(int nSlot) const
        {
            return modbus_get_float_abcd(&vPlanes[static_cast<std::size_t>(
                FieldAddress(eField_PlaneLowestAlarm, nSlot) - kPlaneAlarmsBase)]);
        }
    };
    Registers Read() const
    {
        Registers registers;
        registers.vHeader.resize(kHeaderSize);
        registers.vPlanes.resize(kPlaneAlarmsAreaSize);
        const ModbusClient client = ConnectModbus(m_nPort);
        if (!client ||
            modbus_read_registers(client.get(), kHeaderBase, kHeaderSize, registers.vHeader.data()) != kHeaderSize ||
            modbus_read_registers(client.get(), kPlaneAlarmsBase, kPlaneAlarmsAreaSize, registers.vPlanes.data()) !=
                kPlaneAlarmsAreaSize)
            return {};
        return registers;
    }
    // Waits until the plant's count of active alarms reads nActive; the registers read then, empty when
    // it never did.
    Registers WaitForActive(int nActive) const
    {
        Registers registers;
        if (!WaitUntil([&] {
                registers = Read();
                return !registers.vHeader.empty() && registers.vHeader[FieldAddress(eField_ActiveAlarms)] == nActive;
            }))
            return {};
        return registers;
    }

    TempDir m_dir;
    std::unique_ptr<BusFixture> m_pBus;
    QDBusConnection m_connection{QString()};
    QThread m_thread;
    CFakeAlarms m_fake;
    pid_t m_gatewayPid = -1;
    int m_nPort = 0;
};

} // namespace

TEST_F(AGatewayBesideTheServersAlarms, ServesTheAlarmsAndTheirChangesAndUnknownForAServerWithoutThem)
{
    // The server's first answer: no alarm at all.
    Registers registers = WaitForActive(0);
    ASSERT_FALSE(registers.vHeader.empty()) << m_pBus->ServerLog();
    EXPECT_EQ(registers.vHeader[FieldAddress(eField_UnacknowledgedAlarms)], 0);
    EXPECT_EQ(registers.Plane(eField_PlaneActiveAlarms, 2), 0);
    EXPECT_EQ(registers.Lowest(2), kInvalidValue);
    // No broker could be created beside this stand-in, yet its alarms are served.
    EXPECT_EQ(registers.vHeader[FieldAddress(eField_Status)], eGatewayStatus_NoServer);

    // A cold area on plane 2 and a plane of tank 1 without data, then the cold one deepens and is
    // acknowledged.
    ActiveAlarmList vAlarms = {Alarm(7, 0, 2, eAlarmType::Cold, -3.5F),
                               Alarm(8, 1, 5, eAlarmType::NoData, std::nanf(""))};
    m_fake.Set(vAlarms, m_connection);
    registers = WaitForActive(2);
    ASSERT_FALSE(registers.vHeader.empty()) << m_pBus->ServerLog();
    EXPECT_EQ(registers.vHeader[FieldAddress(eField_UnacknowledgedAlarms)], 2);
    EXPECT_EQ(registers.Plane(eField_PlaneActiveAlarms, 2), 1);
    EXPECT_EQ(registers.Plane(eField_PlaneUnacknowledged, 2), 1);
    EXPECT_EQ(registers.Lowest(2), -3.5F);
    EXPECT_EQ(registers.Plane(eField_PlaneActiveAlarms, 11), 1);
    EXPECT_EQ(registers.Lowest(11), kInvalidValue);
    vAlarms[0].fLowest = -6.25F;
    vAlarms[0].bAcknowledged = true;
    vAlarms.push_back(Alarm(9, 0, 2, eAlarmType::Cold, 0.5F));
    m_fake.Set(vAlarms, m_connection);
    registers = WaitForActive(3);
    ASSERT_FALSE(registers.vHeader.empty()) << m_pBus->ServerLog();
    EXPECT_EQ(registers.vHeader[FieldAddress(eField_UnacknowledgedAlarms)], 2);
    EXPECT_EQ(registers.Plane(eField_PlaneActiveAlarms, 2), 2);
    EXPECT_EQ(registers.Lowest(2), -6.25F);

    // A server without the alarm interface: unknown, with one log line however often it is asked.
    m_fake.SetFailing(true);
    registers = WaitForActive(kNoValue);
    ASSERT_FALSE(registers.vHeader.empty()) << m_pBus->ServerLog();
    EXPECT_EQ(registers.vHeader[FieldAddress(eField_UnacknowledgedAlarms)], kNoValue);
    EXPECT_EQ(registers.Plane(eField_PlaneActiveAlarms, 2), kNoValue);
    EXPECT_EQ(registers.Plane(eField_PlaneUnacknowledged, 2), kNoValue);
    EXPECT_EQ(registers.Lowest(2), kInvalidValue);
    const int nCalls = m_fake.Calls();
    ASSERT_TRUE(WaitUntil([&] { return m_fake.Calls() >= nCalls + 2; }));
    const std::string strLog = m_pBus->ServerLog();
    std::size_t nLines = 0;
    for (std::size_t n = strLog.find("alarm registers read unknown"); n != std::string::npos;
         n = strLog.find("alarm registers read unknown", n + 1))
        ++nLines;
    EXPECT_EQ(nLines, 1U) << strLog;
    EXPECT_EQ(BusFixture::ProcessEnded(m_gatewayPid), false);
}
