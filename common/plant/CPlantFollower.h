// The data side of a bus client that follows the server: holds the broker (so the server keeps
// acquiring and saving history), reads the plant layout, maps the LIVE region read-only, copies the
// planes whose records changed, follows the server's status and active alarms, and creates the broker
// anew with a back-off when the server goes away. Every cycle it publishes one snapshot.
#pragma once

#include "CActiveAlarmsWatcher.h"
#include "CLiveRegionReader.h"
#include "IPyrolanBroker.h"
#include "IPyrolanBrokerStatusWatch.h"
#include "PlantSnapshot.h"

#include <QDBusConnection>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CPlantFollower {
public:
    using PublishFunction = std::function<void(std::shared_ptr<const PlantSnapshot>)>;
    // One log line, without its end of line; the program's name comes first.
    using LogFunction = std::function<void(const std::string&)>;

    // Longest pause between two attempts to create the broker.
    static constexpr std::uint32_t kMaxBackOffMs = 30000;
    // Period of the loop: a LIVE region whose tick moved is read again this often.
    static constexpr std::uint32_t kCycleMs = 100;
    // A server that still owns its bus name but has not answered for this long reads as no server, but
    // is held on to: a long history question may keep it that long.
    static constexpr std::uint32_t kSilenceMs = 10000;

    // strProgram starts every log line ("PyrolanModbusGateway: ..."); fnLog is called on the follower's
    // and the alarms watcher's threads. fnPublish is called on the follower's thread once per cycle and
    // must not block.
    CPlantFollower(const QDBusConnection& connection, std::string strProgram, LogFunction fnLog,
                   PublishFunction fnPublish);
    ~CPlantFollower();
    CPlantFollower(const CPlantFollower&) = delete;
    CPlantFollower& operator=(const CPlantFollower&) = delete;

    void Start();
    // Ends the thread and lets go of the broker.
    void Stop();

    // The broker held now, null without one: for history calls on other threads. Holding the reference
    // keeps that server's broker alive after the follower let go of it.
    std::shared_ptr<IPyrolanBroker> Broker() const;

private:
    void Loop();
    bool Connect();
    HRESULT ReadStatus(std::uint32_t dwNow);
    void Disconnect();
    void ReadRegion();
    std::shared_ptr<const PlantSnapshot> MakeSnapshot(std::uint32_t dwNow) const;
    // A time the status interface answered, carried forward to dwNow; negative stays unknown.
    double Aged(double dSeconds, std::uint32_t dwNow) const;
    void Log(const char* szFormat, ...) const __attribute__((format(printf, 2, 3)));

    QDBusConnection m_connection;
    std::string m_strProgram;
    LogFunction m_fnLog;
    PublishFunction m_fnPublish;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    // Runs from Start to Stop, whether or not the broker is held.
    std::unique_ptr<CActiveAlarmsWatcher> m_pAlarms;

    mutable std::mutex m_brokerMutex;  // m_pBroker's writes (loop thread) and Broker()
    std::shared_ptr<IPyrolanBroker> m_pBroker;

    // Touched by the loop's thread only.
    std::shared_ptr<IPyrolanBrokerStatusWatch> m_pWatch;
    std::uint64_t m_nServer = 0;
    bool m_bStatusKnown = false;
    bool m_bSilent = false;
    bool m_bConnected = false;
    double m_dSecondsSinceTrace = -1.0;
    std::array<double, kPlantSlots> m_adPlaneAge{};
    std::uint32_t m_dwStatusTick = 0;
    CLiveRegionReader m_reader;
    std::int32_t m_nTanks = 0;
    std::int32_t m_nPlanes = 0;
    std::array<PlantPlane, kPlantSlots> m_aSlots;
    std::uint32_t m_dwCopiedTick = 0;  // the region's tick of the last complete copy
    bool m_bCopied = false;
    std::vector<float> m_vCells;  // the next copy; handed on as a plane's pCells when it is a new image
};
