// Controls and the gateway beside a real server whose history questions take seconds, on a private bus
// fed by the instrument simulator: a busy server is not a gone one, and the controls of one process
// share one status watcher, whatever their number.
#include "BusFixture.h"
#include "CInstrumentSimulator.h"
#include "CPyrolanViewerCtrl.h"
#include "IPyrolanBrokerCallTimeout.h"
#include "IPyrolanBrokerStatus.h"
#include "ModbusRegisterMap.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "WaitUntil.h"

#include <QApplication>

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Each history search of the server takes this long, as over a large history on a cold disk.
constexpr const char* kHistoryDelay = "PYROLAN_HISTORY_DELAY_MS=6000";

class ControlsBesideABusyServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "viewer_busy_server_bus_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        m_simulator.SetTraceIntervalMs(100);
        ASSERT_TRUE(m_simulator.Start(0));
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni =
            m_dir.Write("PyrolanServer.ini", m_simulator.Plant().ConfigText("127.0.0.1", m_simulator.Port(), ""));
        // Real time: as in a plant, the LIVE region's tick stands still between the instrument's polls.
        options.vEnvironment = {kHistoryDelay};
        m_pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(m_pBus->Started()) << m_pBus->Error();
    }

    void TearDown() override
    {
        m_vControls.clear();
        if (m_gatewayPid > 0 && !BusFixture::ProcessEnded(m_gatewayPid)) {
            ::kill(m_gatewayPid, SIGTERM);
            BusFixture::WaitForExit(m_gatewayPid, 10000);
        }
        m_pBus.reset();
    }

    // n controls whose brokers share one bus connection, as the controls of one display do.
    void StartControls(int n)
    {
        QDBusConnection connection = m_pBus->Connect();
        m_strUniqueName = connection.baseService().toStdString();
        for (int k = 0; k < n; ++k) {
            auto pControl = std::make_unique<CPyrolanViewerCtrl>(
                [connection](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>& fnStop) {
                    return CreatePyrolanBroker(kBrokerClassId, ppBroker, connection, fnStop);
                },
                nullptr);
            pControl->resize(300, 200);
            pControl->SelectPlane(k / 6, k % 6);
            m_vControls.push_back(std::move(pControl));
        }
        for (const auto& pControl : m_vControls)
            ASSERT_TRUE(Eventually([&] { return Answering(*pControl); }))
                << pControl->GetStatusText().toStdString() << pControl->GetFreshnessText().toStdString() << "\n"
                << m_pBus->ServerLog();
    }

    void StartGateway()
    {
        ::setenv("PYROLAN_GATEWAY_INI", m_dir.Write("PyrolanModbusGateway.ini", "Port=0\n").c_str(), 1);
        int nOutput = -1;
        m_gatewayPid = m_pBus->Spawn(PYROLAN_GATEWAY_PATH, {}, &nOutput);
        ::unsetenv("PYROLAN_GATEWAY_INI");
        ASSERT_GT(m_gatewayPid, 0);
        const std::string strLine = ReadFor(nOutput, 10000, true);
        ::close(nOutput);
        ASSERT_EQ(std::sscanf(strLine.c_str(), "listening on 127.0.0.1:%d", &m_nGatewayPort), 1) << strLine;
    }

    // The gateway's status register; -1 when it cannot be read.
    int GatewayStatus() const
    {
        std::unique_ptr<modbus_t, void (*)(modbus_t*)> client(modbus_new_tcp("127.0.0.1", m_nGatewayPort),
                                                              [](modbus_t* c) {
                                                                  modbus_close(c);
                                                                  modbus_free(c);
                                                              });
        std::uint16_t nValue = 0;
        if (modbus_connect(client.get()) != 0 ||
            modbus_read_input_registers(client.get(), ModbusMap::FieldAddress(eField_Status), 1, &nValue) !=
                1)
            return -1;
        return nValue;
    }

    // The control has its server's picture and takes the server for answering. At real time a plane
    // may still wait for its first trace (a round of the plant's four channels takes 40 s), which is
    // no judgement of the server.
    static bool Answering(const CPyrolanViewerCtrl& control)
    {
        const ViewerFreshness freshness = control.GetFreshness();
        return (freshness == ViewerFreshness::Live || freshness == ViewerFreshness::Waiting) &&
               !SaysNoServer(control) && control.GetLiveCopyCount() > 0;
    }
    static bool SaysNoServer(const CPyrolanViewerCtrl& control)
    {
        return control.GetFreshness() == ViewerFreshness::NoServer ||
               control.GetFreshnessText().contains(QStringLiteral("НЕТ СВЯЗИ С СЕРВЕРОМ"));
    }

    static bool Eventually(const std::function<bool()>& condition, int nTimeoutMs = 30000)
    {
        return WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return condition();
            },
            std::chrono::milliseconds(nTimeoutMs));
    }

    // What a pipe delivers within the time (up to the first line end when bLine).
    static std::string ReadFor(int fd, int nMilliseconds, bool bLine)
    {
        std::string strText;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
        while (!(bLine && strText.find('\n') != std::string::npos)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd poll{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&poll, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            strText.append(buffer, static_cast<std::size_t>(n));
        }
        return strText;
    }

    TempDir m_dir;
    CInstrumentSimulator m_simulator{SimPlant::Demo()};
    std::unique_ptr<BusFixture> m_pBus;
    std::vector<std::unique_ptr<CPyrolanViewerCtrl>> m_vControls;
    std::string m_strUniqueName;
    pid_t m_gatewayPid = -1;
    int m_nGatewayPort = 0;
};

} // namespace

TEST_F(ControlsBesideABusyServer, KeepTheirServerLiveWhileAHistoryQuestionTakesSeconds)
{
    StartControls(1);
    CPyrolanViewerCtrl& control = *m_vControls.front();
    StartGateway();
    ASSERT_TRUE(Eventually([&] { return GatewayStatus() > 0; })) << m_pBus->ServerLog();
    const pid_t server = m_pBus->ServerPid();
    ASSERT_GT(server, 0);

    // Made before the question: Acquire is answered on the main thread, which the question will hold.
    std::shared_ptr<IPyrolanBroker> pAsker;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &pAsker, m_pBus->Connect(), {}, 30000), S_OK);
    std::shared_ptr<IPyrolanBrokerHistory> pHistory;
    ASSERT_EQ(QueryBrokerHistory(pAsker, &pHistory), S_OK);
    std::shared_ptr<IPyrolanBroker> pQuick;
    std::shared_ptr<IPyrolanBrokerCallTimeout> pTimeout;
    ASSERT_EQ(QueryBrokerCallTimeout(pAsker, &pTimeout), S_OK);
    ASSERT_EQ(pTimeout->CloneWithCallTimeout(1000, &pQuick), S_OK);
    std::shared_ptr<IPyrolanBrokerStatus> pStatus;
    ASSERT_EQ(QueryBrokerStatus(pQuick, &pStatus), S_OK);

    std::atomic<bool> bAnswered{false};
    HRESULT hrQuestion = E_UNEXPECTED;
    std::thread question([&] {
        std::int32_t ftH = 0, ftL = 0;
        float fMin = 0.0f, fMax = 0.0f;
        hrQuestion = pHistory->FindHistory(0, 0, 0, 0, 1, -300.0f, 1000.0f, &ftH, &ftL, &fMin, &fMax);
        bAnswered = true;
    });
    // While it runs: the status side answers every plane's age, and nobody takes the server for gone.
    bool bStatusAnswered = false;
    bool bBand = false, bGatewayLost = false, bReconnected = false;
    std::uint64_t nCopies = control.GetLiveCopyCount();
    Eventually(
        [&] {
            if (!bAnswered && !bStatusAnswered) {
                std::vector<double> vAges;
                bStatusAnswered = pStatus->GetPlaneAges(&vAges) == S_OK && vAges.size() == 12 && !bAnswered;
            }
            bBand = bBand || SaysNoServer(control);
            bGatewayLost = bGatewayLost || GatewayStatus() == eGatewayStatus_NoServer;
            // A new layout starts the count of copies again.
            bReconnected = bReconnected || control.GetLiveCopyCount() < nCopies;
            nCopies = control.GetLiveCopyCount();
            return bAnswered.load();
        },
        20000);
    question.join();
    ASSERT_TRUE(bAnswered.load());
    EXPECT_TRUE(SUCCEEDED(hrQuestion)) << std::hex << hrQuestion;
    EXPECT_TRUE(bStatusAnswered);
    EXPECT_FALSE(bBand) << control.GetFreshnessText().toStdString();
    EXPECT_FALSE(bReconnected);
    EXPECT_FALSE(bGatewayLost) << m_pBus->ServerLog();
    EXPECT_EQ(m_pBus->ServerPid(), server);
    EXPECT_EQ(m_pBus->ServerLog().find("creating the broker anew"), std::string::npos) << m_pBus->ServerLog();
    EXPECT_TRUE(Answering(control));
}

TEST_F(ControlsBesideABusyServer, OfOneProcessAskTheServerAtMostThreeTimesASecondWhateverTheirNumber)
{
    StartControls(12);
    int nOutput = -1;
    const pid_t monitor =
        m_pBus->Spawn("/usr/bin/dbus-monitor",
                      {"--address", m_pBus->Address(),
                       "type='method_call',interface='" + std::string(kBrokerStatusInterface) + "'"},
                      &nOutput);
    ASSERT_GT(monitor, 0);
    // The monitor says first that it has become one; what it prints from then on is counted.
    ASSERT_NE(ReadFor(nOutput, 10000, true), "");
    constexpr int kWindowMs = 5000;
    const std::string strCalls = ReadFor(nOutput, kWindowMs, false);
    ::close(nOutput);
    int nCalls = 0;
    for (std::size_t at = strCalls.find("method call"); at != std::string::npos;
         at = strCalls.find("method call", at + 1)) {
        const std::size_t nEnd = strCalls.find('\n', at);
        if (strCalls.substr(at, nEnd - at).find("sender=" + m_strUniqueName + " ") != std::string::npos)
            ++nCalls;
    }
    const double dPerSecond = nCalls * 1000.0 / kWindowMs;
    // At most three a second, one call of slack at each end of the window.
    EXPECT_LE(nCalls, 3 * kWindowMs / 1000 + 2) << strCalls;
    EXPECT_GT(nCalls, 0) << strCalls;
    RecordProperty("status_calls_per_second_12_controls", std::to_string(dPerSecond));
    std::printf("12 controls of one process: %d status calls in %d ms (%.1f a second)\n", nCalls, kWindowMs,
                dPerSecond);
    for (const auto& pControl : m_vControls)
        EXPECT_TRUE(Answering(*pControl)) << pControl->GetFreshnessText().toStdString();
}
