// The server's alarm evaluation per trace: twelve planes of 1000 x 40 cells (two tanks of six), a few
// cold areas each, judged with the default rules once the alarms are up.
#include "BenchAllocationCount.h"
#include "CAlarmEvaluator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kW = 1000;
constexpr int kH = 40;
constexpr int kPlanes = 12;

// A plane at 10 to 14 degrees with three cold areas of about 20 x 5 cells, shifted by nShift cells;
// the top plane (threshold -26) colder in its areas.
std::vector<float> MakePlane(int nPlane, int nShift)
{
    std::vector<float> vCells(static_cast<std::size_t>(kW) * kH);
    const float fCold = nPlane % 6 == 5 ? -30.0F : -4.0F;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float v = 12.0F + 2.0F * std::sin(static_cast<float>(x + 7 * y) * 0.05F);
            for (const int cx : {150 + 40 * nPlane, 500, 850 - 30 * nPlane}) {
                const float dx = static_cast<float>(x - cx - nShift) / 10.0F;
                const float dy = static_cast<float>(y - 20) / 2.5F;
                if (dx * dx + dy * dy < 1.0F)
                    v = fCold;
            }
            vCells[static_cast<std::size_t>(y) * kW + x] = v;
        }
    return vCells;
}

// Argument 0: the same areas every trace; 1: the areas move by a cell every trace, back and forth.
void BM_JudgeTrace(benchmark::State& state)
{
    const bool bMoving = state.range(0) != 0;
    std::vector<std::vector<float>> vPlanes[2];
    for (int shift = 0; shift < 2; ++shift)
        for (int plane = 0; plane < kPlanes; ++plane)
            vPlanes[shift].push_back(MakePlane(plane, shift));
    CAlarmEvaluator evaluator{CAlarmSettings()};
    std::vector<CAlarmRow> vRows;
    FILETIME64 ftNow = 0;
    auto judge = [&](int nTrace) {
        vRows.clear();
        ++ftNow;
        const int shift = bMoving ? nTrace % 2 : 0;
        for (int plane = 0; plane < kPlanes; ++plane) {
            evaluator.JudgeData(plane / 6, plane % 6, true, ftNow, vRows);
            evaluator.JudgePlane(plane / 6, plane % 6, vPlanes[shift][static_cast<std::size_t>(plane)].data(), kW,
                kH, 30, 12, ftNow, vRows);
        }
    };
    // Warm: the alarms are raised and every buffer has its size.
    for (int trace = 0; trace < 5; ++trace)
        judge(trace);
    const std::size_t nActive = evaluator.Active().size();

    std::size_t nAllocations = 0;
    int trace = 0;
    for (auto _ : state) {
        const std::size_t nBefore = BenchAllocationCount();
        judge(trace++);
        nAllocations += BenchAllocationCount() - nBefore;
        benchmark::DoNotOptimize(vRows.data());
    }
    state.counters["allocs"] = static_cast<double>(nAllocations) / static_cast<double>(state.iterations());
    state.counters["alarms"] = static_cast<double>(nActive);
    state.counters["rows"] = static_cast<double>(vRows.size());
}
BENCHMARK(BM_JudgeTrace)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
