// The one status watcher of a bus connection: asks the server's status side at most three times a
// second for every control and gateway of the process, and follows the owner of the broker's bus name.
#pragma once

#include "IPyrolanBrokerStatusWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QThread>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Runs its own event loop: its calls are asynchronous, at most one of each kind waits at a time, so a
// slow server is never asked faster than it answers and nobody's thread waits for it.
class CBrokerStatusWatcher final : public QThread {
public:
    // GetInstrumentStatus twice a second, GetPlaneAges once: three status calls a second.
    static constexpr int kStatusPeriodMs = 500;
    static constexpr int kAgesEveryTurns = 2;
    static constexpr int kCallTimeoutMs = 5000;

    // A watch of the server with the unique bus name strOwner (the one that answered the caller's
    // Acquire), served by the connection's watcher, which is started when none runs and ends with its
    // last watch.
    static HRESULT Watch(const QDBusConnection& connection, const QString& strOwner,
                         std::shared_ptr<IPyrolanBrokerStatusWatch>* ppWatch);

    ~CBrokerStatusWatcher() override;
    CBrokerStatusWatcher(const CBrokerStatusWatcher&) = delete;
    CBrokerStatusWatcher& operator=(const CBrokerStatusWatcher&) = delete;

    // What a watch of strOwner that began at tick dwSince reads now. *pbOtherOwner: the watcher sees
    // another owner of the name (or none) and has not seen strOwner go.
    IPyrolanBrokerStatusWatch::Reading ReadFor(const QString& strOwner, std::uint32_t dwSince, bool* pbOtherOwner);
    // Asks the bus whether strOwner still has a connection; when not, it has gone for good. For a watch
    // whose server the watcher never saw owning the name: it may have gone before the watcher looked.
    bool CheckStillThere(const QString& strOwner);

protected:
    void run() override;

private:
    enum eCall { eCall_Status = 0, eCall_Ages = 1 };

    explicit CBrokerStatusWatcher(const QDBusConnection& connection);
    // The broker's name has a new owner (empty: none); the old one has gone.
    void SetOwner(const QString& strOwner);
    // Sends the call unless one of its kind still waits (watcher thread).
    void Ask(QObject& context, eCall call);
    void Answered(const QString& strOwner, eCall call, const QDBusMessage& reply);

    QDBusConnection m_connection;
    std::array<bool, 2> m_abWaiting{};  // watcher thread only

    std::mutex m_mutex;
    QString m_strOwner;
    std::set<QString> m_setGone;      // unique names never reused on a bus: once gone, gone for good
    std::set<QString> m_setStopping;  // servers that answered that they are ending
    HRESULT m_hrLast = S_FALSE;       // of the current owner
    bool m_bAnswered = false;        // anything since the owner took the name
    bool m_bStatusAnswered = false;  // GetInstrumentStatus, whose values a reading needs
    std::uint32_t m_dwAnswerTick = 0;
    bool m_bConnected = false;
    double m_dSecondsSinceTrace = -1.0;
    std::uint32_t m_dwStatusTick = 0;
    std::vector<double> m_vPlaneAges;
    std::uint32_t m_dwAgesTick = 0;
    std::uint64_t m_nAgesRead = 0;
};
