// A bus client's view of the server's active alarms: asked for every second, and at once when the server
// says they changed, on a thread of its own so that no other thread of the program ever waits for it.
#pragma once

#include "AlarmTypes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CActiveAlarmsWatcher final : public QThread {
public:
    static constexpr int kPeriodMs = 1000;
    static constexpr int kCallTimeoutMs = 5000;

    // One log line, without its end of line; called on the watcher's thread.
    using LogFunction = std::function<void(const std::string&)>;

    // strProgram starts every log line.
    CActiveAlarmsWatcher(const QDBusConnection& connection, std::string strProgram, LogFunction fnLog);
    ~CActiveAlarmsWatcher() override;
    CActiveAlarmsWatcher(const CActiveAlarmsWatcher&) = delete;
    CActiveAlarmsWatcher& operator=(const CActiveAlarmsWatcher&) = delete;

    // The alarms the server answered last; null while they are unknown: no answer yet, no server, a
    // server without alarms, or a failed call.
    std::shared_ptr<const std::vector<CActiveAlarm>> Read() const;

protected:
    void run() override;

private:
    // The thread's event loop with its timers and the change signal's connection.
    void Serve();
    // Sends the call unless one still waits; then it is sent again once that one has been answered
    // (watcher thread).
    void Ask(QObject& context);
    void Answered(const QDBusMessage& reply);

    QDBusConnection m_connection;
    std::string m_strProgram;
    LogFunction m_fnLog;
    // Watcher thread only.
    bool m_bWaiting = false;
    bool m_bAskAgain = false;
    QString m_strFailure;  // the failure logged last; empty while the alarms are read

    mutable std::mutex m_mutex;
    std::shared_ptr<const std::vector<CActiveAlarm>> m_pAlarms;
};
