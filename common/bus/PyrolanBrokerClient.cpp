// PyrolanBrokerClient: creates the broker through the session bus (the bus starts the server) and
// prints every plane's line temperatures every few seconds, until Ctrl-C or the given time is over.
#include "IPyrolanBroker.h"
#include "NumberText.h"
#include "PlantTypes.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Set from a signal handler; the atomic type allows the timer callback on the main thread to read
// it.
std::atomic<bool> g_bStopRequested{false};

void OnStopSignal(int) { g_bStopRequested = true; }

// Indexed with p % ePlaneMax, so a plane index beyond the table reuses a name instead of reading
// past the end.
const char* const kPlaneNames[ePlaneMax] = {"bottom", "west", "east", "north", "south", "top"};

void PrintTemperature(float fValue)
{
    // A value that fails IsValidTemperature is printed as "--" instead of a number.
    if (IsValidTemperature(fValue))
        std::fputs(FormatText("%.1f", static_cast<double>(fValue)).c_str(), stdout);
    else
        std::printf("--");
}

// One round over the plant; false when the broker stopped answering.
bool PrintPlant(IPyrolanBroker& broker)
{
    std::int32_t nTanks = 0;
    HRESULT hr = broker.get_TankNumber(&nTanks);
    // Only a failed tank count ends the round; later per-plane or per-line failures just skip that
    // item.
    if (FAILED(hr)) {
        std::printf("ERROR on pIBroker->get_TankNumber() : 0x%X/%d.\n", static_cast<unsigned>(hr), hr);
        return false;
    }
    std::printf("== %d tank(s)\n", nTanks);
    for (std::int32_t t = 0; t < nTanks; ++t) {
        std::int32_t nPlanes = 0;
        if (FAILED(broker.get_PlaneNumber(t, &nPlanes)))
            continue;
        for (std::int32_t p = 0; p < nPlanes; ++p) {
            std::int32_t nLines = 0;
            if (FAILED(broker.get_LinesNumber(t, p, &nLines)))
                continue;
            std::printf("tank %d plane %d (%s), %d lines (min/max/avg):", t, p, kPlaneNames[p % ePlaneMax], nLines);
            for (std::int32_t l = 0; l < nLines; ++l) {
                // Start with the invalid marker so that an output the broker leaves unwritten is
                // printed as "--".
                float fMin = kInvalidTemperature, fMax = kInvalidTemperature, fAvg = kInvalidTemperature;
                if (FAILED(broker.GetLineTemperature(t, p, l, &fMin, &fMax, &fAvg)))
                    continue;
                std::printf(" ");
                PrintTemperature(fMin);
                std::printf("/");
                PrintTemperature(fMax);
                std::printf("/");
                PrintTemperature(fAvg);
            }
            std::printf("\n");
        }
    }
    std::fflush(stdout);
    return true;
}

bool ParseCount(const char* pszText, long& nValue)
{
    char* pEnd = nullptr;
    nValue = std::strtol(pszText, &pEnd, 10);
    // The whole text must be a non-negative decimal; "12x", "" and "-1" are rejected.
    return pEnd != pszText && *pEnd == '\0' && nValue >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    long nSeconds = 0;
    long nIntervalMs = 3000;
    std::string strIdentifier = kBrokerClassId;
    for (int i = 1; i < argc; ++i) {
        const bool bHasValue = i + 1 < argc;
        // A flag given as the last argument, with no value after it, or an unknown argument fails
        // through this start value or the final else.
        bool bOk = bHasValue;
        if (std::strcmp(argv[i], "--seconds") == 0 && bHasValue)
            bOk = ParseCount(argv[++i], nSeconds);
        else if (std::strcmp(argv[i], "--interval-ms") == 0 && bHasValue)
            bOk = ParseCount(argv[++i], nIntervalMs) && nIntervalMs > 0;
        else if (std::strcmp(argv[i], "--identifier") == 0 && bHasValue)
            strIdentifier = argv[++i];
        else
            bOk = false;
        if (!bOk) {
            std::fprintf(stderr, "usage: PyrolanBrokerClient [--seconds N] [--interval-ms N] [--identifier ID]\n"
                                 "  N = 0 seconds: run until Ctrl-C\n");
            return 2;
        }
    }
    // Both Ctrl-C and a termination request only set the flag; the timer then stops the event
    // loop.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    std::shared_ptr<IPyrolanBroker> broker;
    const HRESULT hr = CreatePyrolanBroker(strIdentifier, &broker);
    if (FAILED(hr)) {
        std::printf("ERROR on CreatePyrolanBroker(%s) : 0x%X/%d.\n", strIdentifier.c_str(), static_cast<unsigned>(hr),
                    hr);
        return 1;
    }
    int nExitCode = 0;
    const std::uint32_t dwStart = TimeSource().TickCount();
    std::uint32_t dwLastPrint = dwStart;
    // The first round runs right away; if the broker is already failing, the program exits 1
    // without starting the loop.
    if (!PrintPlant(*broker))
        return 1;

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const std::uint32_t now = TimeSource().TickCount();
        // With a time limit, e.g. --seconds 10, the loop ends once 10000 ms have passed; 0 means
        // no limit.
        if (g_bStopRequested || (nSeconds > 0 && now - dwStart >= static_cast<std::uint32_t>(nSeconds) * 1000U)) {
            app.quit();
            return;
        }
        // Checked every 100 ms tick, so with the default 3000 ms a round starts at most about 100
        // ms after the interval is up.
        if (now - dwLastPrint >= static_cast<std::uint32_t>(nIntervalMs)) {
            dwLastPrint = now;
            if (!PrintPlant(*broker)) {
                nExitCode = 1;
                app.quit();
            }
        }
    });
    // The 100 ms tick bounds how quickly a stop request or the end of the time limit is noticed.
    timer.start(100);
    app.exec();
    // Releasing the broker lets the server end when no other client holds it.
    broker.reset();
    return nExitCode;
}
