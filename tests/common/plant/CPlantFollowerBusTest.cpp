// The follower against the real server on a private bus, fed by the instrument simulator: every plane's
// image and layout reach the snapshots, an image is shared until its plane changes, a killed server reads
// as no server at once and a new one is followed, and the broker serves history calls of other threads.
#include "BusFixture.h"
#include "CInstrumentSimulator.h"
#include "CPlantFollower.h"
#include "IPyrolanBroker.h"
#include "PlantTypes.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Starts the instrument simulator, a bus with the real server configured for that simulator, and a
// follower. The follower's log lines and snapshots are stored under m_mutex, and the test thread
// reads them through the helpers below.
class APlantFollowerOnTheBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_simulator.SetTraceIntervalMs(150);
        ASSERT_TRUE(m_simulator.Start(0));
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        // The server's configuration points at the simulator's loopback port.
        options.strServerIni =
            m_dir.Write("PyrolanServer.ini", m_simulator.Plant().ConfigText("127.0.0.1", m_simulator.Port(), ""));
        options.strTimeScale = "20";  // the server asks for a new trace every half second
        m_pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(m_pBus->Started()) << m_pBus->Error();
        // Both callbacks take m_mutex because the test thread reads the same vectors through Last,
        // Snapshots and Log while the follower runs.
        m_pFollower = std::make_unique<CPlantFollower>(
            m_pBus->Connect(), "PlantFollowerTest",
            [this](const std::string& strLine) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_vLog.push_back(strLine);
            },
            [this](std::shared_ptr<const PlantSnapshot> pSnapshot) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_vSnapshots.push_back(std::move(pSnapshot));
            });
        m_pFollower->Start();
    }

    // Stops the follower while the bus and the simulator are still up.
    void TearDown() override { m_pFollower.reset(); }

    // The snapshot published last; an empty one before the first.
    PlantSnapshot Last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so the caller can read it without holding the lock.
        return m_vSnapshots.empty() ? PlantSnapshot{} : *m_vSnapshots.back();
    }
    std::vector<std::shared_ptr<const PlantSnapshot>> Snapshots() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vSnapshots;
    }
    std::string Log() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string strLog;
        for (const std::string& strLine : m_vLog)
            strLog += strLine + "\n";
        // The follower's lines come first and the server's own log after them, so a failed wait
        // prints both.
        return strLog + m_pBus->ServerLog();
    }

    // The server answers, and every plane of its plant has an image and an age.
    static bool EveryPlaneShown(const PlantSnapshot& snapshot)
    {
        // A snapshot without a server, or with no planes, never counts as shown.
        if (snapshot.eStatus == ePlantStatus::NoServer || snapshot.nPlanes == 0)
            return false;
        int nShown = 0;
        for (const PlantPlane& plane : snapshot.aSlots)
            nShown += plane.bPresent && plane.pCells && plane.dAgeSeconds >= 0.0 ? 1 : 0;
        return nShown == snapshot.nPlanes;
    }

    TempDir m_dir;
    CInstrumentSimulator m_simulator{SimPlant::Demo()};
    std::unique_ptr<BusFixture> m_pBus;
    std::unique_ptr<CPlantFollower> m_pFollower;
    mutable std::mutex m_mutex;
    // Every snapshot published, in order. The tests compare each one with the one before it to see
    // which planes changed.
    std::vector<std::shared_ptr<const PlantSnapshot>> m_vSnapshots;
    std::vector<std::string> m_vLog;
};

TEST_F(APlantFollowerOnTheBus, ShowsEveryPlaneAsTheBrokerLaysItOutAndSharesAnImageUntilItsPlaneChanges)
{
    ASSERT_TRUE(WaitUntil([&] { return EveryPlaneShown(Last()); }, 60s)) << Log();
    const PlantSnapshot shown = Last();
    QDBusConnection connection = m_pBus->Connect();
    std::shared_ptr<IPyrolanBroker> pBroker;
    // A broker of the test's own, on a separate connection, supplies the figures the snapshot must
    // match.
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &pBroker, connection), S_OK);
    std::int32_t nTanks = 0;
    ASSERT_EQ(pBroker->get_TankNumber(&nTanks), S_OK);
    EXPECT_EQ(shown.nTanks, nTanks);
    int nPresent = 0;
    for (std::size_t nSlot = 0; nSlot < shown.aSlots.size(); ++nSlot) {
        const PlantPlane& plane = shown.aSlots[nSlot];
        if (!plane.bPresent)
            continue;
        ++nPresent;
        SCOPED_TRACE(nSlot);
        // Slots are laid out six to a tank, so tank 1 plane 2 lands in slot 8.
        EXPECT_EQ(plane.nTank * 6 + plane.nPlane, static_cast<int>(nSlot));
        std::int32_t nLines = 0, nDX = 0, nDY = 0, nCellsX = 0, nCellsY = 0;
        ASSERT_EQ(pBroker->get_LinesNumber(plane.nTank, plane.nPlane, &nLines), S_OK);
        ASSERT_EQ(pBroker->GetPlaneInfo(plane.nTank, plane.nPlane, &nDX, &nDY, &nCellsX, &nCellsY), S_OK);
        EXPECT_EQ(plane.nLines, nLines);
        EXPECT_EQ(plane.nDXmeter, nDX);
        EXPECT_EQ(plane.nDYmeter, nDY);
        EXPECT_EQ(plane.nCellsX, nCellsX);
        EXPECT_EQ(plane.nCellsY, nCellsY);
        // The image holds one value per cell; for example, 10 by 20 cells give 200.
        EXPECT_EQ(plane.pCells->size(), static_cast<std::size_t>(nCellsX) * static_cast<std::size_t>(nCellsY));
        EXPECT_GT(plane.nCounter, 1);
    }
    EXPECT_EQ(nPresent, shown.nPlanes);

    // Between two traces the planes stay as they are, and a new trace renews them: a plane renewed twice
    // since has been kept for the snapshots between.
    const std::size_t nFirst = Snapshots().size();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto vSnapshots = Snapshots();
            for (std::size_t nSlot = 0; nSlot < kPlantSlots; ++nSlot) {
                int nRenewals = 0;
                for (std::size_t k = nFirst; k < vSnapshots.size(); ++k) {
                    const std::int32_t nBefore = vSnapshots[k - 1]->aSlots[nSlot].nCounter;
                    nRenewals += vSnapshots[k]->aSlots[nSlot].nCounter != nBefore ? 1 : 0;
                }
                // Two changes of one slot's counter mean that at least one whole interval between
                // traces was observed.
                if (nRenewals >= 2)
                    return true;
            }
            return false;
        },
        20s))
        << Log();
    const auto vSnapshots = Snapshots();
    int nKept = 0;
    int nRenewed = 0;
    for (std::size_t k = nFirst; k < vSnapshots.size(); ++k) {
        for (std::size_t nSlot = 0; nSlot < kPlantSlots; ++nSlot) {
            const PlantPlane& before = vSnapshots[k - 1]->aSlots[nSlot];
            const PlantPlane& after = vSnapshots[k]->aSlots[nSlot];
            if (!before.pCells || !after.pCells)
                continue;
            SCOPED_TRACE(testing::Message() << "snapshot " << k << " slot " << nSlot);
            // An unchanged counter must keep the very same cell buffer. A changed counter must
            // bring a new buffer and a higher number.
            if (after.nCounter == before.nCounter) {
                EXPECT_EQ(after.pCells, before.pCells);
                ++nKept;
            } else {
                EXPECT_NE(after.pCells, before.pCells);
                EXPECT_GT(after.nCounter, before.nCounter);
                ++nRenewed;
            }
        }
    }
    EXPECT_GT(nKept, 0);
    EXPECT_GT(nRenewed, 0);
}

TEST_F(APlantFollowerOnTheBus, ReadsAKilledServerAsNoServerAtOnceAndFollowsTheNextOne)
{
    ASSERT_TRUE(WaitUntil([&] { return EveryPlaneShown(Last()); }, 60s)) << Log();
    const std::uint64_t nFirstServer = Last().nServer;
    const pid_t firstServer = m_pBus->ServerPid();
    ASSERT_GT(firstServer, 0);

    ::kill(firstServer, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return Last().eStatus == ePlantStatus::NoServer; }, 2s)) << Log();
    const PlantSnapshot gone = Last();
    // With no server, every slot is emptied, image included.
    for (const PlantPlane& plane : gone.aSlots)
        EXPECT_FALSE(plane.bPresent || plane.pCells);

    // Another server comes up under a different pid, and the snapshot's nServer rises, which tells
    // the snapshots of the two servers apart.
    ASSERT_TRUE(WaitUntil([&] { return EveryPlaneShown(Last()) && Last().nServer != nFirstServer; }, 30s))
        << Log();
    EXPECT_GT(Last().nServer, nFirstServer);
    EXPECT_NE(m_pBus->ServerPid(), firstServer);
    EXPECT_NE(Log().find("PlantFollowerTest: the server has gone"), std::string::npos);
}

TEST_F(APlantFollowerOnTheBus, LendsItsBrokerToHistoryCallsOfAnotherThread)
{
    // The calls run while the follower's loop uses the same broker.
    HRESULT hr = E_FAIL;
    std::int32_t nState = -1;
    std::thread caller([&] {
        std::shared_ptr<IPyrolanBroker> pBroker;
        // Broker() returns null until the follower has one, so the caller waits for it.
        if (!WaitUntil([&] { return (pBroker = m_pFollower->Broker()) != nullptr; }, 60s))
            return;
        std::shared_ptr<IPyrolanBrokerHistory> pHistory;
        hr = QueryBrokerHistory(pBroker, &pHistory);
        // Twenty calls in a row overlap the follower's own use of the broker. The loop stops at
        // the first failure, so hr keeps that failing code.
        for (int k = 0; SUCCEEDED(hr) && k < 20; ++k)
            hr = pHistory->GetHistoryState(&nState);
    });
    caller.join();
    EXPECT_EQ(hr, S_OK) << Log();
    EXPECT_GE(nState, eHistoryState_None);
    EXPECT_LE(nState, eHistoryState_Init);
}

} // namespace
