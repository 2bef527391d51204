// The API's answers that need no server: bad questions, no server, the bound per minute.
#include "CWebApi.h"
#include "TimeSource.h"
#include "WebApiTestSupport.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace {

// The connection names a bus never opened and the broker source gives none, so only checks made
// before the server is reached can pass.
class AWebApiWithoutServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "web_api_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }
    // A connection to no bus at all.
    CWebApi api{QDBusConnection(QStringLiteral("no bus")), [] { return std::shared_ptr<IPyrolanBroker>(); }};
};

TEST_F(AWebApiWithoutServer, RefusesQuestionsOutOfRangeNamingWhy)
{
    // Tanks are 0 and 1 and planes 0 to 5; a time must be whole non-negative milliseconds that
    // fit; a window needs both ends, to after from, and an hour to a week: 60,000 ms is a minute,
    // 700,000,000 ms about eight days.
    const char* const aszBad[] = {
        "op=load&plane=0",                                   // no tank
        "tank=2&plane=0&op=load",                            // two tanks at most
        "tank=0&plane=6&op=load",
        "tank=-1&plane=0&op=load",
        "tank=0&plane=0&op=zoom",
        "tank=0&plane=0",
        "tank=0&plane=0&op=prev",                            // a step needs its time
        "tank=0&plane=0&op=load&time=1,5",
        "tank=0&plane=0&op=load&time=-5",
        "tank=0&plane=0&op=load&time=99999999999999999999",
        "tank=0&plane=0&op=load&from=0",                     // from without to
        "tank=0&plane=0&op=load&from=0&to=60000",            // under an hour
        "tank=0&plane=0&op=load&from=0&to=700000000",        // over a week
        "tank=0&plane=0&op=load&from=7200000&to=0",
    };
    for (const char* szQuery : aszBad) {
        SCOPED_TRACE(szQuery);
        const WebResponse response = Ask(api, QStringLiteral("history"), QString::fromLatin1(szQuery));
        EXPECT_EQ(response.nStatus, 400);
        EXPECT_FALSE(JsonOf(response)["error"].toString().isEmpty());
    }
    // The journal takes a limit of 1 to 1000, and a from that is a number and before to.
    for (const char* szQuery : {"limit=0", "limit=1001", "from=100&to=100", "from=x"}) {
        SCOPED_TRACE(szQuery);
        EXPECT_EQ(Ask(api, QStringLiteral("journal"), QString::fromLatin1(szQuery)).nStatus, 400);
    }
    EXPECT_EQ(Ask(api, QStringLiteral("acknowledge"), {}).nStatus, 404);
}

TEST_F(AWebApiWithoutServer, AnswersNoServerForHistoryAndJournal)
{
    // A valid question with no server is 503, still answered as JSON.
    const WebResponse history = Ask(api, QStringLiteral("history"), QStringLiteral("tank=1&plane=5&op=load"));
    EXPECT_EQ(history.nStatus, 503);
    EXPECT_EQ(history.contentType, QByteArray("application/json"));
    EXPECT_EQ(Ask(api, QStringLiteral("journal"), QStringLiteral("limit=10")).nStatus, 503);
}

TEST_F(AWebApiWithoutServer, BoundsEachClientsHistoryQuestionsPerMinute)
{
    // The manual clock stands in for the time source while scoped lives, so the minute is counted
    // on it.
    auto pTime = std::make_shared<ManualTimeSource>();
    const ScopedTimeSource scoped(pTime);
    const QString strQuery = QStringLiteral("tank=0&plane=0&op=load");
    // Questions answered 503 for want of a server still count toward the bound.
    for (int i = 0; i < CWebApi::kHistoryPerMinute; ++i) {
        ASSERT_EQ(Ask(api, QStringLiteral("history"), strQuery).nStatus, 503) << i;
        pTime->Advance(100);
    }
    EXPECT_EQ(Ask(api, QStringLiteral("history"), strQuery).nStatus, 429);
    EXPECT_EQ(Ask(api, QStringLiteral("history"), strQuery, QStringLiteral("another")).nStatus, 503);
    // The first question of the minute leaves it.
    pTime->Advance(60'000 - CWebApi::kHistoryPerMinute * 100 + 1);
    EXPECT_EQ(Ask(api, QStringLiteral("history"), strQuery).nStatus, 503);
    EXPECT_EQ(Ask(api, QStringLiteral("history"), strQuery).nStatus, 429);
}

} // namespace
