// What a bus client of the server knows of the plant at one moment: the server's state, every plane's
// layout, its last published image and its age, and the server's active alarms.
#pragma once

#include "AlarmTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The server's state as its clients tell it apart.
enum class ePlantStatus : std::int32_t {
    NoServer = 0,      // gone (a new broker is being created) or silent for CPlantFollower::kSilenceMs
    Live = 1,          // the server answers and traces arrive
    NotConnected = 2,  // the server answers, the instrument is not connected
    Stale = 3,         // the server answers, no trace for kPlantStaleSeconds or longer
    NoTraceYet = 4,    // the server answers, no trace since it started
};

// Three poll periods of the instrument.
inline constexpr double kPlantStaleSeconds = 30.0;
// Tanks × planes per tank: slot = tank × 6 + plane, the server's global plane order.
inline constexpr int kPlantSlots = 12;

struct PlantPlane {
    bool bPresent = false;  // the plant has this plane
    std::int32_t nTank = 0;
    std::int32_t nPlane = 0;
    std::int32_t nLines = 0;
    // The plane's size in metres and cells, from its LIVE record; 0 until the record was read.
    std::int32_t nDXmeter = 0;
    std::int32_t nDYmeter = 0;
    std::int32_t nCellsX = 0;
    std::int32_t nCellsY = 0;
    // Head counter of the copy in pCells; 0: no copy yet. A record never published (counter 1) holds
    // zeros, not temperatures, and gives no pCells.
    std::int32_t nCounter = 0;
    // nCellsX × nCellsY temperatures, line 0 first; null until the server published the plane. A new
    // vector for every new copy: the same pointer means the same image.
    std::shared_ptr<const std::vector<float>> pCells;
    double dAgeSeconds = -1.0;  // since the server renewed the plane; negative: not known
};

struct PlantSnapshot {
    ePlantStatus eStatus = ePlantStatus::NoServer;
    // Changes each time a broker is created: planes of an earlier server are not this one's.
    std::uint64_t nServer = 0;
    std::uint32_t dwTick = 0;   // TimeSource's tick of the snapshot
    double dSecondsSinceTrace = -1.0;  // negative: not known
    std::int32_t nTanks = 0;
    std::int32_t nPlanes = 0;
    std::array<PlantPlane, kPlantSlots> aSlots;  // by slot; empty while there is no server
    // The server's active alarms as it answered them last; null while they are unknown.
    std::shared_ptr<const std::vector<CActiveAlarm>> pAlarms;
};
