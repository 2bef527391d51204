// The server's alarm monitor between the update thread and the journal: pictures handed over as they
// are published become journal rows on the monitor's thread, acknowledgements too, and a new monitor
// on the same journal carries on where the last one stopped.
#include "CAlarmMonitor.h"
#include "CSensorStatus.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int W = 10;
constexpr int H = 4;

// One wall of 10 x 4 cells at 10 °C with an area of 3 x 2 cells at fCold.
std::vector<float> Wall(float fCold)
{
    std::vector<float> vCells(static_cast<std::size_t>(W * H), 10.0F);
    for (int y = 1; y <= 2; ++y)
        for (int x = 3; x <= 5; ++x)
            vCells[static_cast<std::size_t>(y * W + x)] = fCold;
    return vCells;
}

CAlarmSettings Rules()
{
    CAlarmSettings settings;
    settings.m_nPersistence = 3;
    settings.m_fDeepenStep = 1.0F;
    settings.m_fExpandFraction = 0.0F;
    settings.m_nNoDataSeconds = 86400;
    return settings;
}

class AnAlarmMonitor : public ::testing::Test {
protected:
    std::unique_ptr<CAlarmMonitor> Start()
    {
        auto pMonitor = std::make_unique<CAlarmMonitor>(Rules(), dir.File("journal.sqlite"), status, 2, 6);
        pMonitor->Start();
        return pMonitor;
    }

    // Hands the picture over as the update thread does and waits until it is judged.
    static void Publish(CAlarmMonitor& monitor, const std::vector<float>& vCells)
    {
        const std::uint64_t nBefore = monitor.PicturesJudged();
        monitor.OnPlanePublished(1, 2, vCells.data(), W, H, 20, 8);
        ASSERT_TRUE(WaitUntil([&] { return monitor.PicturesJudged() > nBefore; }));
    }

    static std::string Journal(CAlarmMonitor& monitor)
    {
        std::vector<CAlarmRow> vRows;
        EXPECT_EQ(monitor.QueryJournal(0, ~0ULL, -1, -1, 100, vRows), S_OK);
        std::string text;
        for (const CAlarmRow& row : vRows)
            text += (text.empty() ? "" : ", ") + std::string(AlarmEventName(row.event)) + " "
                + std::to_string(row.nAlarmId) + " " + std::to_string(static_cast<int>(row.fLowest));
        return text;
    }

    TempDir dir;
    CSensorStatus status;
};

} // namespace

TEST_F(AnAlarmMonitor, JournalsExactlyTheRaiseTheDeepeningAndTheClearOfASpotThatDevelops)
{
    auto pMonitor = Start();
    Publish(*pMonitor, Wall(-1.0F));
    Publish(*pMonitor, Wall(-1.0F));
    EXPECT_EQ(Journal(*pMonitor), "") << "seen in two traces only";
    Publish(*pMonitor, Wall(-1.0F));
    Publish(*pMonitor, Wall(-2.5F));
    Publish(*pMonitor, Wall(-3.0F));
    Publish(*pMonitor, Wall(10.0F));
    EXPECT_EQ(Journal(*pMonitor), "raised 1 -1, deepened 1 -2, cleared 1 -2");
    EXPECT_TRUE(pMonitor->ActiveAlarms().empty());
}

TEST_F(AnAlarmMonitor, RecordsAcknowledgementsAndHandsItsActiveAlarmsToTheNextMonitor)
{
    std::uint64_t nSerial = 0;
    {
        auto pMonitor = Start();
        for (int i = 0; i < 3; ++i)
            Publish(*pMonitor, Wall(-1.0F));
        ASSERT_EQ(pMonitor->ActiveAlarms().size(), 1U);
        nSerial = pMonitor->ActiveSerial();
        EXPECT_EQ(pMonitor->Acknowledge(7, 1000, "ivanov", ""), E_INVALIDARG);
        EXPECT_EQ(pMonitor->Acknowledge(1, 1000, "ivanov", "проверено"), S_OK);
        EXPECT_NE(pMonitor->ActiveSerial(), nSerial);
        EXPECT_TRUE(pMonitor->ActiveAlarms().front().bAcknowledged);
    }
    // Stopped between two traces, as a server that ends: the next one raises nothing again.
    auto pMonitor = Start();
    ASSERT_EQ(pMonitor->ActiveAlarms().size(), 1U);
    EXPECT_TRUE(pMonitor->ActiveAlarms().front().bAcknowledged);
    Publish(*pMonitor, Wall(-1.0F));
    Publish(*pMonitor, Wall(10.0F));
    EXPECT_EQ(Journal(*pMonitor), "raised 1 -1, acknowledged 1 -1, cleared 1 -1");
}

TEST_F(AnAlarmMonitor, IgnoresPicturesOfPlanesItDoesNotJudge)
{
    auto pMonitor = Start();
    const std::vector<float> vCells = Wall(-5.0F);
    for (const auto& [nTank, nPlane, nW, nH] : {std::tuple{2, 0, W, H}, {-1, 0, W, H}, {0, 6, W, H}, {0, 0, 0, H},
                                                  {0, 0, W, -1}})
        pMonitor->OnPlanePublished(nTank, nPlane, vCells.data(), nW, nH, 20, 8);
    pMonitor->Stop();
    EXPECT_EQ(pMonitor->PicturesJudged(), 0U);
}
