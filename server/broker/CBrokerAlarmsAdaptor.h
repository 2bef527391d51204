// Interface PyrolanServer.Alarms of the broker's alarms object: the active alarms, the journal and
// acknowledgement, and a signal whenever the active alarms change.
#pragma once

#include "AlarmBusValues.h"
#include "CBrokerCallObject.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QTimer>

#include <cstdint>

class CBrokerAlarmsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "PyrolanServer.Alarms")
public:
    // A journal answer holds at most this many rows, whatever the caller asks.
    static constexpr std::uint32_t kMaxJournalRows = 100'000;

    // connection: the one the object is registered on, which carries the change signal.
    CBrokerAlarmsAdaptor(CBrokerCallObject* pObject, const QDBusConnection& connection);

    // Looks for a change of the active alarms from the thread the object is served on, from its start to
    // its end: call both on that thread.
    void StartWatching();
    void StopWatching();

public slots:
    ActiveAlarmList GetActiveAlarms();
    AlarmRowList GetJournal(qint64 nFrom, qint64 nTo, qint32 nTank, qint32 nPlane, uint nMaxRows);
    void Acknowledge(qint64 nAlarmId, const QString& strComment);

signals:
    // Declared for the introspection; the message itself is sent by CheckActiveChange.
    void ActiveAlarmsChanged(const ActiveAlarmList& vAlarms);

private:
    void Serve(const CBrokerCallObject::BrokerWork& work);
    void CheckActiveChange();

    CBrokerCallObject* m_pObject;
    QDBusConnection m_connection;
    QTimer m_timerWatch;
    // The monitor's change number last signalled; 0 before the broker exists.
    std::uint64_t m_nSerialSignalled = 0;
};
