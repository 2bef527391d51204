// The Modbus gateway: sixteen libmodbus clients reading the whole per-plane area of the map from the
// server in the process (answer times, requests per second), the serving thread's CPU at ten reads a
// second per client, and the data side's cost per cycle (figures and register image).
#include "CModbusServer.h"
#include "CRegisterImage.h"
#include "DebugOutput.h"
#include "ModbusRegisterMap.h"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace ModbusMap;

namespace {

// Sixteen clients run at once in RunLoad, one thread each.
constexpr int kClients = 16;

// Every slot of the snapshot gets figures computed from the same cell image, so the register image
// is filled in all its plane areas.
GatewaySnapshot PlantSnapshot(int nLines, int nPoints)
{
    GatewaySnapshot snapshot;
    snapshot.eStatus = eGatewayStatus_Live;
    snapshot.nTanks = 2;
    snapshot.nPlanes = kPlaneSlots;
    // The product is taken in int before the cast; for 40 lines by 228 points that gives 9120
    // cells.
    std::vector<float> vCells(static_cast<std::size_t>(nLines * nPoints));
    // Values repeat every 97 cells between 20.00 and 20.96; cell 100 gives 100 % 97 = 3, so 20.03.
    for (std::size_t i = 0; i < vCells.size(); ++i)
        vCells[i] = 20.0F + static_cast<float>(i % 97) * 0.01F;
    for (PlaneFigures& plane : snapshot.aSlots) {
        plane.ComputeFromImage(vCells, nPoints, nLines);
        plane.bPresent = true;
    }
    return snapshot;
}

// User plus system CPU of the whole process, all threads included; seconds and microseconds are
// summed separately and then joined.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread since it started, so calling it last in a client thread gives all
// of that client's work.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct LoadResult {
    std::vector<double> vAnswerUs;  // every request's answer time
    double dSeconds = 0.0;
    // Process CPU delta less the sum of every client thread's CPU; what remains also holds the
    // main thread's sleep and join.
    double dServerCpuSeconds = 0.0;  // the process's CPU less the clients' own
    int nFailures = 0;
};

// kClients clients read the per-plane area (two requests: 120 and 24 registers) for dSeconds, each
// as fast as it can (nPeriodMs 0) or once every nPeriodMs.
LoadResult RunLoad(int nPort, double dSeconds, int nPeriodMs)
{
    LoadResult result;
    // Guards result and dClientCpu, which each client thread writes once when it finishes.
    std::mutex mutex;
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vThreads;
    double dClientCpu = 0.0;
    const double dCpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
        // All locals are captured by reference; they stay alive because every thread is joined
        // before RunLoad returns.
        vThreads.emplace_back([&] {
            modbus_t* pClient = modbus_new_tcp("127.0.0.1", nPort);
            modbus_set_slave(pClient, 1);
            std::vector<double> vOwn;
            int nFailures = 0;
            // A failed connect counts one failure, and the loop below then never runs, so that
            // client adds no answer times.
            if (modbus_connect(pClient) != 0)
                ++nFailures;
            std::uint16_t registers[125];
            auto next = std::chrono::steady_clock::now();
            // A client stops at its first failed request as well as on bStop, so nFailures per
            // client is 0 or 1.
            while (!bStop && nFailures == 0) {
                // The area is read in two requests, each within the Modbus limit of 125 registers
                // per read, which is also the size of the buffer.
                for (const auto& [nAddress, nCount] : {std::pair{kPlaneBase, 120}, std::pair{kPlaneBase + 120, kPlaneAreaSize - 120}}) {
                    const auto t0 = std::chrono::steady_clock::now();
                    // modbus_read_registers returns the count read or -1, so anything other than
                    // nCount is a failure.
                    if (modbus_read_registers(pClient, nAddress, nCount, registers) != nCount)
                        ++nFailures;
                    // The time is recorded for failed requests as well.
                    vOwn.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                }
                // next moves by a fixed step from the first cycle, so a slow cycle shortens the
                // next sleep, or skips it, instead of shifting the rate.
                if (nPeriodMs > 0) {
                    next += std::chrono::milliseconds(nPeriodMs);
                    std::this_thread::sleep_until(next);
                }
            }
            modbus_close(pClient);
            modbus_free(pClient);
            const double dCpu = ThreadCpuSeconds();
            std::lock_guard<std::mutex> lock(mutex);
            result.vAnswerUs.insert(result.vAnswerUs.end(), vOwn.begin(), vOwn.end());
            result.nFailures += nFailures;
            dClientCpu += dCpu;
        });
    }
    // Clients finish their current cycle after bStop, which with a period can include up to one
    // more sleep, so the real duration is measured after the joins.
    std::this_thread::sleep_for(std::chrono::duration<double>(dSeconds));
    bStop = true;
    for (std::thread& thread : vThreads)
        thread.join();
    result.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.dServerCpuSeconds = ProcessCpuSeconds() - dCpuStart - dClientCpu;
    // Sorted for Percentile.
    std::sort(result.vAnswerUs.begin(), result.vAnswerUs.end());
    return result;
}

// The index is fraction times count, truncated and clamped to the last element; with 200 samples
// 0.99 gives 198 and 0.50 gives 100.
double Percentile(const std::vector<double>& vSorted, double dFraction)
{
    if (vSorted.empty())
        return 0.0;
    return vSorted[std::min(vSorted.size() - 1, static_cast<std::size_t>(dFraction * static_cast<double>(vSorted.size())))];
}

struct ServerSetup {
    std::unique_ptr<CModbusServer> pServer;
    ServerSetup()
    {
        // Silences debug output so that it does not mix with the benchmark report.
        SetDebugOutputSink([](std::string_view) {}, false);
        CGatewayConfig config;
        config.m_nPort = 0;
        pServer = std::make_unique<CModbusServer>(config);
        // A failed start is only reported; the benchmarks still run and count the failed connects.
        if (!pServer->Start())
            std::fprintf(stderr, "the server does not listen\n");
        pServer->Publish(std::make_shared<const CRegisterImage>(PlantSnapshot(40, 228)));
    }
};

// Built on the first call and shared by both Modbus benchmarks until the program exits.
ServerSetup& Setup()
{
    static ServerSetup setup;
    return setup;
}

void BM_SixteenClientsReadingThePlaneArea(benchmark::State& state)
{
    const int nPort = Setup().pServer->Port();
    for (auto _ : state) {
        const LoadResult result = RunLoad(nPort, 3.0, 0);
        // Each answer time is one request, so the count over the real duration is the request
        // rate.
        state.counters["requests_per_s"] = static_cast<double>(result.vAnswerUs.size()) / result.dSeconds;
        state.counters["p50_us"] = Percentile(result.vAnswerUs, 0.50);
        state.counters["p99_us"] = Percentile(result.vAnswerUs, 0.99);
        state.counters["server_cpu_pct"] = 100.0 * result.dServerCpuSeconds / result.dSeconds;
        state.counters["failures"] = result.nFailures;
    }
}
BENCHMARK(BM_SixteenClientsReadingThePlaneArea)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerCpuAtTenReadsPerSecondPerClient(benchmark::State& state)
{
    const int nPort = Setup().pServer->Port();
    for (auto _ : state) {
        // With a 100 ms period, sixteen clients making two requests per cycle give about 16 × 10 ×
        // 2 = 320 requests per second.
        const LoadResult result = RunLoad(nPort, 10.0, 100);
        state.counters["requests_per_s"] = static_cast<double>(result.vAnswerUs.size()) / result.dSeconds;
        state.counters["p99_us"] = Percentile(result.vAnswerUs, 0.99);
        state.counters["server_cpu_pct"] = 100.0 * result.dServerCpuSeconds / result.dSeconds;
        state.counters["failures"] = result.nFailures;
    }
}
BENCHMARK(BM_ServerCpuAtTenReadsPerSecondPerClient)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The data side's work for one changed plant: figures of twelve planes from their images.
void BM_FiguresOfTwelvePlanes(benchmark::State& state)
{
    // Arguments are lines, then points per line.
    const int nLines = static_cast<int>(state.range(0));
    const int nPoints = static_cast<int>(state.range(1));
    std::vector<float> vCells(static_cast<std::size_t>(nLines * nPoints), 20.5F);
    PlaneFigures plane;
    for (auto _ : state)
        for (int i = 0; i < kPlaneSlots; ++i) {
            plane.ComputeFromImage(vCells, nPoints, nLines);
            // Keeps the computed figures from being optimised away.
            benchmark::DoNotOptimize(plane.fAvg);
        }
}
BENCHMARK(BM_FiguresOfTwelvePlanes)->Args({4, 600})->Args({40, 228})->Args({500, 1000})->Unit(benchmark::kMicrosecond);

// The data side's work every cycle (ten a second): the register image from the figures.
void BM_RegisterImageFromSnapshot(benchmark::State& state)
{
    // The snapshot is built once; each iteration builds a new image and frees it at the end of the
    // iteration, so both costs are measured.
    const GatewaySnapshot snapshot = PlantSnapshot(40, 228);
    for (auto _ : state) {
        auto pImage = std::make_shared<const CRegisterImage>(snapshot);
        benchmark::DoNotOptimize(pImage->Data());
    }
}
BENCHMARK(BM_RegisterImageFromSnapshot)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
