// The control's parts drawn into an image offscreen: panel boxes, scale, status band, timeline.
#include "CColdSpotFinder.h"
#include "CFontTextMeasure.h"
#include "CPlaneImageRenderer.h"
#include "CSmoothImageScaler.h"
#include "CViewerPainter.h"
#include "CViewerPalette.h"
#include "CViewerSettings.h"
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

constexpr FILETIME64 kSecond = kFileTimeTicksPerSecond;

class AViewerFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureViewerTestApp(); }

    void SetUp() override
    {
        fontMain = CFontTextMeasure::MakeMainFont(CViewerSettings());
        fontSmall = CFontTextMeasure::MakeSmallFont(fontMain);
        const CFontTextMeasure measure(fontMain, fontSmall);
        layout.Calc(QRect(0, 0, 600, 400), measure.MainExtent(CViewerLayout::kValueText),
            measure.MainExtent(CViewerLayout::kTimeText));
        layout.UpdateAxisLabels(50, 10);
        image = QImage(600, 400, QImage::Format_RGB32);
        image.fill(Qt::magenta);
    }

    // A live frame in the order the control paints it: a 100 x 20 plane warming from left to right
    // with one cold cell, columns 0 (in alarm), 2 (no range) and 5 present, plane 0 shown.
    void PaintLiveFrame(const QString& strStatus = QString())
    {
        const CFontTextMeasure measure(fontMain, fontSmall);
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
        ASSERT_TRUE(renderer.RenderPlaneImage(vCells.data(), 100, 20, picture, layout.m_rcImage, fLowest, fHighest,
            2.0F, vSpots, 50, 10, {&measure, 0.025F}));
        CColdSpotFinder::OrderAndThin(vSpots, 0.1F);
        ASSERT_EQ(vSpots.size(), 1U);
        const QImage scale = CPlaneImageRenderer::MakeScaleImage(palette, layout.m_rcScale.size());

        QPainter painter(&image);
        CViewerPainter::DrawBackground(painter, QRect(0, 0, 600, 400), nullptr);
        painter.setFont(fontMain);
        CViewerPainter::DrawPicture(painter, layout, picture);
        CViewerPainter::DrawColdSpots(painter, vSpots, fontMain, fontSmall);
        CViewerPainter::DrawScale(painter, layout, scale, fLowest, fHighest);
        CViewerPainter::DrawAxes(painter, layout);
        std::array<CViewerPainter::PlaneColumn, 6> columns{};
        columns[0] = {true, fLowest, fHighest, 2.0F};
        columns[2] = {true, -299.9F, -299.9F, 2.0F};
        columns[5] = {true, 10.0F, 19.5F, -26.0F};
        CViewerPainter::DrawPlanePanel(painter, layout.m_vPlaneRows, columns, 0, nullptr);
        if (!strStatus.isEmpty())
            CViewerPainter::DrawStatusText(painter, QRect(0, 0, 600, 400), strStatus, nullptr);
        painter.end();
        if (const char* szPng = std::getenv("PYROLAN_VIEWER_PNG"); szPng != nullptr)
            image.save(QString::fromLocal8Bit(szPng) + (strStatus.isEmpty() ? "" : "-status") + ".png");
    }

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
    EXPECT_EQ(image.pixelColor(Inside(rows[0].rcMin)), CViewerPainter::kAlarm);
    EXPECT_EQ(image.pixelColor(Inside(rows[5].rcMin)), QColor(Qt::white));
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

TEST_F(AViewerFrame, DrawsTheStatusTextOnAnOpaqueBandOverThePicture)
{
    PaintLiveFrame(QStringLiteral("!!! НЕ РАБОТАЕТ !!!\nЩелкните мышью для повторного подключения"));
    // Down the picture's left edge, where no letter is, the band's ground replaces the picture.
    const int x = layout.m_rcImage.x() + 3;
    int nButtonFace = 0;
    for (int y = layout.m_rcImage.y(); y < BottomEdge(layout.m_rcImage); ++y)
        nButtonFace += image.pixelColor(x, y) == CViewerPainter::ButtonFace(nullptr) ? 1 : 0;
    EXPECT_GE(nButtonFace, 2 * QFontMetrics(fontMain).height());
    EXPECT_LT(nButtonFace, layout.m_rcImage.height() / 2);
}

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
    const std::string strPrevious = std::setlocale(LC_ALL, nullptr);
    // In the C locale the test would prove nothing: the operators' locale must really write a comma.
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "ru_RU.UTF-8 cannot be loaded";
    const std::string strPoint = std::localeconv()->decimal_point;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QStringList labels;
    for (int k = 0; k <= 8; ++k)
        labels << CViewerPainter::ScaleLabel(-4.0F, 20.0F, k, 8);
    const QString strZero = CViewerPainter::ScaleLabel(-10.0F, 10.0F, 1, 2);
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, strPrevious.c_str());
    ASSERT_EQ(strPoint, ",");
    EXPECT_EQ(labels.join('|'), QStringLiteral("+20.0   |+17.0   |+14.0   |+11.0   |+8.0   |+5.0   |+2.0   |-1.0   |-4.0   "));
    EXPECT_EQ(strZero, QStringLiteral("+0.0   "));
}

TEST_F(AViewerFrame, DrawsTheTimelineWithAlarmMarksAndTheShownTime)
{
    layout.m_aHistoryButtons[6].bEnabled = false;
    const FILETIME64 t0 = 134'000'000'000'000'000ULL;
    const CHistoryTimeline::Window day{t0, t0 + 86'400 * kSecond};
    const FILETIME64 ftShown = t0 + 64'800 * kSecond;  // three quarters in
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
    const int midY = rcBar.y() + rcBar.height() / 4;
    // The alarm of five seconds: a red mark 8 pixels wide centred on its place.
    const int xAlarm = rcBar.x() + bw / 4;
    int nRed = 0;
    for (int x = rcBar.x(); x < rcBar.x() + bw / 2; ++x)
        nRed += image.pixelColor(x, rcBar.y() + 3) == CViewerPainter::kAlarmMark ? 1 : 0;
    EXPECT_EQ(nRed, 8);
    EXPECT_EQ(image.pixelColor(xAlarm, rcBar.y() + 3), CViewerPainter::kAlarmMark);
    EXPECT_NE(image.pixelColor(xAlarm, midY + 2), CViewerPainter::kAlarmMark);
    // The shown time: a red line 3 pixels wide over the bar's height.
    const int xShown = rcBar.x() + (3 * bw) / 4;
    EXPECT_EQ(image.pixelColor(xShown, midY - 3), CViewerPainter::kAlarmMark);
    EXPECT_EQ(image.pixelColor(xShown + 1, BottomEdge(rcBar) - 3), CViewerPainter::kAlarmMark);
    // The white ground between.
    EXPECT_EQ(image.pixelColor(rcBar.x() + bw / 2 + 3, rcBar.y() + 3), QColor(Qt::white));
}

} // namespace
