// The gateway program against the real server on a private bus, fed by the instrument simulator whose
// plant has a line without a fibre section: an independent Modbus client (pymodbus) finds the figures
// the broker answers through the bus; the gateway holds the broker, notices a killed server and creates
// it anew.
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

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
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
        ::setenv("PYROLAN_GATEWAY_INI",
                 m_dir.Write("PyrolanModbusGateway.ini", "Port=0\nAlarm4Other=" + std::to_string(kAlarm4Other) + "\n")
                     .c_str(),
                 1);
        int nOutput = -1;
        m_gatewayPid = m_pBus->Spawn(PYROLAN_GATEWAY_PATH, {}, &nOutput);
        ::unsetenv("PYROLAN_GATEWAY_INI");
        ASSERT_GT(m_gatewayPid, 0);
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
        ASSERT_EQ(std::sscanf(strLine.c_str(), "listening on 127.0.0.1:%d", &m_nPort), 1) << strLine << m_pBus->ServerLog();
    }

    void TearDown() override
    {
        if (m_gatewayPid > 0 && !BusFixture::ProcessEnded(m_gatewayPid)) {
            ::kill(m_gatewayPid, SIGTERM);
            BusFixture::WaitForExit(m_gatewayPid, 10000);
        }
    }

    // One register through libmodbus; -1 when the read fails.
    int ReadRegister(int nAddress)
    {
        std::unique_ptr<modbus_t, void (*)(modbus_t*)> client(modbus_new_tcp("127.0.0.1", m_nPort), [](modbus_t* c) {
            modbus_close(c);
            modbus_free(c);
        });
        std::uint16_t nValue = 0;
        if (modbus_connect(client.get()) != 0 || modbus_read_input_registers(client.get(), nAddress, 1, &nValue) != 1)
            return -1;
        return nValue;
    }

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

// Differences between what pymodbus read and what the broker answers; empty when they agree.
std::string CompareWithBroker(const std::string& strDump, IPyrolanBroker& broker)
{
    std::ostringstream diff;
    std::istringstream input(strDump);
    std::string strKind;
    int nPlanes = 0, nLines = 0;
    while (input >> strKind) {
        if (strKind == "header") {
            int v[6];
            input >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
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
    return diff.str();
}

} // namespace

TEST_F(AGatewayOnTheBus, ServesTheFiguresTheBrokerAnswersToAnIndependentModbusClient)
{
    std::shared_ptr<IPyrolanBroker> broker;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &broker, m_pBus->Connect()), S_OK);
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
            strDiff = CompareWithBroker(strDump, *broker);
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
