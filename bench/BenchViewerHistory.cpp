// Entering history mode on a control against a real server whose history holds a month of images of
// the plane shown, one a minute: from the click on "История" to the repaint request.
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

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int kDays = 30;
constexpr std::int32_t kWidth = 10;
constexpr std::int32_t kHeight = 4;

struct HistorySetup {
    TempDir dir;
    CInstrumentSimulator simulator{SimPlant::Demo()};
    std::unique_ptr<BusFixture> pBus;
    std::unique_ptr<CPyrolanViewerCtrl> pControl;
    double dGenerationSeconds = 0.0;

    HistorySetup()
    {
        static int argc = 1;
        static char name[] = "bench_viewer_history";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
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

HistorySetup& Setup()
{
    static HistorySetup setup;
    return setup;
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
        // EnterHistory runs inside the click and ends with the repaint request.
        QTest::mouseClick(pControl, Qt::LeftButton, {}, ptHistory);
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

}  // namespace

BENCHMARK_MAIN();
