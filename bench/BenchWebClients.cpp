// The web program under fifty WebSocket clients on loopback, the real server fed by the instrument
// simulator with a trace every 2 s: time from the server's publication of a plane (its head counter
// moving in the LIVE region) to the last client's frame of it, the web program's CPU share, and its
// resident memory over the run. PYROLAN_BENCH_WEB_SECONDS sets the run's length (default 60 s).
#include "BusFixture.h"
#include "CInstrumentSimulator.h"
#include "CLiveRegionReader.h"
#include "OpenServerRegion.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using FrameKey = std::pair<int, int>;  // slot, head counter

constexpr int kClients = 50;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// utime + stime of a process in seconds, from /proc.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string strLine;
    std::getline(stat, strLine);
    const std::size_t nClose = strLine.rfind(')');
    if (nClose == std::string::npos)
        return 0.0;
    std::istringstream fields(strLine.substr(nClose + 2));
    std::string strField;
    unsigned long long nUser = 0, nSystem = 0;
    // Fields after the name: state is the 3rd of the line; utime and stime the 14th and 15th.
    for (int i = 3; i <= 15 && fields >> strField; ++i) {
        if (i == 14)
            nUser = std::stoull(strField);
        if (i == 15)
            nSystem = std::stoull(strField);
    }
    return static_cast<double>(nUser + nSystem) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ResidentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::strtod(strLine.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

double Percentile(std::vector<double> v, double dFraction)
{
    if (v.empty())
        return -1.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = std::min(v.size() - 1, static_cast<std::size_t>(dFraction * static_cast<double>(v.size())));
    return v[n];
}

// The slot and head counter of a binary plane frame; -1, -1 when it is none.
FrameKey ReadFrameKey(const QByteArray& frame)
{
    if (frame.size() < 4)
        return {-1, -1};
    std::uint32_t nLength = 0;
    std::memcpy(&nLength, frame.constData(), 4);
    if (nLength > static_cast<std::uint32_t>(frame.size() - 4))
        return {-1, -1};
    const QJsonObject header = QJsonDocument::fromJson(frame.mid(4, static_cast<qsizetype>(nLength))).object();
    if (header.value("type").toString() != "plane" || header.contains("history"))
        return {-1, -1};
    return {header.value("slot").toInt(-1), header.value("counter").toInt(-1)};
}

struct Stack {
    TempDir dir;
    CInstrumentSimulator simulator;
    std::unique_ptr<BusFixture> pBus;
    pid_t webPid = -1;
    int nPort = 0;
    std::string strError;

    Stack()
    {
        simulator.SetTraceIntervalMs(2000);
        if (!simulator.Start(0)) {
            strError = "the simulator did not start";
            return;
        }
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni =
            dir.Write("PyrolanServer.ini", simulator.Plant().ConfigText("127.0.0.1", simulator.Port(), ""));
        options.strTimeScale = "5";  // the server's 10 s poll: a trace every 2 s
        pBus = std::make_unique<BusFixture>(options);
        if (!pBus->Started()) {
            strError = pBus->Error();
            return;
        }
        ::setenv("PYROLAN_WEB_INI", dir.Write("PyrolanWeb.ini", "Port=0\n").c_str(), 1);
        int nOutput = -1;
        webPid = pBus->Spawn(PYROLAN_WEB_PATH, {}, &nOutput);
        ::unsetenv("PYROLAN_WEB_INI");
        std::string strLine;
        pollfd poll{nOutput, POLLIN, 0};
        while (webPid > 0 && strLine.find('\n') == std::string::npos && ::poll(&poll, 1, 10000) > 0) {
            char buffer[256];
            const ssize_t n = ::read(nOutput, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            strLine.append(buffer, static_cast<std::size_t>(n));
        }
        if (nOutput >= 0)
            ::close(nOutput);
        if (std::sscanf(strLine.c_str(), "listening on http://127.0.0.1:%d", &nPort) != 1)
            strError = "the web program did not listen: " + strLine + pBus->ServerLog();
    }

    ~Stack()
    {
        if (webPid > 0 && !BusFixture::ProcessEnded(webPid)) {
            ::kill(webPid, SIGTERM);
            BusFixture::WaitForExit(webPid, 10000);
        }
    }
};

// Stamps each plane's publication: its head counter in the LIVE region, looked at every millisecond.
class PublicationWatch {
public:
    bool Start(BusFixture& bus)
    {
        m_connection = bus.Connect();
        if (FAILED(CreatePyrolanBroker(kBrokerClassId, &m_pBroker, m_connection)) ||
            OpenServerRegion(*m_pBroker, m_reader).status != eRegionStatus_Ok)
            return false;
        m_thread = std::thread([this] { Loop(); });
        return true;
    }

    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_reader.Close();
        m_pBroker.reset();
    }

    std::map<FrameKey, Clock::time_point> Stamps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mapStamps;
    }

private:
    void Loop()
    {
        std::map<int, int> mapLast;
        while (!m_bStop) {
            for (int k = 0; k < m_reader.RecordCount(); ++k) {
                LiveRecordInfo info;
                std::int32_t nCounter = 0;
                if (m_reader.ReadRecordInfo(k, info) != eRegionStatus_Ok ||
                    m_reader.ReadHeadCounter(k, &nCounter) != eRegionStatus_Ok)
                    continue;
                const int nSlot = info.nTankIndex * 6 + info.nPlaneIndex;
                // The head counter moves as the server starts writing the record: the earliest moment
                // of the publication.
                auto it = mapLast.find(nSlot);
                if (it != mapLast.end() && it->second == nCounter)
                    continue;
                mapLast[nSlot] = nCounter;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_mapStamps.emplace(FrameKey{nSlot, nCounter}, Clock::now());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    QDBusConnection m_connection{QString()};
    std::shared_ptr<IPyrolanBroker> m_pBroker;
    CLiveRegionReader m_reader;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<FrameKey, Clock::time_point> m_mapStamps;
};

void BM_WebFiftyClients(benchmark::State& state)
{
    const char* szSeconds = std::getenv("PYROLAN_BENCH_WEB_SECONDS");
    const double dRunSeconds = szSeconds != nullptr ? std::max(10.0, std::atof(szSeconds)) : 60.0;
    for (auto _ : state) {
        Stack stack;
        if (!stack.strError.empty()) {
            state.SkipWithError(stack.strError.c_str());
            return;
        }
        PublicationWatch watch;
        if (!watch.Start(*stack.pBus)) {
            state.SkipWithError("the LIVE region could not be mapped");
            return;
        }
        // Per frame: how many clients got it, and when the last one did.
        std::map<FrameKey, std::pair<int, Clock::time_point>> mapArrivals;
        std::vector<std::unique_ptr<QWebSocket>> vClients;
        const QString strOrigin = QString("http://127.0.0.1:%1").arg(stack.nPort);
        for (int c = 0; c < kClients; ++c) {
            auto pClient = std::make_unique<QWebSocket>(strOrigin);
            QObject::connect(pClient.get(), &QWebSocket::binaryMessageReceived, [&](const QByteArray& frame) {
                const FrameKey key = ReadFrameKey(frame);
                if (key.first < 0)
                    return;
                auto& arrival = mapArrivals[key];
                ++arrival.first;
                arrival.second = Clock::now();
            });
            pClient->open(QUrl(QString("ws://127.0.0.1:%1/ws").arg(stack.nPort)));
            vClients.push_back(std::move(pClient));
        }
        // The clients' thread sleeps until a message comes or the timer wakes it to look at the clock.
        QTimer wake;
        wake.start(50);
        const auto run = [](Clock::time_point until) {
            while (Clock::now() < until)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        // Connections and the first images settle before the measured run.
        run(Clock::now() + std::chrono::seconds(10));
        const auto start = Clock::now();
        const double dCpuStart = ProcessCpuSeconds(stack.webPid);
        std::vector<double> vResident{ResidentMiB(stack.webPid)};
        auto nextSample = start + std::chrono::seconds(10);
        const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dRunSeconds));
        while (Clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (Clock::now() >= nextSample) {
                vResident.push_back(ResidentMiB(stack.webPid));
                nextSample += std::chrono::seconds(10);
            }
        }
        const double dCpu = ProcessCpuSeconds(stack.webPid) - dCpuStart;
        const double dWall = Seconds(Clock::now() - start);
        vResident.push_back(ResidentMiB(stack.webPid));
        // Frames still on their way at the end get a moment to arrive.
        run(Clock::now() + std::chrono::seconds(2));
        watch.Stop();

        const auto stamps = watch.Stamps();
        std::vector<double> vLatencyMs;
        int nIncomplete = 0;
        for (const auto& [key, published] : stamps) {
            if (published < start || published > end)
                continue;
            const auto it = mapArrivals.find(key);
            if (it == mapArrivals.end())
                continue;  // a copy overtaken by the next before the program read it
            if (it->second.first < kClients) {
                ++nIncomplete;
                continue;
            }
            vLatencyMs.push_back(std::chrono::duration<double, std::milli>(it->second.second - published).count());
        }
        state.SetIterationTime(dWall);
        state.counters["frames"] = static_cast<double>(vLatencyMs.size());
        state.counters["incomplete"] = nIncomplete;
        state.counters["p50_ms"] = Percentile(vLatencyMs, 0.50);
        state.counters["p99_ms"] = Percentile(vLatencyMs, 0.99);
        state.counters["max_ms"] = Percentile(vLatencyMs, 1.0);
        state.counters["cpu_percent"] = 100.0 * dCpu / dWall;
        state.counters["rss_first_MiB"] = vResident.front();
        state.counters["rss_last_MiB"] = vResident.back();
        state.counters["rss_max_MiB"] = *std::max_element(vResident.begin(), vResident.end());
        vClients.clear();
    }
}
BENCHMARK(BM_WebFiftyClients)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
