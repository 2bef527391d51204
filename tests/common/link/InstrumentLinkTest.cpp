/*
 * Tests how CInstrumentLink reads answer numbers and how it connects. AnswerInteger and AnswerReal
 * read text as the C library does in the C locale. Connect gives up a connect that its wait
 * function cancels, returning ECANCELED to the caller without telling the ILinkTrace. A refused
 * connect does reach the trace's OnConnectFailed.
 */
#include "BacklogFullListener.h"
#include "CInstrumentLink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>

namespace {

// Records the error number of each connect failure the link reports to its trace.
class CConnectFailures : public ILinkTrace {
public:
    void OnConnectFailed(eLinkConnect, int nError) override { m_vErrors.push_back(nError); }
    std::vector<int> m_vErrors;
};

TEST(AnInstrumentLink, ReadsAnswerNumbersAsTheCLibraryDoesInTheCLocale)
{
    EXPECT_EQ(CInstrumentLink::AnswerInteger("12"), 12);
    EXPECT_EQ(CInstrumentLink::AnswerInteger("  -7x"), -7);
    EXPECT_EQ(CInstrumentLink::AnswerInteger("1.5"), 1);
    EXPECT_EQ(CInstrumentLink::AnswerInteger("abc"), 0);
    EXPECT_EQ(CInstrumentLink::AnswerInteger("99999999999"), INT32_MAX);
    EXPECT_DOUBLE_EQ(CInstrumentLink::AnswerReal(" 12.5e1xyz"), 125.0);
    EXPECT_DOUBLE_EQ(CInstrumentLink::AnswerReal("0.25\r\n"), 0.25);
    EXPECT_DOUBLE_EQ(CInstrumentLink::AnswerReal("+3"), 3.0);
    EXPECT_DOUBLE_EQ(CInstrumentLink::AnswerReal("none"), 0.0);
}

TEST(AnInstrumentLink, GivesUpAConnectThatItsWaitCancelsWithoutReportingAFailure)
{
    BacklogFullListener silent;
    ASSERT_TRUE(silent.IsFull());
    CConnectFailures trace;
    CInstrumentLink link(trace);
    int nLooks = 0;
    eLinkConnect eResult = eLinkConnected;
    int nError = 0;
    // The wait function returns true on its third call, which cancels the connect still in
    // progress.
    const int nSocket = link.Connect(htonl(INADDR_LOOPBACK), silent.Port(), eResult, nError,
                                     [&] { return ++nLooks == 3; }, 20);
    EXPECT_EQ(nSocket, -1);
    EXPECT_EQ(eResult, eLinkConnectFailed);
    EXPECT_EQ(nError, ECANCELED);
    EXPECT_EQ(nLooks, 3);
    EXPECT_TRUE(trace.m_vErrors.empty());
    EXPECT_FALSE(link.IsConnected());

    // A refused connect is a failure the owner hears of.
    std::uint16_t wClosed = 0;
    {
        // The listener closes at the end of this scope, leaving a port nobody listens on, so the
        // connect below is refused.
        const BacklogFullListener gone;
        wClosed = gone.Port();
    }
    EXPECT_EQ(link.Connect(htonl(INADDR_LOOPBACK), wClosed, eResult, nError), -1);
    EXPECT_EQ(trace.m_vErrors, std::vector<int>{ECONNREFUSED});
}

} // namespace
