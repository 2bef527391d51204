// The server's alarms interface as tests serve it on a private bus: a set of active alarms they change
// at will, the journal rows they give, and the calls it was asked.
#pragma once

#include "AlarmBusValues.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

#include <cstdint>

class FakeAlarmsService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "PyrolanServer.Alarms")
public:
    struct JournalQuestion {
        qint64 nFrom = 0;
        qint64 nTo = 0;
        int nTank = 0;
        int nPlane = 0;
        uint nMaxRows = 0;
    };

    // Serves the object on the connection and takes the broker's bus name; Serving() says whether both
    // worked.
    explicit FakeAlarmsService(QDBusConnection connection);
    ~FakeAlarmsService() override;
    bool Serving() const { return m_bServing; }
    // Lets go of the name, as a server that ends.
    void Leave();

    // Replaces the active set and sends it, as the server does on every change.
    void SetAlarms(const ActiveAlarmList& vNew);

    ActiveAlarmList vAlarms;      // answered to GetActiveAlarms; SetAlarms also sends it
    AlarmRowList vJournal;        // answered to every GetJournal
    // GetJournal answers as the server: the rows of the window, tank and plane, oldest first, at most the
    // number asked. Otherwise every row, whatever was asked.
    bool bJournalAsTheServer = false;
    int nActiveCalls = 0;
    int nJournalCalls = 0;
    JournalQuestion lastJournal;
    qint64 nAckedId = 0;
    QString strAckedComment;
    QString strAckUser = QStringLiteral("operator");  // recorded by an acknowledgement

public slots:
    ActiveAlarmList GetActiveAlarms();
    AlarmRowList GetJournal(qint64 nFrom, qint64 nTo, int nTank, int nPlane, uint nMaxRows);
    // Marks the alarm acknowledged and sends the set; an unknown id is InvalidArg, as the server answers.
    void Acknowledge(qint64 nAlarmId, const QString& strComment);

signals:
    // Declared for the introspection only (spelt out: it goes by the type's name, which knows no alias).
    // The set is sent by SendAlarms: a relayed signal would be marshalled on the bus's own thread,
    // reading the list that this thread wrote without any ordering that ThreadSanitizer sees.
    void ActiveAlarmsChanged(const QList<CActiveAlarm>& vSet);

private:
    void SendAlarms();

    QDBusConnection m_connection;
    bool m_bServing = false;
};
