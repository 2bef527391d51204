// The viewer control's live side: the CPU that twelve idle controls cost, the time from a
// publication in the LIVE region to the worker's repaint request for the plane shown, and the
// control's own paint at 1920 x 1080.
#include "../tests/viewer/FakeBroker.h"
#include "BenchAllocationCount.h"
#include "CPyrolanViewerCtrl.h"
#include "CViewerConnection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <random>
#include <thread>

namespace {

std::vector<FakePlane> TwelvePlanes()
{
    std::vector<FakePlane> vPlanes;
    for (int k = 0; k < 12; ++k)
        vPlanes.push_back({k / 6, k % 6, 40, 12, 1000, 40});
    return vPlanes;
}

double ProcessCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

QApplication& Application()
{
    static int argc = 1;
    static char name[] = "bench_viewer_live";
    static char* argv[] = {name, nullptr};
    static QApplication* pApp = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The control's face as the tests and the painting benchmarks draw it.
        qputenv("FONTCONFIG_FILE", PYROLAN_FONTCONFIG_FILE);
        return new QApplication(argc, argv);
    }();
    return *pApp;
}

// Twelve controls, one per plane of two full tanks, shown and connected to a broker whose planes do
// not change; then the process's CPU over the measured span (state.range(0) seconds).
void BM_TwelveIdleControls(benchmark::State& state)
{
    Application();
    auto pBroker = std::make_shared<CFakeBroker>(TwelvePlanes());
    std::vector<std::unique_ptr<CPyrolanViewerCtrl>> vControls;
    for (int k = 0; k < 12; ++k) {
        auto pControl = std::make_unique<CPyrolanViewerCtrl>(
            [pBroker](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
                *ppBroker = pBroker;
                return S_OK;
            },
            nullptr);
        pControl->resize(600, 400);
        pControl->show();
        pControl->SelectPlane(k / 6, k % 6);
        vControls.push_back(std::move(pControl));
    }
    // Every plane's first copy and paint are done before the span starts.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto _ : state) {
        const double dCpuBefore = ProcessCpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(state.range(0) * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        state.counters["cpu_s"] = ProcessCpuSeconds() - dCpuBefore;
    }
    state.counters["idle_s"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TwelveIdleControls)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

// One worker over twelve planes; a plane shown is published at a random moment and the time until
// the worker asks for its repaint is taken.
void BM_PublicationToRepaintRequest(benchmark::State& state)
{
    auto pBroker = std::make_shared<CFakeBroker>(TwelvePlanes());
    std::mutex mutex;
    std::condition_variable cv;
    bool bRequested = false;
    CViewerConnection connection(
        [pBroker](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
            *ppBroker = pBroker;
            return S_OK;
        },
        [&](CViewerConnection::eNotify what) {
            if (what != CViewerConnection::eNotify::PlaneChanged)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            bRequested = true;
            cv.notify_all();
        });
    connection.SelectPlane(0, 0);
    connection.StartWorker();
    while (connection.GetState() != ViewerState::Ready || connection.LiveCopyCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::mt19937 random(12);
    std::vector<float> vCells(40000);
    float fValue = 1.0f;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1200));
        {
            std::lock_guard<std::mutex> lock(mutex);
            bRequested = false;
        }
        vCells[0] = fValue += 1.0f;
        const auto start = std::chrono::steady_clock::now();
        pBroker->Publish(0, vCells);
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return bRequested; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_PublicationToRepaintRequest)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The control's paint event through QWidget::render into a kept image of the control's size (second
// and third arguments), one plane of 1000 x 40 cells with a cold area: whole with the same data
// (argument 0), the panel's value band alone as the worker asks for it (1), whole after each new copy
// of the plane shown (2).
void BM_ControlPaint(benchmark::State& state)
{
    Application();
    auto pBroker = std::make_shared<CFakeBroker>(std::vector<FakePlane>{{0, 0, 50, 10, 1000, 40}});
    std::vector<float> vCells(40000);
    for (std::size_t c = 0; c < vCells.size(); ++c)
        vCells[c] = 8.0f + 6.0f * std::sin(static_cast<float>(c % 1000) * 0.01f);
    for (std::size_t c = 10100; c < 10130; ++c)
        vCells[c] = -3.0f;
    pBroker->Publish(0, vCells);
    CPyrolanViewerCtrl control(
        [pBroker](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
            *ppBroker = pBroker;
            return S_OK;
        },
        nullptr);
    control.resize(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    // Waits for the worker's next copy of the plane and for its report on this thread.
    auto awaitCopy = [&](std::uint64_t nCopies) {
        QElapsedTimer waited;
        waited.start();
        while ((control.GetState() != ViewerState::Ready || control.GetLiveCopyCount() <= nCopies) &&
               waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        return control.GetLiveCopyCount() > nCopies;
    };
    if (!awaitCopy(0)) {
        state.SkipWithError("no data");
        return;
    }
    QImage target(control.size(), QImage::Format_ARGB32_Premultiplied);
    control.render(&target);
    const auto& rows = control.GetLayout().m_vPlaneRows;
    const QRegion band(rows.front().rcMax.united(rows.back().rcMin));
    const int nMode = static_cast<int>(state.range(0));
    const std::uint64_t nRendersBefore = control.GetPictureRenderCount();
    std::size_t nAllocations = 0;
    for (auto _ : state) {
        if (nMode == 2) {
            state.PauseTiming();
            vCells[20500] = vCells[20500] == 8.0f ? 8.5f : 8.0f;
            const std::uint64_t nCopies = control.GetLiveCopyCount();
            pBroker->Publish(0, vCells);
            awaitCopy(nCopies);
            state.ResumeTiming();
        }
        const std::size_t nBefore = BenchAllocationCount();
        control.render(&target, QPoint(), nMode == 1 ? band : QRegion());
        nAllocations += BenchAllocationCount() - nBefore;
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["allocs"] = static_cast<double>(nAllocations) / static_cast<double>(state.iterations());
    state.counters["renders"] =
        static_cast<double>(control.GetPictureRenderCount() - nRendersBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ControlPaint)
    ->Args({0, 1920, 1080})
    ->Args({1, 1920, 1080})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlPaint)
    ->Args({2, 1920, 1080})
    ->Args({2, 600, 400})
    ->Iterations(40)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
