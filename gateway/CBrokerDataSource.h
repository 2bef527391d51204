// The gateway's data side: holds the broker (so the server keeps acquiring and saving history),
// reads the plant layout, maps the LIVE region read-only, turns it and the server's active alarms into
// register images for the Modbus server, and creates the broker anew with a back-off when the server
// goes away.
#pragma once

#include "CActiveAlarmsWatcher.h"
#include "CLiveRegionReader.h"
#include "CRegisterImage.h"
#include "IPyrolanBroker.h"
#include "IPyrolanBrokerStatusWatch.h"

#include <QDBusConnection>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CBrokerDataSource {
public:
    using PublishFunction = std::function<void(std::shared_ptr<const CRegisterImage>)>;

    // Longest pause between two attempts to create the broker.
    static constexpr std::uint32_t kMaxBackOffMs = 30000;
    // Period of the loop: a LIVE region whose tick moved is read again this often.
    static constexpr std::uint32_t kCycleMs = 100;
    // A server that still owns its bus name but has not answered for this long reads as no server, but
    // is held on to: a long history question may keep it that long.
    static constexpr std::uint32_t kSilenceMs = 10000;

    CBrokerDataSource(const QDBusConnection& connection, const AlarmThresholds& thresholds, PublishFunction fnPublish);
    ~CBrokerDataSource();
    CBrokerDataSource(const CBrokerDataSource&) = delete;
    CBrokerDataSource& operator=(const CBrokerDataSource&) = delete;

    void Start();
    // Ends the thread and lets go of the broker.
    void Stop();

private:
    // Per slot: what the region showed last.
    struct SlotState {
        std::int32_t nCounter = 0;   // head counter of the copy the figures come from; 0: none yet
        PlaneFigures figures;
    };

    void Loop();
    bool Connect();
    // Takes the instrument's state and the planes' ages from the process's status watch; a failure
    // means the server has gone.
    HRESULT ReadStatus(std::uint32_t dwNow);
    void Disconnect();
    void ReadRegion();
    void FillSnapshot(GatewaySnapshot& snapshot, std::uint32_t dwNow) const;
    // A time the status interface answered, carried forward to dwNow; negative stays unknown.
    double Aged(double dSeconds, std::uint32_t dwNow) const;

    QDBusConnection m_connection;
    AlarmThresholds m_thresholds;
    PublishFunction m_fnPublish;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    // Runs from Start to Stop, whether or not the broker is held.
    std::unique_ptr<CActiveAlarmsWatcher> m_pAlarms;

    // Touched by the loop's thread only.
    std::shared_ptr<IPyrolanBroker> m_pBroker;
    std::shared_ptr<IPyrolanBrokerStatusWatch> m_pWatch;
    // What the status interface answered last, at m_dwStatusTick of the gateway's clock.
    bool m_bStatusKnown = false;
    bool m_bSilent = false;  // no answer for kSilenceMs
    bool m_bConnected = false;
    double m_dSecondsSinceTrace = -1.0;
    std::array<double, ModbusMap::kPlaneSlots> m_adPlaneAge{};
    std::uint32_t m_dwStatusTick = 0;
    CLiveRegionReader m_reader;
    std::int32_t m_nTanks = 0;
    std::int32_t m_nPlanes = 0;
    std::array<std::int32_t, ModbusMap::kPlaneSlots> m_anLines{};
    std::array<bool, ModbusMap::kPlaneSlots> m_abPresent{};
    std::array<SlotState, ModbusMap::kPlaneSlots> m_aSlots;
    std::uint32_t m_dwCopiedTick = 0;    // the region's tick of the last complete copy
    bool m_bCopied = false;
    std::vector<float> m_vCells;
};
