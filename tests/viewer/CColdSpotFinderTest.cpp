// Cold areas of a plane: mask, widening, collection, numbers, label boxes, ordering and thinning.
#include "CColdSpotFinder.h"
#include "FakeTextMeasure.h"
#include "TestAllocationCount.h"
#include "ViewerRect.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

namespace {

std::array<int, 4> Edges(const QRect& rc) { return {rc.x(), rc.y(), RightEdge(rc), BottomEdge(rc)}; }

// A 100 x 20 plane of 50 x 10 m at 20 degrees, drawn 400 x 200 at the control's origin, threshold 2.
class APlaneWithColdCells : public ::testing::Test {
protected:
    static constexpr int W = 100;
    static constexpr int H = 20;

    void Set(int x, int line, float v) { vTemperatures[static_cast<std::size_t>(line * W + x)] = v; }
    std::vector<CColdSpot> Find(float fExpandFraction = 0.025F)
    {
        std::vector<CColdSpot> vSpots;
        std::vector<std::uint8_t> vMask(2 * W * H);
        CColdSpotFinder(measure).FindColdSpots(vTemperatures.data(), W, H, QRect(0, 0, 400, 200), 2.0F, 50, 10,
            fExpandFraction, vMask.data(), vSpots);
        return vSpots;
    }

    std::vector<float> vTemperatures = std::vector<float>(W * H, 20.0F);
    FakeTextMeasure measure;
};

TEST_F(APlaneWithColdCells, LabelsOneColdCellWithItsWidenedArea)
{
    Set(50, 10, -5.0F);
    const std::vector<CColdSpot> vSpots = Find();
    ASSERT_EQ(vSpots.size(), 1U);
    const CColdSpot& spot = vSpots[0];
    EXPECT_TRUE(spot.bAlarm);
    EXPECT_FLOAT_EQ(spot.fDepth, 7.0F);
    EXPECT_EQ(Edges(spot.rcCells), (std::array<int, 4>{46, 10, 54, 11}));
    EXPECT_EQ(spot.strTemperature, QStringLiteral("-5.0°C"));
    EXPECT_EQ(spot.strCentre, QStringLiteral("Центр: 25м x 5м"));
    EXPECT_EQ(spot.strArea, QStringLiteral("Площадь: ~1 кв.м"));
    // Cells 48..52 of line 10 are pixels 192..212 x 90..100, grown to the 96 x 40 label.
    EXPECT_EQ(Edges(spot.rcTemperature), (std::array<int, 4>{154, 75, 250, 91}));
    EXPECT_EQ(Edges(spot.rcCentre), (std::array<int, 4>{154, 91, 250, 103}));
    EXPECT_EQ(Edges(spot.rcArea), (std::array<int, 4>{154, 103, 250, 115}));
}

TEST_F(APlaneWithColdCells, AtTheEdgeLeavesOneLabelAfterThinning)
{
    Set(0, 10, -5.0F);
    std::vector<CColdSpot> vSpots = Find();
    // Cell 1 lies within the radius of the edge and stays; cell 2 is widened from cell 0.
    ASSERT_EQ(vSpots.size(), 2U);
    EXPECT_EQ(Edges(vSpots[0].rcCells), (std::array<int, 4>{-2, 10, 2, 11}));
    EXPECT_FLOAT_EQ(vSpots[0].fDepth, 7.0F);
    EXPECT_EQ(Edges(vSpots[1].rcCells), (std::array<int, 4>{0, 10, 4, 11}));
    EXPECT_FLOAT_EQ(vSpots[1].fDepth, 0.0F);
    // A label wider than its cells starts at the picture's left edge.
    EXPECT_EQ(vSpots[0].rcTemperature.x(), 0);
    EXPECT_EQ(RightEdge(vSpots[0].rcArea), 96);
    CColdSpotFinder::OrderAndThin(vSpots, 0.1F);
    ASSERT_EQ(vSpots.size(), 1U);
    EXPECT_FLOAT_EQ(vSpots[0].fDepth, 7.0F);

    // An invalid cell 1 joins the two into one area.
    Set(1, 10, -300.0F);
    EXPECT_EQ(Find().size(), 1U);
}

TEST_F(APlaneWithColdCells, FindsOrdersAndThinsTheSameAreasAgainWithoutAllocatingAndFollowsNewFigures)
{
    Set(10, 5, -3.0F);
    Set(50, 10, -5.0F);
    Set(80, 15, -1.0F);
    const CColdSpotFinder finder(measure);
    std::vector<CColdSpot> vSpots;
    std::vector<std::uint8_t> vMask(2 * W * H);
    // As the kept picture renders a new copy of the plane: the list emptied, the areas found, ordered.
    auto search = [&] {
        vSpots.clear();
        finder.FindColdSpots(vTemperatures.data(), W, H, QRect(0, 0, 400, 200), 2.0F, 50, 10, 0.025F, vMask.data(),
            vSpots);
        CColdSpotFinder::OrderAndThin(vSpots, 0.1F);
    };
    search();
    const std::vector<CColdSpot> vFirst = vSpots;
    const std::size_t nBefore = TestAllocationCount();
    search();
    EXPECT_EQ(TestAllocationCount() - nBefore, 0U);
    ASSERT_EQ(vSpots.size(), 3U);
    // The texts' buffers (which Qt takes with malloc, out of the count) are the ones made the first time.
    for (std::size_t k = 0; k < vSpots.size(); ++k)
        for (auto text : {&CColdSpot::strTemperature, &CColdSpot::strCentre, &CColdSpot::strArea})
            EXPECT_EQ((vSpots[k].*text).constData(), (vFirst[k].*text).constData()) << "formatted again, spot " << k;
    EXPECT_EQ(vSpots[0].strTemperature, QStringLiteral("-5.0°C"));
    EXPECT_EQ(vSpots[1].strTemperature, QStringLiteral("-3.0°C"));
    EXPECT_EQ(vSpots[2].strTemperature, QStringLiteral("-1.0°C"));

    Set(50, 10, 20.0F);
    Set(10, 5, 20.0F);
    Set(30, 5, -4.0F);
    search();
    ASSERT_EQ(vSpots.size(), 2U);
    EXPECT_EQ(vSpots[0].strTemperature, QStringLiteral("-4.0°C"));
    EXPECT_EQ(vSpots[0].strCentre, QStringLiteral("Центр: 15м x 2м"));
    EXPECT_EQ(vSpots[1].strTemperature, QStringLiteral("-1.0°C"));
}

TEST_F(APlaneWithColdCells, EndsALabelAtThePictureRightEdge)
{
    Set(99, 0, -1.0F);
    const std::vector<CColdSpot> vSpots = Find(0.0F);
    ASSERT_EQ(vSpots.size(), 1U);
    EXPECT_EQ(RightEdge(vSpots[0].rcTemperature), 400);
    EXPECT_EQ(vSpots[0].rcTemperature.x(), 400 - 96);
    EXPECT_EQ(BottomEdge(vSpots[0].rcArea), 200);
}

TEST_F(APlaneWithColdCells, JoinsInvalidNeighboursToTheArea)
{
    // Invalid cells left of the first cold cell, above it and below it, none diagonal to it only.
    Set(50, 10, -5.0F);
    Set(49, 10, -300.0F);
    Set(50, 11, -300.0F);
    Set(50, 9, -300.0F);
    Set(51, 11, -300.0F);
    Set(60, 12, -300.0F);  // not connected: never an area of its own
    const std::vector<CColdSpot> vSpots = Find(0.0F);
    ASSERT_EQ(vSpots.size(), 1U);
    EXPECT_EQ(Edges(vSpots[0].rcCells), (std::array<int, 4>{49, 9, 51, 11}));
    // n = 5, x sum 250, line sum 51: centre (250 x 50) / 500, (51 x 10) / 100; area (5 x 500 + 1000) / 2000.
    EXPECT_EQ(vSpots[0].strCentre, QStringLiteral("Центр: 25м x 5м"));
    EXPECT_EQ(vSpots[0].strArea, QStringLiteral("Площадь: ~1 кв.м"));
    EXPECT_EQ(vSpots[0].strTemperature, QStringLiteral("-5.0°C"));
}

TEST_F(APlaneWithColdCells, WithoutWideningMakesOneAreaPerConnectedSet)
{
    Set(10, 3, 0.0F);
    Set(13, 3, -1.0F);
    Set(13, 4, -2.5F);
    // Two cells of line 15 joined only through the line after: one area.
    Set(30, 15, 1.0F);
    Set(34, 15, 1.0F);
    for (int x = 30; x <= 34; ++x)
        Set(x, 16, 1.0F);
    const std::vector<CColdSpot> vSpots = Find(0.0F);
    ASSERT_EQ(vSpots.size(), 3U);
    EXPECT_EQ(vSpots[0].strTemperature, QStringLiteral("+0.0°C"));
    EXPECT_EQ(Edges(vSpots[0].rcCells), (std::array<int, 4>{10, 3, 11, 4}));
    EXPECT_EQ(vSpots[1].strTemperature, QStringLiteral("-2.5°C"));
    EXPECT_EQ(Edges(vSpots[1].rcCells), (std::array<int, 4>{13, 3, 14, 4}));
    EXPECT_EQ(Edges(vSpots[2].rcCells), (std::array<int, 4>{30, 15, 34, 16}));
}

TEST_F(APlaneWithColdCells, WidensAlongColumnsOfATallPlane)
{
    // 0.1 of 20 lines: 2 lines up and down; 0.1 of 100 cells: 10 sideways.
    Set(50, 10, -5.0F);
    const std::vector<CColdSpot> vSpots = Find(0.1F);
    ASSERT_EQ(vSpots.size(), 1U);
    EXPECT_EQ(Edges(vSpots[0].rcCells), (std::array<int, 4>{30, 6, 70, 14}));
}

TEST_F(APlaneWithColdCells, TakesAnyWideningFractionWithoutHarm)
{
    Set(50, 10, -5.0F);
    Set(0, 0, -5.0F);
    // A radius of the plane's size leaves every cell within it of an edge; no number or a negative one
    // widens nothing (a negative radius shrinks only the box used for thinning).
    for (const float fFraction : {1e30F, std::numeric_limits<float>::quiet_NaN(), -0.5F, -1e30F, 0.0F}) {
        const std::vector<CColdSpot> vSpots = Find(fFraction);
        EXPECT_EQ(vSpots.size(), 2U) << fFraction;
    }
}

CColdSpot Spot(float fDepth, QRect rcCells, bool bAlarm = true)
{
    CColdSpot spot;
    spot.fDepth = fDepth;
    spot.rcCells = rcCells;
    spot.bAlarm = bAlarm;
    return spot;
}

TEST(ColdSpotOrder, PutsTheDeeperFirstAndTheLargerAtAboutEqualDepth)
{
    std::vector<CColdSpot> vSpots = {Spot(2.0F, QRect(0, 0, 2, 2)), Spot(3.005F, QRect(10, 0, 2, 2)),
        Spot(3.0F, QRect(20, 0, 3, 3)), Spot(5.0F, QRect(30, 0, 1, 1))};
    CColdSpotFinder::OrderAndThin(vSpots, 0.1F);
    ASSERT_EQ(vSpots.size(), 4U);
    EXPECT_FLOAT_EQ(vSpots[0].fDepth, 5.0F);
    EXPECT_FLOAT_EQ(vSpots[1].fDepth, 3.0F);
    EXPECT_FLOAT_EQ(vSpots[2].fDepth, 3.005F);
    EXPECT_FLOAT_EQ(vSpots[3].fDepth, 2.0F);
}

TEST(ColdSpotOrder, ThinsCrossingSpotsWithinEachKind)
{
    // 10 x 10 and 4 x 4 boxes sharing 2 x 4 cells: 8 > 0.1 x 16 of the smaller one.
    std::vector<CColdSpot> vSpots = {Spot(1.0F, QRect(8, 0, 4, 4)), Spot(4.0F, QRect(0, 0, 10, 10)),
        Spot(0.5F, QRect(40, 0, 5, 5)), Spot(3.0F, QRect(8, 0, 4, 4), false), Spot(3.0F, QRect(0, 0, 4, 4), false)};
    CColdSpotFinder::OrderAndThin(vSpots, 0.1F);
    ASSERT_EQ(vSpots.size(), 4U);
    EXPECT_FLOAT_EQ(vSpots[0].fDepth, 4.0F);
    EXPECT_FLOAT_EQ(vSpots[1].fDepth, 0.5F);
    EXPECT_FALSE(vSpots[2].bAlarm);
    EXPECT_FALSE(vSpots[3].bAlarm);
}

TEST(ColdSpotOrder, CrossesByTheSharedAreaAgainstTheFraction)
{
    struct Case {
        QRect rcA;
        QRect rcB;
        float fFraction;
        bool bCross;
    };
    const Case cases[] = {
        {QRect(0, 0, 10, 10), QRect(9, 0, 10, 10), 0.1F, false},   // 10 of 100: not more than 10 %
        {QRect(0, 0, 10, 10), QRect(8, 0, 10, 10), 0.1F, true},    // 20 of 100
        {QRect(0, 0, 10, 10), QRect(9, 9, 2, 2), 0.1F, true},      // 1 of the smaller 4
        {QRect(0, 0, 10, 10), QRect(10, 0, 5, 5), 0.0F, false},    // touching shares nothing
        {QRect(0, 0, 10, 10), QRect(9, 9, 5, 5), 0.0F, true},      // any overlap with a fraction of 0
        {QRect(0, 0, 10, 10), QRect(0, 0, 10, 10), 1.0F, false},   // never more than the whole
    };
    for (const Case& c : cases)
        EXPECT_EQ(CColdSpotFinder::Cross(c.rcA, c.rcB, c.fFraction), c.bCross) << c.rcB.x() << "," << c.fFraction;
}

} // namespace
