// The control painted offscreen from a known plane: colours at known pixels of the picture, the
// plane panel and the status band; stored images only from a HISTORY region that holds what was asked.
#include "CFontTextMeasure.h"
#include "CPyrolanViewerCtrl.h"
#include "CViewerLayout.h"
#include "CViewerSettings.h"
#include "FakeBroker.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

class APaintedViewerControl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "viewer_ctrl_paint_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    static bool Eventually(const std::function<bool()>& condition)
    {
        return WaitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return condition();
        });
    }

    // The layout the control computes for its bounds, with the same fonts.
    static CViewerLayout LayoutFor(const QRect& rcBounds)
    {
        const QFont fontMain = CFontTextMeasure::MakeMainFont(ViewerSettings());
        const CFontTextMeasure measure(fontMain, CFontTextMeasure::MakeSmallFont(fontMain));
        CViewerLayout layout;
        layout.Calc(rcBounds, measure.MainExtent(CViewerLayout::kValueText),
                    measure.MainExtent(CViewerLayout::kTimeText));
        return layout;
    }

    static CViewerConnection::BrokerFactory Giving(std::shared_ptr<IPyrolanBroker> pBroker)
    {
        return [pBroker](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
            *ppBroker = pBroker;
            return S_OK;
        };
    }
};

// Within one step per channel of the wanted colour (smooth scaling and rounding).
::testing::AssertionResult Near(QRgb actual, QRgb wanted, const char* szWhere)
{
    if (std::abs(qRed(actual) - qRed(wanted)) <= 2 && std::abs(qGreen(actual) - qGreen(wanted)) <= 2 &&
        std::abs(qBlue(actual) - qBlue(wanted)) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << szWhere << ": (" << qRed(actual) << ", " << qGreen(actual) << ", "
                                         << qBlue(actual) << ") wanted (" << qRed(wanted) << ", " << qGreen(wanted)
                                         << ", " << qBlue(wanted) << ")";
}

}  // namespace

TEST_F(APaintedViewerControl, ShowsTheKnownPlaneInItsColoursAndTheColdPlaneInOrange)
{
    // Plane 0: cold, invalid, warm cells side by side. Plane 1 lies below its alarm threshold.
    auto pBroker = std::make_shared<CFakeBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 1}, {0, 1, 30, 10, 3, 1}});
    const float fThreshold1 = ViewerSettings().AlarmThreshold(1);
    pBroker->Publish(0, {10.0f, -300.0f, 20.0f});
    pBroker->Publish(1, {fThreshold1 - 5.0f, fThreshold1 + 1.0f, fThreshold1 + 2.0f});
    CPyrolanViewerCtrl control(Giving(pBroker), nullptr);
    control.resize(600, 400);
    const CViewerLayout layout = LayoutFor(control.rect());
    const auto& rows = layout.m_vPlaneRows;
    auto corner = [&](const QImage& shown, const QRect& rc) { return shown.pixel(rc.x() + 2, rc.y() + 2); };
    // The shown plane is copied first; plane 1 a turn later.
    ASSERT_TRUE(Eventually([&] { return Near(corner(control.grab().toImage(), rows[1].rcMin), qRgb(255, 128, 0), ""); }));
    EXPECT_EQ(control.GetState(), ViewerState::Ready);

    const QImage image = control.grab().toImage();
    if (const char* szSnapshot = std::getenv("PYROLAN_TEST_SNAPSHOT"))
        image.save(QString::fromLocal8Bit(szSnapshot));
    const QRect& rcImage = layout.m_rcImage;
    const int y = rcImage.center().y();
    auto at = [&](double dFraction) { return image.pixel(rcImage.x() + static_cast<int>(rcImage.width() * dFraction), y); };
    EXPECT_TRUE(Near(at(0.06), qRgb(0, 0, 255), "cold cell"));
    EXPECT_TRUE(Near(at(0.5), qRgb(0, 0, 0), "invalid cell"));
    EXPECT_TRUE(Near(at(0.94), qRgb(0, 255, 1), "warm cell"));

    // Panel: plane 0's boxes white, plane 1's lowest box orange, columns 2 to 5 grey.
    EXPECT_TRUE(Near(corner(image, rows[0].rcMax), qRgb(255, 255, 255), "plane 0 highest"));
    EXPECT_TRUE(Near(corner(image, rows[0].rcMin), qRgb(255, 255, 255), "plane 0 lowest"));
    EXPECT_TRUE(Near(corner(image, rows[1].rcMin), qRgb(255, 128, 0), "plane 1 lowest"));
    EXPECT_TRUE(Near(corner(image, rows[3].rcMax), qRgb(192, 192, 192), "absent plane"));
}

TEST_F(APaintedViewerControl, RendersThePictureOncePerChangeAndFollowsEveryChange)
{
    const std::vector<float> vColdLeft = {10.0f, -300.0f, 20.0f}, vColdRight = {20.0f, -300.0f, 10.0f};
    auto pBroker = std::make_shared<CFakeBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 1}, {0, 1, 30, 10, 3, 1}});
    pBroker->Publish(0, vColdLeft);
    pBroker->Publish(1, vColdLeft);
    CPyrolanViewerCtrl control(Giving(pBroker), nullptr);
    control.resize(600, 400);
    // The left cell's colour in the picture of a grab: blue for cold, green for warm.
    auto leftIsCold = [&] {
        const QImage image = control.grab().toImage();
        const QRect& rcImage = control.GetLayout().m_rcImage;
        const QRgb left = image.pixel(rcImage.x() + rcImage.width() / 8, rcImage.center().y());
        return static_cast<bool>(Near(left, qRgb(0, 0, 255), "left cell"));
    };
    ASSERT_TRUE(Eventually([&] { return control.GetLiveCopyCount() > 0 && leftIsCold(); }));

    // Paints of the same data, whole or of the panel alone, render nothing.
    const std::uint64_t nRenders = control.GetPictureRenderCount();
    control.grab();
    control.grab();
    EXPECT_EQ(control.GetPictureRenderCount(), nRenders);

    // Plane 0 turns cold on the right: a paint of the panel's band alone still renders nothing; the
    // next whole paint does.
    const std::uint64_t nCopies = control.GetLiveCopyCount();
    pBroker->Publish(0, vColdRight);
    ASSERT_TRUE(Eventually([&] { return control.GetLiveCopyCount() > nCopies; }));
    const auto& rows = control.GetLayout().m_vPlaneRows;
    QImage band(control.size(), QImage::Format_RGB32);
    band.fill(Qt::black);
    control.render(&band, QPoint(), QRegion(rows.front().rcMax.united(rows.back().rcMin)));
    EXPECT_EQ(control.GetPictureRenderCount(), nRenders);
    // The band lands at the target's corner: plane 0's highest box is still drawn there.
    EXPECT_TRUE(Near(band.pixel(2, 2), qRgb(255, 255, 255), "band's first box"));
    EXPECT_FALSE(leftIsCold()) << "after new data";
    EXPECT_EQ(control.GetPictureRenderCount(), nRenders + 1);

    // Another size, then another plane: each shows at once, rendered once.
    control.resize(800, 500);
    EXPECT_FALSE(leftIsCold()) << "after a resize";
    EXPECT_EQ(control.GetPictureRenderCount(), nRenders + 2);
    ASSERT_TRUE(control.SelectPlane(0, 1));
    EXPECT_TRUE(leftIsCold()) << "plane 1, still cold on the left";
    EXPECT_EQ(control.GetPictureRenderCount(), nRenders + 3);
    pBroker->Publish(1, vColdRight);
    EXPECT_TRUE(Eventually([&] { return !leftIsCold(); })) << "plane 1's new data";
}

TEST_F(APaintedViewerControl, KeepsAChoiceMadeBeforeTheLayoutAndDropsTheWaitCursorWhenReady)
{
    auto pBroker = std::make_shared<CFakeBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 1}, {0, 1, 30, 10, 3, 1}});
    pBroker->hrTankNumber = E_PENDING;
    CPyrolanViewerCtrl control(Giving(pBroker), nullptr);
    control.resize(600, 400);
    // The container chooses its plane while the control has no plane list.
    EXPECT_TRUE(control.SelectPlane(0, 1));
    control.grab();  // lays the control out
    // The pointer rests over the picture and does not move.
    QCursor::setPos(control.mapToGlobal(control.GetLayout().m_rcImage.center()));
    EXPECT_EQ(control.cursor().shape(), Qt::WaitCursor);
    pBroker->hrTankNumber = S_OK;
    ASSERT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Ready; }));
    EXPECT_EQ(control.GetTankIndex(), 0);
    EXPECT_EQ(control.GetPlaneIndex(), 1);
    EXPECT_TRUE(Eventually([&] { return control.cursor().shape() == Qt::ArrowCursor; }));
}

TEST_F(APaintedViewerControl, GivesACutPlaneNameWholeInItsTooltip)
{
    auto pBroker = std::make_shared<CFakeBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 1}, {0, 1, 30, 10, 3, 1}});
    CPyrolanViewerCtrl control(Giving(pBroker), nullptr);
    control.resize(270, 300);
    control.show();
    ASSERT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Ready; }));
    control.grab();
    const auto& rows = control.GetLayout().m_vPlaneRows;
    auto askTipAt = [&](const QRect& rc) {
        QHelpEvent help(QEvent::ToolTip, rc.center(), control.mapToGlobal(rc.center()));
        QApplication::sendEvent(&control, &help);
    };
    // "Основание" does not fit a sixth of 270 pixels; "Юг" (no such plane here) does and needs no tooltip.
    ASSERT_TRUE(rows[0].bNameCut);
    askTipAt(rows[0].rcName);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Основание"));
    EXPECT_FALSE(rows[4].bNameCut);
    askTipAt(rows[4].rcName);
    EXPECT_TRUE(Eventually([] { return !QToolTip::isVisible(); }));
}

TEST_F(APaintedViewerControl, DrawsTheTestPatternAndTheStatusTextBeforeAConnection)
{
    // A broker that never comes: the control is Failed without text while it waits for it.
    std::atomic<bool> bAsked{false};
    CPyrolanViewerCtrl control(
        [&](std::shared_ptr<IPyrolanBroker>*, const std::function<bool()>& fnStop) {
            bAsked.store(true);
            while (!fnStop())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return static_cast<HRESULT>(0x80004004U);
        },
        nullptr);
    control.resize(600, 400);
    ASSERT_TRUE(Eventually([&] { return bAsked.load() && control.GetState() == ViewerState::Failed; }));
    const QImage image = control.grab().toImage();
    if (const char* szSnapshot = std::getenv("PYROLAN_TEST_SNAPSHOT_PATTERN"))
        image.save(QString::fromLocal8Bit(szSnapshot));
    const CViewerLayout layout = LayoutFor(control.rect());
    const QRect& rcImage = layout.m_rcImage;
    // Plane 0's pattern: red bottom-left, yellow bottom-right, black top-left, green top-right (a few
    // pixels inside, clear of the axes' tick lines).
    const QRect rcInside = rcImage.adjusted(2, 2, -2, -2);
    EXPECT_TRUE(Near(image.pixel(rcInside.bottomLeft()), qRgb(255, 0, 0), "bottom-left"));
    EXPECT_TRUE(Near(image.pixel(rcInside.bottomRight()), qRgb(255, 255, 0), "bottom-right"));
    EXPECT_TRUE(Near(image.pixel(rcInside.topLeft()), qRgb(0, 0, 0), "top-left"));
    EXPECT_TRUE(Near(image.pixel(rcInside.topRight()), qRgb(0, 255, 0), "top-right"));
    // The status band lies across the middle in the button face.
    EXPECT_EQ(image.pixel(rcImage.x() + 3, control.height() / 2), control.palette().color(QPalette::Button).rgb());
}

TEST_F(APaintedViewerControl, ShowsAStoredImageOnlyWhenTheRegionHoldsTheOneAskedFor)
{
    using Header = CFakeHistoryBroker::Header;
    const FILETIME64 ftImage = TimeSource().SystemFileTime() - 3600 * kFileTimeTicksPerSecond;
    const std::vector<float> vCells = {10.0f, -300.0f, 20.0f};
    struct Case {
        const char* szWhat;
        Header header;
        bool bShown;
    };
    const std::vector<Case> vCases = {
        {"the image asked for", {0, 0, 3, 1, 3, ftImage, vCells}, true},
        {"another plane's image", {0, 1, 3, 1, 3, ftImage, vCells}, false},
        {"another time", {0, 0, 3, 1, 3, ftImage + kFileTimeTicksPerSecond, vCells}, false},
        {"counts that disagree", {0, 0, 2, 1, 3, ftImage, vCells}, false},
        {"more cells than the buffer", {0, 0, 4, 1, 4, ftImage, vCells}, false},
        {"cells beyond the region", {0, 0, 100000, 10, 1000000, ftImage, vCells}, false},
    };
    for (const Case& c : vCases) {
        auto pBroker = std::make_shared<CFakeHistoryBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 1}});
        pBroker->ftImage = ftImage;
        pBroker->header = c.header;
        pBroker->Publish(0, {12.0f, 13.0f, 14.0f});
        CPyrolanViewerCtrl control(Giving(pBroker), nullptr);
        control.resize(600, 400);
        ASSERT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Ready; })) << c.szWhat;
        control.grab();  // lays the control out
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.GetLayout().m_vPlaneRows[0].rcHistory.center());
        ASSERT_TRUE(control.IsHistoryMode()) << c.szWhat;
        ASSERT_TRUE(Eventually([&] { return !control.IsHistoryBusy(); })) << c.szWhat;
        const QImage image = control.grab().toImage();
        const QRect& rcImage = control.GetLayout().m_rcImage;
        const QRgb left = image.pixel(rcImage.x() + rcImage.width() / 16, rcImage.center().y());
        EXPECT_TRUE(Near(left, c.bShown ? qRgb(0, 0, 255) : qRgb(0, 0, 0), c.szWhat));
        EXPECT_EQ(control.GetShownTime() == ftImage, c.bShown) << c.szWhat;
    }
}

TEST_F(APaintedViewerControl, DrawsEachFreshnessBandOverAGreyedPictureThatStillShowsItsCells)
{
    struct Case {
        const char* szWhat;
        std::function<void(CFakeStatusBroker&)> makeIt;
        ViewerFreshness freshness;
        const char* szBandStart;
        bool bGreyed;
    };
    const std::vector<Case> vCases = {
        {"stale",
         [](CFakeStatusBroker& b) {
             b.SetAge(0, 0, 47.0);
             b.SetAge(0, 1, 35.0);
             b.dSinceTrace = 35.0;
         },
         ViewerFreshness::Stale, "ДАННЫЕ УСТАРЕЛИ: 47 с", true},
        {"no instrument", [](CFakeStatusBroker& b) { b.bConnected = false; }, ViewerFreshness::NoInstrument,
         "НЕТ СВЯЗИ С ПРИБОРОМ", false},
        {"no server", [](CFakeStatusBroker& b) { b.bGone = true; }, ViewerFreshness::NoServer,
         "НЕТ СВЯЗИ С СЕРВЕРОМ\nпоследние данные: ", true},
    };
    for (const Case& c : vCases) {
        // Plane 0: cold, invalid and warm cells in three rows of three, so that the band covers some.
        auto pBroker = std::make_shared<CFakeStatusBroker>(
            std::vector<FakePlane>{{0, 0, 30, 10, 3, 3}, {0, 1, 30, 10, 3, 3}, {0, 2, 30, 10, 3, 3}});
        const std::vector<float> vCells = {10.0f, -300.0f, 20.0f, 10.0f, -300.0f, 20.0f, 10.0f, -300.0f, 20.0f};
        for (std::size_t k = 0; k < 3; ++k)
            pBroker->Publish(k, vCells);
        // The server is created once; after it has gone no other comes.
        auto bGiven = std::make_shared<std::atomic<bool>>(false);
        CPyrolanViewerCtrl control(
            [pBroker, bGiven](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
                if (bGiven->exchange(true))
                    return REGDB_E_CLASSNOTREG;
                *ppBroker = pBroker;
                return S_OK;
            },
            nullptr);
        control.resize(600, 400);
        ASSERT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Ready && control.GetLiveCopyCount() > 0; }))
            << c.szWhat;
        ASSERT_TRUE(control.SelectPlane(0, 0));
        // Every plane's value boxes are filled once the worker has had its turn at each plane, which
        // a slow (sanitizer) run takes its time for: until then a box is grey for want of values.
        {
            const CViewerLayout live = LayoutFor(control.rect());
            const QRect& rcBox = live.m_vPlaneRows[2].rcMax;
            ASSERT_TRUE(Eventually([&] {
                return qRed(control.grab().toImage().pixel(rcBox.x() + 2, rcBox.y() + 2)) > 200;
            })) << c.szWhat;
        }
        int nNotes = 0;
        QObject::connect(&control, &CPyrolanViewerCtrl::FreshnessChanged, [&] { ++nNotes; });
        c.makeIt(*pBroker);
        ASSERT_TRUE(Eventually([&] { return control.GetFreshness() == c.freshness; })) << c.szWhat;
        EXPECT_TRUE(control.GetFreshnessText().startsWith(QString::fromUtf8(c.szBandStart)))
            << c.szWhat << ": " << control.GetFreshnessText().toStdString();
        // The state is read at once; its note comes through the event queue.
        EXPECT_TRUE(Eventually([&] { return nNotes > 0; })) << c.szWhat;
        EXPECT_EQ(control.GetState(), ViewerState::Ready) << c.szWhat;

        const QImage image = control.grab().toImage();
        if (const char* szDir = std::getenv("PYROLAN_TEST_SNAPSHOT_DIR"))
            image.save(QString::fromLocal8Bit(szDir) + QStringLiteral("/band-") + QString::fromUtf8(c.szWhat) +
                       QStringLiteral(".png"));
        const CViewerLayout layout = LayoutFor(control.rect());
        const QRect& rcImage = layout.m_rcImage;
        // Under the band at the top the cold cell still shows blue, dimmed; the invalid cell stays dark.
        const QRgb underBand = image.pixel(rcImage.x() + rcImage.width() / 12, rcImage.y() + 2);
        EXPECT_GT(qBlue(underBand), qRed(underBand) + 10) << c.szWhat;
        EXPECT_LT(qBlue(underBand), 160) << c.szWhat;
        // Below the band: greyed cells keep a trace of their colour, live ones keep it all.
        const QRgb cold = image.pixel(rcImage.x() + rcImage.width() / 12, rcImage.y() + rcImage.height() * 5 / 6);
        if (c.bGreyed) {
            EXPECT_GT(qBlue(cold), qRed(cold) + 20) << c.szWhat;
            EXPECT_GT(qRed(cold), 20) << c.szWhat;
        } else {
            EXPECT_TRUE(Near(cold, qRgb(0, 0, 255), c.szWhat));
        }
        // Old planes' value boxes are veiled grey; a fresh plane's stay white.
        const auto& rows = layout.m_vPlaneRows;
        const QRgb box0 = image.pixel(rows[0].rcMax.x() + 2, rows[0].rcMax.y() + 2);
        const QRgb box2 = image.pixel(rows[2].rcMax.x() + 2, rows[2].rcMax.y() + 2);
        EXPECT_EQ(qRed(box0) < 200, c.bGreyed) << c.szWhat;
        EXPECT_EQ(qRed(box2) < 200, c.freshness == ViewerFreshness::NoServer) << c.szWhat;

        // In a narrow control the band's text still fits: nothing white at the picture's edges.
        control.resize(300, 360);
        const QImage narrow = control.grab().toImage();
        if (const char* szDir = std::getenv("PYROLAN_TEST_SNAPSHOT_DIR"))
            narrow.save(QString::fromLocal8Bit(szDir) + QStringLiteral("/band-narrow-") + QString::fromUtf8(c.szWhat) +
                        QStringLiteral(".png"));
        const QRect rcNarrow = LayoutFor(control.rect()).m_rcImage;
        int nWhiteAtEdges = 0;
        for (int y = rcNarrow.y(); y < rcNarrow.y() + 40; ++y)
            for (const int x : {rcNarrow.x(), rcNarrow.x() + 1, rcNarrow.right() - 1, rcNarrow.right()})
                nWhiteAtEdges += qGray(narrow.pixel(x, y)) > 200 ? 1 : 0;
        EXPECT_EQ(nWhiteAtEdges, 0) << c.szWhat;
    }
}

// The first moments of a plane: before the server has measured it the control says it waits, over a
// black picture; after a server was replaced the last picture stays, greyed, until the new one measured it.
TEST_F(APaintedViewerControl, SaysAPlaneWaitsForItsFirstDataAndKeepsTheLastPictureGreyedForANewServer)
{
    const std::vector<FakePlane> vLayout = {{0, 0, 30, 10, 3, 3}, {0, 1, 30, 10, 3, 3}};
    const std::vector<float> vCells = {10.0f, 15.0f, 20.0f, 10.0f, 15.0f, 20.0f, 10.0f, 15.0f, 20.0f};
    auto pFirst = std::make_shared<CFakeStatusBroker>(vLayout);
    auto pSecond = std::make_shared<CFakeStatusBroker>(vLayout);
    // Plane 0 is published as before any trace, and the server has not renewed it since it started.
    pFirst->Publish(0, std::vector<float>(9, -300.0f));
    pFirst->Publish(1, vCells);
    pFirst->SetAge(0, 0, -1.0);
    auto nCreated = std::make_shared<std::atomic<int>>(0);
    CPyrolanViewerCtrl control(
        [pFirst, pSecond, nCreated](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
            *ppBroker = nCreated->fetch_add(1) == 0 ? std::shared_ptr<IPyrolanBroker>(pFirst) : pSecond;
            return S_OK;
        },
        nullptr);
    control.resize(600, 400);
    ASSERT_TRUE(control.SelectPlane(0, 0));
    ASSERT_TRUE(Eventually([&] { return control.GetFreshness() == ViewerFreshness::Waiting; }));
    EXPECT_EQ(control.GetFreshnessText(), QStringLiteral("ОЖИДАНИЕ ДАННЫХ"));
    const CViewerLayout layout = LayoutFor(control.rect());
    const QRect& rcImage = layout.m_rcImage;
    const QPoint ptLow(rcImage.x() + rcImage.width() / 6, rcImage.y() + rcImage.height() * 5 / 6);
    const QPoint ptHigh(rcImage.x() + rcImage.width() * 5 / 6, rcImage.y() + rcImage.height() * 5 / 6);
    const QImage waiting = control.grab().toImage();
    if (const char* szDir = std::getenv("PYROLAN_TEST_SNAPSHOT_DIR"))
        waiting.save(QString::fromLocal8Bit(szDir) + QStringLiteral("/waiting.png"));
    EXPECT_EQ(qGray(waiting.pixel(ptLow)), 0);
    // The band is there: white text on the dark ground across the top.
    int nWhite = 0;
    for (int y = rcImage.y(); y < rcImage.y() + 30; ++y)
        for (int x = rcImage.x(); x <= rcImage.right(); ++x)
            nWhite += qGray(waiting.pixel(x, y)) > 200 ? 1 : 0;
    EXPECT_GT(nWhite, 20);

    // A plane with data is live, without a band.
    ASSERT_TRUE(control.SelectPlane(0, 1));
    ASSERT_TRUE(Eventually(
        [&] { return control.GetFreshness() == ViewerFreshness::Live && control.GetLastDataTime() != 0; }));
    EXPECT_EQ(control.GetFreshnessText(), QString());
    const QImage live = control.grab().toImage();
    EXPECT_TRUE(Near(live.pixel(ptLow), qRgb(0, 0, 255), "cold cell live"));

    // The server is killed; the new one has not connected its instrument nor measured the plane yet.
    pSecond->bConnected = false;
    pSecond->SetAge(0, 0, -1.0);
    pSecond->SetAge(0, 1, -1.0);
    pSecond->Publish(1, std::vector<float>(9, -300.0f));
    pFirst->bGone = true;
    ASSERT_TRUE(Eventually(
        [&] { return nCreated->load() == 2 && control.GetFreshness() == ViewerFreshness::NoInstrument; }));
    EXPECT_TRUE(control.GetFreshnessText().startsWith(QStringLiteral("НЕТ СВЯЗИ С ПРИБОРОМ\nпоследние данные: ")))
        << control.GetFreshnessText().toStdString();
    const QImage kept = control.grab().toImage();
    if (const char* szDir = std::getenv("PYROLAN_TEST_SNAPSHOT_DIR"))
        kept.save(QString::fromLocal8Bit(szDir) + QStringLiteral("/new-server-kept.png"));
    // Greyed, not black: the cold cell keeps a trace of its blue, the warm one of its green.
    const QRgb cold = kept.pixel(ptLow);
    const QRgb warm = kept.pixel(ptHigh);
    EXPECT_GT(qBlue(cold), qRed(cold) + 20);
    EXPECT_GT(qRed(cold), 20);
    EXPECT_GT(qGreen(warm), qBlue(warm) + 20);
    // The plane's value boxes keep their figures, veiled.
    const QRect& rcMax = layout.m_vPlaneRows[1].rcMax;
    EXPECT_LT(qRed(kept.pixel(rcMax.x() + 2, rcMax.y() + 2)), 200);

    // The instrument comes; the plane waits, its last picture still greyed.
    pSecond->bConnected = true;
    ASSERT_TRUE(Eventually([&] { return control.GetFreshness() == ViewerFreshness::Waiting; }));
    EXPECT_TRUE(control.GetFreshnessText().startsWith(QStringLiteral("ОЖИДАНИЕ ДАННЫХ\nпоследние данные: ")))
        << control.GetFreshnessText().toStdString();
    if (const char* szDir = std::getenv("PYROLAN_TEST_SNAPSHOT_DIR")) {
        control.grab().toImage().save(QString::fromLocal8Bit(szDir) + QStringLiteral("/new-server-waiting.png"));
        control.resize(270, 300);
        control.grab().toImage().save(QString::fromLocal8Bit(szDir) + QStringLiteral("/new-server-waiting-narrow.png"));
        control.resize(600, 400);
    }

    // Its first measured copy is live again, in full colour.
    pSecond->Publish(1, vCells);
    pSecond->SetAge(0, 1, 1.0);
    ASSERT_TRUE(Eventually([&] { return control.GetFreshness() == ViewerFreshness::Live; }));
    EXPECT_EQ(control.GetFreshnessText(), QString());
    EXPECT_TRUE(Near(control.grab().toImage().pixel(ptLow), qRgb(0, 0, 255), "cold cell of the new server"));
}

namespace {

// A history side that holds every FindHistory until the test opens the gate, and counts them.
class CGatedHistoryBroker : public CFakeHistoryBroker {
public:
    using CFakeHistoryBroker::CFakeHistoryBroker;

    HRESULT FindHistory(std::int32_t nTank, std::int32_t nPlane, std::int32_t ftNeedH, std::int32_t ftNeedL,
                        std::int32_t bAfter, float fLower, float fUpper, std::int32_t* pftHasH, std::int32_t* pftHasL,
                        float* pfMin, float* pfMax) override
    {
        ++nFindCalls;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Bounded, so that a test that fails still ends.
            m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_bOpen; });
        }
        return CFakeHistoryBroker::FindHistory(nTank, nPlane, ftNeedH, ftNeedL, bAfter, fLower, fUpper, pftHasH,
                                               pftHasL, pfMin, pfMax);
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bOpen = true;
        }
        m_cv.notify_all();
    }
    std::atomic<int> nFindCalls{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bOpen = false;
};

}  // namespace

TEST_F(APaintedViewerControl, AnswersWhileTheServerSearchesIgnoresHistoryClicksAndDropsAResultGivenUp)
{
    const FILETIME64 ftImage = TimeSource().SystemFileTime() - 3600 * kFileTimeTicksPerSecond;
    auto pBroker = std::make_shared<CGatedHistoryBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 1}});
    pBroker->ftImage = ftImage;
    pBroker->header = {0, 0, 3, 1, 3, ftImage, {10.0f, -300.0f, 20.0f}};
    CPyrolanViewerCtrl control(Giving(pBroker), nullptr);
    control.resize(600, 400);
    ASSERT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Ready; }));
    control.grab();  // lays the control out
    const CViewerLayout& layout = control.GetLayout();
    auto press = [&](int nId) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, layout.m_aHistoryButtons[static_cast<std::size_t>(nId)].rc.center());
    };
    // The pointer rests over the picture.
    QCursor::setPos(control.mapToGlobal(layout.m_rcImage.center()));

    // The click returns while the server still searches: history mode at the present time, busy.
    QTest::mouseClick(&control, Qt::LeftButton, {}, layout.m_vPlaneRows[0].rcHistory.center());
    ASSERT_TRUE(control.IsHistoryMode());
    ASSERT_TRUE(Eventually([&] { return pBroker->nFindCalls.load() == 1; }));
    EXPECT_TRUE(control.IsHistoryBusy());
    EXPECT_EQ(control.cursor().shape(), Qt::BusyCursor);
    const FILETIME64 ftEntered = control.GetShownTime();
    // The window paints meanwhile, and the history buttons do nothing: no second search, no zoom.
    EXPECT_FALSE(control.grab().isNull());
    const CHistoryTimeline::Window window = control.GetTimeWindow();
    press(CHistoryButton::eIdStepBack);
    press(CHistoryButton::eIdZoomIn);
    QTest::mouseClick(&control, Qt::LeftButton, {}, layout.m_rcTimeBar.center());
    EXPECT_EQ(control.GetTimeWindow(), window);

    // Leaving gives the request up: its result, when it comes, is not shown.
    press(CHistoryButton::eIdExit);
    EXPECT_FALSE(control.IsHistoryMode());
    pBroker->Open();
    ASSERT_TRUE(Eventually([&] { return !control.IsHistoryBusy(); }));
    EXPECT_EQ(pBroker->nFindCalls.load(), 1);
    EXPECT_FALSE(control.IsHistoryMode());
    EXPECT_EQ(control.GetShownTime(), ftEntered);
    EXPECT_TRUE(Eventually([&] { return control.cursor().shape() != Qt::BusyCursor; }));

    // The next request is shown.
    QTest::mouseClick(&control, Qt::LeftButton, {}, layout.m_vPlaneRows[0].rcHistory.center());
    ASSERT_TRUE(Eventually([&] { return !control.IsHistoryBusy(); }));
    EXPECT_TRUE(control.IsHistoryMode());
    EXPECT_EQ(control.GetShownTime(), ftImage);
}

// Whatever the control keeps between paints follows every change: after each step the control that
// lived through all of them paints, pixel for pixel, what a new control shows for the same data, size,
// palette, plane and mode.
TEST_F(APaintedViewerControl, PaintsAfterEveryChangeWhatANewControlPaints)
{
    // Plane 1 is larger in metres than the others: its axes are labelled otherwise.
    const std::vector<FakePlane> vLayout = {{0, 0, 50, 10, 40, 10}, {0, 1, 80, 24, 40, 10}, {0, 2, 50, 10, 40, 10}};
    // Warming from left to right, with a cold area of cells below every plane's threshold.
    auto cells = [](float fBase, int nColdX) {
        std::vector<float> vCells(400);
        for (int c = 0; c < 400; ++c)
            vCells[static_cast<std::size_t>(c)] = fBase + 0.2F * static_cast<float>(c % 40);
        for (int line = 3; line < 7; ++line)
            for (int x = nColdX; x < nColdX + 5; ++x)
                vCells[static_cast<std::size_t>(line * 40 + x)] = -30.0F - static_cast<float>(x - nColdX);
        return vCells;
    };
    auto pBroker = std::make_shared<CFakeStatusBroker>(vLayout);
    for (std::size_t k = 0; k < vLayout.size(); ++k)
        pBroker->Publish(k, cells(10.0F + static_cast<float>(k), 8));
    // A stored image two days back: its timeline is centred on it, whatever the time of the test.
    const FILETIME64 ftImage = TimeSource().SystemFileTime() - 2 * 86'400 * kFileTimeTicksPerSecond;
    pBroker->ftImage = ftImage;
    pBroker->header = {0, 1, 40, 10, 400, ftImage, cells(-5.0F, 20)};  // of the plane shown then

    CPyrolanViewerCtrl kept(Giving(pBroker), nullptr);
    kept.resize(600, 400);
    ASSERT_TRUE(kept.SelectPlane(0, 0));
    QPalette palette = kept.palette();
    int nPlane = 0;
    bool bHistory = false;
    int nZoomsIn = 0;
    // Enters history mode through its button and waits for the stored image; the control that keeps
    // its frame paints the present time meanwhile, as a window would.
    auto enterHistory = [&](CPyrolanViewerCtrl& control) {
        control.grab();  // lays the control out
        QTest::mouseClick(&control, Qt::LeftButton, {},
                          control.GetLayout().m_vPlaneRows[static_cast<std::size_t>(control.GetPlaneIndex())]
                              .rcHistory.center());
        if (&control == &kept)
            control.grab();
        return control.IsHistoryMode() && Eventually([&] { return !control.IsHistoryBusy(); });
    };
    auto zoomIn = [](CPyrolanViewerCtrl& control) {
        QTest::mouseClick(&control, Qt::LeftButton, {},
                          control.GetLayout().m_aHistoryButtons[CHistoryButton::eIdZoomIn].rc.center());
    };
    struct Step {
        const char* szWhat;
        std::function<void()> change;
    };
    const std::vector<Step> vSteps = {
        {"first data", [] {}},
        {"another plane's values", [&] { pBroker->Publish(2, cells(-20.0F, 30)); }},
        {"the shown plane's data and range", [&] { pBroker->Publish(0, cells(4.0F, 25)); }},
        {"stale data",
         [&] {
             pBroker->SetAge(0, 0, 47.0);
             pBroker->SetAge(0, 1, 47.0);
             pBroker->SetAge(0, 2, 47.0);
             pBroker->dSinceTrace = 47.0;
         }},
        {"current data again",
         [&] {
             for (const int k : {0, 1, 2})
                 pBroker->SetAge(0, k, 1.0);
             pBroker->dSinceTrace = 1.0;
         }},
        {"another plane shown", [&] { nPlane = 1; ASSERT_TRUE(kept.SelectPlane(0, 1)); }},
        {"another palette",
         [&] {
             palette.setColor(QPalette::Button, QColor(200, 220, 240));
             palette.setColor(QPalette::WindowText, QColor(0, 0, 160));
             kept.setPalette(palette);
         }},
        {"1920x1080", [&] { kept.resize(1920, 1080); }},
        {"history at 1920x1080", [&] { bHistory = true; ASSERT_TRUE(enterHistory(kept)); }},
        {"history zoomed in", [&] { nZoomsIn = 1; zoomIn(kept); }},
        // The sixth press finds the limit: only the button changes, disabled.
        {"history zoomed in to the limit",
         [&] {
             for (; nZoomsIn < 6; ++nZoomsIn) {
                 kept.grab();
                 zoomIn(kept);
             }
         }},
        {"history at 800x600", [&] { kept.resize(800, 600); }},
        {"history at 270x300", [&] { kept.resize(270, 300); }},
        {"live at 270x300", [&] { bHistory = false; QTest::mouseClick(&kept, Qt::LeftButton, {},
                                         kept.GetLayout().m_aHistoryButtons[CHistoryButton::eIdExit].rc.center()); }},
        {"live at 800x600", [&] { kept.resize(800, 600); }},
    };
    const char* szDir = std::getenv("PYROLAN_TEST_SNAPSHOT_DIR");
    for (const Step& step : vSteps) {
        step.change();
        ASSERT_EQ(kept.IsHistoryMode(), bHistory) << step.szWhat;
        CPyrolanViewerCtrl fresh(Giving(pBroker), nullptr);
        fresh.resize(kept.size());
        fresh.setPalette(palette);
        ASSERT_TRUE(fresh.SelectPlane(0, nPlane));
        ASSERT_TRUE(Eventually([&] { return fresh.GetState() == ViewerState::Ready && fresh.GetLiveCopyCount() > 0; }))
            << step.szWhat;
        if (bHistory) {
            ASSERT_TRUE(enterHistory(fresh)) << step.szWhat;
            for (int k = 0; k < nZoomsIn; ++k)
                zoomIn(fresh);
        }
        // Compared once the new control shows every plane's values, which takes the worker a turn at each.
        const std::array<CPlaneRow, CViewerLayout::kPlaneRows> rows = LayoutFor(kept.rect()).m_vPlaneRows;
        auto allValues = [&](const QImage& shown) {
            return bHistory || std::all_of(rows.begin(), rows.begin() + 3, [&](const CPlaneRow& row) {
                       return shown.pixel(row.rcMax.x() + 2, row.rcMax.y() + 2) != qRgb(192, 192, 192);
                   });
        };
        QImage image;
        EXPECT_TRUE(Eventually([&] {
            const QImage shown = fresh.grab().toImage();
            image = kept.grab().toImage();
            return allValues(shown) && image == shown;
        })) << step.szWhat;
        // Lines and labels take the palette's text colour, as the widget's own painter has it.
        const CAxisTick tick = LayoutFor(kept.rect()).m_vTicksX.front();
        EXPECT_EQ(image.pixel(tick.ptFrom + QPoint(0, 2)), palette.color(QPalette::WindowText).rgb()) << step.szWhat;
        if (szDir != nullptr)
            image.save(QString::fromLocal8Bit(szDir) + QStringLiteral("/kept-") + QString::fromUtf8(step.szWhat) +
                       QStringLiteral(".png"));
    }
}
