// Layout of the control from its bounds and two text extents, and the metre labels of the axes.
#include "CViewerLayout.h"
#include "ViewerRect.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <string>

namespace {

// Gives left, top, right and bottom in one array, so one comparison checks all four edges and a
// failure prints them together. The right and bottom are one past the last column and row: row 287
// is the picture's last row, below a bottom of 288.
std::array<int, 4> Edges(const QRect& rc) { return {rc.x(), rc.y(), RightEdge(rc), BottomEdge(rc)}; }

class ALayoutOf600x400 : public ::testing::Test {
protected:
    // The bounds are 600 x 400, the value text is 40 x 16 and the time text 80 x 16. SetUp runs
    // before each test, so every test starts from this same layout.
    void SetUp() override { layout.Calc(QRect(0, 0, 600, 400), QSize(40, 16), QSize(80, 16)); }
    CViewerLayout layout;
};

TEST_F(ALayoutOf600x400, PlacesPictureScaleAndTicks)
{
    // Left of the picture come a margin of 4, 40 for the value labels and 4 for the ticks, which
    // gives 48. The scale's 20 columns end at 552; its 4-pixel ticks and 40-pixel labels then
    // reach 596, 4 short of 600.
    EXPECT_EQ(Edges(layout.m_rcImage), (std::array<int, 4>{48, 12, 512, 288}));
    EXPECT_EQ(Edges(layout.m_rcScale), (std::array<int, 4>{532, 12, 552, 288}));
    EXPECT_TRUE(layout.HasPicture());
    // Nine ticks make 8 intervals on the vertical axis and on the scale; eight ticks make 7 on the
    // horizontal axis.
    ASSERT_EQ(layout.m_vTicksY.size(), 9U);
    ASSERT_EQ(layout.m_vTicksX.size(), 8U);
    ASSERT_EQ(layout.m_vScaleTicks.size(), 9U);

    // Vertical axis: tick 0 on the picture's last row, the last tick on its first.
    EXPECT_EQ(layout.m_vTicksY.front().ptFrom, QPoint(44, 287));
    EXPECT_EQ(layout.m_vTicksY.front().ptTo, QPoint(48, 287));
    EXPECT_EQ(layout.m_vTicksY.back().ptTo, QPoint(48, 12));
    // Rows 12 to 287 span 275 pixels, and 275 / 8 is 34 as a whole pixel, so tick 1 is at row 253.
    // Its 16-high label runs 8 above and 8 below that row, between the margin of 4 and the tick at
    // 44.
    EXPECT_EQ(Edges(layout.m_vTicksY[1].rcText), (std::array<int, 4>{4, 287 - 34 - 8, 44, 287 - 34 + 8}));
    // Horizontal axis: 463 pixels in 7 intervals.
    EXPECT_EQ(layout.m_vTicksX[1].ptFrom, QPoint(48 + 463 / 7, 288));
    EXPECT_EQ(layout.m_vTicksX.back().ptTo, QPoint(48 + 463, 292));
    // The first label is 40 wide, centred on x = 48, and starts where the tick ends.
    EXPECT_EQ(Edges(layout.m_vTicksX.front().rcText), (std::array<int, 4>{28, 292, 68, 308}));
    // Colour scale: tick 0 at the top.
    EXPECT_EQ(layout.m_vScaleTicks.front().ptFrom, QPoint(552, 12));
    EXPECT_EQ(layout.m_vScaleTicks.back().ptTo, QPoint(556, 12 + 275));
    // The label is centred on row 12 with 16 rows, so it runs from 4 to 20, beside the 4-pixel
    // tick from 552.
    EXPECT_EQ(Edges(layout.m_vScaleTicks.front().rcText), (std::array<int, 4>{556, 4, 596, 20}));
}

TEST_F(ALayoutOf600x400, PlacesThePlanePanel)
{
    // Column 0 stacks the name, maximum, minimum and history boxes from row 320 without gaps, each
    // 92 wide. The value boxes are 16 high, the text height, and the bottom box ends 4 above 400.
    const CPlaneRow& first = layout.m_vPlaneRows[0];
    EXPECT_EQ(Edges(first.rcName), (std::array<int, 4>{4, 320, 96, 342}));
    EXPECT_EQ(Edges(first.rcMax), (std::array<int, 4>{4, 342, 96, 358}));
    EXPECT_EQ(Edges(first.rcMin), (std::array<int, 4>{4, 358, 96, 374}));
    EXPECT_EQ(Edges(first.rcHistory), (std::array<int, 4>{4, 374, 96, 396}));
    // Columns step by 100, so column 5 starts at 4 + 500.
    EXPECT_EQ(Edges(layout.m_vPlaneRows[5].rcName), (std::array<int, 4>{504, 320, 596, 342}));
    const std::array<QString, 6> names = {QStringLiteral("Основание"), QStringLiteral("Запад"),
        QStringLiteral("Восток"), QStringLiteral("Север"), QStringLiteral("Юг"), QStringLiteral("Верх")};
    for (std::size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(layout.m_vPlaneRows[k].strName, names[k]);
}

TEST_F(ALayoutOf600x400, PlacesTheHistoryButtonsAndTimeBar)
{
    // cw = 100, bw = 26, all buttons on the row of the history buttons.
    const std::array<std::array<int, 2>, 8> expected = {{
        {4, 100}, {104, 200}, {204, 390}, {550, 596}, {454, 480}, {484, 510}, {394, 420}, {424, 450}}};
    // Buttons 0 and 1 are a column less 4 wide, and the time button 2 fills up to 390. Buttons 6,
    // 7, 4 and 5 then follow, 26 wide with 4-pixel gaps, and button 3 sits against the right
    // margin. Each button's id equals its index.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const CHistoryButton& button = layout.m_aHistoryButtons[i];
        EXPECT_EQ(button.nId, static_cast<int>(i));
        EXPECT_EQ(Edges(button.rc), (std::array<int, 4>{expected[i][0], 374, expected[i][1], 396})) << i;
    }
    EXPECT_EQ(layout.m_aHistoryButtons[0].strLabel, QStringLiteral("Пред. авария"));
    EXPECT_EQ(layout.m_aHistoryButtons[2].strLabel, QStringLiteral("Время: "));
    EXPECT_EQ(layout.m_aHistoryButtons[3].strLabel, QStringLiteral("Выход"));
    EXPECT_EQ(layout.m_aHistoryButtons[7].strLabel, QStringLiteral(">>"));
    // The time bar covers the name, maximum and minimum rows across the whole width and ends 4
    // rows above the buttons at 374.
    EXPECT_EQ(Edges(layout.m_rcTimeBar), (std::array<int, 4>{4, 320, 596, 370}));
}

TEST_F(ALayoutOf600x400, LabelsTheAxesInWholeMetres)
{
    layout.Calc(QRect(0, 0, 600, 400), QSize(40, 16), QSize(80, 16));
    // Nine X ticks instead of Calc's 8 make 8 intervals, so 120 m gives 15 m a step.
    // UpdateAxisLabels labels every tick the vector holds.
    layout.m_vTicksX.resize(9);
    layout.UpdateAxisLabels(120, 10);
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(layout.m_vTicksX[static_cast<std::size_t>(i)].strLabel,
            QStringLiteral("   %1м   ").arg(15 * i));
    // 10 m in 8 intervals, rounded: 0, 1, 3, 4, 5, 6, 8, 9, 10.
    const std::array<int, 9> metres = {0, 1, 3, 4, 5, 6, 8, 9, 10};
    // Tick i reads 10 · i / 8 rounded, with 2.5 and 7.5 going up to 3 and 8. Tick 0 is the lowest
    // row.
    for (std::size_t i = 0; i < metres.size(); ++i)
        EXPECT_EQ(layout.m_vTicksY[i].strLabel, QStringLiteral("     %1м").arg(metres[i]));
    // Zero extents are allowed and put 0 m on the ticks; the top one is read here.
    layout.UpdateAxisLabels(0, 0);
    EXPECT_EQ(layout.m_vTicksY.back().strLabel, QStringLiteral("     0м"));
}

TEST(ALayout, OfTinyBoundsLeavesNothingToDraw)
{
    CViewerLayout layout;
    // Zero size, 30 x 20 away from the origin and 120 x 100 are all too small for a picture. Even
    // so, the horizontal axis keeps at least 3 ticks, and labelling them must still work.
    for (const QRect& rcBounds : {QRect(0, 0, 0, 0), QRect(10, 10, 30, 20), QRect(0, 0, 120, 100)}) {
        layout.Calc(rcBounds, QSize(40, 16), QSize(80, 16));
        EXPECT_FALSE(layout.HasPicture());
        EXPECT_GE(layout.m_vTicksX.size(), 3U);
        layout.UpdateAxisLabels(50, 10);
    }
    // Text extents of zero still leave a picture with area in 600 x 400.
    layout.Calc(QRect(0, 0, 600, 400), QSize(0, 0), QSize(0, 0));
    EXPECT_TRUE(HasArea(layout.m_rcImage));
}

TEST(ALayout, FollowsTheBoundsOrigin)
{
    CViewerLayout layout;
    layout.Calc(QRect(100, 50, 600, 400), QSize(40, 16), QSize(80, 16));
    // Every edge moves with the origin: 48 + 100 and 12 + 50 for the picture, and 4 + 100 and 374
    // + 50 for the first history box. Calc also keeps the bounds it was given.
    EXPECT_EQ(Edges(layout.m_rcImage), (std::array<int, 4>{148, 62, 612, 338}));
    EXPECT_EQ(Edges(layout.m_vPlaneRows[0].rcHistory), (std::array<int, 4>{104, 424, 196, 446}));
    EXPECT_EQ(layout.m_rcLastBounds, QRect(100, 50, 600, 400));
}

} // namespace
