// The control against a real server fed by the instrument simulator on a private bus: a killed
// server, a paused instrument and a stopped one, each seen on the control and gone again by itself.
#include "BusFixture.h"
#include "CInstrumentSimulator.h"
#include "CPyrolanViewerCtrl.h"
#include "IPyrolanBrokerStatus.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The server's clock runs twenty times faster: it polls the instrument every half second, and 30 s of
// its time without a trace pass in a second and a half.
constexpr const char* kTimeScale = "20";

class AViewerWatchingItsServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "viewer_freshness_bus_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        // A new trace every 100 ms: at each poll the server finds the next channel's.
        m_simulator.SetTraceIntervalMs(100);
        ASSERT_TRUE(m_simulator.Start(0));
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni =
            m_dir.Write("PyrolanServer.ini", m_simulator.Plant().ConfigText("127.0.0.1", m_simulator.Port(), ""));
        options.strTimeScale = kTimeScale;
        m_pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(m_pBus->Started()) << m_pBus->Error();
        m_pControl = std::make_unique<CPyrolanViewerCtrl>(
            [connection = m_pBus->Connect()](std::shared_ptr<IPyrolanBroker>* ppBroker,
                                             const std::function<bool()>& fnStop) {
                return CreatePyrolanBroker(kBrokerClassId, ppBroker, connection, fnStop);
            },
            nullptr);
        m_pControl->resize(600, 400);
        ASSERT_TRUE(Eventually([&] { return m_pControl->GetState() == ViewerState::Ready; }))
            << m_pControl->GetStatusText().toStdString();
        // The container's choice, which must survive everything below.
        ASSERT_TRUE(m_pControl->SelectPlane(0, 3));
        // Measured once: a plane never renewed shows nothing that could be old.
        std::shared_ptr<IPyrolanBroker> pBroker;
        ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &pBroker, m_pBus->Connect()), S_OK);
        std::shared_ptr<IPyrolanBrokerStatus> pStatus;
        ASSERT_EQ(QueryBrokerStatus(pBroker, &pStatus), S_OK);
        ASSERT_TRUE(Eventually([&] {
            double dAge = -1.0;
            return pStatus->GetPlaneAge(0, 3, &dAge) == S_OK && dAge >= 0.0;
        }));
        // The control has copied it since and knows when it was measured.
        const std::uint64_t nCopies = m_pControl->GetLiveCopyCount();
        ASSERT_TRUE(Eventually([&] { return m_pControl->GetLiveCopyCount() > nCopies && m_pControl->GetLastDataTime() != 0; }));
        ASSERT_TRUE(Eventually([&] { return Live(); })) << m_pControl->GetFreshnessText().toStdString() << "\n"
                                                        << m_pBus->ServerLog();
    }

    void TearDown() override
    {
        m_pControl.reset();
        m_pBus.reset();
    }

    bool Live() const
    {
        return m_pControl->GetFreshness() == ViewerFreshness::Live && m_pControl->GetFreshnessText().isEmpty() &&
               m_pControl->GetLiveCopyCount() > 0;
    }

    static bool Eventually(const std::function<bool()>& condition, int nTimeoutMs = 20000)
    {
        return WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return condition();
            },
            std::chrono::milliseconds(nTimeoutMs));
    }

    // Milliseconds until the condition holds, -1 when it did not within the time-out.
    static long long MillisecondsUntil(const std::function<bool()>& condition)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!Eventually(condition))
            return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }

    void Snapshot(const char* szName) const
    {
        if (const char* szDir = std::getenv("PYROLAN_TEST_SNAPSHOT_DIR"))
            m_pControl->grab().toImage().save(QString::fromLocal8Bit(szDir) + QLatin1Char('/') +
                                              QString::fromLatin1(szName) + QStringLiteral(".png"));
    }

    // The channel that carries plane 3 of tank 0 (group 4 of the plant).
    int ShownChannel() const
    {
        for (const SimChannel& channel : m_simulator.Plant().vChannels)
            for (const SimSegment& segment : channel.vSegments)
                if (segment.nGroup == 4)
                    return channel.nChannel;
        return -1;
    }

    TempDir m_dir;
    CInstrumentSimulator m_simulator{SimPlant::Demo()};
    std::unique_ptr<BusFixture> m_pBus;
    std::unique_ptr<CPyrolanViewerCtrl> m_pControl;
};

}  // namespace

TEST_F(AViewerWatchingItsServer, GreysTheLastPictureWhenTheServerIsKilledAndComesBackLiveByItself)
{
    const pid_t oldServer = m_pBus->ServerPid();
    ASSERT_GT(oldServer, 0);
    ASSERT_EQ(::kill(oldServer, SIGKILL), 0);
    const long long nLostMs = MillisecondsUntil([&] {
        return m_pControl->GetFreshness() == ViewerFreshness::NoServer;
    });
    ASSERT_GE(nLostMs, 0) << m_pControl->GetFreshnessText().toStdString();
    // It says since when the picture stands still.
    static const QRegularExpression band(QStringLiteral("^НЕТ СВЯЗИ С СЕРВЕРОМ\nпоследние данные: (\\d\\d\\.\\d\\d\\.\\d{4} )?\\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(band.match(m_pControl->GetFreshnessText()).hasMatch()) << m_pControl->GetFreshnessText().toStdString();
    Snapshot("killed-server");
    // The picture stays, greyed, with the plane the container chose; nothing asks for a click.
    EXPECT_EQ(m_pControl->GetState(), ViewerState::Ready);
    EXPECT_EQ(m_pControl->GetStatusText(), QString());

    // The bus starts a new server on the next attempt. Until it has measured the plane the last picture
    // stays on display, greyed, never black.
    double dBlackest = 0.0;
    bool bKeptSeen = false;
    const long long nBackMs = MillisecondsUntil([&] {
        const QImage image = m_pControl->grab().toImage();
        const QRect rcImage = m_pControl->GetLayout().m_rcImage;
        int nBlack = 0;
        for (int y = rcImage.y(); y <= rcImage.bottom(); y += 4)
            for (int x = rcImage.x(); x <= rcImage.right(); x += 4)
                nBlack += qGray(image.pixel(x, y)) < 8 ? 1 : 0;
        dBlackest = std::max(dBlackest, nBlack / (((rcImage.height() + 3) / 4.0) * ((rcImage.width() + 3) / 4.0)));
        // The new server's first moments: whatever holds, the band says it over the last picture.
        if (!bKeptSeen && m_pControl->GetFreshness() != ViewerFreshness::NoServer && !Live()) {
            bKeptSeen = true;
            Snapshot("new-server-kept");
            EXPECT_NE(m_pControl->GetFreshnessText(), QString());
        }
        return Live();
    });
    ASSERT_GE(nBackMs, 0) << m_pControl->GetFreshnessText().toStdString() << "\n" << m_pBus->ServerLog();
    EXPECT_LT(dBlackest, 0.5);
    EXPECT_NE(m_pBus->ServerPid(), oldServer);
    EXPECT_EQ(m_pControl->GetTankIndex(), 0);
    EXPECT_EQ(m_pControl->GetPlaneIndex(), 3);
    // Figures for the performance notes, not limits: a loaded machine may take longer.
    RecordProperty("band_after_kill_ms", static_cast<int>(nLostMs));
    RecordProperty("live_again_ms", static_cast<int>(nBackMs));
    std::printf("server killed: band after %lld ms, live again %lld ms later\n", nLostMs, nBackMs);
}

TEST_F(AViewerWatchingItsServer, ShowsOldDataOfAPausedInstrumentUntilItsNextTrace)
{
    // The instrument keeps answering but measures nothing new.
    m_simulator.SetTraceIntervalMs(0);
    ASSERT_TRUE(Eventually([&] {
        return m_pControl->GetFreshness() == ViewerFreshness::Stale &&
               m_pControl->GetFreshnessText().startsWith(QStringLiteral("ДАННЫЕ УСТАРЕЛИ: "));
    })) << static_cast<int>(m_pControl->GetFreshness()) << " " << m_pControl->GetFreshnessText().toStdString();
    Snapshot("paused-instrument");
    static const QRegularExpression band(QStringLiteral("^ДАННЫЕ УСТАРЕЛИ: (\\d+) с$"));
    const QRegularExpressionMatch match = band.match(m_pControl->GetFreshnessText());
    ASSERT_TRUE(match.hasMatch()) << m_pControl->GetFreshnessText().toStdString();
    // Old means past 30 s; the band counts whole seconds, so it says 30 at the earliest.
    EXPECT_GE(match.captured(1).toInt(), 30);

    // The next trace of the shown plane's channel: the band goes.
    const int nChannel = ShownChannel();
    ASSERT_GE(nChannel, 0);
    int nIndex = m_simulator.TraceIndex() + 1;
    while (m_simulator.ChannelOfTrace(nIndex) != nChannel)
        ++nIndex;
    m_simulator.SetTraceIndex(nIndex);
    EXPECT_TRUE(Eventually([&] { return Live(); })) << m_pControl->GetFreshnessText().toStdString();
}

TEST_F(AViewerWatchingItsServer, SaysSoWhenTheInstrumentIsGone)
{
    m_simulator.Stop();
    ASSERT_TRUE(Eventually([&] {
        return m_pControl->GetFreshness() == ViewerFreshness::NoInstrument &&
               m_pControl->GetFreshnessText().startsWith(QStringLiteral("НЕТ СВЯЗИ С ПРИБОРОМ"));
    })) << m_pControl->GetFreshnessText().toStdString();
    Snapshot("stopped-instrument");
    EXPECT_EQ(m_pControl->GetState(), ViewerState::Ready);
}
