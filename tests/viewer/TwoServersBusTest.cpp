// Two servers of one user at once, each on a private bus of its own with its own instrument and the
// same region names: each keeps its own regions, and the viewer's worker on each bus shows its own
// plant before, while and after the other server comes and goes.
#include "BusFixture.h"
#include "CInstrumentSimulator.h"
#include "CViewerConnection.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "SharedRegionLayout.h"
#include "WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr float kColdPlant = 4.0f;
constexpr float kWarmPlant = 60.0f;

bool Eventually(const std::function<bool()>& condition)
{
    return WaitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return condition();
        },
        std::chrono::milliseconds(20000));
}

// One plant: an instrument whose every sample reads one temperature, and a server on a bus of its own
// (started by the bus at the first call) with the region names all plants of the test share.
class CPlant {
public:
    CPlant(float fTemperature, const std::string& strRegionSuffix)
    {
        m_simulator.SetTraceGenerator([fTemperature](int, int) { return std::vector<float>(200, fTemperature); });
        m_simulator.SetTraceIntervalMs(100);
        m_bStarted = m_simulator.Start(0);
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni =
            m_dir.Write("PyrolanServer.ini", m_simulator.Plant().ConfigText("127.0.0.1", m_simulator.Port(), ""));
        // The server's 10-s polls of the instrument every half second.
        options.strTimeScale = "20";
        options.strRegionSuffix = strRegionSuffix;
        m_pBus = std::make_unique<BusFixture>(options);
        m_bStarted = m_bStarted && m_pBus->Started();
    }

    bool Started() const { return m_bStarted; }
    BusFixture& Bus() { return *m_pBus; }

    // A viewer worker connected through this plant's bus.
    std::unique_ptr<CViewerConnection> Viewer()
    {
        auto pViewer = std::make_unique<CViewerConnection>(
            [connection = m_pBus->Connect()](std::shared_ptr<IPyrolanBroker>* ppBroker,
                                             const std::function<bool()>& fnStop) {
                return CreatePyrolanBroker(kBrokerClassId, ppBroker, connection, fnStop);
            },
            nullptr);
        pViewer->StartWorker();
        return pViewer;
    }

    // The LIVE and HISTORY names the server answers.
    std::pair<std::string, std::string> RegionNames()
    {
        std::shared_ptr<IPyrolanBroker> pBroker;
        std::string strLive, strHistory;
        std::int32_t nSize = 0;
        std::shared_ptr<IPyrolanBrokerHistory> pHistory;
        if (CreatePyrolanBroker(kBrokerClassId, &pBroker, m_pBus->Connect()) == S_OK &&
            pBroker->GetSharedName(&strLive, &nSize) == S_OK && QueryBrokerHistory(pBroker, &pHistory) == S_OK)
            pHistory->GetSharedName4History(&strHistory, &nSize);
        return {strLive, strHistory};
    }

private:
    TempDir m_dir;
    CInstrumentSimulator m_simulator{SimPlant::Small()};
    std::unique_ptr<BusFixture> m_pBus;
    bool m_bStarted = false;
};

// The viewer holds a copy of the first plane with measured cells, all at the plant's temperature.
bool Shows(CViewerConnection& viewer, float fTemperature)
{
    if (viewer.GetState() != ViewerState::Ready)
        return false;
    std::lock_guard<std::mutex> listLock(viewer.PlanesMutex());
    if (viewer.Planes().empty())
        return false;
    const CPlaneInfo& plane = *viewer.Planes().front();
    std::lock_guard<std::mutex> planeLock(plane.m_mutex);
    int nMeasured = 0;
    for (const float fCell : plane.m_vImage) {
        if (fCell <= -289.9f)
            continue;
        if (fCell < fTemperature - 0.5f || fCell > fTemperature + 0.5f)
            return false;
        ++nMeasured;
    }
    return nMeasured > 0;
}

// The viewer shows its plant and goes on copying what its server publishes.
bool FollowsItsPlant(CViewerConnection& viewer, float fTemperature)
{
    const std::uint64_t nCopies = viewer.LiveCopyCount();
    return Eventually([&] { return Shows(viewer, fTemperature) && viewer.LiveCopyCount() > nCopies + 1; });
}

class TwoServersOfOneUser : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The names are shared by the plants: whatever a killed server left is removed here.
        for (const std::string& strName : {m_strLive, m_strHistory})
            ::shm_unlink(("/" + strName).c_str());
    }
    const std::string m_strSuffix = "-two-servers-" + std::to_string(::getpid());
    const std::string m_strLive = kLiveRegionBaseName + m_strSuffix;
    const std::string m_strHistory = kHistoryRegionBaseName + m_strSuffix;
};

}  // namespace

TEST_F(TwoServersOfOneUser, EachKeepItsOwnRegionsAndViewersShowTheirOwnPlantWhileTheOtherComesAndGoes)
{
    CPlant cold(kColdPlant, m_strSuffix);
    ASSERT_TRUE(cold.Started()) << cold.Bus().Error();
    auto pColdViewer = cold.Viewer();
    ASSERT_TRUE(FollowsItsPlant(*pColdViewer, kColdPlant)) << pColdViewer->GetErrorText() << cold.Bus().ServerLog();
    const auto coldNames = cold.RegionNames();
    EXPECT_EQ(coldNames, std::make_pair(m_strLive, m_strHistory));

    {
        // Another session's server starts while the first one runs.
        CPlant warm(kWarmPlant, m_strSuffix);
        ASSERT_TRUE(warm.Started()) << warm.Bus().Error();
        auto pWarmViewer = warm.Viewer();
        ASSERT_TRUE(FollowsItsPlant(*pWarmViewer, kWarmPlant)) << pWarmViewer->GetErrorText() << warm.Bus().ServerLog();
        const auto warmNames = warm.RegionNames();
        EXPECT_TRUE(warmNames.first.starts_with(m_strLive + ".")) << warmNames.first;
        EXPECT_TRUE(warmNames.second.starts_with(m_strHistory + ".")) << warmNames.second;
        EXPECT_EQ(cold.RegionNames(), coldNames) << "the first server keeps its names";

        EXPECT_TRUE(FollowsItsPlant(*pColdViewer, kColdPlant)) << "the running viewer goes on with its own plant";
        // A viewer that connects now, as a display reconnects, maps the first server's own regions.
        auto pLateViewer = cold.Viewer();
        EXPECT_TRUE(FollowsItsPlant(*pLateViewer, kColdPlant)) << pLateViewer->GetErrorText();
        pWarmViewer.reset();
    }

    // The other server has ended and removed only its own regions.
    EXPECT_TRUE(FollowsItsPlant(*pColdViewer, kColdPlant));
    auto pAfterViewer = cold.Viewer();
    EXPECT_TRUE(FollowsItsPlant(*pAfterViewer, kColdPlant)) << pAfterViewer->GetErrorText();
    EXPECT_EQ(cold.RegionNames(), coldNames);
}
