// What the gateway knows of the plant at one moment: the input of a register image.
#pragma once

#include "AlarmTypes.h"
#include "ModbusRegisterMap.h"
#include "PlaneFigures.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct GatewaySnapshot {
    eGatewayStatus eStatus = eGatewayStatus_NoServer;
    std::uint16_t nHeartbeat = 0;
    double dSecondsSinceTrace = -1.0;  // negative: not known
    std::int32_t nTanks = 0;
    std::int32_t nPlanes = 0;
    std::array<PlaneFigures, ModbusMap::kPlaneSlots> aSlots;  // by slot = tank × 6 + plane
    // The server's active alarms as it answered them last; null while they are unknown.
    std::shared_ptr<const std::vector<CActiveAlarm>> pAlarms;
};
