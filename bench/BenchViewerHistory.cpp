// Entering history mode on a control against a real server whose history holds a month of images of
// the plane shown, one a minute: from the click on "История" to the result shown. And the longest
// stall of the user-interface thread while a history request waits for a server that answers each
// history call after a second.
#include "../tests/viewer/FakeBroker.h"
#include "BusFixture.h"
#include "CInstrumentSimulator.h"
#include "CPyrolanViewerCtrl.h"
#include "HistoryImageFile.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace {

constexpr int kDays = 30;
constexpr std::int32_t kWidth = 10;
constexpr std::int32_t kHeight = 4;

// Times every event the user-interface thread handles from its event loop: the longest one is the
// longest time the window could not answer because of work (or a wait) of its own, apart from the time
// a loaded machine left the thread without a core.
class CTimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* pReceiver, QEvent* pEvent) override
    {
        if (m_nDepth++ > 0) {
            const bool bDone = QApplication::notify(pReceiver, pEvent);
            --m_nDepth;
            return bDone;
        }
        QElapsedTimer timer;
        timer.start();
        const bool bDone = QApplication::notify(pReceiver, pEvent);
        m_nLongestNs = std::max(m_nLongestNs, timer.nsecsElapsed());
        --m_nDepth;
        return bDone;
    }
    qint64 TakeLongestNs() { return std::exchange(m_nLongestNs, 0); }

private:
    int m_nDepth = 0;
    qint64 m_nLongestNs = 0;
};

CTimedApplication* EnsureApp()
{
    static CTimedApplication* s_pApp = nullptr;
    if (s_pApp != nullptr)
        return s_pApp;
    static int argc = 1;
    static char name[] = "bench_viewer_history";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    s_pApp = new CTimedApplication(argc, argv);
    return s_pApp;
}

struct HistorySetup {
    TempDir dir;
    CInstrumentSimulator simulator{SimPlant::Demo()};
    std::unique_ptr<BusFixture> pBus;
    std::unique_ptr<CPyrolanViewerCtrl> pControl;
    double dGenerationSeconds = 0.0;

    HistorySetup()
    {
        EnsureApp();
        if (!simulator.Start(0))
            return;
        const std::string strIni = dir.Write(
            "PyrolanServer.ini", SimPlant::Demo().ConfigText("127.0.0.1", simulator.Port(), "PostPlay"));
        WriteMonth(dir.Path() + "/PostPlay/");
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni = strIni;
        pBus = std::make_unique<BusFixture>(options);
        if (!pBus->Started())
            return;
        pControl = std::make_unique<CPyrolanViewerCtrl>(
            [connection = pBus->Connect()](std::shared_ptr<IPyrolanBroker>* ppBroker,
                                           const std::function<bool()>& fnStop) {
                return CreatePyrolanBroker(kBrokerClassId, ppBroker, connection, fnStop);
            },
            nullptr);
        pControl->resize(800, 500);
        pControl->show();
        QElapsedTimer waited;
        waited.start();
        while (pControl->GetState() != ViewerState::Ready && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        pControl->SelectPlane(0, 0);
        pControl->grab();
    }

    // One image of plane 1 a minute for the month before now, through the server's own writer; the disk
    // flushes are left out so that the month is made in seconds. Every half hour ten minutes in alarm.
    void WriteMonth(const std::string& strRoot)
    {
        SetImageFileSyncCalls({[](int) { return 0; }, [](int) { return 0; }});
        const auto start = std::chrono::steady_clock::now();
        const FILETIME64 ftNow = TimeSource().SystemFileTime() / kFileTimeTicksPerSecond * kFileTimeTicksPerSecond;
        const int nMinutes = kDays * 1440;
        for (int m = nMinutes; m > 0; --m) {
            CHistoryData data;
            data.ftTime = ftNow - static_cast<FILETIME64>(m) * 60 * kFileTimeTicksPerSecond;
            data.nPlaneNumber = 1;
            data.nWidth = kWidth;
            data.nHeight = kHeight;
            data.nCapacity = kWidth * kHeight;
            data.nLowest = m % 30 < 10 ? -50 : 150;
            data.nHighest = 250;
            data.pCells = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(data.nCapacity));
            for (int c = 0; c < data.nCapacity; ++c)
                data.pCells[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c * 6);
            ImageWriteResult result;
            if (!WriteImageData(data, strRoot, result))
                std::fprintf(stderr, "%s\n", DescribeImageWriteFailure(result).c_str());
        }
        SetImageFileSyncCalls({});
        dGenerationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "history: %d images of plane 1 written in %.1f s\n", nMinutes, dGenerationSeconds);
    }
};

std::unique_ptr<HistorySetup>& SetupHolder()
{
    static std::unique_ptr<HistorySetup> s_pSetup;
    return s_pSetup;
}

HistorySetup& Setup()
{
    if (!SetupHolder())
        SetupHolder() = std::make_unique<HistorySetup>();
    return *SetupHolder();
}

void BM_EnterHistoryOverAMonth(benchmark::State& state)
{
    CPyrolanViewerCtrl* pControl = Setup().pControl.get();
    if (pControl == nullptr || pControl->GetState() != ViewerState::Ready) {
        state.SkipWithError("no control in Ready");
        return;
    }
    const QPoint ptHistory = pControl->GetLayout().m_vPlaneRows[0].rcHistory.center();
    const QPoint ptExit = pControl->GetLayout().m_aHistoryButtons[CHistoryButton::eIdExit].rc.center();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The click starts the request; its result is shown on this thread, with the repaint request.
        QTest::mouseClick(pControl, Qt::LeftButton, {}, ptHistory);
        while (pControl->IsHistoryBusy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!pControl->IsHistoryMode()) {
            state.SkipWithError("history mode not entered");
            return;
        }
        state.counters["alarm_intervals"] = static_cast<double>(pControl->GetAlarmIntervals().size());
        QTest::mouseClick(pControl, Qt::LeftButton, {}, ptExit);
    }
}
BENCHMARK(BM_EnterHistoryOverAMonth)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A stand-in broker whose history calls each take a second, as a server busy with a long question.
class CSlowHistoryBroker : public CFakeHistoryBroker {
public:
    static constexpr auto kDelay = std::chrono::seconds(1);
    using CFakeHistoryBroker::CFakeHistoryBroker;

    HRESULT FindHistory(std::int32_t nTank, std::int32_t nPlane, std::int32_t ftNeedH, std::int32_t ftNeedL,
                        std::int32_t bAfter, float fLower, float fUpper, std::int32_t* pftHasH, std::int32_t* pftHasL,
                        float* pfMin, float* pfMax) override
    {
        std::this_thread::sleep_for(kDelay);
        return CFakeHistoryBroker::FindHistory(nTank, nPlane, ftNeedH, ftNeedL, bAfter, fLower, fUpper, pftHasH,
                                               pftHasL, pfMin, pfMax);
    }
    HRESULT FillHistoryData(std::int32_t nTank, std::int32_t nPlane, std::int32_t ftNeedH, std::int32_t ftNeedL,
                            std::int32_t* pftHasH, std::int32_t* pftHasL) override
    {
        std::this_thread::sleep_for(kDelay);
        return CFakeHistoryBroker::FillHistoryData(nTank, nPlane, ftNeedH, ftNeedL, pftHasH, pftHasL);
    }
    HRESULT GetErrorInterval(std::int32_t nTank, std::int32_t nPlane, std::int32_t ftNeedH, std::int32_t ftNeedL,
                             std::int32_t bAfter, float fLower, float fUpper, std::int32_t* pftFromH,
                             std::int32_t* pftFromL, std::int32_t* pftToH, std::int32_t* pftToL) override
    {
        std::this_thread::sleep_for(kDelay);
        return CFakeHistoryBroker::GetErrorInterval(nTank, nPlane, ftNeedH, ftNeedL, bAfter, fLower, fUpper, pftFromH,
                                                    pftFromL, pftToH, pftToL);
    }
};

// Entering history mode (FindHistory, FillHistoryData and the alarm intervals of the day, each a
// second) while a 5 ms timer runs on the user-interface thread: the longest gap between two of its
// ticks is the longest time the window did not answer. Iteration time: the click until the image shows.
void BM_UserInterfaceStallWhileTheServerAnswersSlowly(benchmark::State& state)
{
    CTimedApplication* pApp = EnsureApp();
    const FILETIME64 ftImage = TimeSource().SystemFileTime() - 3600 * kFileTimeTicksPerSecond;
    auto pBroker = std::make_shared<CSlowHistoryBroker>(std::vector<FakePlane>{{0, 0, 30, 10, 3, 1}});
    pBroker->ftImage = ftImage;
    pBroker->header = {0, 0, 3, 1, 3, ftImage, {10.0f, -300.0f, 20.0f}};
    pBroker->Publish(0, {12.0f, 13.0f, 14.0f});
    CPyrolanViewerCtrl control(
        [pBroker](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
            *ppBroker = pBroker;
            return S_OK;
        },
        nullptr);
    control.resize(800, 500);
    control.show();
    QElapsedTimer waited;
    waited.start();
    while (control.GetState() != ViewerState::Ready && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    control.grab();
    if (control.GetState() != ViewerState::Ready) {
        state.SkipWithError("no control in Ready");
        return;
    }
    const QPoint ptHistory = control.GetLayout().m_vPlaneRows[0].rcHistory.center();
    const QPoint ptExit = control.GetLayout().m_aHistoryButtons[CHistoryButton::eIdExit].rc.center();

    QElapsedTimer sinceTick;
    qint64 nLongestMs = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        nLongestMs = std::max(nLongestMs, sinceTick.restart());
    });
    double dLongestMs = 0.0;
    double dLongestEventMs = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sinceTick.start();
        nLongestMs = 0;
        timer.start(5);
        pApp->TakeLongestNs();
        // The click as the event loop would deliver it, so that its handling is timed as one event.
        QTest::mouseClick(&control, Qt::LeftButton, {}, ptHistory);
        dLongestEventMs = std::max(dLongestEventMs, static_cast<double>(pApp->TakeLongestNs()) / 1e6);
        waited.restart();
        while (control.GetShownTime() != ftImage && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The last gap, up to the moment the image shows.
        nLongestMs = std::max(nLongestMs, sinceTick.elapsed());
        timer.stop();
        dLongestEventMs = std::max(dLongestEventMs, static_cast<double>(pApp->TakeLongestNs()) / 1e6);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (control.GetShownTime() != ftImage) {
            state.SkipWithError("the image did not show");
            return;
        }
        dLongestMs = std::max(dLongestMs, static_cast<double>(nLongestMs));
        QTest::mouseClick(&control, Qt::LeftButton, {}, ptExit);
    }
    state.counters["longest_ui_stall_ms"] = dLongestMs;
    state.counters["longest_event_ms"] = dLongestEventMs;
}
BENCHMARK(BM_UserInterfaceStallWhileTheServerAnswersSlowly)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The shown control goes while Qt is still whole, not among the static objects at exit.
    SetupHolder().reset();
    benchmark::Shutdown();
    return 0;
}
