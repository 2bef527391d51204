// The API against the real server on a private bus, its history folder holding six hours of stored
// images of the demo plant: loads, steps, alarm searches, the bound of one question at a time per
// client, and the journal.
#include "BusFixture.h"
#include "CDemoHistoryWriter.h"
#include "CHistoryTimeline.h"
#include "CInstrumentSimulator.h"
#include "CViewerSettings.h"
#include "CWebApi.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"
#include "WebApiTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// Half an hour between stored images over six hours, so the history the suite writes spans twelve
// steps.
constexpr qint64 kStepMs = 1'800'000;
constexpr qint64 kSpanMs = 6 * 3'600'000;

// The clock's file time divided by 10,000 gives milliseconds, and taking away the epoch offset
// puts them on the scale the API's times are compared on below.
qint64 NowMs()
{
    return static_cast<qint64>(TimeSource().SystemFileTime() / 10'000) - kFileTimeEpochOffsetSeconds * 1000;
}

// The reverse of NowMs: for a whole number of milliseconds, converting there and back gives the
// same value.
FILETIME64 FileTimeOfMs(qint64 nMs) { return static_cast<FILETIME64>(nMs + kFileTimeEpochOffsetSeconds * 1000) * 10'000; }

// One plant, server and broker serve the whole suite through s_pPlant, while each test gets its
// own CWebApi.
class AWebApiOnTheBus : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the broker is released before the bus fixture,
    // then the simulator stops and the folder goes last.
    struct Plant {
        TempDir dir;
        CInstrumentSimulator simulator{SimPlant::Demo()};
        qint64 nEndMs = 0;
        std::unique_ptr<BusFixture> pBus;
        std::shared_ptr<IPyrolanBroker> pBroker;
    };
    static inline Plant* s_pPlant = nullptr;

    // QCoreApplication keeps the argc and argv it was given, hence the statics; the instance is
    // made only if none exists and is never deleted, so other suites in the process reuse it.
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "web_api_bus_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        s_pPlant = new Plant;
        // The simulator starts first because the server's configuration names its port, read back
        // from Port().
        ASSERT_TRUE(s_pPlant->simulator.Start(0));
        const std::string strIni = s_pPlant->dir.Write(
            "PyrolanServer.ini", SimPlant::Demo().ConfigText("127.0.0.1", s_pPlant->simulator.Port(), "PostPlay"));
        // The end is cut to whole seconds, 12,345,678 ms becoming 12,345,000, matching the seconds
        // in which the span and step are handed to the writer.
        s_pPlant->nEndMs = NowMs() / 1000 * 1000;
        CDemoHistoryWriter writer(SimPlant::Demo());
        std::string strError;
        // Images every 1,800 s over 21,600 s ending at nEndMs go into PostPlay, the folder name
        // the configuration was given; a count of zero or less stops the suite with the writer's
        // error.
        ASSERT_GT(writer.Write(s_pPlant->dir.Path() + "/PostPlay/", FileTimeOfMs(s_pPlant->nEndMs),
                      static_cast<int>(kSpanMs / 1000), static_cast<int>(kStepMs / 1000), strError),
            0)
            << strError;
        // The fixture runs the built server with this configuration on a private bus; the broker
        // is made over a connection to that bus, and the server's log is shown if that fails.
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni = strIni;
        s_pPlant->pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(s_pPlant->pBus->Started()) << s_pPlant->pBus->Error();
        ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &s_pPlant->pBroker, s_pPlant->pBus->Connect()), S_OK)
            << s_pPlant->pBus->ServerLog();
    }
    static void TearDownTestSuite()
    {
        delete s_pPlant;
        s_pPlant = nullptr;
    }
    // A fresh API per test, so nothing one test's questions leave in it reaches the next; the
    // broker source reads s_pPlant only when called.
    void SetUp() override
    {
        ASSERT_NE(s_pPlant, nullptr);
        ASSERT_TRUE(s_pPlant->pBroker);
        m_pApi = std::make_unique<CWebApi>(s_pPlant->pBus->Connect(), [] { return s_pPlant->pBroker; });
    }

    // A history answer's frame; its status and type checked.
    WebFrame History(const QString& strQuery, const QString& strClient = QStringLiteral("client"))
    {
        const WebResponse response = Ask(*m_pApi, QStringLiteral("history"), strQuery, strClient);
        EXPECT_EQ(response.nStatus, 200) << response.body.toStdString();
        EXPECT_EQ(response.contentType, QByteArray("application/octet-stream"));
        WebFrame frame = FrameOf(response.body);
        EXPECT_EQ(frame.header["type"].toString(), QStringLiteral("plane"));
        return frame;
    }
    static qint64 Ms(const WebFrame& frame, const char* szKey)
    {
        return frame.header["history"].toObject()[QLatin1String(szKey)].toInteger();
    }
    static bool Flag(const WebFrame& frame, const char* szKey)
    {
        return frame.header["history"].toObject()[QLatin1String(szKey)].toBool();
    }

    std::unique_ptr<CWebApi> m_pApi;
};

TEST_F(AWebApiOnTheBus, LoadsTheNewestImageInTheLastDaysWindow)
{
    // Without a time, load looks in the day up to now; slot 8 is tank 1 times six planes plus
    // plane 2.
    const WebFrame frame = History(QStringLiteral("tank=1&plane=2&op=load"));
    const qint64 nNow = NowMs();
    ASSERT_TRUE(Flag(frame, "found"));
    ASSERT_TRUE(Flag(frame, "image"));
    EXPECT_EQ(frame.header["tank"].toInt(), 1);
    EXPECT_EQ(frame.header["plane"].toInt(), 2);
    EXPECT_EQ(frame.header["slot"].toInt(), 8);
    const qint64 nTime = Ms(frame, "time");
    // The newest image is at most one step before the end and never later than now.
    EXPECT_GE(nTime, s_pPlant->nEndMs - kStepMs);
    EXPECT_LE(nTime, nNow);
    EXPECT_EQ(frame.header["history"].toObject()["timeText"].toString(),
        QString::fromStdString(CHistoryTimeline::FullTimeText(FileTimeOfMs(nTime))));
    // The day up to now, the newest image in it.
    EXPECT_EQ(Ms(frame, "to") - Ms(frame, "from"), CHistoryTimeline::kEnterSpanSeconds * 1000);
    // The window's end may lie up to a second past the clock reading taken after the answer.
    EXPECT_LE(Ms(frame, "to"), nNow + 1000);
    EXPECT_LE(Ms(frame, "from"), nTime);
    const int nCells = frame.header["cellsX"].toInt() * frame.header["cellsY"].toInt();
    EXPECT_GT(nCells, 0);
    EXPECT_EQ(frame.vCells.size(), static_cast<std::size_t>(nCells));
    EXPECT_GT(frame.header["dxMeters"].toInt(), 0);
    EXPECT_LT(frame.header["lowest"].toDouble(), frame.header["highest"].toDouble());
}

TEST_F(AWebApiOnTheBus, StepsBackAndForthBetweenStoredImagesUntilThereIsNoneBefore)
{
    // nMiddle is six steps, three hours, after the oldest image; the window runs from an hour
    // before the oldest to twenty hours after it, 21 hours, inside the hour-to-week range the API
    // accepts.
    const qint64 nOldest = s_pPlant->nEndMs - kSpanMs;
    const qint64 nMiddle = nOldest + 6 * kStepMs;
    const QString strWindow =
        QStringLiteral("&from=%1&to=%2").arg(nOldest - 3'600'000).arg(nOldest + 20 * 3'600'000);
    // Loading a second before an image lands on that image.
    const WebFrame loaded = History(QStringLiteral("tank=0&plane=0&op=load&time=%1").arg(nMiddle - 1000) + strWindow);
    ASSERT_EQ(Ms(loaded, "time"), nMiddle);

    const WebFrame before = History(QStringLiteral("tank=0&plane=0&op=prev&time=%1").arg(nMiddle) + strWindow);
    EXPECT_TRUE(Flag(before, "found"));
    EXPECT_EQ(Ms(before, "time"), nMiddle - kStepMs);
    const WebFrame after = History(QStringLiteral("tank=0&plane=0&op=next&time=%1").arg(nMiddle - kStepMs) + strWindow);
    EXPECT_EQ(Ms(after, "time"), nMiddle);
    EXPECT_EQ(after.vCells, loaded.vCells);

    // Before the oldest image there is none: no cells, and the window's start comes back as asked.
    const WebFrame none = History(QStringLiteral("tank=0&plane=0&op=prev&time=%1").arg(nOldest) + strWindow);
    EXPECT_FALSE(Flag(none, "found"));
    EXPECT_FALSE(Flag(none, "image"));
    EXPECT_TRUE(none.vCells.empty());
    EXPECT_EQ(Ms(none, "from"), nOldest - 3'600'000);
}

TEST_F(AWebApiOnTheBus, FindsImagesInAlarmWithinTheirStretchesAndLabelsTheirColdSpots)
{
    int nFound = 0;
    // Twelve slots, two tanks of six planes; a slot need not have an alarm image, but at least one
    // must.
    for (int nSlot = 0; nSlot < 12; ++nSlot) {
        SCOPED_TRACE(nSlot);
        const WebFrame frame = History(
            QStringLiteral("tank=%1&plane=%2&op=prevAlarm&time=%3").arg(nSlot / 6).arg(nSlot % 6).arg(NowMs()));
        if (!Flag(frame, "found"))
            continue;
        ++nFound;
        ASSERT_TRUE(Flag(frame, "image"));
        // An alarm image has its lowest cell below its plane's alarm threshold, and its first spot
        // is marked alarm with a centre label.
        EXPECT_LT(frame.header["lowest"].toDouble(), static_cast<double>(ViewerSettings().AlarmThreshold(nSlot % 6)));
        const QJsonArray spots = frame.header["spots"].toArray();
        ASSERT_FALSE(spots.isEmpty());
        EXPECT_TRUE(spots.at(0).toObject()["alarm"].toBool());
        EXPECT_TRUE(spots.at(0).toObject()["centre"].toString().startsWith(QStringLiteral("Центр: ")));
        const qint64 nTime = Ms(frame, "time");
        bool bInside = false;
        // Each interval is a start and end pair in milliseconds; the image's time must fall in one
        // of them, ends included.
        for (const auto& interval : frame.header["history"].toObject()["intervals"].toArray())
            bInside = bInside || (interval.toArray().at(0).toInteger() <= nTime && nTime <= interval.toArray().at(1).toInteger());
        EXPECT_TRUE(bInside);
    }
    EXPECT_GT(nFound, 0);
}

TEST_F(AWebApiOnTheBus, RefusesAClientsSecondQuestionWhileItsFirstRunsButNotAnothers)
{
    WebAnswers answers;
    const QUrlQuery query(QStringLiteral("tank=0&plane=1&op=load"));
    // All three go out before any answer is awaited; answers may come in any order, so the
    // statuses are sorted and only one of the two from first may be 429.
    m_pApi->Get(QStringLiteral("history"), query, QStringLiteral("first"), answers.Respond());
    m_pApi->Get(QStringLiteral("history"), query, QStringLiteral("first"), answers.Respond());
    m_pApi->Get(QStringLiteral("history"), query, QStringLiteral("second"), answers.Respond());
    std::vector<int> vStatus;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<WebResponse> response = answers.Wait(i);
        ASSERT_TRUE(response);
        vStatus.push_back(response->nStatus);
    }
    std::sort(vStatus.begin(), vStatus.end());
    EXPECT_EQ(vStatus, (std::vector<int>{200, 200, 429}));
    // Once answered, the client may ask again.
    History(QStringLiteral("tank=0&plane=1&op=load"), QStringLiteral("first"));
}

TEST_F(AWebApiOnTheBus, ReadsTheJournalOfTheServer)
{
    const WebResponse response = Ask(*m_pApi, QStringLiteral("journal"), QStringLiteral("limit=50"));
    EXPECT_EQ(response.nStatus, 200) << response.body.toStdString();
    EXPECT_TRUE(JsonOf(response)["rows"].isArray());
}

} // namespace
