// The gateway's data side: follows the server (the broker held and created anew, the LIVE region, the
// status and the active alarms) and turns each snapshot of the plant into a register image for the
// Modbus server.
#pragma once

#include "CPlantFollower.h"
#include "CRegisterImage.h"
#include "PlaneFigures.h"

#include <QDBusConnection>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CBrokerDataSource {
public:
    using PublishFunction = std::function<void(std::shared_ptr<const CRegisterImage>)>;

    CBrokerDataSource(const QDBusConnection& connection, const AlarmThresholds& thresholds, PublishFunction fnPublish);
    ~CBrokerDataSource();
    CBrokerDataSource(const CBrokerDataSource&) = delete;
    CBrokerDataSource& operator=(const CBrokerDataSource&) = delete;

    void Start();
    // Ends the thread and lets go of the broker.
    void Stop();

private:
    // Per slot: the image the figures were computed from.
    struct SlotFigures {
        std::shared_ptr<const std::vector<float>> pCells;
        PlaneFigures figures;
    };

    // On the follower's thread, once per cycle.
    void Publish(const PlantSnapshot& plant);

    AlarmThresholds m_thresholds;
    PublishFunction m_fnPublish;
    // Touched by the follower's thread only, once started.
    std::uint32_t m_dwStart = 0;  // the heartbeat counts from here
    std::array<SlotFigures, ModbusMap::kPlaneSlots> m_aSlots;
    // Last: its thread ends before the members it uses go.
    CPlantFollower m_follower;
};
