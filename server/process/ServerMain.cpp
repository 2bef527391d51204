// Entry of PyrolanServer: a registration switch, or the server with its event loop.
#include "ServerMain.h"

#include "CPyrolanBrokerClassObject.h"
#include "CPyrolanServerModule.h"
#include "CServerRegistration.h"
#include "ServerFilePaths.h"
#include "ServerLogFile.h"
#include "ServerSwitches.h"
#include "TimeSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read end and write end of the stop pipe, filled by pipe2 in ServerMain; both stay -1 when pipe2
// fails, and then no stop handlers are installed.
int g_stopPipe[2] = {-1, -1};

// Writing one byte is all the handler does, so the event loop does the rest. The write end is
// non-blocking, so a full pipe drops the byte instead of stalling the signal; the result is
// ignored.
void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

// The two per-user switches choose per-user registration. Either register switch registers the
// program's own path, and every other switch unregisters.
HRESULT HandleSwitch(eServerSwitch eSwitch)
{
    const bool bPerUser = eSwitch == eSwitchRegServerPerUser || eSwitch == eSwitchUnregServerPerUser;
    const CServerRegistration registration(bPerUser);
    if (eSwitch == eSwitchRegServer || eSwitch == eSwitchRegServerPerUser)
        return registration.Register(ServerProgramPath());
    return registration.Unregister();
}

} // namespace

int ServerMain(int argc, char** argv)
{
    // The log is redirected first so that anything later writes goes to the file. Switches are
    // handled before the QCoreApplication exists, so registration runs and returns without an
    // event loop.
    OpenServerLogFromEnvironment();
    ConfigureTimeSourceFromEnvironment();
    const eServerSwitch eSwitch = ScanServerSwitches(CommandLineOf(argc, argv));
    if (eSwitch != eSwitchNone)
        return HandleSwitch(eSwitch);

    QCoreApplication app(argc, argv);
    // SIGTERM and SIGINT end the event loop like the last client's release, so the regions are closed.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGTERM, OnStopSignal);
        std::signal(SIGINT, OnStopSignal);
    }

    CPyrolanBrokerClassObject classObject;
    HRESULT hr = S_OK;
    {
        // The inner block destroys the module before the class object's instance is released;
        // classObject, which the module refers to, outlives it.
        CPyrolanServerModule module(QDBusConnection::sessionBus(), classObject);
        hr = module.Run();
    }
    classObject.ReleaseInstance();
    // The HRESULT of Run becomes the process exit code.
    return hr;
}
