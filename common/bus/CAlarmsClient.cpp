// The follower of the server's active alarms.
#include "CAlarmsClient.h"

#include "PyrolanBusNames.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

CAlarmsClient::CAlarmsClient(const QDBusConnection& connection, QObject* pParent)
    : QObject(pParent),
      m_connection(connection),
      m_owners(QString::fromLatin1(kBrokerBusName), connection, QDBusServiceWatcher::WatchForOwnerChange)
{
    // Registration comes before the subscription and the first Refresh, both of which decode an
    // ActiveAlarmList.
    RegisterAlarmBusTypes();
    // Subscribed under the well-known name: the bus delivers the signals of whoever owns it now.
    m_connection.connect(QString::fromLatin1(kBrokerBusName), QString::fromLatin1(kAlarmsObjectPath),
                         QString::fromLatin1(kAlarmsInterface), QStringLiteral("ActiveAlarmsChanged"), this,
                         SLOT(OnActiveAlarmsChanged(QDBusMessage)));
    // Follows who owns the broker's name: an empty new owner means the server left, and the held
    // alarm set stays as it was until a new server answers.
    connect(&m_owners, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& strNew) {
                if (strNew.isEmpty())
                    emit errorOccurred(eCall::Follow, QStringLiteral("the server left the bus"));
                else
                    Refresh();  // a new server: its set replaces whatever the old one sent
            });
    // Asks for the current set at once rather than waiting for the first change signal.
    Refresh();
}

QDBusMessage CAlarmsClient::MakeCall(const QString& strMethod) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kBrokerBusName),
                                                          QString::fromLatin1(kAlarmsObjectPath),
                                                          QString::fromLatin1(kAlarmsInterface), strMethod);
    // The bus must not start the server for these calls; with no owner the call fails instead.
    message.setAutoStartService(false);
    return message;
}

QString CAlarmsClient::ErrorText(const QString& strMethod, const QDBusMessage& reply)
{
    return QStringLiteral("%1: %2: %3").arg(strMethod, reply.errorName(), reply.errorMessage());
}

void CAlarmsClient::Refresh()
{
    // Each refresh takes a new number, and its answer is used only if no later refresh or change
    // signal has bumped the counter meanwhile. Example: refresh 3 is under way, a signal bumps the
    // counter to 4, so refresh 3's answer is dropped.
    const std::uint64_t nRefresh = ++m_nRefresh;
    auto* pPending =
        new QDBusPendingCallWatcher(m_connection.asyncCall(MakeCall(QStringLiteral("GetActiveAlarms")), kCallTimeoutMs), this);
    connect(pPending, &QDBusPendingCallWatcher::finished, this, [this, pPending, nRefresh] {
        // deleteLater rather than delete, because the watcher is still emitting finished.
        pPending->deleteLater();
        if (nRefresh != m_nRefresh)
            return;
        const QDBusPendingReply<ActiveAlarmList> reply = *pPending;
        if (reply.isError())
            emit errorOccurred(eCall::Follow, ErrorText(QStringLiteral("GetActiveAlarms"), reply.reply()));
        else
            SetAlarms(reply.value());
    });
}

void CAlarmsClient::OnActiveAlarmsChanged(const QDBusMessage& message)
{
    const QList<QVariant> vArguments = message.arguments();
    // Only a single argument with the exact active-alarm array signature is accepted; anything
    // else is reported and leaves the held set untouched.
    if (message.signature() != QLatin1String("a(xiisxdddddbxuss)") || vArguments.size() != 1) {
        emit errorOccurred(eCall::Follow,
                           QStringLiteral("ActiveAlarmsChanged with the signature %1").arg(message.signature()));
        return;
    }
    // A refresh still under way answers with the set before this one.
    ++m_nRefresh;
    SetAlarms(qdbus_cast<ActiveAlarmList>(vArguments.at(0)));
}

void CAlarmsClient::SetAlarms(const ActiveAlarmList& vAlarms)
{
    // Replaces the whole set and emits it, whether it came from a refresh answer or a change
    // signal.
    m_vAlarms = vAlarms;
    emit activeAlarmsChanged(m_vAlarms);
}

void CAlarmsClient::Acknowledge(std::int64_t nAlarmId, const QString& strComment)
{
    // No request number here: acknowledged carries the alarm id, and a failure reports only the
    // call kind and the error text.
    QDBusMessage message = MakeCall(QStringLiteral("Acknowledge"));
    message << static_cast<qint64>(nAlarmId) << strComment;
    auto* pPending = new QDBusPendingCallWatcher(m_connection.asyncCall(message, kCallTimeoutMs), this);
    connect(pPending, &QDBusPendingCallWatcher::finished, this, [this, pPending, nAlarmId] {
        pPending->deleteLater();
        const QDBusPendingReply<> reply = *pPending;
        if (reply.isError())
            emit errorOccurred(eCall::Acknowledge, ErrorText(QStringLiteral("Acknowledge"), reply.reply()));
        else
            emit acknowledged(nAlarmId);
    });
}

std::uint64_t CAlarmsClient::GetJournal(FILETIME64 ftFrom, FILETIME64 ftTo, int nTank, int nPlane,
                                        std::uint32_t nMaxRows)
{
    // Every journal answer is emitted, old or new; the returned number is how callers tell which
    // question it answers.
    const std::uint64_t nRequest = ++m_nJournal;
    QDBusMessage message = MakeCall(QStringLiteral("GetJournal"));
    // From and to go as signed 64-bit FILETIMEs, like the record times.
    message << static_cast<qint64>(ftFrom) << static_cast<qint64>(ftTo) << nTank << nPlane
            << static_cast<uint>(nMaxRows);
    auto* pPending = new QDBusPendingCallWatcher(m_connection.asyncCall(message, kCallTimeoutMs), this);
    connect(pPending, &QDBusPendingCallWatcher::finished, this, [this, pPending, nRequest] {
        pPending->deleteLater();
        const QDBusPendingReply<AlarmRowList> reply = *pPending;
        if (reply.isError())
            emit errorOccurred(eCall::Journal, ErrorText(QStringLiteral("GetJournal"), reply.reply()));
        else
            emit journalReceived(nRequest, reply.value());
    });
    return nRequest;
}
