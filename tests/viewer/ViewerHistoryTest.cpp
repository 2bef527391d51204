// History mode and the mouse, driven by clicks on an offscreen control against a real server whose
// history folder holds a day of stored images of the demo plant.
#include "BusFixture.h"
#include "CDateTimeDlg.h"
#include "CDemoHistoryWriter.h"
#include "CInstrumentSimulator.h"
#include "CPyrolanViewerCtrl.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace {

// Every time in this file is a FILETIME64 tick count, so a number of seconds is multiplied by this
// before it is compared with or added to a time.
constexpr FILETIME64 kSecond = kFileTimeTicksPerSecond;
// The spacing of the stored images that SetUpTestSuite writes; a step moves the shown time by this
// much, and a time found after a chosen moment lies less than one step past it.
constexpr int kStepSeconds = 300;

// The tests share one server and its history folder, built once for the suite, but each test gets
// a new control in SetUp, so no test sees the mode or zoom another left behind.
class AViewerInHistoryMode : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so pBus goes first: the server stops before the
    // simulator it polls and the folder it reads are removed.
    struct Plant {
        TempDir dir;
        CInstrumentSimulator simulator{SimPlant::Demo()};
        // Time of the newest stored image, in whole seconds; the expected times of the tests are
        // derived from it.
        FILETIME64 ftEnd = 0;
        std::unique_ptr<BusFixture> pBus;
    };
    // Null outside the suite; SetUp checks it because a failed ASSERT in SetUpTestSuite only
    // leaves that function.
    static inline Plant* s_pPlant = nullptr;

    static void SetUpTestSuite()
    {
        // A QApplication may already exist in this process; one is made only if not. The platform
        // is set before it is built, and argc and argv are static because Qt keeps referring to
        // them for the application's lifetime.
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "viewer_history_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        s_pPlant = new Plant;
        ASSERT_TRUE(s_pPlant->simulator.Start(0));
        const std::string strIni = s_pPlant->dir.Write(
            "PyrolanServer.ini", SimPlant::Demo().ConfigText("127.0.0.1", s_pPlant->simulator.Port(), "PostPlay"));
        // Dividing and multiplying by kSecond drops the part below a second, so ftEnd is a whole
        // second.
        s_pPlant->ftEnd = TimeSource().SystemFileTime() / kSecond * kSecond;
        // A day of images, one every 300 s (288 steps), ending at ftEnd, written into the folder
        // that the configuration names for history; the count returned must be above zero or the
        // writer's error text is printed.
        CDemoHistoryWriter writer(SimPlant::Demo());
        std::string strError;
        ASSERT_GT(writer.Write(s_pPlant->dir.Path() + "/PostPlay/", s_pPlant->ftEnd, 24 * 3600, kStepSeconds, strError),
                  0)
            << strError;
        // No time scale is set: this server runs on real time.
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni = strIni;
        s_pPlant->pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(s_pPlant->pBus->Started()) << s_pPlant->pBus->Error();
    }
    static void TearDownTestSuite()
    {
        delete s_pPlant;
        s_pPlant = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(s_pPlant, nullptr);
        ASSERT_TRUE(s_pPlant->pBus);
        m_pControl = std::make_unique<CPyrolanViewerCtrl>(
            [connection = s_pPlant->pBus->Connect()](std::shared_ptr<IPyrolanBroker>* ppBroker,
                                                     const std::function<bool()>& fnStop) {
                return CreatePyrolanBroker(kBrokerClassId, ppBroker, connection, fnStop);
            },
            nullptr);
        m_pControl->resize(800, 500);
        // The control is shown and then waited for until a grab succeeds and the layout gives the
        // image an area, so positions taken from the layout point at real widgets.
        m_pControl->show();
        ASSERT_TRUE(Eventually([&] { return m_pControl->GetState() == ViewerState::Ready; }))
            << m_pControl->GetStatusText().toStdString();
        ASSERT_TRUE(Eventually([&] { return !m_pControl->grab().isNull() && HasArea(Layout().m_rcImage); }));
    }

    // Qt events are processed in slices of 5 ms while polling, so results and repaints coming from
    // the control's own threads reach this thread; the wait gives up after 20 s.
    static bool Eventually(const std::function<bool()>& condition)
    {
        return WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return condition();
            },
            std::chrono::milliseconds(20000));
    }
    static bool HasArea(const QRect& rc) { return rc.width() > 0 && rc.height() > 0; }

    const CViewerLayout& Layout() const { return m_pControl->GetLayout(); }
    // A click, and the history request it started, if any, shown.
    void Click(QPoint pt)
    {
        // The wait after the click means the next check sees the result of the history request,
        // not the moment before it ended.
        QTest::mouseClick(m_pControl.get(), Qt::LeftButton, {}, pt);
        ASSERT_TRUE(Eventually([&] { return !m_pControl->IsHistoryBusy(); }));
    }
    // The button is clicked whether or not it is enabled; one test relies on that to show that a
    // disabled button does nothing.
    void Press(int nId) { Click(Layout().m_aHistoryButtons[static_cast<std::size_t>(nId)].rc.center()); }
    bool Enabled(int nId) const { return Layout().m_aHistoryButtons[static_cast<std::size_t>(nId)].bEnabled; }
    // Width of the time window in whole seconds; a day-long window gives 86400.
    std::int64_t SpanSeconds() const
    {
        const CHistoryTimeline::Window window = m_pControl->GetTimeWindow();
        return static_cast<std::int64_t>((window.ftTo - window.ftFrom) / kSecond);
    }
    // The row is picked by the current plane index, and a click on its history cell must switch
    // the control to history mode.
    void Enter()
    {
        Click(Layout().m_vPlaneRows[static_cast<std::size_t>(m_pControl->GetPlaneIndex())].rcHistory.center());
        ASSERT_TRUE(m_pControl->IsHistoryMode());
    }
    // Answers the date dialog that the time button opens: the time chosen, or a cancel.
    void ChooseInDialog(std::optional<FILETIME64> ftChosen)
    {
        // The dialog is modal, so Press does not return while it is open; this timer fires every
        // 10 ms from inside the dialog's own event loop until the dialog appears, then stops
        // itself and answers it. The chosen time is turned into a local date and time for the
        // calendar and time picker.
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* pDialog = qobject_cast<CDateTimeDlg*>(QApplication::activeModalWidget());
            if (pDialog == nullptr)
                return;
            timer.stop();
            if (!ftChosen) {
                pDialog->reject();
                return;
            }
            CalendarTime local;
            ASSERT_TRUE(FileTimeToLocalCalendar(*ftChosen, local));
            pDialog->Calendar()->setSelectedDate(QDate(local.nYear, local.nMonth, local.nDay));
            pDialog->TimePicker()->setTime(QTime(local.nHour, local.nMinute, local.nSecond));
            pDialog->accept();
        });
        timer.start(10);
        Press(CHistoryButton::eIdTime);
    }

    std::unique_ptr<CPyrolanViewerCtrl> m_pControl;
};

}  // namespace

TEST_F(AViewerInHistoryMode, EntersAtTheNewestImageWithItsAlarmsAndLeaves)
{
    Enter();
    const FILETIME64 ftShown = m_pControl->GetShownTime();
    // The newest image lies at most one step before the end of the stored day.
    EXPECT_LE(ftShown, s_pPlant->ftEnd);
    EXPECT_GE(ftShown, s_pPlant->ftEnd - kStepSeconds * kSecond);
    // The window centred on the image would end after now: it ends now, a day long.
    EXPECT_EQ(SpanSeconds(), 86'400);
    EXPECT_LE(m_pControl->GetTimeWindow().ftTo, TimeSource().SystemFileTime());
    EXPECT_EQ(Layout().m_aHistoryButtons[CHistoryButton::eIdTime].strLabel,
              QStringLiteral("Время: ") + QString::fromStdString(CHistoryTimeline::FullTimeText(ftShown)));
    // The stored day holds alarms, and each interval must not end before it starts.
    EXPECT_FALSE(m_pControl->GetAlarmIntervals().empty());
    for (const CAlarmInterval& interval : m_pControl->GetAlarmIntervals())
        EXPECT_LE(interval.ftFrom, interval.ftTo);
    if (const char* szSnapshot = std::getenv("PYROLAN_TEST_SNAPSHOT"))
        m_pControl->grab().save(QString::fromLocal8Bit(szSnapshot));

    Press(CHistoryButton::eIdExit);
    EXPECT_FALSE(m_pControl->IsHistoryMode());
}

TEST_F(AViewerInHistoryMode, StepsUntilTheButtonDisablesAndChoosesTimesInTheDialog)
{
    Enter();
    // The oldest stored image, one day before ftEnd; 24ULL keeps the product in 64 bits.
    const FILETIME64 ftFirst = s_pPlant->ftEnd - 24ULL * 3600 * kSecond;
    // Before the first image: the image found after it is the first one.
    ChooseInDialog(ftFirst - 3600 * kSecond);
    EXPECT_EQ(m_pControl->GetShownTime(), ftFirst);
    // From the first image a step back finds nothing: the time stays and the button becomes
    // disabled.
    Press(CHistoryButton::eIdStepBack);
    EXPECT_FALSE(Enabled(CHistoryButton::eIdStepBack));
    EXPECT_EQ(m_pControl->GetShownTime(), ftFirst);
    Press(CHistoryButton::eIdStepBack);  // disabled: nothing happens
    EXPECT_EQ(m_pControl->GetShownTime(), ftFirst);

    // A step forward from the first image lands exactly one step later and enables stepping back
    // again.
    Press(CHistoryButton::eIdStepForward);
    EXPECT_EQ(m_pControl->GetShownTime(), ftFirst + kStepSeconds * kSecond);
    EXPECT_TRUE(Enabled(CHistoryButton::eIdStepBack));

    // A cancelled dialog leaves the shown time as it was.
    ChooseInDialog(std::nullopt);
    EXPECT_EQ(m_pControl->GetShownTime(), ftFirst + kStepSeconds * kSecond);
}

TEST_F(AViewerInHistoryMode, JumpsToAnAlarmAndToTheTimeUnderAClickOnTheBar)
{
    Enter();
    const FILETIME64 ftNewest = m_pControl->GetShownTime();
    // The previous alarm puts the shown time earlier than the newest image and inside one of the
    // alarm intervals.
    Press(CHistoryButton::eIdPrevAlarm);
    const FILETIME64 ftAlarm = m_pControl->GetShownTime();
    EXPECT_LT(ftAlarm, ftNewest);
    bool bInInterval = false;
    for (const CAlarmInterval& interval : m_pControl->GetAlarmIntervals())
        bInInterval = bInInterval || (interval.ftFrom <= ftAlarm && ftAlarm <= interval.ftTo);
    EXPECT_TRUE(bInInterval);

    const QRect rcBar = Layout().m_rcTimeBar;
    const CHistoryTimeline::Window window = m_pControl->GetTimeWindow();
    // The time under the bar's centre, by the same mapping the control uses; the click lands 2
    // pixels above the bar's bottom, and the image found after that time lies within one step of
    // it.
    const FILETIME64 ftMiddle =
        CHistoryTimeline::TimeAtX(window, rcBar.x(), rcBar.x() + rcBar.width(), rcBar.center().x());
    Click(QPoint(rcBar.center().x(), rcBar.bottom() - 2));
    EXPECT_GE(m_pControl->GetShownTime(), ftMiddle);
    EXPECT_LT(m_pControl->GetShownTime(), ftMiddle + kStepSeconds * kSecond);
    // Far from the edges: the window stays.
    EXPECT_EQ(m_pControl->GetTimeWindow(), window);
}

TEST_F(AViewerInHistoryMode, ZoomsToEitherLimitAndDisablesThatButton)
{
    Enter();
    // Each zoom in halves the span, from a day down to 3600 s after five presses; at 3600 the
    // button is still enabled, and a sixth press keeps the span and disables it.
    for (const std::int64_t nSpan : {43'200, 21'600, 10'800, 5'400, 3'600}) {
        Press(CHistoryButton::eIdZoomIn);
        EXPECT_EQ(SpanSeconds(), nSpan);
    }
    EXPECT_TRUE(Enabled(CHistoryButton::eIdZoomIn));
    Press(CHistoryButton::eIdZoomIn);
    EXPECT_FALSE(Enabled(CHistoryButton::eIdZoomIn));
    EXPECT_EQ(SpanSeconds(), 3'600);
    // Zooming out doubles the span again: 3600 becomes 7200. Doubling on would pass 604800 at the
    // seventh of the next presses; the span must stop there with zoom out disabled.
    Press(CHistoryButton::eIdZoomOut);
    EXPECT_TRUE(Enabled(CHistoryButton::eIdZoomIn));
    EXPECT_EQ(SpanSeconds(), 7'200);
    for (int i = 0; i < 8; ++i)
        Press(CHistoryButton::eIdZoomOut);
    EXPECT_EQ(SpanSeconds(), 604'800);
    EXPECT_FALSE(Enabled(CHistoryButton::eIdZoomOut));
}

TEST_F(AViewerInHistoryMode, ReadsTheCellUnderThePointerAndChoosesPlanesInLiveMode)
{
    const QRect rcImage = Layout().m_rcImage;
    // No history mode here: while the button is held over the image the cursor is a cross and the
    // tool tip gives either a signed temperature with one decimal or the no-data text, with the
    // cell's x and y out of their counts.
    QTest::mousePress(m_pControl.get(), Qt::LeftButton, {}, rcImage.center());
    EXPECT_EQ(m_pControl->cursor().shape(), Qt::CrossCursor);
    const QRegularExpression readout(QStringLiteral("^([+-]\\d+\\.\\d°C|Нет данных) для x=\\d+/\\d+ y=\\d+/\\d+$"));
    EXPECT_TRUE(readout.match(QToolTip::text()).hasMatch()) << QToolTip::text().toStdString();
    QTest::mouseRelease(m_pControl.get(), Qt::LeftButton, {}, rcImage.center());
    EXPECT_EQ(m_pControl->cursor().shape(), Qt::ArrowCursor);

    // Another plane's name button shows that plane; the hand cursor says so beforehand.
    const QPoint ptOther = Layout().m_vPlaneRows[3].rcName.center();
    QTest::mouseMove(m_pControl.get(), ptOther);
    EXPECT_EQ(m_pControl->cursor().shape(), Qt::PointingHandCursor);
    Click(ptOther);
    EXPECT_EQ(m_pControl->GetPlaneIndex(), 3);
    EXPECT_FALSE(m_pControl->IsHistoryMode());
}

TEST_F(AViewerInHistoryMode, KeepsAnsweringWhileAStoppedServerLetsTheRequestRunOutOfTime)
{
    Enter();
    const FILETIME64 ftShown = m_pControl->GetShownTime();
    const CHistoryTimeline::Window window = m_pControl->GetTimeWindow();
    const pid_t server = s_pPlant->pBus->ServerPid();
    ASSERT_GT(server, 0);
    // SIGSTOP freezes the server without closing its connections, so a request to it waits instead
    // of failing.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // The click returns at once; the request waits on its own thread.
    const QPoint ptBack = Layout().m_aHistoryButtons[CHistoryButton::eIdStepBack].rc.center();
    QTest::mouseClick(m_pControl.get(), Qt::LeftButton, {}, ptBack);
    // Sampled as soon as the click returns: the request must still be running on its own thread.
    const bool bBusy = m_pControl->IsHistoryBusy();
    // Meanwhile the window paints, and a zoom click is ignored.
    const bool bPainted = !m_pControl->grab().isNull();
    QTest::mouseClick(m_pControl.get(), Qt::LeftButton, {},
                      Layout().m_aHistoryButtons[CHistoryButton::eIdZoomIn].rc.center());
    const CHistoryTimeline::Window windowWhileBusy = m_pControl->GetTimeWindow();
    // The request ends by its waiting time while the server is still stopped, not by the server's answer.
    const bool bEnded = Eventually([&] { return !m_pControl->IsHistoryBusy(); });
    ::kill(server, SIGCONT);
    // The results were only recorded until the server had been continued, so none of these checks,
    // the fatal one included, can leave it stopped for the tests after this one.
    EXPECT_TRUE(bBusy);
    EXPECT_TRUE(bPainted);
    EXPECT_EQ(windowWhileBusy, window);
    ASSERT_TRUE(bEnded);
    // Nothing found: the button is disabled, the image shown stays.
    EXPECT_FALSE(Enabled(CHistoryButton::eIdStepBack));
    EXPECT_EQ(m_pControl->GetShownTime(), ftShown);
}
