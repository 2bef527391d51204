// The worker's judgement from its checks: which answers mean the server has gone, when old data
// count as stale, and the waiting times between attempts to reach a new server.
#include "CFreshnessMonitor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Check = CFreshnessMonitor::Check;

// Builds a check that got an answer. By the cases below, the second field says the server has a
// status side, the third that the instrument is connected, the fourth that the shown plane is old.
// A sixth field, left at its default here, says the shown plane still waits for its first data.
Check Status(bool bConnected, bool bShownStale = false) { return {S_OK, true, bConnected, bShownStale, 0}; }
// A check whose call ended with hr after dwSilentMs without a good answer, while the last known
// state was connected and not stale.
Check NoAnswer(HRESULT hr, std::uint32_t dwSilentMs) { return {hr, true, true, false, dwSilentMs}; }

}  // namespace

// Each case feeds its checks, in order, to a new monitor and compares only the verdict of the last
// check and ServerGone. Only the lost bus name and the ending server set ServerGone. Silences up
// to 9999 ms keep the last Live, whatever the error. At 10000 ms the verdict is NoServer, but no
// new server is sought.
TEST(AFreshnessMonitor, JudgesEachRunOfChecks)
{
    struct Case {
        const char* szWhat;
        std::vector<Check> vChecks;
        ViewerFreshness expected;
        bool bGone;  // a new server is to be sought
    };
    const std::vector<Case> vCases = {
        {"fresh data", {Status(true)}, ViewerFreshness::Live, false},
        {"shown plane old", {Status(true, true)}, ViewerFreshness::Stale, false},
        {"instrument gone wins over age", {Status(false, true)}, ViewerFreshness::NoInstrument, false},
        {"shown plane waits for its first data", {{S_OK, true, true, false, 0, true}}, ViewerFreshness::Waiting, false},
        {"instrument gone wins over waiting", {{S_OK, true, false, false, 0, true}}, ViewerFreshness::NoInstrument,
         false},
        {"no status side: no measured copy yet", {{S_OK, false, false, false, 0, true}}, ViewerFreshness::Waiting,
         false},
        {"no status side: answering is enough", {{S_OK, false, false, true, 0}}, ViewerFreshness::Live, false},
        {"no answer yet", {NoAnswer(S_FALSE, 600)}, ViewerFreshness::Unknown, false},
        {"bus name vanished", {Status(true), NoAnswer(RPC_S_SERVER_UNAVAILABLE, 0)}, ViewerFreshness::NoServer, true},
        {"server ending", {Status(true), NoAnswer(CO_E_SERVER_STOPPING, 0)}, ViewerFreshness::NoServer, true},
        // A server busy with a long history question misses answers: slow is not gone.
        {"missed answers of a busy server",
         {Status(true), NoAnswer(RPC_E_TIMEOUT, 1000), NoAnswer(RPC_E_TIMEOUT, 2000), NoAnswer(E_FAIL, 6000),
          NoAnswer(S_FALSE, 9999)},
         ViewerFreshness::Live, false},
        {"a long silence is said, not acted on", {Status(true), NoAnswer(RPC_E_TIMEOUT, 10000)},
         ViewerFreshness::NoServer, false},
        {"a good answer ends a silence", {NoAnswer(RPC_E_TIMEOUT, 12000), Status(true)}, ViewerFreshness::Live, false},
        {"back after the loss", {NoAnswer(RPC_S_SERVER_UNAVAILABLE, 0), Status(true)}, ViewerFreshness::Live, false},
    };
    for (const Case& c : vCases) {
        CFreshnessMonitor monitor;
        ViewerFreshness result = ViewerFreshness::Unknown;
        for (const Check& check : c.vChecks)
            result = monitor.Evaluate(check);
        EXPECT_EQ(result, c.expected) << c.szWhat;
        EXPECT_EQ(monitor.ServerGone(), c.bGone) << c.szWhat;
    }
}

// JudgePlane takes the plane, its data's age and the seconds since the instrument's last trace,
// with -1 for never. A plane that never saw a renewal is stale only past 30 s of age with the
// instrument silent past 30 s. Once a round has been seen, the cases put the limit between 69 and
// 71.5 s, and a silent instrument still makes it stale at 31 s.
TEST(AFreshnessMonitor, JudgesAPlaneOldByTheInstrumentsSilenceOrItsOwnMissedRenewals)
{
    struct Age {
        double dAge;
        double dSinceTrace;
    };
    struct Case {
        const char* szWhat;
        std::vector<Age> vChecks;  // one a second
        bool bStale;
    };
    // Ages as a plane of a plant with four channels sees them: renewed every 40 s.
    std::vector<Age> vRound;
    // Fifteen checks of a plane aged 25 to 39 s with a trace 5 s old, then one renewal to 0.5 s,
    // so the monitor has seen a round of about 40 s.
    for (int s = 25; s < 40; ++s)
        vRound.push_back({static_cast<double>(s), 5.0});
    vRound.push_back({0.5, 0.5});
    // Appends to a copy of the round, so every case that uses it starts from the same renewal
    // history.
    const auto after = [&vRound](std::vector<Age> vMore) {
        std::vector<Age> v = vRound;
        v.insert(v.end(), vMore.begin(), vMore.end());
        return v;
    };
    const std::vector<Case> vCases = {
        {"young", {{12.0, 2.0}}, false},
        {"never renewed", {{-1.0, -1.0}}, false},
        {"exactly three poll periods, instrument silent", {{30.0, 30.0}}, false},
        {"older, instrument silent", {{30.5, 30.5}}, true},
        {"older, no trace ever", {{31.0, -1.0}}, true},
        {"older while other channels deliver, round not seen yet", {{35.0, 5.0}}, false},
        {"within its round and 30 s", after({{69.0, 9.0}}), false},
        {"past its round and 30 s", after({{71.5, 1.5}}), true},
        {"instrument silent after a round", after({{31.0, 31.0}}), true},
    };
    for (const Case& c : vCases) {
        CFreshnessMonitor monitor;
        bool bStale = false;
        for (const Age& age : c.vChecks)
            bStale = monitor.JudgePlane(3, age.dAge, age.dSinceTrace);
        EXPECT_EQ(bStale, c.bStale) << c.szWhat;
        // Each plane keeps its own renewals.
        EXPECT_FALSE(monitor.JudgePlane(4, 35.0, 5.0)) << c.szWhat;
    }
}

TEST(AFreshnessMonitor, WaitsLongerAfterEachFailedAttemptUpToTenSeconds)
{
    CFreshnessMonitor monitor;
    std::vector<std::uint32_t> vDelays;
    for (int k = 0; k < 7; ++k)
        vDelays.push_back(monitor.NextRetryDelayMs());
    // Starting at 1 s, each delay doubles until it reaches the 10 s cap.
    EXPECT_EQ(vDelays, (std::vector<std::uint32_t>{1000, 2000, 4000, 8000, 10000, 10000, 10000}));
    monitor.Reset();
    EXPECT_EQ(monitor.NextRetryDelayMs(), 1000U);
}
