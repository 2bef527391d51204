// The journal as the page reads it: the newest rows of the window, newest first, although the server
// answers a window's oldest rows first and at most as many as asked.
#include "BusFixture.h"
#include "CWebApi.h"
#include "FakeAlarmsService.h"
#include "FileTime.h"
#include "WebApiTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

constexpr FILETIME64 kStart = 134'000'000'000'000'000ULL;

qint64 MsOf(FILETIME64 ft) { return static_cast<qint64>(ft / 10'000) - kFileTimeEpochOffsetSeconds * 1000; }

class AWebJournal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "web_journal_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Started()) << m_bus.Error();
        ASSERT_TRUE(m_service.Serving());
        m_service.bJournalAsTheServer = true;
        // Three rows a second, so that pages end in the middle of a second's rows.
        for (int i = 0; i < 2500; ++i) {
            CAlarmRow row;
            row.nRow = i + 1;
            row.nAlarmId = i / 3;
            row.ftTime = kStart + static_cast<FILETIME64>(i / 3) * kFileTimeTicksPerSecond;
            m_service.vJournal.push_back(row);
        }
    }

    static BusFixture::Options BusOnly()
    {
        BusFixture::Options options;
        options.bRegister = false;
        return options;
    }

    // The row ids answered, in the order given.
    std::vector<qint64> Rows(const QString& strQuery)
    {
        const WebResponse response = Ask(m_api, QStringLiteral("journal"), strQuery);
        EXPECT_EQ(response.nStatus, 200) << response.body.toStdString();
        const QJsonObject answer = JsonOf(response);
        EXPECT_TRUE(answer["complete"].toBool());
        std::vector<qint64> vRows;
        for (const QJsonValue row : answer["rows"].toArray())
            vRows.push_back(row.toObject()["row"].toInteger());
        return vRows;
    }

    BusFixture m_bus{BusOnly()};
    FakeAlarmsService m_service{m_bus.Connect()};
    CWebApi m_api{m_bus.Connect(), [] { return std::shared_ptr<IPyrolanBroker>(); }};
};

TEST_F(AWebJournal, AnswersTheNewestRowsOfTheWindowNewestFirst)
{
    const QString strWindow =
        QStringLiteral("from=%1&to=%2").arg(MsOf(kStart)).arg(MsOf(kStart + 10'000ULL * kFileTimeTicksPerSecond));
    EXPECT_EQ(Rows(strWindow + "&limit=4"), (std::vector<qint64>{2500, 2499, 2498, 2497}));
    // A window's end leaves out the rows of its last second.
    const QString strEarly = QStringLiteral("from=%1&to=%2&limit=3")
                                 .arg(MsOf(kStart + 100ULL * kFileTimeTicksPerSecond))
                                 .arg(MsOf(kStart + 200ULL * kFileTimeTicksPerSecond));
    EXPECT_EQ(Rows(strEarly), (std::vector<qint64>{600, 599, 598}));
    // Every row once across the pages.
    std::vector<qint64> vAll = Rows(strWindow + "&limit=1000");
    ASSERT_EQ(vAll.size(), 1000U);
    EXPECT_EQ(vAll.front(), 2500);
    EXPECT_EQ(vAll.back(), 1501);
    EXPECT_TRUE(std::is_sorted(vAll.rbegin(), vAll.rend()));
    EXPECT_EQ(std::adjacent_find(vAll.begin(), vAll.end()), vAll.end());
}

} // namespace
