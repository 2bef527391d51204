// Sessions that end after idle time and the bound on failed logins, with the time moved by hand.
#include "CWebSessions.h"
#include "TimeSource.h"

#include <gtest/gtest.h>

// Each test starts the manual clock at 0xFFFF0000 ms, 65536 ms before a 32-bit tick count wraps;
// m_pTime is declared first so that it exists when m_scope takes it.
class AWebSessionTable : public ::testing::Test {
protected:
    std::shared_ptr<ManualTimeSource> m_pTime = std::make_shared<ManualTimeSource>(0xFFFF0000U);
    ScopedTimeSource m_scope{m_pTime};
};

TEST_F(AWebSessionTable, GivesRandomIdsThatEndAfterTheIdleTimeAcrossTheTickWrap)
{
    // 10 is the idle time in minutes, as the advances below bear out.
    CWebSessions sessions(10);
    const std::string strId = sessions.Create("anna");
    EXPECT_EQ(strId.size(), 64U);
    EXPECT_EQ(strId.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(sessions.Create("anna"), strId);

    // Nine minutes, 540000 ms, carry the clock past the wrap, and the session still counts as last
    // used nine minutes ago.
    m_pTime->Advance(9 * 60000);  // the tick count wraps in here
    EXPECT_EQ(sessions.Use(strId), "anna");
    m_pTime->Advance(9 * 60000);
    EXPECT_EQ(sessions.Use(strId), "anna");  // use renews
    // Ten minutes without use end the session.
    m_pTime->Advance(10 * 60000);
    EXPECT_EQ(sessions.Use(strId), std::nullopt);
    // An id that was never given out is unknown.
    EXPECT_EQ(sessions.Use("0123"), std::nullopt);

    const std::string strOther = sessions.Create("boris");
    sessions.Remove(strOther);
    EXPECT_EQ(sessions.Use(strOther), std::nullopt);
}

TEST_F(AWebSessionTable, BoundsFailedLoginsPerPeerAndPerNameForAMinute)
{
    CWebSessions sessions(10);
    for (int i = 0; i < 5; ++i) {
        // Five failures from one peer for one name, each of them allowed before it is counted.
        EXPECT_TRUE(sessions.LoginAllowed("127.0.0.1", "anna")) << i;
        sessions.LoginFailed("127.0.0.1", "anna");
    }
    EXPECT_FALSE(sessions.LoginAllowed("127.0.0.1", "boris"));  // the peer
    EXPECT_FALSE(sessions.LoginAllowed("127.0.0.2", "anna"));   // the name
    EXPECT_TRUE(sessions.LoginAllowed("127.0.0.2", "boris"));
    // The bound lasts a full minute: the peer is still refused 59999 ms later and allowed again at
    // 60000 ms.
    m_pTime->Advance(59999);
    EXPECT_FALSE(sessions.LoginAllowed("127.0.0.1", "boris"));
    m_pTime->Advance(1);
    EXPECT_TRUE(sessions.LoginAllowed("127.0.0.1", "anna"));
}

TEST_F(AWebSessionTable, ForgivesTheAttemptCountedAheadWhenThePasswordMatched)
{
    CWebSessions sessions(10);
    // Ten rounds are twice the bound, yet each failure counted ahead and then forgiven leaves
    // nothing counted.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(sessions.LoginAllowed("127.0.0.1", "anna")) << i;
        sessions.LoginFailed("127.0.0.1", "anna");
        sessions.Forgive("127.0.0.1", "anna");
    }
}
