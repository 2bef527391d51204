// PyrolanInstrumentSim: serves the simulated instrument on 127.0.0.1 until SIGTERM or SIGINT.
#include "CSimCommandLine.h"
#include "TimeSource.h"

#include <csignal>
#include <iostream>
#include <utility>

// Exits with 2 for a bad argument or plant, 1 when it cannot listen or write the configuration,
// and 0 after a stop signal.
int main(int argc, char** argv)
{
    CSimCommandLine commandLine;
    std::string strError;
    SimPlant plant = SimPlant::Demo();
    if (!commandLine.Parse(std::vector<std::string>(argv + 1, argv + argc), strError) ||
        !commandLine.LoadPlant(plant, strError)) {
        std::cerr << "PyrolanInstrumentSim: " << strError << "\n" << CSimCommandLine::Usage();
        return 2;
    }
    ConfigureTimeSourceFromEnvironment();

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Threads created after this inherit the blocked mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CInstrumentSimulator simulator(std::move(plant), commandLine.m_dwSeed);
    commandLine.Configure(simulator);
    if (!simulator.Start(commandLine.m_wPort)) {
        std::cerr << "PyrolanInstrumentSim: cannot listen on 127.0.0.1:" << commandLine.m_wPort << "\n";
        return 1;
    }
    // On a write failure the simulator is already running, so it is stopped before exit.
    if (!commandLine.WriteConfig(simulator, strError)) {
        std::cerr << "PyrolanInstrumentSim: " << strError << "\n";
        simulator.Stop();
        return 1;
    }
    // Printed only once the configuration is written; std::endl flushes it at once.
    std::cout << "listening on 127.0.0.1:" << simulator.Port() << std::endl;

    int nSignal = 0;
    // Returns on either signal; which one arrived is not used.
    sigwait(&signals, &nSignal);
    simulator.Stop();
    return 0;
}
