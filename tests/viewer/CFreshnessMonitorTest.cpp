// The worker's judgement from its checks: which answers mean the server has gone, when old data
// count as stale, and the waiting times between attempts to reach a new server.
#include "CFreshnessMonitor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Check = CFreshnessMonitor::Check;

Check Status(bool bConnected, bool bShownStale = false) { return {S_OK, true, bConnected, bShownStale, true}; }
Check Failed(HRESULT hr, bool bTickMoved) { return {hr, true, true, false, bTickMoved}; }

}  // namespace

TEST(AFreshnessMonitor, JudgesEachRunOfChecks)
{
    struct Case {
        const char* szWhat;
        std::vector<Check> vChecks;
        ViewerFreshness expected;
    };
    const std::vector<Case> vCases = {
        {"fresh data", {Status(true)}, ViewerFreshness::Live},
        {"shown plane old", {Status(true, true)}, ViewerFreshness::Stale},
        {"instrument gone wins over age", {Status(false, true)}, ViewerFreshness::NoInstrument},
        {"no status side: answering is enough", {{S_OK, false, false, true, false}}, ViewerFreshness::Live},
        {"bus name vanished", {Status(true), Failed(RPC_S_SERVER_UNAVAILABLE, true)}, ViewerFreshness::NoServer},
        {"server ending", {Status(true), Failed(CO_E_SERVER_STOPPING, true)}, ViewerFreshness::NoServer},
        {"one missed answer keeps the last judgement", {Status(true), Failed(RPC_E_TIMEOUT, false)},
         ViewerFreshness::Live},
        {"missed answers while the tick moves",
         {Status(true), Failed(RPC_E_TIMEOUT, true), Failed(RPC_E_TIMEOUT, true), Failed(RPC_E_TIMEOUT, true)},
         ViewerFreshness::Live},
        {"missed answers with the tick still", {Status(true), Failed(RPC_E_TIMEOUT, false), Failed(E_FAIL, false)},
         ViewerFreshness::NoServer},
        {"a good answer ends a silent run", {Failed(RPC_E_TIMEOUT, false), Status(true), Failed(RPC_E_TIMEOUT, false)},
         ViewerFreshness::Live},
        {"back after the loss", {Failed(RPC_S_SERVER_UNAVAILABLE, false), Status(true)}, ViewerFreshness::Live},
    };
    for (const Case& c : vCases) {
        CFreshnessMonitor monitor;
        ViewerFreshness result = ViewerFreshness::Unknown;
        for (const Check& check : c.vChecks)
            result = monitor.Evaluate(check);
        EXPECT_EQ(result, c.expected) << c.szWhat;
    }
}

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
    for (int s = 25; s < 40; ++s)
        vRound.push_back({static_cast<double>(s), 5.0});
    vRound.push_back({0.5, 0.5});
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
    EXPECT_EQ(vDelays, (std::vector<std::uint32_t>{1000, 2000, 4000, 8000, 10000, 10000, 10000}));
    monitor.Reset();
    EXPECT_EQ(monitor.NextRetryDelayMs(), 1000U);
}
