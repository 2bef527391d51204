// The alarms interface served by a test.
#include "FakeAlarmsService.h"

#include "PyrolanBusNames.h"

#include <QDBusMessage>

#include <algorithm>

// The alarm types are registered before anything is exported. m_bServing is true only when both
// the object and the broker name were registered.
FakeAlarmsService::FakeAlarmsService(QDBusConnection connection) : m_connection(std::move(connection))
{
    RegisterAlarmBusTypes();
    m_bServing = m_connection.registerObject(QString::fromLatin1(kAlarmsObjectPath), this,
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                 m_connection.registerService(QString::fromLatin1(kBrokerBusName));
}

FakeAlarmsService::~FakeAlarmsService()
{
    m_connection.unregisterObject(QString::fromLatin1(kAlarmsObjectPath));
    Leave();
}

// Releasing the broker name lets a test show the service going away while this object stays.
void FakeAlarmsService::Leave() { m_connection.unregisterService(QString::fromLatin1(kBrokerBusName)); }

// Every change is broadcast at once, as a signal carrying the whole list.
void FakeAlarmsService::SetAlarms(const ActiveAlarmList& vNew)
{
    vAlarms = vNew;
    SendAlarms();
}

void FakeAlarmsService::SendAlarms()
{
    QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(kAlarmsObjectPath),
                                                     QString::fromLatin1(kAlarmsInterface),
                                                     QStringLiteral("ActiveAlarmsChanged"));
    message << QVariant::fromValue(vAlarms);
    m_connection.send(message);
}

ActiveAlarmList FakeAlarmsService::GetActiveAlarms()
{
    ++nActiveCalls;
    return vAlarms;
}

// The arguments are recorded on every call. Without bJournalAsTheServer the stored rows come back
// unfiltered and unsorted.
AlarmRowList FakeAlarmsService::GetJournal(qint64 nFrom, qint64 nTo, int nTank, int nPlane, uint nMaxRows)
{
    ++nJournalCalls;
    lastJournal = {nFrom, nTo, nTank, nPlane, nMaxRows};
    if (!bJournalAsTheServer)
        return vJournal;
    AlarmRowList vRows;
    for (const CAlarmRow& row : vJournal) {
        const auto nTime = static_cast<qint64>(row.ftTime);
        // The time window is half-open, [nFrom, nTo). A negative tank or plane matches every row.
        if (nTime >= nFrom && nTime < nTo && (nTank < 0 || row.nTank == nTank) && (nPlane < 0 || row.nPlane == nPlane))
            vRows.push_back(row);
    }
    // Rows sort by time, and rows with equal times by nRow. A nMaxRows of 0 answers an empty list.
    std::stable_sort(vRows.begin(), vRows.end(), [](const CAlarmRow& a, const CAlarmRow& b) {
        return a.ftTime != b.ftTime ? a.ftTime < b.ftTime : a.nRow < b.nRow;
    });
    if (vRows.size() > static_cast<qsizetype>(nMaxRows))
        vRows.resize(static_cast<qsizetype>(nMaxRows));
    return vRows;
}

void FakeAlarmsService::Acknowledge(qint64 nAlarmId, const QString& strComment)
{
    // Only the first alarm with the given id is acknowledged, and the change is broadcast before
    // returning.
    for (CActiveAlarm& alarm : vAlarms) {
        if (alarm.nAlarmId != nAlarmId)
            continue;
        nAckedId = nAlarmId;
        strAckedComment = strComment;
        alarm.bAcknowledged = true;
        alarm.strAckUser = strAckUser.toStdString();
        alarm.strAckComment = strComment.toStdString();
        SendAlarms();
        return;
    }
    // An id that matches no active alarm answers the caller with an invalid-argument error and
    // changes nothing.
    sendErrorReply(QString::fromLatin1(kErrorInvalidArg), QStringLiteral("no active alarm %1").arg(nAlarmId));
}
