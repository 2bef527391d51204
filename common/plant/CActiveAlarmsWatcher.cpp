// The paced alarm calls, the change signal that brings the next one forward, and the one log line per
// kind of failure.
#include "CActiveAlarmsWatcher.h"

#include "AlarmBusValues.h"
#include "PyrolanBusNames.h"

#include <QDBusPendingCallWatcher>
#include <QTimer>

#include <utility>

CActiveAlarmsWatcher::CActiveAlarmsWatcher(const QDBusConnection& connection, std::string strProgram, LogFunction fnLog)
    : m_connection(connection), m_strProgram(std::move(strProgram)), m_fnLog(std::move(fnLog))
{
    RegisterAlarmBusTypes();
}

CActiveAlarmsWatcher::~CActiveAlarmsWatcher()
{
    quit();
    wait();
    std::lock_guard<std::mutex> lock(m_mutex);
}

std::shared_ptr<const std::vector<CActiveAlarm>> CActiveAlarmsWatcher::Read() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pAlarms;
}

void CActiveAlarmsWatcher::run()
{
    Serve();
    // The destructor takes the lock after wait(): the thread's own members are then ordered before they
    // go, also for ThreadSanitizer, which does not see the ordering inside Qt's wait.
    std::lock_guard<std::mutex> lock(m_mutex);
}

void CActiveAlarmsWatcher::Serve()
{
    QObject context;
    QTimer period;
    QObject::connect(&period, &QTimer::timeout, &context, [this, &context] { Ask(context); });
    // The signal's list is not read: the call that it brings forward answers the same list, through the
    // one path that also notices a failure.
    QTimer changed;
    changed.setSingleShot(true);
    QObject::connect(&changed, &QTimer::timeout, &context, [this, &context] { Ask(context); });
    const QString strService = QString::fromLatin1(kBrokerBusName);
    const QString strPath = QString::fromLatin1(kAlarmsObjectPath);
    const QString strInterface = QString::fromLatin1(kAlarmsInterface);
    const QString strSignal = QStringLiteral("ActiveAlarmsChanged");
    m_connection.connect(strService, strPath, strInterface, strSignal, &changed, SLOT(start()));
    period.start(kPeriodMs);
    Ask(context);
    exec();
    m_connection.disconnect(strService, strPath, strInterface, strSignal, &changed, SLOT(start()));
}

void CActiveAlarmsWatcher::Ask(QObject& context)
{
    if (m_bWaiting) {
        m_bAskAgain = true;
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(kBrokerBusName), QString::fromLatin1(kAlarmsObjectPath),
                                       QString::fromLatin1(kAlarmsInterface), QStringLiteral("GetActiveAlarms"));
    // Reading the alarms must never start a server: the broker's holder does that.
    message.setAutoStartService(false);
    auto* pPending = new QDBusPendingCallWatcher(m_connection.asyncCall(message, kCallTimeoutMs), &context);
    m_bWaiting = true;
    QObject::connect(pPending, &QDBusPendingCallWatcher::finished, &context, [this, pPending, &context] {
        m_bWaiting = false;
        Answered(pPending->reply());
        pPending->deleteLater();
        if (m_bAskAgain) {
            m_bAskAgain = false;
            Ask(context);
        }
    });
}

void CActiveAlarmsWatcher::Answered(const QDBusMessage& reply)
{
    QString strFailure;
    std::shared_ptr<const std::vector<CActiveAlarm>> pAlarms;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        strFailure = reply.errorName();
    } else if (reply.signature() != QLatin1String("a(xiisxdddddbxuss)")) {
        strFailure = QStringLiteral("an answer of signature '%1'").arg(reply.signature());
    } else {
        const ActiveAlarmList vAlarms = qdbus_cast<ActiveAlarmList>(reply.arguments().at(0));
        pAlarms = std::make_shared<const std::vector<CActiveAlarm>>(vAlarms.begin(), vAlarms.end());
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pAlarms = pAlarms;
    }
    if (pAlarms) {
        if (!m_strFailure.isEmpty())
            m_fnLog(m_strProgram + ": the server's alarms are read again");
        m_strFailure.clear();
        return;
    }
    // A server without alarms answers the same every second: one line for it, not one a second.
    if (strFailure == m_strFailure)
        return;
    m_strFailure = strFailure;
    m_fnLog(m_strProgram + ": the server's alarms cannot be read (" + strFailure.toStdString() +
            "), the alarm registers read unknown");
}
