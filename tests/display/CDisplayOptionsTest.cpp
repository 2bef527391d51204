// The display program's command line and its grid from the broker's plant layout.
#include "CDisplayOptions.h"
#include "CPlantGrid.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace {

// The values that a command line must produce. The fields follow the CDisplayOptions members that
// the loop compares.
struct OptionsCase {
    const char* szArguments;
    bool bGrid;
    int nTank;
    int nPlane;
    QSize size;
    bool bFullScreen;
    const char* szSnapshot;
    int nEvery;
    int nTimeout;
};

struct BadCase {
    const char* szArguments;
    const char* szError;
};

QStringList Split(const char* szArguments)
{
    // Split on single spaces, skipping empty parts, so the empty case parses an empty list.
    return QString::fromUtf8(szArguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A broker that knows only its plant layout.
class CLayoutBroker : public IPyrolanBroker {
public:
    // The tank count is the map's size, so the keys must run from 0 upwards for the plane lookups
    // to match.
    std::map<int, int> m_planes;  // tank -> planes
    // Lets a test make the tank count fail while the count is still written.
    HRESULT m_hrTanks = S_OK;
    HRESULT get_TankNumber(std::int32_t* pVal) override
    {
        *pVal = static_cast<std::int32_t>(m_planes.size());
        return m_hrTanks;
    }
    HRESULT get_PlaneNumber(std::int32_t nTankIndex, std::int32_t* pVal) override
    {
        *pVal = m_planes.count(nTankIndex) != 0 ? m_planes[nTankIndex] : 0;
        return m_planes.count(nTankIndex) != 0 ? S_OK : E_INVALIDARG;
    }
    // The grid needs only the tank and plane counts, so every other call answers E_NOTIMPL.
    HRESULT get_LinesNumber(std::int32_t, std::int32_t, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT GetLineTemperature(std::int32_t, std::int32_t, std::int32_t, float*, float*, float*) override
    {
        return E_NOTIMPL;
    }
    HRESULT GetPlaneTemperature(std::int32_t, std::int32_t, float*, std::int32_t*, float*, std::int32_t*, float*,
                                std::int32_t*) override
    {
        return E_NOTIMPL;
    }
    HRESULT GetPlaneInfo(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*) override
    {
        return E_NOTIMPL;
    }
    HRESULT GetSharedName(std::string*, std::int32_t*) override { return E_NOTIMPL; }
};

} // namespace

// With no arguments, the display shows the grid with a 60 s timeout and no size. Giving a tank or
// a plane turns the grid off, and a plane alone defaults to tank 0.
TEST(DisplayOptions, ReadWhatTheyAreGiven)
{
    const OptionsCase cases[] = {
        {"", true, 0, 0, QSize(), false, "", 0, 60},
        {"--grid --size 1280x720", true, 0, 0, QSize(1280, 720), false, "", 0, 60},
        {"--grid --fullscreen", true, 0, 0, QSize(), true, "", 0, 60},
        {"--tank 1 --plane 5", false, 1, 5, QSize(), false, "", 0, 60},
        {"--plane 3", false, 0, 3, QSize(), false, "", 0, 60},
        {"--snapshot /tmp/a.png --timeout 5", true, 0, 0, QSize(), false, "/tmp/a.png", 0, 5},
        {"--snapshot a.png --snapshot-every 3 --tank 0 --plane 0", false, 0, 0, QSize(), false, "a.png", 3, 60},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.szArguments);
        CDisplayOptions options;
        QString strError;
        ASSERT_TRUE(CDisplayOptions::Parse(Split(c.szArguments), options, strError)) << strError.toStdString();
        EXPECT_EQ(options.m_bGrid, c.bGrid);
        EXPECT_EQ(options.m_nTankIndex, c.nTank);
        EXPECT_EQ(options.m_nPlaneIndex, c.nPlane);
        EXPECT_EQ(options.m_size, c.size);
        EXPECT_EQ(options.m_bFullScreen, c.bFullScreen);
        EXPECT_EQ(options.m_strSnapshot, QString::fromUtf8(c.szSnapshot));
        EXPECT_EQ(options.m_nSnapshotEverySeconds, c.nEvery);
        EXPECT_EQ(options.m_nTimeoutSeconds, c.nTimeout);
    }
}

TEST(DisplayOptions, WaitForEachStateByTheNameTheTitleShows)
{
    const std::pair<const char*, ViewerFreshness> cases[] = {
        {"live", ViewerFreshness::Live},
        {"waiting", ViewerFreshness::Waiting},
        {"stale", ViewerFreshness::Stale},
        {"no-instrument", ViewerFreshness::NoInstrument},
        {"no-server", ViewerFreshness::NoServer},
    };
    for (const auto& [szName, freshness] : cases) {
        CDisplayOptions options;
        QString strError;
        ASSERT_TRUE(CDisplayOptions::Parse(Split((std::string("--snapshot a.png --wait-for ") + szName).c_str()),
                                           options, strError))
            << strError.toStdString();
        EXPECT_EQ(options.m_waitFor, freshness) << szName;
        // The parsed name and FreshnessName must round-trip for every state.
        EXPECT_EQ(CDisplayOptions::FreshnessName(freshness).toStdString(), szName);
    }
    CDisplayOptions options;
    QString strError;
    ASSERT_TRUE(CDisplayOptions::Parse(Split("--snapshot a.png"), options, strError));
    // Without --wait-for, the snapshot waits for no particular state.
    EXPECT_EQ(options.m_waitFor, ViewerFreshness::Unknown);
}

TEST(DisplayOptions, RefuseBadArgumentsWithAMessageNamingThem)
{
    // These cases accept tanks 0 and 1 and planes 0 to 5, so 2, -1 and 6 are refused. A timeout
    // must be a plain positive number, so 0 and +5 fail. A size needs exactly two positive parts.
    const BadCase cases[] = {
        {"--tank 2", "bad value '2' for --tank"},
        {"--plane -1", "bad value '-1' for --plane"},
        {"--plane 6", "bad value '6' for --plane"},
        {"--tank x", "bad value 'x' for --tank"},
        {"--tank", "'--tank' needs a value or is unknown"},
        {"--size 800", "bad value '800' for --size"},
        {"--size 0x600", "bad value '0x600' for --size"},
        {"--size 800x600x2", "bad value '800x600x2' for --size"},
        {"--timeout 0", "bad value '0' for --timeout"},
        {"--timeout +5", "bad value '+5' for --timeout"},
        {"--grid --tank 1", "--grid and --tank/--plane exclude each other"},
        {"--fullscreen --size 800x600", "--size and --fullscreen exclude each other"},
        {"--snapshot-every 5", "--snapshot-every needs --snapshot"},
        {"--colour red", "unknown argument '--colour'"},
        {"--snapshot a.png --wait-for fresh", "bad value 'fresh' for --wait-for"},
        {"--wait-for live", "--wait-for needs --snapshot"},
        {"--snapshot a.png --snapshot-every 3 --wait-for stale", "--wait-for and --snapshot-every exclude each other"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.szArguments);
        CDisplayOptions options;
        QString strError;
        EXPECT_FALSE(CDisplayOptions::Parse(Split(c.szArguments), options, strError));
        EXPECT_EQ(strError.toStdString(), c.szError);
    }
}

// Three tanks of 6, 4 and 6 planes give ten cells. Tank 0 takes cells 0 to 5 and tank 1 takes 6 to
// 9, so cell 6 is (1, 0) and cell 9 is (1, 3). The third tank is dropped. Nine planes on one tank
// give only six cells.
TEST(APlantGrid, ListsThePlanesTankByTankUpToTwoTanksOfSix)
{
    CLayoutBroker broker;
    broker.m_planes = {{0, 6}, {1, 4}, {2, 6}};
    std::vector<CPlantCell> vCells;
    EXPECT_EQ(CPlantGrid::FromBroker(broker, vCells), S_OK);
    ASSERT_EQ(vCells.size(), 10u);
    EXPECT_EQ(vCells[5].nTankIndex, 0);
    EXPECT_EQ(vCells[5].nPlaneIndex, 5);
    EXPECT_EQ(vCells[6].nTankIndex, 1);
    EXPECT_EQ(vCells[6].nPlaneIndex, 0);
    EXPECT_EQ(vCells[9].nTankIndex, 1);
    EXPECT_EQ(vCells[9].nPlaneIndex, 3);

    broker.m_planes = {{0, 9}};
    EXPECT_EQ(CPlantGrid::FromBroker(broker, vCells), S_OK);
    EXPECT_EQ(vCells.size(), 6u);
}

TEST(APlantGrid, AnswersSFalseWithoutPlanesAndTheFailureOfACall)
{
    CLayoutBroker broker;
    std::vector<CPlantCell> vCells{{0, 0}};
    // No tanks answers S_FALSE and clears the cells the vector held before.
    EXPECT_EQ(CPlantGrid::FromBroker(broker, vCells), S_FALSE);
    EXPECT_TRUE(vCells.empty());

    broker.m_planes = {{0, 6}};
    broker.m_hrTanks = E_FAIL;
    // A failing tank count is passed on as its own HRESULT, and the cells are cleared again.
    EXPECT_EQ(CPlantGrid::FromBroker(broker, vCells), E_FAIL);
    EXPECT_TRUE(vCells.empty());
}
