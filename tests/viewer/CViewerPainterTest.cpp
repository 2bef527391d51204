// The control's parts drawn into an image offscreen: panel boxes, scale, status band, timeline.
#include "CColdSpotFinder.h"
#include "CColdSpotLabels.h"
#include "CFontTextMeasure.h"
#include "CPlaneImageRenderer.h"
#include "CSmoothImageScaler.h"
#include "CTextRecorder.h"
#include "CViewerPainter.h"
#include "CViewerPalette.h"
#include "CViewerSettings.h"
#include "TestAllocationCount.h"
#include "ViewerRect.h"
#include "ViewerTestApp.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QFontMetrics>
#include <QPainter>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// Times in these tests are written in seconds, multiplied by this many FILETIME64 ticks.
constexpr FILETIME64 kSecond = kFileTimeTicksPerSecond;

class AViewerFrame : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so whatever EnsureViewerTestApp sets up exists
    // before any font or painter is made.
    static void SetUpTestSuite() { EnsureViewerTestApp(); }

    void SetUp() override
    {
        // The fonts come from default settings, so the layout rests on the measured extents of the
        // value and time sample texts. The tests therefore find places through layout fields
        // rather than fixed pixel numbers.
        fontMain = CFontTextMeasure::MakeMainFont(CViewerSettings());
        fontSmall = CFontTextMeasure::MakeSmallFont(fontMain);
        const CFontTextMeasure measure(fontMain, fontSmall);
        layout.Calc(QRect(0, 0, 600, 400), measure.MainExtent(CViewerLayout::kValueText),
            measure.MainExtent(CViewerLayout::kTimeText));
        layout.UpdateAxisLabels(50, 10);
        // Magenta marks the ground, so a pixel left unpainted, or a part left out, still reads
        // magenta.
        image = QImage(600, 400, QImage::Format_RGB32);
        image.fill(Qt::magenta);
    }

    // A live frame in the order the control paints it: a 100 x 20 plane warming from left to right
    // with one cold cell, columns 0 (in alarm), 2 (no range) and 5 present, plane 0 shown.
    void PaintLiveFrame(const QString& strStatus = QString())
    {
        const CFontTextMeasure measure(fontMain, fontSmall);
        // Values rise from 5 by 0.15 a column and 0.1 a line, so they all stay between 5 and
        // 21.75. The exceptions are the cold cell of -5 and the -300 that the hover readout treats
        // as no reading.
        std::vector<float> vCells(100 * 20);
        for (int line = 0; line < 20; ++line)
            for (int x = 0; x < 100; ++x)
                vCells[static_cast<std::size_t>(line * 100 + x)] = 5.0F + 0.15F * static_cast<float>(x) + 0.1F * static_cast<float>(line);
        vCells[10 * 100 + 50] = -5.0F;
        vCells[3 * 100 + 80] = -300.0F;
        CPlaneImageRenderer renderer(palette, std::make_unique<CSmoothImageScaler>());
        QImage picture;
        float fLowest = 0.0F;
        float fHighest = 0.0F;
        std::vector<CColdSpot> vSpots;
        // The render fills the picture for the layout's rectangle, the lowest and highest values
        // used by the scale and column 0, and the cold spots. It works for 50 by 10 metres, the
        // same extents the axes are labelled with.
        ASSERT_TRUE(renderer.RenderPlaneImage(vCells.data(), 100, 20, picture, layout.m_rcImage, fLowest, fHighest,
            2.0F, vSpots, 50, 10, {&measure, 0.025F}));
        CColdSpotFinder::OrderAndThin(vSpots, 0.1F);
        // After thinning, only the cold cell's spot is left.
        ASSERT_EQ(vSpots.size(), 1U);
        const QImage scale = CPlaneImageRenderer::MakeScaleImage(palette, layout.m_rcScale.size());

        // Parts are drawn back to front: ground, picture, the spot labels over it, scale, axes,
        // panel and, last, the status band.
        QPainter painter(&image);
        CViewerPainter::DrawBackground(painter, QRect(0, 0, 600, 400), nullptr);
        painter.setFont(fontMain);
        CViewerPainter::DrawPicture(painter, layout, picture);
        CColdSpotLabels labels;
        labels.Prepare(vSpots, fontMain, fontSmall);
        labels.Draw(painter);
        CViewerPainter::DrawScale(painter, layout, scale, fLowest, fHighest);
        CViewerPainter::DrawAxes(painter, layout);
        // Columns left value-initialised count as absent. Column 2 has a range of a single value
        // at -299.9, and column 5 takes -26, the value default settings give plane 5.
        std::array<CViewerPainter::PlaneColumn, 6> columns{};
        columns[0] = {true, fLowest, fHighest, 2.0F};
        columns[2] = {true, -299.9F, -299.9F, 2.0F};
        columns[5] = {true, 10.0F, 19.5F, -26.0F};
        // Plane 0 is shown. DrawPlanePanel also sets each row's bAbsent from its column, which the
        // test below reads.
        CViewerPainter::DrawPlanePanel(painter, layout.m_vPlaneRows, columns, 0, nullptr);
        if (!strStatus.isEmpty())
            CViewerPainter::DrawStatusText(painter, QRect(0, 0, 600, 400), strStatus, nullptr);
        painter.end();
        // Setting PYROLAN_VIEWER_PNG to a path prefix saves the frame as a picture to look at,
        // with -status added when a status text was drawn.
        if (const char* szPng = std::getenv("PYROLAN_VIEWER_PNG"); szPng != nullptr)
            image.save(QString::fromLocal8Bit(szPng) + (strStatus.isEmpty() ? "" : "-status") + ".png");
    }

    // Two pixels in from the top-left corner, clear of the box's edge.
    static QPoint Inside(const QRect& rc) { return rc.topLeft() + QPoint(2, 2); }

    CViewerPalette palette;
    QFont fontMain;
    QFont fontSmall;
    CViewerLayout layout;
    QImage image;
};

TEST_F(AViewerFrame, PaintsPanelBoxesByTheirColumnsState)
{
    PaintLiveFrame();
    const auto& rows = layout.m_vPlaneRows;
    EXPECT_EQ(image.pixelColor(Inside(rows[0].rcMax)), QColor(Qt::white));
    // Column 0's lowest value lies below the 2.0 given with it, so its minimum box shows the alarm
    // colour while its maximum box stays white.
    EXPECT_EQ(image.pixelColor(Inside(rows[0].rcMin)), CViewerPainter::kAlarm);
    EXPECT_EQ(image.pixelColor(Inside(rows[5].rcMin)), QColor(Qt::white));
    // Rows 1, 3 and 4 have no column, and row 2 has a column without a range. All four get the
    // absent colour, yet only the rows without a column are marked absent.
    for (const std::size_t k : {1U, 2U, 3U, 4U}) {
        EXPECT_EQ(image.pixelColor(Inside(rows[k].rcMax)), CViewerPainter::kValueBoxAbsent) << k;
        EXPECT_EQ(image.pixelColor(Inside(rows[k].rcMin)), CViewerPainter::kValueBoxAbsent) << k;
    }
    EXPECT_FALSE(rows[0].bAbsent);
    EXPECT_TRUE(rows[1].bAbsent);
    EXPECT_FALSE(rows[2].bAbsent);
    // The scale: blue at the bottom, green at the top; the picture: the cold cell's colour region.
    EXPECT_EQ(image.pixel(layout.m_rcScale.x() + 2, BottomEdge(layout.m_rcScale) - 1), palette[0]);
    EXPECT_EQ(image.pixel(layout.m_rcScale.x() + 2, layout.m_rcScale.y()), palette[255]);
    // Nothing of the magenta ground shows through.
    for (int y = 0; y < 400; y += 7)
        for (int x = 0; x < 600; x += 7)
            ASSERT_NE(image.pixelColor(x, y), QColor(Qt::magenta)) << x << "," << y;
}

TEST_F(AViewerFrame, DrawsPreparedColdSpotLabelsWithoutAllocatingOrChangingThePaintersFont)
{
    std::vector<CColdSpot> vSpots;
    for (int k = 0; k < 3; ++k) {
        CColdSpot spot;
        spot.strTemperature = QStringLiteral("-3.5°C");
        spot.strCentre = QStringLiteral("Центр: 25м x 5м");
        spot.strArea = QStringLiteral("Площадь: ~1 кв.м");
        // Three labels side by side, 150 apart, each text in its own rectangle.
        spot.rcTemperature = QRect(100 + 150 * k, 100, 140, 20);
        spot.rcCentre = QRect(100 + 150 * k, 120, 140, 15);
        spot.rcArea = QRect(100 + 150 * k, 135, 140, 15);
        vSpots.push_back(spot);
    }
    CColdSpotLabels labels;
    labels.Prepare(vSpots, fontMain, fontSmall);
    // A black ground, so any orange found can only come from the text.
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(fontMain);
    // The first Draw may allocate; only the second one is counted.
    labels.Draw(painter);
    const std::size_t nBefore = TestAllocationCount();
    labels.Draw(painter);
    // Draw must leave the painter's font as it was set before.
    EXPECT_EQ(TestAllocationCount() - nBefore, 0U);
    EXPECT_EQ(painter.font(), fontMain);
    painter.end();
    // Every text shows, in the alarm's orange.
    for (const CColdSpot& spot : vSpots)
        for (const QRect& rc : {spot.rcTemperature, spot.rcCentre, spot.rcArea}) {
            // The scan stops at the first orange pixel; one is enough to show the text was drawn
            // in its rectangle.
            bool bOrange = false;
            for (int y = rc.top(); y <= rc.bottom() && !bOrange; ++y)
                for (int x = rc.left(); x <= rc.right() && !bOrange; ++x)
                    bOrange = image.pixelColor(x, y) == CViewerPainter::kAlarm;
            EXPECT_TRUE(bOrange) << rc.x() << ", " << rc.y();
        }
}

TEST_F(AViewerFrame, DrawsTheStatusTextOnAnOpaqueBandOverThePicture)
{
    PaintLiveFrame(QStringLiteral("!!! НЕ РАБОТАЕТ !!!\nЩелкните мышью для повторного подключения"));
    // Down the picture's left edge, where no letter is, the band's ground replaces the picture.
    const int x = layout.m_rcImage.x() + 3;
    // Counts the rows at that column showing the button face colour, the band's ground.
    int nButtonFace = 0;
    for (int y = layout.m_rcImage.y(); y < BottomEdge(layout.m_rcImage); ++y)
        nButtonFace += image.pixelColor(x, y) == CViewerPainter::ButtonFace(nullptr) ? 1 : 0;
    // The message has two lines, so the band is at least two text lines high, yet it covers less
    // than half the picture.
    EXPECT_GE(nButtonFace, 2 * QFontMetrics(fontMain).height());
    EXPECT_LT(nButtonFace, layout.m_rcImage.height() / 2);
}

// A range of 0.0005 counts as none, so neither the scale nor its first tick is drawn and both
// still read magenta.
TEST_F(AViewerFrame, LeavesOutTheScaleWithoutARange)
{
    QPainter painter(&image);
    const QImage scale = CPlaneImageRenderer::MakeScaleImage(palette, layout.m_rcScale.size());
    CViewerPainter::DrawScale(painter, layout, scale, 5.0F, 5.0005F);
    painter.end();
    EXPECT_EQ(image.pixelColor(layout.m_rcScale.center()), QColor(Qt::magenta));
    EXPECT_EQ(image.pixelColor(layout.m_vScaleTicks[0].ptTo), QColor(Qt::magenta));
}

TEST(ScaleLabels, RunFromHighestToLowestWithADecimalPoint)
{
    // The locales are saved and restored as in the hover test, and the restoring comes before the
    // ASSERTs, which would return early.
    const std::string strPrevious = std::setlocale(LC_ALL, nullptr);
    // In the C locale the test would prove nothing: the operators' locale must really write a comma.
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "ru_RU.UTF-8 cannot be loaded";
    const std::string strPoint = std::localeconv()->decimal_point;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QStringList labels;
    for (int k = 0; k <= 8; ++k)
        labels << CViewerPainter::ScaleLabel(-4.0F, 20.0F, k, 8);
    // Halfway from -10 to 10 is zero, which is written with a plus sign.
    const QString strZero = CViewerPainter::ScaleLabel(-10.0F, 10.0F, 1, 2);
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, strPrevious.c_str());
    ASSERT_EQ(strPoint, ",");
    // The labels use a point, not the locale's comma, put a sign on every value and end with three
    // spaces.
    EXPECT_EQ(labels.join('|'), QStringLiteral("+20.0   |+17.0   |+14.0   |+11.0   |+8.0   |+5.0   |+2.0   |-1.0   |-4.0   "));
    EXPECT_EQ(strZero, QStringLiteral("+0.0   "));
}

TEST_F(AViewerFrame, DrawsTheTimelineWithAlarmMarksAndTheShownTime)
{
    layout.m_aHistoryButtons[6].bEnabled = false;
    const FILETIME64 t0 = 134'000'000'000'000'000ULL;
    // The window runs 86 400 seconds from t0.
    const CHistoryTimeline::Window day{t0, t0 + 86'400 * kSecond};
    const FILETIME64 ftShown = t0 + 64'800 * kSecond;  // three quarters in
    // One alarm of 5 seconds, a quarter of the way into the day. Five of 86 400 seconds is far
    // below one pixel of the bar, yet its mark is 8 pixels wide.
    const std::vector<CAlarmInterval> alarms = {{t0 + 21'600 * kSecond, t0 + 21'605 * kSecond}};
    QPainter painter(&image);
    painter.setFont(fontMain);
    CViewerPainter::DrawBackground(painter, QRect(0, 0, 600, 400), nullptr);
    CViewerPainter::DrawHistoryButtons(painter, layout, nullptr);
    CViewerPainter::DrawHistoryPanel(painter, layout, day, ftShown, alarms, nullptr);
    painter.end();
    if (const char* szPng = std::getenv("PYROLAN_VIEWER_PNG"); szPng != nullptr)
        image.save(QString::fromLocal8Bit(szPng) + "-history.png");

    const QRect& rcBar = layout.m_rcTimeBar;
    const int bw = rcBar.width();
    // A quarter of the way down the bar: a row the alarm marks do not reach but the shown time's
    // line does.
    const int midY = rcBar.y() + rcBar.height() / 4;
    // The alarm of five seconds: a red mark 8 pixels wide centred on its place.
    const int xAlarm = rcBar.x() + bw / 4;
    int nRed = 0;
    // Only the left half is scanned, so the shown time's line at three quarters is not counted.
    for (int x = rcBar.x(); x < rcBar.x() + bw / 2; ++x)
        nRed += image.pixelColor(x, rcBar.y() + 3) == CViewerPainter::kAlarmMark ? 1 : 0;
    EXPECT_EQ(nRed, 8);
    EXPECT_EQ(image.pixelColor(xAlarm, rcBar.y() + 3), CViewerPainter::kAlarmMark);
    EXPECT_NE(image.pixelColor(xAlarm, midY + 2), CViewerPainter::kAlarmMark);
    // The shown time: a red line 3 pixels wide over the bar's height.
    const int xShown = rcBar.x() + (3 * bw) / 4;
    // The line is checked near the top and near the bottom, one column apart, since it is 3 wide.
    EXPECT_EQ(image.pixelColor(xShown, midY - 3), CViewerPainter::kAlarmMark);
    EXPECT_EQ(image.pixelColor(xShown + 1, BottomEdge(rcBar) - 3), CViewerPainter::kAlarmMark);
    // The white ground between.
    EXPECT_EQ(image.pixelColor(rcBar.x() + bw / 2 + 3, rcBar.y() + 3), QColor(Qt::white));
}

TEST_F(AViewerFrame, KeepsTheShownTimesMarkerInsideTheBarAtEitherEnd)
{
    const FILETIME64 t0 = 134'000'000'000'000'000ULL;
    const CHistoryTimeline::Window day{t0, t0 + 86'400 * kSecond};
    const QRect& rcBar = layout.m_rcTimeBar;
    // The oldest and the newest end of the window, with no alarms.
    for (const FILETIME64 ftShown : {day.ftFrom, day.ftTo}) {
        image.fill(Qt::magenta);
        QPainter painter(&image);
        painter.setFont(fontMain);
        CViewerPainter::DrawHistoryPanel(painter, layout, day, ftShown, {}, nullptr);
        painter.end();
        // Inside the bar's raised edge, on a row below the alarm marks.
        int nRedColumns = 0;
        for (int x = rcBar.x() + 1; x < RightEdge(rcBar) - 1; ++x)
            nRedColumns += image.pixelColor(x, BottomEdge(rcBar) - 3) == CViewerPainter::kAlarmMark ? 1 : 0;
        // At either end, at least 2 of the marker's 3 columns must fall inside.
        EXPECT_GE(nRedColumns, 2) << (ftShown == day.ftTo ? "at the newest end" : "at the oldest end");
    }
}

// The sizes of a crowded plant grid up to a whole screen: every label of the live and the history
// frame lies whole inside its rectangle (made smaller or cut, never spilling over), and no two labels
// overlap.
class AFrameOfAnySize : public ::testing::TestWithParam<QSize> {
protected:
    static void SetUpTestSuite() { EnsureViewerTestApp(); }

    // Gives each drawn text to the first label rectangle that holds its box's centre, and requires
    // the box to fit that rectangle grown by a pixel on each side. It then compares every pair of
    // boxes, each shrunk by a pixel, for overlap, so boxes that only touch, or stick out by under
    // a pixel, pass. A failure message names the text.
    static ::testing::AssertionResult InsideTheirRectanglesWithoutOverlap(
        const std::vector<CTextRecorder::DrawnText>& vTexts, const std::vector<QRect>& vRects)
    {
        for (std::size_t i = 0; i < vTexts.size(); ++i) {
            const QRectF& rcBox = vTexts[i].rcBox;
            const auto owner = std::find_if(vRects.begin(), vRects.end(),
                [&](const QRect& rc) { return QRectF(rc).contains(rcBox.center()); });
            if (owner == vRects.end())
                return ::testing::AssertionFailure() << '"' << vTexts[i].strText.toStdString() << "\" lies outside every label rectangle";
            if (!QRectF(*owner).adjusted(-1, -1, 1, 1).contains(rcBox))
                return ::testing::AssertionFailure() << '"' << vTexts[i].strText.toStdString() << "\" (" << rcBox.width()
                                                     << " px wide) spills over its rectangle of " << owner->width() << " px";
            for (std::size_t j = i + 1; j < vTexts.size(); ++j)
                if (rcBox.adjusted(1, 1, -1, -1).intersects(vTexts[j].rcBox.adjusted(1, 1, -1, -1)))
                    return ::testing::AssertionFailure() << '"' << vTexts[i].strText.toStdString() << "\" overlaps \""
                                                         << vTexts[j].strText.toStdString() << '"';
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_P(AFrameOfAnySize, DrawsEveryLabelInsideItsRectangleAndNoneOverAnother)
{
    // Bounds at the origin, with the size under test.
    const QRect rcBounds(QPoint(0, 0), GetParam());
    const QFont fontMain = CFontTextMeasure::MakeMainFont(CViewerSettings());
    const CFontTextMeasure measure(fontMain, CFontTextMeasure::MakeSmallFont(fontMain));
    CViewerLayout layout;
    layout.Calc(rcBounds, measure.MainExtent(CViewerLayout::kValueText), measure.MainExtent(CViewerLayout::kTimeText));
    // 112 by 38 metres put labels of up to three digits on the axes.
    layout.UpdateAxisLabels(112, 38);
    // The recorder collects each drawn text with its box, which are read back through Texts().
    CTextRecorder device(rcBounds.size());
    // PYROLAN_VIEWER_PNG: the frames are also drawn into pictures to look at.
    const char* szPng = std::getenv("PYROLAN_VIEWER_PNG");
    QImage picture(rcBounds.size(), QImage::Format_RGB32);
    const QString strPicture = szPng != nullptr ? QString::asprintf("%s-%dx%d", szPng, rcBounds.width(), rcBounds.height())
                                               : QString();

    // Every column is present, and the ranges widen to -33.5 and 112.5 in column 5. With a scale
    // from -128.4 to 104.5, the labels carry signs, decimals and three digits.
    std::array<CViewerPainter::PlaneColumn, CViewerLayout::kPlaneRows> aColumns;
    for (std::size_t k = 0; k < aColumns.size(); ++k)
        aColumns[k] = {true, -28.5F - static_cast<float>(k), 12.5F + 20.0F * static_cast<float>(k), 2.0F};
    // The recorder is always drawn. The picture is drawn only when PYROLAN_VIEWER_PNG is set;
    // otherwise the loop stops after the recorder.
    for (QPaintDevice* pDevice : {static_cast<QPaintDevice*>(&device), static_cast<QPaintDevice*>(&picture)}) {
        QPainter painter(pDevice);
        CViewerPainter::DrawBackground(painter, rcBounds, nullptr);
        painter.setFont(fontMain);
        // The scale is given no image; the check concerns its labels.
        CViewerPainter::DrawScale(painter, layout, QImage(), -128.4F, 104.5F);
        CViewerPainter::DrawAxes(painter, layout);
        CViewerPainter::DrawPlanePanel(painter, layout.m_vPlaneRows, aColumns, 1, nullptr);
        if (pDevice == &device && strPicture.isEmpty())
            break;
    }
    if (!strPicture.isEmpty())
        picture.save(strPicture + "-live.png");
    // Live labels may lie in any panel box or any tick label rectangle.
    std::vector<QRect> vLive;
    std::vector<QRect> vNames;
    for (const CPlaneRow& row : layout.m_vPlaneRows) {
        vLive.insert(vLive.end(), {row.rcName, row.rcMax, row.rcMin, row.rcHistory});
        vNames.push_back(row.rcName);
    }
    for (const auto* pTicks : {&layout.m_vTicksX, &layout.m_vTicksY, &layout.m_vScaleTicks})
        for (const CAxisTick& tick : *pTicks)
            vLive.push_back(tick.rcText);
    EXPECT_TRUE(InsideTheirRectanglesWithoutOverlap(device.Texts(), vLive)) << "live, " << rcBounds.width() << " x "
                                                                          << rcBounds.height();
    // Every plane keeps a name, if only a cut one.
    const auto nNamed = std::count_if(device.Texts().begin(), device.Texts().end(), [&](const CTextRecorder::DrawnText& text) {
        return std::any_of(vNames.begin(), vNames.end(), [&](const QRect& rc) { return QRectF(rc).contains(text.rcBox.center()); });
    });
    EXPECT_GE(nNamed, CViewerLayout::kPlaneRows);

    // The history frame is checked on its own texts only.
    device.Clear();
    const FILETIME64 t0 = 134'000'000'000'000'000ULL;
    const CHistoryTimeline::Window day{t0, t0 + 86'400 * kSecond};
    // The time button gets the full time of the window's end after its prefix, the time the marker
    // is drawn at below.
    layout.m_aHistoryButtons[CHistoryButton::eIdTime].strLabel =
        QStringLiteral("Время: ") + QString::fromStdString(CHistoryTimeline::FullTimeText(day.ftTo));
    for (QPaintDevice* pDevice : {static_cast<QPaintDevice*>(&device), static_cast<QPaintDevice*>(&picture)}) {
        QPainter painter(pDevice);
        CViewerPainter::DrawBackground(painter, rcBounds, nullptr);
        painter.setFont(fontMain);
        CViewerPainter::DrawHistoryButtons(painter, layout, nullptr);
        CViewerPainter::DrawHistoryPanel(painter, layout, day, day.ftTo, {}, nullptr);
        if (pDevice == &device && strPicture.isEmpty())
            break;
    }
    if (!strPicture.isEmpty())
        picture.save(strPicture + "-history.png");
    // History texts may lie in the bar or in any button.
    std::vector<QRect> vHistory{layout.m_rcTimeBar};
    for (const CHistoryButton& button : layout.m_aHistoryButtons)
        vHistory.push_back(button.rc);
    EXPECT_TRUE(InsideTheirRectanglesWithoutOverlap(device.Texts(), vHistory))
        << "history, " << rcBounds.width() << " x " << rcBounds.height();
    // The shown time stays readable: its button shows at least the time of day.
    const QString strTime = QString::fromStdString(CHistoryTimeline::FullTimeText(day.ftTo)).right(8);
    EXPECT_TRUE(std::any_of(device.Texts().begin(), device.Texts().end(),
        [&](const CTextRecorder::DrawnText& text) { return text.strText.contains(strTime); }))
        << "no button shows " << strTime.toStdString();
}

// A QSize cannot name a test, so each instance is named width x height, such as 1920x1080.
INSTANTIATE_TEST_SUITE_P(ScreenSizes, AFrameOfAnySize,
    ::testing::Values(QSize(270, 300), QSize(400, 300), QSize(800, 600), QSize(1920, 1080)),
    [](const ::testing::TestParamInfo<QSize>& param) {
        return std::to_string(param.param.width()) + "x" + std::to_string(param.param.height());
    });

} // namespace
