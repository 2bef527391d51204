// What the gateway knows of the plant at one moment: the input of a register image.
#pragma once

#include "ModbusRegisterMap.h"
#include "PlaneFigures.h"

#include <array>
#include <cstdint>

struct GatewaySnapshot {
    eGatewayStatus eStatus = eGatewayStatus_NoServer;
    std::uint16_t nHeartbeat = 0;
    double dSecondsSinceTrace = -1.0;  // negative: not known
    std::int32_t nTanks = 0;
    std::int32_t nPlanes = 0;
    std::array<PlaneFigures, ModbusMap::kPlaneSlots> aSlots;  // by slot = tank × 6 + plane
};
