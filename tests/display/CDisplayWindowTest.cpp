// The display window on Qt's offscreen platform with controls whose broker never comes.
#include "CDisplayWindow.h"
#include "CPyrolanViewerCtrl.h"
#include "FakeBroker.h"
#include "PlantTypes.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// One application for the tests of this program, on Qt's offscreen platform.
void EnsureApp()
{
    if (QApplication::instance() != nullptr)
        return;
    // Two screens: a wide one and a 4:3 one beside it.
    ::setenv("QT_QPA_PLATFORM", "offscreen:configfile=" PYROLAN_DISPLAY_TEST_DIR "/screens.json", 1);
    static int argc = 1;
    static char name[] = "display_tests";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: destroyed among the static objects at exit, the application
    // would outlive the platform's input devices it still refers to.
    new QApplication(argc, argv);
}

} // namespace

TEST(ADisplayWindow, EndsAfterItsTimeOutNamingTheControlsWithoutDataAndWritesNoSnapshot)
{
    EnsureApp();
    const TempDir dir;

    CDisplayOptions options;
    options.m_strSnapshot = QString::fromStdString(dir.File("never.png"));
    options.m_nTimeoutSeconds = 1;
    // A broker creation that lasts until the worker is told to stop.
    const auto factory = [](QWidget* pParent) {
        return new CPyrolanViewerCtrl(
            [](std::shared_ptr<IPyrolanBroker>*, const std::function<bool()>& fnStop) {
                while (!fnStop())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return E_ABORT;
            },
            pParent);
    };
    CDisplayWindow window({{0, 0}, {1, 5}}, options, factory);
    window.show();
    QSignalSpy finished(&window, &CDisplayWindow::Finished);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    const QString strMessage = finished.at(0).at(1).toString();
    EXPECT_TRUE(strMessage.startsWith(QStringLiteral("no live data within 1 s\ntank "))) << strMessage.toStdString();
    EXPECT_EQ(strMessage.count(QStringLiteral("\ntank ")), 2) << strMessage.toStdString();
    EXPECT_FALSE(window.AllLive());
    EXPECT_FALSE(std::ifstream(dir.File("never.png")).good());
}

TEST(ADisplayWindow, ShowsTheLeastCurrentStateInItsTitleAndWaitsForTheStateAsked)
{
    EnsureApp();
    const TempDir dir;
    CDisplayOptions options;
    options.m_strSnapshot = QString::fromStdString(dir.File("stale.png"));
    options.m_waitFor = ViewerFreshness::Stale;
    options.m_nTimeoutSeconds = 20;
    // Two controls: plane 0 stays current, plane 1 was not renewed for 45 s and no trace came for 40.
    auto pBroker = std::make_shared<CFakeStatusBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 1}, {0, 1, 30, 10, 3, 1}});
    pBroker->Publish(0, {10.0f, 12.0f, 14.0f});
    pBroker->Publish(1, {10.0f, 12.0f, 14.0f});
    pBroker->SetAge(0, 1, 45.0);
    pBroker->dSinceTrace = 40.0;
    const auto factory = [pBroker](QWidget* pParent) {
        return new CPyrolanViewerCtrl(
            [pBroker](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
                *ppBroker = pBroker;
                return S_OK;
            },
            pParent);
    };
    CDisplayWindow window({{0, 0}, {0, 1}}, options, factory);
    window.show();
    QSignalSpy finished(&window, &CDisplayWindow::Finished);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0) << finished.at(0).at(1).toString().toStdString();
    EXPECT_TRUE(std::ifstream(dir.File("stale.png")).good());
    EXPECT_EQ(window.WindowFreshness(), ViewerFreshness::Stale);
    // The age goes on counting while the test runs.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^PyrolanDisplay - stale: ДАННЫЕ УСТАРЕЛИ: 4[5-9] с$"))
                    .match(window.windowTitle())
                    .hasMatch())
        << window.windowTitle().toStdString();

    // Stale is a fault, waiting for the first data only the start of a server's work: stale is said.
    // Plane 0 as a new server publishes it before any trace came.
    pBroker->Publish(0, {kInvalidTemperature, kInvalidTemperature, kInvalidTemperature});
    pBroker->SetAge(0, 0, -1.0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.Controls()[0]->GetFreshness() == ViewerFreshness::Waiting; }, 10000));
    EXPECT_EQ(window.WindowFreshness(), ViewerFreshness::Stale);
    pBroker->SetAge(0, 1, 5.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.WindowFreshness() == ViewerFreshness::Waiting; }, 10000));
    // The title follows the state at the window's next look at its controls.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.windowTitle() == QStringLiteral("PyrolanDisplay - waiting: ОЖИДАНИЕ ДАННЫХ"); }, 10000))
        << window.windowTitle().toStdString();

    // The instrument goes too: the title says the worse state.
    pBroker->bConnected = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.WindowFreshness() == ViewerFreshness::NoInstrument; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.windowTitle() == QStringLiteral("PyrolanDisplay - no-instrument: НЕТ СВЯЗИ С ПРИБОРОМ"); },
        10000))
        << window.windowTitle().toStdString();
}

TEST(ADisplayWindow, WritesItsSnapshotOnceEveryControlHoldsMeasuredCellsAlsoBesideALineWithoutValues)
{
    EnsureApp();
    const TempDir dir;
    CDisplayOptions options;
    options.m_strSnapshot = QString::fromStdString(dir.File("live.png"));
    options.m_nTimeoutSeconds = 20;
    constexpr float X = kInvalidTemperature;
    auto pBroker = std::make_shared<CFakeBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 2}, {0, 1, 30, 10, 3, 2}});
    // Plane 0 as the region is created (cells of 0.0, never published), plane 1 as the server publishes it
    // before any trace came.
    pBroker->Publish(1, {X, X, X, X, X, X});
    const auto factory = [pBroker](QWidget* pParent) {
        return new CPyrolanViewerCtrl(
            [pBroker](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
                *ppBroker = pBroker;
                return S_OK;
            },
            pParent);
    };
    CDisplayWindow window({{0, 0}, {0, 1}}, options, factory);
    window.show();
    QSignalSpy finished(&window, &CDisplayWindow::Finished);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(window.Controls().begin(), window.Controls().end(),
                               [](CPyrolanViewerCtrl* p) { return p->GetLiveCopyCount() > 0; });
        },
        10000));
    for (CPyrolanViewerCtrl* pControl : window.Controls())
        EXPECT_FALSE(pControl->HoldsMeasuredData()) << "plane " << pControl->GetPlaneIndex();
    EXPECT_FALSE(window.AllLive());

    // Line 0 of plane 0 has no fibre section; everything else is measured.
    pBroker->Publish(0, {X, X, X, 5.0f, 6.0f, 7.0f});
    pBroker->Publish(1, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f});
    // Well within this on an idle machine; a sanitizer build beside other builds once took longer than 10 s.
    // The count, not a wait for the next signal: a window that finished already says why below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 30000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0) << finished.at(0).at(1).toString().toStdString();
    EXPECT_TRUE(std::ifstream(dir.File("live.png")).good());
}

namespace {

// Controls whose broker creation fails at once: the window's own behaviour is what counts.
CPyrolanViewerCtrl* OfflineControl(QWidget* pParent)
{
    return new CPyrolanViewerCtrl([](std::shared_ptr<IPyrolanBroker>*, const std::function<bool()>&) { return E_FAIL; },
                                  pParent);
}

std::vector<CPlantCell> Planes(int nCount)
{
    std::vector<CPlantCell> vCells;
    for (int i = 0; i < nCount; ++i)
        vCells.push_back({i / 6, i % 6});
    return vCells;
}

QScreen* ScreenNamed(const char* szName)
{
    for (QScreen* pScreen : QGuiApplication::screens())
        if (pScreen->name() == QLatin1String(szName))
            return pScreen;
    return nullptr;
}

} // namespace

TEST(ADisplayWindow, OpensWithinItsScreensAvailableAreaInTheGridThatSuitsItsShape)
{
    EnsureApp();
    struct Case {
        const char* szScreen;
        int nPlanes;
        QSize grid;
    };
    const Case cases[] = {{"wide", 12, {6, 2}}, {"four-three", 12, {4, 3}}, {"four-three", 6, {3, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nPlanes << " planes on " << c.szScreen);
        QScreen* pScreen = ScreenNamed(c.szScreen);
        ASSERT_NE(pScreen, nullptr);
        CDisplayWindow window(Planes(c.nPlanes), CDisplayOptions{}, OfflineControl);
        window.setScreen(pScreen);
        window.move(pScreen->geometry().topLeft());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(pScreen->availableGeometry().contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << " x " << window.frameGeometry().height();
        EXPECT_EQ(window.GridShape(), c.grid);
    }

    // --size wins, and the grid follows the window's shape when it changes.
    CDisplayOptions options;
    options.m_size = QSize(1024, 768);
    CDisplayWindow window(Planes(12), options, OfflineControl);
    window.setScreen(ScreenNamed("wide"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(1024, 768));
    EXPECT_EQ(window.GridShape(), QSize(4, 3));
    window.resize(1800, 720);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.GridShape() == QSize(6, 2); }, 5000));
}

TEST(ADisplayWindow, GoesFullScreenWithF11AndLeavesItWithF11OrEsc)
{
    EnsureApp();
    QScreen* pScreen = ScreenNamed("four-three");
    ASSERT_NE(pScreen, nullptr);
    CDisplayWindow window(Planes(12), CDisplayOptions{}, OfflineControl);
    window.setScreen(pScreen);
    window.move(pScreen->geometry().topLeft());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect normal = window.geometry();
    for (const Qt::Key leave : {Qt::Key_F11, Qt::Key_Escape}) {
        QTest::keyClick(&window, Qt::Key_F11);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen() && window.geometry() == pScreen->geometry(); },
                                    5000));
        EXPECT_EQ(window.GridShape(), QSize(4, 3));
        QTest::keyClick(&window, leave);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen() && window.geometry() == normal; }, 5000));
    }
    // Esc in a normal window changes nothing.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isFullScreen());
}

namespace {

// Controls of one window whose server hangs: each worker's first question returns only once its own
// stop was asked for and every other control's too, or gives up after kBound.
struct HangingServer {
    static constexpr auto kBound = std::chrono::seconds(5);
    int nControls = 0;
    std::atomic<int> nAsked{0};
    std::atomic<int> nStopped{0};
    std::atomic<bool> bRanOut{false};
};

class CHangingBroker : public CFakeBroker {
public:
    CHangingBroker(std::shared_ptr<HangingServer> pServer, std::function<bool()> fnStop)
        : CFakeBroker({{0, 0, 30, 10, 3, 1}}), m_pServer(std::move(pServer)), m_fnStop(std::move(fnStop))
    {
    }
    HRESULT get_TankNumber(std::int32_t* pVal) override
    {
        ++m_pServer->nAsked;
        const auto deadline = std::chrono::steady_clock::now() + HangingServer::kBound;
        bool bCounted = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!bCounted && m_fnStop()) {
                bCounted = true;
                ++m_pServer->nStopped;
            }
            if (m_pServer->nStopped.load() == m_pServer->nControls) {
                *pVal = 0;
                return RPC_E_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_pServer->bRanOut = true;
        return RPC_E_TIMEOUT;
    }

private:
    std::shared_ptr<HangingServer> m_pServer;
    std::function<bool()> m_fnStop;
};

}  // namespace

TEST(ADisplayWindow, AsksEveryControlToStopBeforeItWaitsForAnyWhenItCloses)
{
    EnsureApp();
    auto pServer = std::make_shared<HangingServer>();
    pServer->nControls = 3;
    const auto factory = [pServer](QWidget* pParent) {
        return new CPyrolanViewerCtrl(
            [pServer](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>& fnStop) {
                *ppBroker = std::make_shared<CHangingBroker>(pServer, fnStop);
                return S_OK;
            },
            pParent);
    };
    auto pWindow = std::make_unique<CDisplayWindow>(
        std::vector<CPlantCell>{{0, 0}, {0, 1}, {0, 2}}, CDisplayOptions(), factory);
    ASSERT_TRUE(WaitUntil([&] { return pServer->nAsked.load() == 3; }));
    pWindow.reset();
    EXPECT_EQ(pServer->nStopped.load(), 3);
    EXPECT_FALSE(pServer->bRanOut.load());
}
