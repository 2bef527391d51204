// The Run sequence of the server, its shutdown monitor and its lock count.
#include "CPyrolanServerModule.h"

#include "BusErrors.h"
#include "CBrokerAdaptor.h"
#include "CBrokerAlarmsAdaptor.h"
#include "CBrokerHistoryAdaptor.h"
#include "CBrokerStatusAdaptor.h"
#include "CLifetimeAdaptor.h"
#include "DebugPrint.h"
#include "NumberText.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QMetaObject>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

// HIGH_PRIORITY_CLASS of the original platform, as a nice value.
constexpr int kHighPriorityNice = -10;
constexpr int kBusWatchMs = 500;
constexpr int kUnheldPollMs = 100;

// On Linux a nice value belongs to a thread: setpriority(PRIO_PROCESS, 0, ...) changes only the
// calling one. Every thread running now (the shutdown monitor, the bus connection's thread) is
// raised; threads started later inherit the value of the thread that starts them. Answers 0, or the
// errno of the first refusal.
int RaisePriorityOfEveryThread(int nNice)
{
    int nFirstError = 0;
    bool bAny = false;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* end = nullptr;
        const unsigned long tid = std::strtoul(name.c_str(), &end, 10);
        if (name.empty() || *end != '\0')
            continue;
        bAny = true;
        errno = 0;
        // A thread that ended meanwhile is no refusal.
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nNice) != 0 && errno != ESRCH && nFirstError == 0)
            nFirstError = errno;
    }
    if (!bAny) {
        errno = 0;
        if (::setpriority(PRIO_PROCESS, 0, nNice) != 0)
            nFirstError = errno;
    }
    return nFirstError;
}

} // namespace

CPyrolanServerModule::CPyrolanServerModule(const QDBusConnection& connection, CPyrolanBrokerClassObject& classObject)
    : m_connection(connection), m_classObject(classObject)
{
}

CPyrolanServerModule::~CPyrolanServerModule()
{
    StopMonitor();
    RevokeClassObjects();
}

void CPyrolanServerModule::Lock() { ++m_nLocks; }

void CPyrolanServerModule::Unlock()
{
    if (--m_nLocks != 0)
        return;
    if (m_bDelayShutdown) {
        m_bActivity = true;
        SignalShutdown();
    } else {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                                  Qt::QueuedConnection);
    }
}

void CPyrolanServerModule::EndIfUnheld()
{
    // On the main thread, as every hold is taken: no client can come between the look and the end.
    if (m_nLocks.load() != 0 || m_pBusObject == nullptr || m_pBusObject->ClientCount() != 0)
        return;
    m_pBusObject->BeginEnding();
    if (m_bDelayShutdown) {
        m_bActivity = true;
        SignalShutdown();
    } else {
        QCoreApplication::quit();
    }
}

void CPyrolanServerModule::AnswerWaitingCalls()
{
    // Calls that reached the process before its name was let go wait as events of the main thread; they
    // are answered (CO_E_SERVER_STOPPING) rather than left without a reply.
    if (m_pBusObject != nullptr && QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

HRESULT CPyrolanServerModule::StartMonitor()
{
    try {
        std::lock_guard<std::mutex> guard(m_mutexEvent);
        m_bEventSignalled = false;
        m_bLeaving = false;
        m_threadMonitor = std::thread(&CPyrolanServerModule::MonitorMain, this);
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

void CPyrolanServerModule::MonitorMain()
{
    std::unique_lock<std::mutex> lock(m_mutexEvent);
    m_cvEvent.wait(lock, [this] { return m_bEventSignalled || m_bLeaving; });
    if (!m_bEventSignalled)
        return;
    m_bEventSignalled = false;
    lock.unlock();
    // At once: no grace period, no second look at the lock count.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void CPyrolanServerModule::SignalShutdown()
{
    {
        std::lock_guard<std::mutex> guard(m_mutexEvent);
        m_bEventSignalled = true;
    }
    m_cvEvent.notify_all();
}

void CPyrolanServerModule::StopMonitor()
{
    {
        std::lock_guard<std::mutex> guard(m_mutexEvent);
        m_bLeaving = true;
    }
    m_cvEvent.notify_all();
    if (m_threadMonitor.joinable())
        m_threadMonitor.join();
}

HRESULT CPyrolanServerModule::PreMessageLoop()
{
    if (!m_connection.isConnected())
        return RPC_S_SERVER_UNAVAILABLE;
    // The object is registered first, "suspended": nobody can reach it before the name is owned.
    m_pBusObject = std::make_unique<CBrokerBusObject>(
        m_classObject, m_connection, [this] { Lock(); }, [this] { Unlock(); });
    new CBrokerAdaptor(m_pBusObject.get());
    new CBrokerHistoryAdaptor(m_pBusObject.get());
    new CBrokerStatusAdaptor(m_pBusObject.get());
    new CLifetimeAdaptor(m_pBusObject.get());
    if (!m_connection.registerObject(QString::fromLatin1(kBrokerObjectPath), m_pBusObject.get(),
                                     QDBusConnection::ExportAdaptors))
        return CO_E_OBJISREG;
    m_bObjectRegistered = true;
    if (!StartSideObjects())
        return CO_E_OBJISREG;

    if (const HRESULT hr = StartMonitor(); FAILED(hr))
        return hr;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_connection.interface()->registerService(
        QString::fromLatin1(kBrokerBusName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        // The monitor is let go before the object is revoked.
        SignalShutdown();
        StopMonitor();
        RevokeClassObjects();
        return reply.isValid() ? CO_E_OBJISREG : E_FAIL;
    }
    m_bNameRegistered = true;
    return S_OK;
}

bool CPyrolanServerModule::StartSideObjects()
{
    m_status.szPath = kBrokerStatusObjectPath;
    m_status.pObject = std::make_unique<CBrokerStatusObject>(m_classObject);
    new CBrokerStatusAdaptor(m_status.pObject.get());
    m_alarms.szPath = kAlarmsObjectPath;
    m_alarms.pObject = std::make_unique<CBrokerStatusObject>(m_classObject);
    auto* pAlarms = new CBrokerAlarmsAdaptor(m_alarms.pObject.get(), m_connection);
    // Both run on the alarms thread: started after it starts, stopped before it ends.
    QObject::connect(&m_alarms.thread, &QThread::started, pAlarms, &CBrokerAlarmsAdaptor::StartWatching,
                     Qt::DirectConnection);
    QObject::connect(&m_alarms.thread, &QThread::finished, pAlarms, &CBrokerAlarmsAdaptor::StopWatching,
                     Qt::DirectConnection);
    return StartSideObject(m_status) && StartSideObject(m_alarms);
}

bool CPyrolanServerModule::StartSideObject(SideObject& side)
{
    // QtDBus delivers a call to an object in the thread the object lives in.
    side.pObject->moveToThread(&side.thread);
    side.bThreadEnded.store(false);
    QObject::connect(
        &side.thread, &QThread::finished, &side.thread,
        [&side] { side.bThreadEnded.store(true, std::memory_order_release); }, Qt::DirectConnection);
    side.thread.start();
    side.bRegistered = m_connection.registerObject(QString::fromLatin1(side.szPath), side.pObject.get(),
                                                   QDBusConnection::ExportAdaptors);
    return side.bRegistered;
}

void CPyrolanServerModule::StopSideObject(SideObject& side)
{
    if (side.pObject == nullptr)
        return;
    side.pObject->RefuseAllCalls();
    if (side.bRegistered) {
        side.bRegistered = false;
        m_connection.unregisterObject(QString::fromLatin1(side.szPath));
    }
    side.thread.quit();
    side.thread.wait();
    while (!side.bThreadEnded.load(std::memory_order_acquire))
        QThread::yieldCurrentThread();
    side.pObject.reset();
}

void CPyrolanServerModule::RefuseSideCalls()
{
    for (SideObject* pSide : {&m_status, &m_alarms})
        if (pSide->pObject != nullptr)
            pSide->pObject->RefuseAllCalls();
}

HRESULT CPyrolanServerModule::RevokeClassObjects()
{
    HRESULT hr = S_OK;
    if (m_pBusObject != nullptr)
        m_pBusObject->RefuseAllCalls();
    RefuseSideCalls();
    if (m_bNameRegistered) {
        m_bNameRegistered = false;
        AnswerWaitingCalls();
        if (m_connection.interface() == nullptr ||
            !m_connection.interface()->unregisterService(QString::fromLatin1(kBrokerBusName)).value())
            hr = E_FAIL;
        // The bus routed every call to the name before the answer to its release.
        AnswerWaitingCalls();
    }
    StopSideObject(m_status);
    StopSideObject(m_alarms);
    if (m_bObjectRegistered) {
        m_bObjectRegistered = false;
        m_connection.unregisterObject(QString::fromLatin1(kBrokerObjectPath));
    }
    return hr;
}

HRESULT CPyrolanServerModule::Run()
{
    DebugPrint("->Run() (BEGIN)\n");
    HRESULT hr = PreMessageLoop();
    if (FAILED(hr)) {
        DebugPrint("ERROR on PreMessageLoop()\n");
        return hr;
    }

    hr = m_hook.Create();
    if (FAILED(hr)) {
        DebugPrint("ERROR on HookException.CoCreateInstance()\n");
    } else {
        hr = m_hook.Hook(0, 1, 0);
        if (FAILED(hr))
            DebugPrint("ERROR on HookException->Hook()\n");
    }

    DebugPrint("Run Step 1\n");
    if (const int error = RaisePriorityOfEveryThread(kHighPriorityNice); error != 0) {
        DebugPrint("Run Step 1 - priority not raised (errno %d: %s), running at normal priority\n", error,
                   ErrorText(error).c_str());
    }

    DebugPrint("Run Step 2 - before loop\n");
    // Without its bus no client can reach or release the broker any more.
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, [this] {
        if (!m_connection.isConnected())
            QCoreApplication::quit();
    });
    busWatch.start(kBusWatchMs);
    // A server that a call taking no hold started (an Introspect, a Release, a wrong signature) would
    // otherwise run until the bus ends. Looked at on the time seam, so that scaled time ends it sooner.
    const std::uint32_t dwStart = TimeSource().TickCount();
    QTimer unheldWatch;
    QObject::connect(&unheldWatch, &QTimer::timeout, [this, dwStart, &unheldWatch] {
        if (TimeSource().TickCount() - dwStart < kUnheldEndMs)
            return;
        unheldWatch.stop();
        EndIfUnheld();
    });
    unheldWatch.start(kUnheldPollMs);
    QCoreApplication::exec();
    unheldWatch.stop();
    busWatch.stop();
    // From here on the broker goes; calls that still come are refused, not served by a new broker.
    m_pBusObject->RefuseAllCalls();
    RefuseSideCalls();
    AnswerWaitingCalls();

    DebugPrint("Run Step 3 - after loop\n");
    if (m_hook.Exists()) {
        hr = m_hook.Unhook();
        m_hook.Release();
    }

    DebugPrint("Run Step 4\n");
    // The broker goes while the name is still owned: a server that the bus starts after the name is
    // free creates regions of the same names, which this broker's unlinking would otherwise remove.
    m_classObject.ReleaseInstance();
    AnswerWaitingCalls();
    if (SUCCEEDED(hr)) {
        hr = RevokeClassObjects();
        if (m_bDelayShutdown)
            TimeSource().Sleep(kPauseMs);
    }
    StopMonitor();
    DebugPrint("Run End\n");
    return hr;
}
