// The web hub's work on the follower's thread: one new plane image of a 2-tank plant (frame, lowest
// and highest, cold-spot labels), and every plane new at once.
#include "CWebPlantHub.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Each image holds 1000 x 40 cells, 40000 floats in all, stored row by row, so cell (x, y) sits at
// index y * kCellsX + x.
constexpr int kCellsX = 1000;
constexpr int kCellsY = 40;

// Warm walls with a few cold patches, so that the search labels something.
std::shared_ptr<const std::vector<float>> Image(int nSeed)
{
    auto pCells = std::make_shared<std::vector<float>>(static_cast<std::size_t>(kCellsX) * kCellsY);
    for (int y = 0; y < kCellsY; ++y)
        for (int x = 0; x < kCellsX; ++x) {
            // The product of sine and cosine keeps fWave within -6..6, so warm cells lie in 2..14.
            // Where x % 250 < 12 and y % 20 < 5 (12 columns in every 250, 5 rows in every 20), 12
            // is subtracted, giving -10..2. nSeed shifts the wave along x, so each seed yields
            // different values.
            const float fWave = 6.0F * std::sin(static_cast<float>(x + nSeed) * 0.02F) * std::cos(static_cast<float>(y) * 0.3F);
            (*pCells)[static_cast<std::size_t>(y * kCellsX + x)] = 8.0F + fWave - (x % 250 < 12 && y % 20 < 5 ? 12.0F : 0.0F);
        }
    return pCells;
}

std::shared_ptr<PlantSnapshot> Plant()
{
    auto p = std::make_shared<PlantSnapshot>();
    p->eStatus = ePlantStatus::Live;
    p->nServer = 1;
    p->dSecondsSinceTrace = 1.0;
    p->nTanks = 2;
    p->nPlanes = 12;
    for (int k = 0; k < kPlantSlots; ++k) {
        PlantPlane& plane = p->aSlots[static_cast<std::size_t>(k)];
        plane.bPresent = true;
        plane.nTank = k / 6;
        plane.nPlane = k % 6;
        plane.nLines = 4;
        plane.nDXmeter = 60;
        plane.nDYmeter = 12;
        plane.nCellsX = kCellsX;
        plane.nCellsY = kCellsY;
        plane.nCounter = 2;
        plane.dAgeSeconds = 1.0;
        // Seeding by slot index gives each of the twelve planes its own image and its own pointer.
        plane.pCells = Image(k);
    }
    return p;
}

void BM_OnePlaneChanged(benchmark::State& state)
{
    std::size_t nBytes = 0;
    // The sink adds up the number of messages in each batch, and DoNotOptimize keeps that total
    // alive.
    CWebPlantHub hub([&nBytes](WebMessages v) { nBytes += v.size(); });
    auto pSnapshot = Plant();
    hub.Update(pSnapshot);
    const std::array<std::shared_ptr<const std::vector<float>>, 2> apImages{Image(100), Image(200)};
    int i = 0;
    for (auto _ : state) {
        // Each pass copies the first snapshot and replaces only slot 3's cells. It alternates
        // between two prepared images (even i uses Image(100), odd i uses Image(200)), so each
        // Update sees a slot-3 pointer that differs from the one before.
        auto pNext = std::make_shared<PlantSnapshot>(*pSnapshot);
        pNext->aSlots[3].pCells = apImages[static_cast<std::size_t>(i++ & 1)];
        hub.Update(pNext);
    }
    benchmark::DoNotOptimize(nBytes);
}
BENCHMARK(BM_OnePlaneChanged)->Unit(benchmark::kMicrosecond);

void BM_EveryPlaneChanged(benchmark::State& state)
{
    CWebPlantHub hub([](WebMessages v) { benchmark::DoNotOptimize(v); });
    // The two plants are built separately, so every slot holds a different pointer even though the
    // values are equal. Alternating between them gives each Update a snapshot in which every
    // plane's pointer is new.
    const std::array<std::shared_ptr<PlantSnapshot>, 2> apPlants{Plant(), Plant()};
    int i = 0;
    for (auto _ : state)
        hub.Update(apPlants[static_cast<std::size_t>(i++ & 1)]);
}
BENCHMARK(BM_EveryPlaneChanged)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
