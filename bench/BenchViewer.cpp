// Painting of one plane of 1000 x 40 cells with three cold areas: the picture (colours, scaling, cold
// spots), its parts alone, and the whole frame drawn offscreen at 600 x 400 and 1920 x 1080 pixels,
// with new data for every frame and with the same data again.
#include "BenchAllocationCount.h"
#include "CColdSpotFinder.h"
#include "CColdSpotLabels.h"
#include "CFontTextMeasure.h"
#include "CKeptFrame.h"
#include "CNearestImageScaler.h"
#include "CPlaneImageRenderer.h"
#include "CPlanePicture.h"
#include "CSmoothImageScaler.h"
#include "CViewerLayout.h"
#include "CViewerPainter.h"
#include "CViewerPalette.h"
#include "CViewerSettings.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QRegion>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kX = 1000;
constexpr int kY = 40;

std::vector<float> MakePlane()
{
    std::vector<float> vCells(static_cast<std::size_t>(kX) * kY);
    for (int line = 0; line < kY; ++line)
        for (int x = 0; x < kX; ++x) {
            float v = 8.0F + 6.0F * std::sin(static_cast<float>(x) * 0.01F) + 0.05F * static_cast<float>(line);
            // Three cold areas below the threshold of 2 degrees, and a few missing cells.
            if ((x > 100 && x < 130 && line > 10 && line < 20) || (x > 500 && x < 505 && line > 30) ||
                (x > 800 && x < 880 && line < 5))
                v = -3.0F - static_cast<float>((x + line) % 7) * 0.5F;
            if (x % 97 == 0 && line == 7)
                v = -300.0F;
            vCells[static_cast<std::size_t>(line) * kX + x] = v;
        }
    return vCells;
}

struct Frame {
    explicit Frame(QSize size)
    {
        fontMain = CFontTextMeasure::MakeMainFont(CViewerSettings());
        fontSmall = CFontTextMeasure::MakeSmallFont(fontMain);
        measure = std::make_unique<CFontTextMeasure>(fontMain, fontSmall);
        layout.Calc(QRect(QPoint(0, 0), size), measure->MainExtent(CViewerLayout::kValueText),
            measure->MainExtent(CViewerLayout::kTimeText));
        layout.UpdateAxisLabels(50, 10);
        scale = CPlaneImageRenderer::MakeScaleImage(palette, layout.m_rcScale.size());
        target = QImage(size, QImage::Format_RGB32);
        look.rcImage = layout.m_rcImage;
        look.fThreshold = 2.0F;
        look.pMeasure = measure.get();
        content.imageScale = scale;
        content.nPlaneIndex = 0;
        rgnWhole = QRegion(target.rect());
    }

    // The renderer alone, into a picture of its own.
    bool Render()
    {
        vSpots.clear();
        if (!renderer.RenderPlaneImage(vCells.data(), kX, kY, picture, layout.m_rcImage, fLowest, fHighest, 2.0F,
                vSpots, 50, 10, {measure.get(), 0.025F}))
            return false;
        CColdSpotFinder::OrderAndThin(vSpots, 0.1F);
        return true;
    }

    // One cell between two values, as a new copy of the plane brings it; lowest and highest stay.
    void ChangeData()
    {
        float& fCell = vCells[static_cast<std::size_t>(kY / 2) * kX + kX / 2];
        fCell = fCell == 8.0F ? 8.5F : 8.0F;
    }

    // As the control paints a whole frame: the kept picture brought up to date, the kept frame around
    // it (redrawn only where its content changed), then copied with the picture, the tick lines that
    // reach into the picture and the cold-spot labels.
    void Paint()
    {
        kept.TakeCells(vCells.data(), kX, kY, 50, 10);
        kept.Update(look);
        content.fLowest = kept.Lowest();
        content.fHighest = kept.Highest();
        for (auto& column : content.aColumns)
            column = {true, kept.Lowest(), kept.Highest(), 2.0F};
        frame.Update(layout, content, {}, fontMain, nullptr);
        QPainter painter(&target);
        frame.Draw(painter, rgnWhole);
        painter.setFont(fontMain);
        CViewerPainter::DrawPicture(painter, layout, kept.Image());
        CViewerPainter::DrawTicksInto(painter, layout, layout.m_rcImage);
        spotLabels.Prepare(kept.ColdSpots(), fontMain, fontSmall);
        spotLabels.Draw(painter);
    }

    CViewerPalette palette;
    QFont fontMain;
    QFont fontSmall;
    std::unique_ptr<CFontTextMeasure> measure;
    CViewerLayout layout;
    CPlaneImageRenderer renderer{palette, std::make_unique<CSmoothImageScaler>()};
    CPlanePicture kept{palette, std::make_unique<CSmoothImageScaler>()};
    CPlanePicture::Look look;
    std::vector<float> vCells = MakePlane();
    QImage picture;
    QImage scale;
    QImage target;
    QRegion rgnWhole;
    CKeptFrame frame;
    CColdSpotLabels spotLabels;
    CKeptFrame::Content content;
    std::vector<CColdSpot> vSpots;
    float fLowest = 0.0F;
    float fHighest = 0.0F;
};

// Calls of operator new per iteration since nBefore, Qt's drawing threads included.
double AllocationsPerIteration(const benchmark::State& state, std::size_t nBefore)
{
    return static_cast<double>(BenchAllocationCount() - nBefore) / static_cast<double>(state.iterations());
}

QSize SizeOf(const benchmark::State& state)
{
    return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

// Colours, smooth scaling and the cold-spot search with ordering and thinning.
void BM_RenderPlaneImage(benchmark::State& state)
{
    Frame frame(SizeOf(state));
    frame.Render();
    const std::size_t nBefore = BenchAllocationCount();
    for (auto _ : state) {
        if (!frame.Render())
            state.SkipWithError("no picture");
        benchmark::DoNotOptimize(frame.picture.constBits());
    }
    state.counters["allocs"] = AllocationsPerIteration(state, nBefore);
    state.counters["spots"] = static_cast<double>(frame.vSpots.size());
}

// The kept picture with new data every time: colours and scaling without the cold-spot search (no
// threshold), then with it.
void BM_KeptPictureNewData(benchmark::State& state)
{
    Frame frame(SizeOf(state));
    if (state.range(2) == 0)
        frame.look.fThreshold = -100.0F;
    frame.kept.TakeCells(frame.vCells.data(), kX, kY, 50, 10);
    frame.kept.Update(frame.look);
    const std::size_t nBefore = BenchAllocationCount();
    for (auto _ : state) {
        frame.ChangeData();
        frame.kept.TakeCells(frame.vCells.data(), kX, kY, 50, 10);
        frame.kept.Update(frame.look);
        benchmark::DoNotOptimize(frame.kept.Image().constBits());
    }
    state.counters["allocs"] = AllocationsPerIteration(state, nBefore);
    state.counters["spots"] = static_cast<double>(frame.kept.ColdSpots().size());
}
BENCHMARK(BM_KeptPictureNewData)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({600, 400, 0})
    ->Args({600, 400, 1})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPlaneImage)
    ->Args({600, 400})
    ->Args({1920, 1080})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The scaling alone: the smooth one and the nearest-neighbour fallback.
void BM_ScaleCells(benchmark::State& state)
{
    Frame frame(SizeOf(state));
    frame.picture = QImage(frame.layout.m_rcImage.size(), QImage::Format_RGB32);
    QImage cells(kX, kY, QImage::Format_RGB32);
    cells.fill(Qt::cyan);
    CSmoothImageScaler smooth;
    CNearestImageScaler nearest;
    IImageScaler& scaler = state.range(2) != 0 ? static_cast<IImageScaler&>(smooth) : nearest;
    for (auto _ : state) {
        scaler.Scale(cells, frame.picture);
        benchmark::DoNotOptimize(frame.picture.constBits());
    }
}
BENCHMARK(BM_ScaleCells)
    ->Args({600, 400, 1})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The cold-spot search alone.
void BM_FindColdSpots(benchmark::State& state)
{
    Frame frame(SizeOf(state));
    std::vector<std::uint8_t> vMask(2 * kX * kY);
    const CColdSpotFinder finder(*frame.measure);
    for (auto _ : state) {
        std::vector<CColdSpot> vSpots;
        finder.FindColdSpots(frame.vCells.data(), kX, kY, frame.layout.m_rcImage, 2.0F, 50, 10, 0.025F, vMask.data(),
            vSpots);
        CColdSpotFinder::OrderAndThin(vSpots, 0.1F);
        benchmark::DoNotOptimize(vSpots.data());
    }
}
BENCHMARK(BM_FindColdSpots)->Args({1920, 1080})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The whole live frame into an image of the control's size, as a paint event draws it: with new data
// for every frame (third argument 1) or the same data again (0).
void BM_PaintWholeFrame(benchmark::State& state)
{
    Frame frame(SizeOf(state));
    const bool bNewData = state.range(2) != 0;
    frame.Paint();
    const std::size_t nBefore = BenchAllocationCount();
    for (auto _ : state) {
        if (bNewData)
            frame.ChangeData();
        frame.Paint();
        benchmark::DoNotOptimize(frame.target.constBits());
    }
    state.counters["allocs"] = AllocationsPerIteration(state, nBefore);
}
BENCHMARK(BM_PaintWholeFrame)
    ->Args({600, 400, 1})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// A whole repaint copies the picture whatever else it keeps: that copy alone, through QPainter as the
// control draws it (0) and as a bare memcpy of its rows (1).
void BM_CopyPicture(benchmark::State& state)
{
    Frame frame(SizeOf(state));
    frame.Paint();
    const QImage& picture = frame.kept.Image();
    const QPoint ptAt = frame.layout.m_rcImage.topLeft();
    QPainter painter(&frame.target);
    for (auto _ : state) {
        if (state.range(2) == 0) {
            painter.drawImage(ptAt, picture);
        } else {
            for (int y = 0; y < picture.height(); ++y)
                std::memcpy(frame.target.scanLine(ptAt.y() + y) + 4 * ptAt.x(), picture.constScanLine(y),
                            static_cast<std::size_t>(picture.width()) * 4);
        }
        benchmark::DoNotOptimize(frame.target.constBits());
    }
}
BENCHMARK(BM_CopyPicture)->Args({1920, 1080, 0})->Args({1920, 1080, 1})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Another plane's figures changed: the kept frame redraws its value boxes and the band is copied, as
// the control's paint of the panel's value band does.
void BM_PanelValuesChanged(benchmark::State& state)
{
    Frame frame(SizeOf(state));
    frame.Paint();
    const QRegion band(CKeptFrame::ValueBand(frame.layout));
    const std::size_t nBefore = BenchAllocationCount();
    float fValue = 10.0F;
    for (auto _ : state) {
        fValue = fValue == 10.0F ? 10.5F : 10.0F;
        frame.content.aColumns[3].fHighest = fValue;
        frame.frame.Update(frame.layout, frame.content, {}, frame.fontMain, nullptr);
        QPainter painter(&frame.target);
        frame.frame.Draw(painter, band);
        benchmark::DoNotOptimize(frame.target.constBits());
    }
    state.counters["allocs"] = AllocationsPerIteration(state, nBefore);
}
BENCHMARK(BM_PanelValuesChanged)->Args({1920, 1080})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// History mode: one button disabled and enabled again in turn, the kept frame redrawing that button
// and the button's rectangle copied, as the control's repaint of one button does.
void BM_HistoryButtonChanged(benchmark::State& state)
{
    Frame frame(SizeOf(state));
    frame.content.bHistoryMode = true;
    const FILETIME64 ftNow = 134'000'000'000'000'000ULL;
    frame.content.window = CHistoryTimeline::Enter(ftNow);
    frame.content.ftShown = ftNow;
    frame.layout.m_aHistoryButtons[CHistoryButton::eIdTime].strLabel =
        QStringLiteral("Время: ") + QString::fromStdString(CHistoryTimeline::FullTimeText(ftNow));
    frame.Paint();
    CHistoryButton& button = frame.layout.m_aHistoryButtons[CHistoryButton::eIdZoomIn];
    const QRegion region(button.rc);
    const std::size_t nBefore = BenchAllocationCount();
    for (auto _ : state) {
        button.bEnabled = !button.bEnabled;
        frame.frame.Update(frame.layout, frame.content, {}, frame.fontMain, nullptr);
        QPainter painter(&frame.target);
        frame.frame.Draw(painter, region);
        benchmark::DoNotOptimize(frame.target.constBits());
    }
    state.counters["allocs"] = AllocationsPerIteration(state, nBefore);
}
BENCHMARK(BM_HistoryButtonChanged)->Args({1920, 1080})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef PYROLAN_FONTCONFIG_FILE
    ::setenv("FONTCONFIG_FILE", PYROLAN_FONTCONFIG_FILE, 1);
#endif
    int nQtArgc = 1;
    QApplication app(nQtArgc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
