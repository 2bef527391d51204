// The worker's freshness checks against brokers in the process: what the status answers make of the
// shown plane and the panel, and a server that goes and comes back while the user-interface side reads.
#include "CViewerConnection.h"
#include "FakeBroker.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

using eNotify = CViewerConnection::eNotify;

const std::vector<FakePlane> kTankOfThree = {{0, 0, 10, 8, 4, 3}, {0, 1, 10, 8, 4, 3}, {0, 2, 10, 8, 4, 3}};

std::vector<float> ImageOf(CViewerConnection& connection, int k)
{
    std::lock_guard<std::mutex> listLock(connection.PlanesMutex());
    const CPlaneInfo& plane = *connection.Planes().at(static_cast<std::size_t>(k));
    std::lock_guard<std::mutex> planeLock(plane.m_mutex);
    return plane.m_vImage;
}

CViewerConnection::BrokerFactory Giving(std::shared_ptr<IPyrolanBroker> pBroker)
{
    return [pBroker](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
        *ppBroker = pBroker;
        return S_OK;
    };
}

}  // namespace

TEST(AViewerWorkerChecks, JudgesTheShownPlaneAndMarksOldPanelPlanes)
{
    struct Case {
        const char* szWhat;
        std::function<void(CFakeStatusBroker&)> setUp;
        ViewerFreshness expected;
        int nShownAge;
        std::array<bool, 3> abStale;
    };
    // The shown plane is tank 0, plane 1 (list entry 1).
    const std::vector<Case> vCases = {
        {"all fresh", [](CFakeStatusBroker& b) { b.SetAge(0, 1, 9.5); }, ViewerFreshness::Live, 9, {false, false, false}},
        {"shown plane old, no trace since",
         [](CFakeStatusBroker& b) {
             b.SetAge(0, 1, 42.7);
             b.dSinceTrace = 35.0;
         },
         ViewerFreshness::Stale, 42, {false, true, false}},
        {"another plane old",
         [](CFakeStatusBroker& b) {
             b.SetAge(0, 2, 31.0);
             b.dSinceTrace = 31.0;
         },
         ViewerFreshness::Live, 1, {false, false, true}},
        {"old while traces of other channels come", [](CFakeStatusBroker& b) { b.SetAge(0, 1, 42.7); },
         ViewerFreshness::Live, 42, {false, false, false}},
        {"instrument not connected", [](CFakeStatusBroker& b) { b.bConnected = false; }, ViewerFreshness::NoInstrument,
         1, {false, false, false}},
        {"plane never renewed since the server started",
         [](CFakeStatusBroker& b) {
             b.Publish(1, std::vector<float>(12, -300.0f));
             b.SetAge(0, 1, -1.0);
         },
         ViewerFreshness::Waiting, -1, {false, false, false}},
        {"plane without values renewed", [](CFakeStatusBroker& b) { b.Publish(1, std::vector<float>(12, -300.0f)); },
         ViewerFreshness::Live, 1, {false, false, false}},
        {"another plane never renewed", [](CFakeStatusBroker& b) { b.SetAge(0, 2, -1.0); }, ViewerFreshness::Live, 1,
         {false, false, false}},
        {"no instrument before the first data",
         [](CFakeStatusBroker& b) {
             b.Publish(1, std::vector<float>(12, -300.0f));
             b.SetAge(0, 1, -1.0);
             b.bConnected = false;
         },
         ViewerFreshness::NoInstrument, -1, {false, false, false}},
    };
    for (const Case& c : vCases) {
        auto pBroker = std::make_shared<CFakeStatusBroker>(kTankOfThree);
        // A server publishes what it renewed.
        for (std::size_t k = 0; k < 3; ++k)
            pBroker->Publish(k, std::vector<float>(12, 5.0f));
        c.setUp(*pBroker);
        std::atomic<int> nFreshnessNotes{0};
        CViewerConnection connection(Giving(pBroker), [&](eNotify what) {
            if (what == eNotify::FreshnessChanged)
                ++nFreshnessNotes;
        });
        connection.StartWorker();
        ASSERT_TRUE(WaitUntil([&] { return connection.GetState() == ViewerState::Ready; })) << c.szWhat;
        connection.SelectPlane(0, 1);
        ASSERT_TRUE(WaitUntil([&] {
            return connection.GetFreshness() == c.expected && connection.ShownPlaneAge() == c.nShownAge;
        })) << c.szWhat;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(connection.PlaneStale(k), c.abStale[static_cast<std::size_t>(k)]) << c.szWhat << " entry " << k;
        EXPECT_GT(nFreshnessNotes.load(), 0) << c.szWhat;
        connection.StopWorker();
        EXPECT_EQ(connection.GetFreshness(), ViewerFreshness::Unknown) << c.szWhat;
    }
}

TEST(AViewerWorkerChecks, AsksAnOldBrokerWhetherItAnswersAndWaitsForAMeasuredCopy)
{
    // A broker without the status side: no ages, only its answer and the copies count. The shown plane
    // (entry 0) waits until a copy of a publication holds a measured cell.
    auto pBroker = std::make_shared<CFakeBroker>(kTankOfThree);
    CViewerConnection connection(Giving(pBroker), {});
    connection.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return connection.GetFreshness() == ViewerFreshness::Waiting; }));
    EXPECT_TRUE(connection.PlaneWaiting(0));
    // Published before any trace came: still nothing measured.
    pBroker->Publish(0, std::vector<float>(12, -300.0f));
    ASSERT_TRUE(WaitUntil([&] { return connection.LiveCopyCount() > 0; }));
    EXPECT_EQ(connection.GetFreshness(), ViewerFreshness::Waiting);
    EXPECT_FALSE(connection.PlaneHoldsOldData(0));
    pBroker->Publish(0, std::vector<float>(12, 3.0f));
    EXPECT_TRUE(WaitUntil([&] { return connection.GetFreshness() == ViewerFreshness::Live; }));
    EXPECT_NE(connection.LastDataTime(), 0U);
    pBroker->hrTankNumber = RPC_S_SERVER_UNAVAILABLE;
    EXPECT_TRUE(WaitUntil([&] { return connection.GetFreshness() == ViewerFreshness::NoServer; }));
    EXPECT_EQ(connection.GetState(), ViewerState::Ready);
}

// The clock is the test's: the worker's sleeps pass at once and their sum is the time it sees, so the
// moments of its checks and attempts are exact.
TEST(AViewerWorkerChecks, KeepsThePictureWhileTheServerIsAwayAndComesBackByItself)
{
    auto pClock = std::make_shared<ManualTimeSource>(100000);
    ScopedTimeSource scope(pClock);
    LogCapture log;

    auto pFirst = std::make_shared<CFakeStatusBroker>(kTankOfThree);
    auto pSecond = std::make_shared<CFakeStatusBroker>(kTankOfThree);
    std::mutex mutexAttempts;
    std::vector<std::uint32_t> vAttemptTicks;
    constexpr int kRefusedAttempts = 5;
    std::atomic<std::uint32_t> dwLostTick{0};
    std::atomic<int> nLost{0};
    CViewerConnection* pConnection = nullptr;
    std::atomic<bool> bLetIn{false};
    CViewerConnection connection(
        [&](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>& fnStop) {
            std::size_t nAttempt = 0;
            {
                std::lock_guard<std::mutex> lock(mutexAttempts);
                vAttemptTicks.push_back(TimeSource().TickCount());
                nAttempt = vAttemptTicks.size();
            }
            if (nAttempt == 1) {
                *ppBroker = pFirst;
            } else if (nAttempt > 1 + kRefusedAttempts) {
                // The new server comes up once the test has looked at the control without one.
                while (!bLetIn.load() && !fnStop())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                *ppBroker = pSecond;
            }
            return *ppBroker ? S_OK : REGDB_E_CLASSNOTREG;
        },
        [&](eNotify what) {
            // On the worker, at the moment of the change.
            if (what == eNotify::FreshnessChanged && pConnection->GetFreshness() == ViewerFreshness::NoServer &&
                nLost.fetch_add(1) == 0)
                dwLostTick.store(TimeSource().TickCount());
        });
    pConnection = &connection;
    const std::vector<float> vFirst = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5f};
    pFirst->Publish(1, vFirst);
    connection.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return connection.GetState() == ViewerState::Ready; }));
    EXPECT_TRUE(connection.SelectPlane(0, 1) == 1);  // what the container set
    pFirst->SetAge(0, 1, 4.0);
    ASSERT_TRUE(WaitUntil([&] {
        return connection.GetFreshness() == ViewerFreshness::Live && ImageOf(connection, 1) == vFirst;
    }));

    // The user-interface side reads all along.
    std::atomic<bool> bDone{false};
    std::thread userInterface([&] {
        while (!bDone.load()) {
            ImageOf(connection, 1);
            connection.GetFreshness();
            connection.PlaneStale(1);
            connection.ShownPlaneAge();
            connection.LastDataTime();
            connection.PlaneMax(1);
        }
    });

    pFirst->bGone = true;
    ASSERT_TRUE(WaitUntil([&] { return dwLostTick.load() != 0; }));
    // Asked twice a second: the loss is seen within half a second of the last good answer.
    const std::vector<std::uint32_t> vChecks = pFirst->StatusCallTicks();
    ASSERT_GE(vChecks.size(), 2U);
    for (std::size_t k = 1; k < vChecks.size(); ++k)
        EXPECT_EQ(vChecks[k] - vChecks[k - 1], CFreshnessMonitor::kCheckPeriodMs) << "check " << k;
    EXPECT_EQ(dwLostTick.load(), vChecks.back());
    // The last picture stays meanwhile, without a failure text.
    EXPECT_EQ(connection.GetState(), ViewerState::Ready);
    EXPECT_EQ(connection.GetErrorText(), "");
    EXPECT_EQ(ImageOf(connection, 1), vFirst);
    EXPECT_EQ(connection.GetFreshness(), ViewerFreshness::NoServer);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutexAttempts);
        return vAttemptTicks.size() == static_cast<std::size_t>(2 + kRefusedAttempts);
    }));

    bLetIn = true;
    const std::vector<float> vSecond(12, 7.25f);
    pSecond->Publish(1, vSecond);
    pSecond->SetAge(0, 1, 3.0);
    ASSERT_TRUE(WaitUntil([&] {
        return connection.GetFreshness() == ViewerFreshness::Live && ImageOf(connection, 1) == vSecond;
    }));
    bDone.store(true);
    userInterface.join();

    {
        std::lock_guard<std::mutex> lock(mutexAttempts);
        ASSERT_EQ(vAttemptTicks.size(), static_cast<std::size_t>(2 + kRefusedAttempts));
        std::vector<std::uint32_t> vWaits;
        std::uint32_t dwFrom = dwLostTick.load();
        for (std::size_t k = 1; k < vAttemptTicks.size(); ++k) {
            vWaits.push_back(vAttemptTicks[k] - dwFrom);
            dwFrom = vAttemptTicks[k];
        }
        EXPECT_EQ(vWaits, (std::vector<std::uint32_t>{1000, 2000, 4000, 8000, 10000, 10000}));
    }
    EXPECT_EQ(connection.GetTankIndex(), 0);
    EXPECT_EQ(connection.GetPlaneIndex(), 1);
    EXPECT_EQ(connection.GetState(), ViewerState::Ready);
    EXPECT_EQ(connection.ShownPlaneAge(), 3);
    // A server that stays away is logged once, not at every attempt.
    const std::vector<std::string> vLines = log.Lines();
    EXPECT_EQ(std::count_if(vLines.begin(), vLines.end(),
                            [](const std::string& strLine) {
                                return strLine.find("PyrolanViwer::Reconnect ERROR on CoCreateInstance") != std::string::npos;
                            }),
              1);
    connection.StopWorker();
}

// The clock is the test's. A server busy with a long history question misses its answers for a
// while: that is slow, not gone. Only a long silence is said, and the server is never given up.
TEST(AViewerWorkerChecks, TakesAServerThatMissesItsAnswersForSlowAndNeverGivesItUp)
{
    auto pClock = std::make_shared<ManualTimeSource>(100000);
    ScopedTimeSource scope(pClock);

    // Records when the server last answered.
    class CRecording : public CFakeStatusBroker {
    public:
        using CFakeStatusBroker::CFakeStatusBroker;
        std::atomic<std::uint32_t> dwLastAnswer{0};
        HRESULT GetInstrumentStatus(bool* pbConnected, double* pdSecondsSinceTrace, std::uint64_t* pnTraces,
                                    std::uint64_t* pnMalformed, std::uint64_t* pnConnections) override
        {
            const HRESULT hr =
                CFakeStatusBroker::GetInstrumentStatus(pbConnected, pdSecondsSinceTrace, pnTraces, pnMalformed, pnConnections);
            if (hr == S_OK)
                dwLastAnswer.store(TimeSource().TickCount());
            return hr;
        }
    };
    auto pBroker = std::make_shared<CRecording>(kTankOfThree);
    for (std::size_t k = 0; k < 3; ++k)
        pBroker->Publish(k, std::vector<float>(12, 5.0f));
    std::atomic<int> nCreated{0};
    std::atomic<std::uint32_t> dwSaidTick{0};
    CViewerConnection* pConnection = nullptr;
    CViewerConnection connection(
        [&](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
            ++nCreated;
            *ppBroker = pBroker;
            return S_OK;
        },
        [&](eNotify what) {
            if (what == eNotify::FreshnessChanged && pConnection->GetFreshness() == ViewerFreshness::NoServer &&
                dwSaidTick.load() == 0)
                dwSaidTick.store(TimeSource().TickCount());
        });
    pConnection = &connection;
    connection.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return connection.GetFreshness() == ViewerFreshness::Live; }));

    pBroker->hrStatus = RPC_E_TIMEOUT;
    ASSERT_TRUE(WaitUntil([&] { return dwSaidTick.load() != 0; }));
    const std::uint32_t dwSilence = dwSaidTick.load() - pBroker->dwLastAnswer.load();
    EXPECT_GE(dwSilence, CFreshnessMonitor::kSilenceMs);
    EXPECT_LT(dwSilence, CFreshnessMonitor::kSilenceMs + CFreshnessMonitor::kCheckPeriodMs);
    // A minute later it is still the same server, and the picture stays.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::uint32_t> vTicks = pBroker->StatusCallTicks();
        return !vTicks.empty() && vTicks.back() - dwSaidTick.load() >= 60000;
    }));
    EXPECT_EQ(connection.GetFreshness(), ViewerFreshness::NoServer);
    EXPECT_EQ(connection.GetState(), ViewerState::Ready);
    pBroker->hrStatus = S_OK;
    EXPECT_TRUE(WaitUntil([&] { return connection.GetFreshness() == ViewerFreshness::Live; }));
    EXPECT_EQ(nCreated.load(), 1);
    connection.StopWorker();
}

// The clock is the test's. A new server after a killed one: the planes that match (tank, plane, cell
// counts) keep their last copies until the new server has measured them, so the picture never goes
// black; its first publications before any trace do not count.
TEST(AViewerWorkerChecks, KeepsTheLastCopiesOfMatchingPlanesUntilTheNewServerHasMeasuredThem)
{
    auto pClock = std::make_shared<ManualTimeSource>(100000);
    ScopedTimeSource scope(pClock);

    auto pFirst = std::make_shared<CFakeStatusBroker>(kTankOfThree);
    // The new server's plane 2 has other cell counts: nothing of it is kept.
    auto pSecond = std::make_shared<CFakeStatusBroker>(
        std::vector<FakePlane>{{0, 0, 10, 8, 4, 3}, {0, 1, 10, 8, 4, 3}, {0, 2, 10, 8, 5, 3}});
    for (int p = 0; p < 3; ++p)
        pSecond->SetAge(0, p, -1.0);
    std::atomic<int> nCreated{0};
    CViewerConnection connection(
        [&](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
            *ppBroker = nCreated++ == 0 ? std::shared_ptr<IPyrolanBroker>(pFirst) : pSecond;
            return S_OK;
        },
        {});
    const std::vector<std::vector<float>> vFirst = {std::vector<float>(12, 4.5f),
                                                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5f},
                                                    std::vector<float>(12, 8.0f)};
    for (std::size_t k = 0; k < 3; ++k)
        pFirst->Publish(k, vFirst[k]);
    connection.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return connection.GetState() == ViewerState::Ready; }));
    connection.SelectPlane(0, 1);
    ASSERT_TRUE(WaitUntil([&] {
        return connection.GetFreshness() == ViewerFreshness::Live && ImageOf(connection, 0) == vFirst[0] &&
               ImageOf(connection, 1) == vFirst[1] && ImageOf(connection, 2) == vFirst[2];
    }));

    pFirst->bGone = true;
    ASSERT_TRUE(
        WaitUntil([&] { return nCreated.load() == 2 && connection.GetFreshness() == ViewerFreshness::Waiting; }));
    EXPECT_EQ(connection.GetState(), ViewerState::Ready);
    EXPECT_EQ(ImageOf(connection, 0), vFirst[0]);
    EXPECT_EQ(ImageOf(connection, 1), vFirst[1]);
    EXPECT_EQ(ImageOf(connection, 2), std::vector<float>(15, 0.0f));
    EXPECT_TRUE(connection.PlaneHoldsOldData(0));
    EXPECT_TRUE(connection.PlaneHoldsOldData(1));
    EXPECT_FALSE(connection.PlaneHoldsOldData(2));
    EXPECT_EQ(connection.PlaneMin(1), 1.0f);
    EXPECT_EQ(connection.PlaneMax(1), 12.5f);

    // Published before any trace came: the last copy stays, for a good while.
    pSecond->Publish(1, std::vector<float>(12, -300.0f));
    const std::uint32_t dwPublished = TimeSource().TickCount();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::uint32_t> vTicks = pSecond->StatusCallTicks();
        return !vTicks.empty() && vTicks.back() - dwPublished >= 5000;
    }));
    EXPECT_EQ(ImageOf(connection, 1), vFirst[1]);
    EXPECT_TRUE(connection.PlaneHoldsOldData(1));
    EXPECT_EQ(connection.GetFreshness(), ViewerFreshness::Waiting);

    // The first measured copy ends the wait of that plane alone.
    const std::vector<float> vSecond(12, 6.0f);
    pSecond->Publish(1, vSecond);
    pSecond->SetAge(0, 1, 2.0);
    ASSERT_TRUE(WaitUntil([&] {
        return ImageOf(connection, 1) == vSecond && connection.GetFreshness() == ViewerFreshness::Live;
    }));
    EXPECT_FALSE(connection.PlaneHoldsOldData(1));
    EXPECT_TRUE(connection.PlaneHoldsOldData(0));
    EXPECT_TRUE(connection.PlaneWaiting(0));
    EXPECT_EQ(connection.PlaneMax(1), -299.9f);
    connection.StopWorker();
}
