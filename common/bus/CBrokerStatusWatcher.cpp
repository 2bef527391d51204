// The process's status watcher: owner tracking, the paced status calls and the watches it serves.
#include "CBrokerStatusWatcher.h"

#include "BusErrors.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <atomic>
#include <map>

namespace {

// Guards g_watchers; Watch holds it while finding or starting a connection's watcher, so two
// callers never start two watchers.
std::mutex g_mutexWatchers;
// One watcher per connection name; it lives as long as a watch holds it.
std::map<QString, std::weak_ptr<CBrokerStatusWatcher>> g_watchers;

// True when tick a is not before tick b (ticks wrap).
bool NotBefore(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

// How often a watch whose server the watcher does not see as the owner asks the bus about it.
constexpr std::uint32_t kOwnerCheckMs = 1000;

// A watch of one server: what the shared watcher learnt, judged for that server.
class CWatch final : public IPyrolanBrokerStatusWatch {
public:
    // A watch remembers when it began, so silence is measured from then, and its first bus check
    // comes at least kOwnerCheckMs after that start.
    CWatch(std::shared_ptr<CBrokerStatusWatcher> pWatcher, QString strOwner)
        : m_pWatcher(std::move(pWatcher)), m_strOwner(std::move(strOwner)), m_dwSince(TimeSource().TickCount())
    {
        m_dwLastCheck.store(m_dwSince);
    }
    Reading Read() override
    {
        bool bOtherOwner = false;
        Reading reading = m_pWatcher->ReadFor(m_strOwner, m_dwSince, &bOtherOwner);
        // The watcher may have looked at the name only after this server had lost it (or not yet have
        // seen it take the name): the bus knows.
        const std::uint32_t dwNow = TimeSource().TickCount();
        // Only while the watcher sees another owner, and at most once per kOwnerCheckMs per watch.
        // Unsigned subtraction stays right across tick wraparound: now 200 after a last check at
        // 0xFFFFFF00 gives 456.
        if (bOtherOwner && dwNow - m_dwLastCheck.load() >= kOwnerCheckMs) {
            m_dwLastCheck.store(dwNow);
            // A definite no from the bus marks the server gone in the watcher too, so later reads
            // of every watch of it answer unavailable at once.
            if (!m_pWatcher->CheckStillThere(m_strOwner))
                reading.hrServer = RPC_S_SERVER_UNAVAILABLE;
        }
        return reading;
    }

private:
    std::shared_ptr<CBrokerStatusWatcher> m_pWatcher;
    QString m_strOwner;
    std::uint32_t m_dwSince;
    std::atomic<std::uint32_t> m_dwLastCheck{0};
};

} // namespace

HRESULT CBrokerStatusWatcher::Watch(const QDBusConnection& connection, const QString& strOwner,
                                    std::shared_ptr<IPyrolanBrokerStatusWatch>* ppWatch)
{
    if (ppWatch == nullptr)
        return E_POINTER;
    ppWatch->reset();
    if (!connection.isConnected() || strOwner.isEmpty())
        return RPC_S_SERVER_UNAVAILABLE;
    std::shared_ptr<CBrokerStatusWatcher> pWatcher;
    {
        std::lock_guard<std::mutex> lock(g_mutexWatchers);
        // The slot is created on first use and keeps only a weak reference, so the watcher dies
        // with the last CWatch holding it, and an expired one is replaced by a fresh watcher.
        std::weak_ptr<CBrokerStatusWatcher>& slot = g_watchers[connection.name()];
        pWatcher = slot.lock();
        if (!pWatcher) {
            pWatcher.reset(new CBrokerStatusWatcher(connection));
            slot = pWatcher;
            pWatcher->start();
        }
    }
    *ppWatch = std::make_shared<CWatch>(std::move(pWatcher), strOwner);
    return S_OK;
}

CBrokerStatusWatcher::CBrokerStatusWatcher(const QDBusConnection& connection) : m_connection(connection) {}

CBrokerStatusWatcher::~CBrokerStatusWatcher()
{
    quit();
    wait();
    // The thread wrote the members under the lock: taking it once more orders those writes before the
    // members go, also for ThreadSanitizer, which does not see the ordering inside Qt's wait.
    std::lock_guard<std::mutex> lock(m_mutex);
}

void CBrokerStatusWatcher::run()
{
    // context lives on the watcher thread, so every lambda connected with it as receiver runs
    // there, which is where m_abWaiting is touched.
    QObject context;
    QDBusServiceWatcher owners(QString::fromLatin1(kBrokerBusName), m_connection,
                               QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(&owners, &QDBusServiceWatcher::serviceOwnerChanged, &context,
                     [this](const QString&, const QString&, const QString& strNew) { SetOwner(strNew); });
    // The owner is asked once, synchronously, at start; later changes come from owners.
    if (m_connection.interface() != nullptr) {
        const QDBusReply<QString> reply = m_connection.interface()->serviceOwner(QString::fromLatin1(kBrokerBusName));
        SetOwner(reply.isValid() ? reply.value() : QString());
    } else {
        // A connection without a bus reaches its one peer under the broker's name.
        SetOwner(QString::fromLatin1(kBrokerBusName));
    }
    int nTurn = 0;
    // Status is asked every turn and ages on turns 0, 2, 4 and so on; at 500 ms this gives two
    // status calls and one ages call a second.
    const auto turn = [this, &context, &nTurn] {
        Ask(context, eCall_Status);
        if (nTurn++ % kAgesEveryTurns == 0)
            Ask(context, eCall_Ages);
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &context, turn);
    timer.start(kStatusPeriodMs);
    turn();
    exec();
}

void CBrokerStatusWatcher::SetOwner(const QString& strOwner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated owner changes nothing; otherwise the previous owner, if any, is recorded as gone
    // and all per-owner state is reset to unanswered.
    if (strOwner == m_strOwner)
        return;
    if (!m_strOwner.isEmpty())
        m_setGone.insert(m_strOwner);
    m_strOwner = strOwner;
    m_hrLast = S_FALSE;
    m_bAnswered = false;
    m_bStatusAnswered = false;
    m_vPlaneAges.clear();
}

void CBrokerStatusWatcher::Ask(QObject& context, eCall call)
{
    if (m_abWaiting[call])
        return;
    QString strOwner;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock and captured by the reply lambda, so Answered can tell an answer
        // that comes from a previous owner.
        strOwner = m_strOwner;
    }
    if (strOwner.isEmpty())
        return;
    const QDBusMessage message = QDBusMessage::createMethodCall(
        strOwner, QString::fromLatin1(kBrokerStatusObjectPath), QString::fromLatin1(kBrokerStatusInterface),
        call == eCall_Ages ? QStringLiteral("GetPlaneAges") : QStringLiteral("GetInstrumentStatus"));
    auto* pPending = new QDBusPendingCallWatcher(m_connection.asyncCall(message, kCallTimeoutMs), &context);
    m_abWaiting[call] = true;
    QObject::connect(pPending, &QDBusPendingCallWatcher::finished, &context, [this, pPending, strOwner, call] {
        // Cleared before Answered, so the next turn may ask again even when this answer is
        // dropped.
        m_abWaiting[call] = false;
        Answered(strOwner, call, pPending->reply());
        pPending->deleteLater();
    });
}

void CBrokerStatusWatcher::Answered(const QString& strOwner, eCall call, const QDBusMessage& reply)
{
    const std::uint32_t dwNow = TimeSource().TickCount();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (strOwner != m_strOwner)
        return;  // an answer of a server that has let go of the name meanwhile
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString strName = reply.errorName();
        // These two errors mean the unique name has no connection: the server is gone for good,
        // not just failing.
        if (strName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            strName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            m_setGone.insert(strOwner);
            m_hrLast = RPC_S_SERVER_UNAVAILABLE;
            return;
        }
        // Any other error keeps the owner current and is stored as its last result; a stopping
        // server goes into m_setStopping, which ReadFor checks before the owner.
        m_hrLast = HResultFromBusError(strName, reply.errorMessage());
        if (m_hrLast == CO_E_SERVER_STOPPING)
            m_setStopping.insert(strOwner);
        return;
    }
    const QList<QVariant> vArguments = reply.arguments();
    // A reply is accepted only with its exact signature; a mismatch sets E_UNEXPECTED and leaves
    // the answered state and the values alone.
    if (call == eCall_Ages && reply.signature() == QLatin1String("ad")) {
        const QList<double> vAges = qdbus_cast<QList<double>>(vArguments.at(0));
        m_vPlaneAges.assign(vAges.begin(), vAges.end());
        m_dwAgesTick = dwNow;
        ++m_nAgesRead;
    } else if (call == eCall_Status && reply.signature() == QLatin1String("bdttt")) {
        // Only the first two status values are read; the three 64-bit values in bdttt are not used
        // here.
        m_bConnected = vArguments.at(0).toBool();
        m_dSecondsSinceTrace = vArguments.at(1).toDouble();
        m_dwStatusTick = dwNow;
        m_bStatusAnswered = true;
    } else {
        m_hrLast = E_UNEXPECTED;
        return;
    }
    m_hrLast = S_OK;
    m_bAnswered = true;
    m_dwAnswerTick = dwNow;
}

bool CBrokerStatusWatcher::CheckStillThere(const QString& strOwner)
{
    // A peer connection cannot be asked, and an invalid reply proves nothing, so both answer true;
    // only a definite no marks strOwner gone.
    if (m_connection.interface() == nullptr)
        return true;
    const QDBusReply<bool> reply = m_connection.interface()->isServiceRegistered(strOwner);
    if (!reply.isValid() || reply.value())
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setGone.insert(strOwner);
    return false;
}

IPyrolanBrokerStatusWatch::Reading CBrokerStatusWatcher::ReadFor(const QString& strOwner, std::uint32_t dwSince,
                                                                 bool* pbOtherOwner)
{
    *pbOtherOwner = false;
    const std::uint32_t dwNow = TimeSource().TickCount();
    IPyrolanBrokerStatusWatch::Reading reading;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked in order: gone, stopping, another owner, then the current owner's state; a gone or
    // stopping server answers only its HRESULT.
    if (m_setGone.count(strOwner) != 0) {
        reading.hrServer = RPC_S_SERVER_UNAVAILABLE;
        return reading;
    }
    if (m_setStopping.count(strOwner) != 0) {
        reading.hrServer = CO_E_SERVER_STOPPING;
        return reading;
    }
    if (strOwner != m_strOwner) {
        *pbOtherOwner = true;
        // While another owner holds the name, silence counts from the watch's start.
        reading.dwSilentMs = dwNow - dwSince;
        return reading;
    }
    reading.hrServer = m_hrLast;
    // Silence runs from the last answer if it came after the watch began, else from the start:
    // since 1000, answered at 1500, now 1800 gives 300; answered at 900 gives 800.
    const bool bAnsweredSince = m_bAnswered && NotBefore(m_dwAnswerTick, dwSince);
    reading.dwSilentMs = dwNow - (bAnsweredSince ? m_dwAnswerTick : dwSince);
    // Before any status answer no values are reported: hrServer is the last failure if there was
    // one, else S_FALSE.
    if (!m_bStatusAnswered) {
        reading.hrServer = FAILED(m_hrLast) ? m_hrLast : S_FALSE;
        return reading;
    }
    reading.bConnected = m_bConnected;
    reading.dSecondsSinceTrace = m_dSecondsSinceTrace;
    reading.dwSinceStatusMs = dwNow - m_dwStatusTick;
    reading.vPlaneAges = m_vPlaneAges;
    reading.dwSinceAgesMs = dwNow - m_dwAgesTick;
    reading.nAgesRead = m_nAgesRead;
    return reading;
}
