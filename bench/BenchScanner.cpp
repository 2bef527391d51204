// The configuration tool against a prompt simulated instrument: a whole scan of 4 channels with 100
// segments each, through the tool's headless run (10 ms timer included), and one question's round trip.
#include "CInstrumentSimulator.h"
#include "CInstrumentLink.h"
#include "CScannerLinkTrace.h"
#include "DebugOutput.h"
#include "HeadlessScan.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Four channels numbered 1 to 4, each with 100 segments.
SimPlant FourByHundred()
{
    SimPlant plant;
    for (int c = 0; c < 4; ++c) {
        SimChannel channel{c + 1, {}, 4400};
        // For channel index 1 and segment 50: 3 + 1 + 1 = 5, 50 % 34 + 1 = 17, then 55.0 and 64.5.
        for (int s = 0; s < 100; ++s)
            channel.vSegments.push_back({c * 3 + s / 34 + 1, s % 34 + 1, 5.0 + 10.0 * s, 14.5 + 10.0 * s});
        plant.vChannels.push_back(channel);
    }
    return plant;
}

// The traces of 1600 questions and answers would drown the figures.
struct QuietTraces {
    QuietTraces() { SetDebugOutputSink([](std::string_view) {}, false); }
    // Passes an empty sink when the benchmark ends.
    ~QuietTraces() { SetDebugOutputSink({}); }
};

void BM_ScanOfFourChannelsWithHundredSegments(benchmark::State& state)
{
    QuietTraces quiet;
    CInstrumentSimulator sim(FourByHundred());
    if (!sim.Start()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    // The process id in the name keeps runs in parallel from writing the same file; it is removed
    // after the loop.
    const std::string strOutput =
        (std::filesystem::temp_directory_path() / ("bench_scanner_" + std::to_string(::getpid()) + ".ini")).string();
    const std::string strTarget = "127.0.0.1:" + std::to_string(sim.Port());
    for (auto _ : state) {
        std::ostringstream out;
        std::ostringstream err;
        // A nonzero return ends the run and reports what the scan wrote to err.
        if (RunHeadlessScan(strTarget, strOutput, out, err) != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
    }
    std::filesystem::remove(strOutput);
    // Fixed, not counted: 2 + 4 × 400 = 1602.
    state.counters["questions"] = benchmark::Counter(2 + 4 * 400);
}
// Real time, since the work happens over a socket and in the simulator's threads.
BENCHMARK(BM_ScanOfFourChannelsWithHundredSegments)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_QuestionAndAnswer(benchmark::State& state)
{
    QuietTraces quiet;
    CInstrumentSimulator sim(FourByHundred());
    CScannerLinkTrace trace;
    CInstrumentLink link(trace);
    eLinkConnect eResult = eLinkConnected;
    int nError = 0;
    // The conditional short-circuits: if the simulator or the buffers fail, Connect is not called
    // and the socket is -1.
    const int nSocket = sim.Start() && link.AllocateBuffers()
                            ? link.Connect(htonl(INADDR_LOOPBACK), sim.Port(), eResult, nError)
                            : -1;
    if (nSocket < 0) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    // Reading starts before the loop so that answers are taken in while requests are sent.
    link.StartReading(nSocket);
    for (auto _ : state) {
        std::uint32_t dwSendTime = 0;
        // SendRequest writes the send time, which FindAnswer is given for this request's answer.
        link.SendRequest(":CONF:CALC:SENS2:SEGM50:START?\n", dwSendTime);
        const std::string strAnswer = link.FindAnswer(dwSendTime);
        // An empty answer is treated as no answer.
        if (strAnswer.empty()) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(strAnswer.data());
    }
    link.Disconnect();
}
BENCHMARK(BM_QuestionAndAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
