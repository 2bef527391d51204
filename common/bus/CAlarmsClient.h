// A follower of the server's active alarms on the bus, which also carries acknowledgements and journal
// questions to it, never waiting on its own thread.
#pragma once

#include "AlarmBusValues.h"
#include "FileTime.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include <cstdint>

class CAlarmsClient : public QObject {
    Q_OBJECT
public:
    // The call a failure belongs to.
    enum class eCall { Follow, Acknowledge, Journal };
    Q_ENUM(eCall)
    static constexpr int kCallTimeoutMs = 10000;

    // Subscribes to the server's changes and asks for the active alarms at once. Calls never start the
    // server: it is there while the display's controls hold it, and a follower must not revive one that
    // was stopped.
    explicit CAlarmsClient(const QDBusConnection& connection, QObject* pParent = nullptr);

    // The last set the server sent or answered; empty before the first.
    const ActiveAlarmList& ActiveAlarms() const { return m_vAlarms; }

    // The server records the caller as the acknowledging user; acknowledged follows its answer.
    void Acknowledge(std::int64_t nAlarmId, const QString& strComment);
    // Rows with ftFrom <= time < ftTo; nTank, nPlane -1 for all. Answers the request's number, which
    // journalReceived carries, so that a window can drop answers of questions it no longer asks.
    std::uint64_t GetJournal(FILETIME64 ftFrom, FILETIME64 ftTo, int nTank, int nPlane, std::uint32_t nMaxRows);

signals:
    void activeAlarmsChanged(const ActiveAlarmList& vAlarms);
    void acknowledged(qint64 nAlarmId);
    void journalReceived(quint64 nRequest, const AlarmRowList& vRows);
    void errorOccurred(CAlarmsClient::eCall call, const QString& strText);

private slots:
    void OnActiveAlarmsChanged(const QDBusMessage& message);

private:
    QDBusMessage MakeCall(const QString& strMethod) const;
    void Refresh();
    void SetAlarms(const ActiveAlarmList& vAlarms);
    static QString ErrorText(const QString& strMethod, const QDBusMessage& reply);

    QDBusConnection m_connection;
    QDBusServiceWatcher m_owners;
    ActiveAlarmList m_vAlarms;
    std::uint64_t m_nRefresh = 0;  // answers of a refresh made before the latest are dropped
    std::uint64_t m_nJournal = 0;
};
