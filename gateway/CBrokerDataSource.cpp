// Snapshots of the plant into register images: a plane's figures are computed once per new image.
#include "CBrokerDataSource.h"

#include "GatewayLog.h"
#include "TimeSource.h"

#include <algorithm>
#include <string>
#include <utility>

// Publish walks the register map's slots while indexing the plant's, and these checks keep the two
// counts equal.
static_assert(ModbusMap::kPlaneSlots == kPlantSlots);
static_assert(ModbusMap::kStaleSeconds == kPlantStaleSeconds);

namespace {

eGatewayStatus GatewayStatus(ePlantStatus eStatus)
{
    switch (eStatus) {
    case ePlantStatus::Live:
        return eGatewayStatus_Live;
    case ePlantStatus::NotConnected:
        return eGatewayStatus_NotConnected;
    case ePlantStatus::Stale:
        return eGatewayStatus_Stale;
    case ePlantStatus::NoTraceYet:
        return eGatewayStatus_NoTraceYet;
    case ePlantStatus::NoServer:
        break;
    }
    // NoServer and any value outside the listed ones both end here.
    return eGatewayStatus_NoServer;
}

} // namespace

CBrokerDataSource::CBrokerDataSource(const QDBusConnection& connection, const AlarmThresholds& thresholds,
                                     PublishFunction fnPublish)
    : m_thresholds(thresholds), m_fnPublish(std::move(fnPublish)),
      m_follower(
          connection, "PyrolanModbusGateway", [](const std::string& strLine) { GatewayLog("%s", strLine.c_str()); },
          [this](std::shared_ptr<const PlantSnapshot> pPlant) { Publish(*pPlant); })
{
}

CBrokerDataSource::~CBrokerDataSource() { Stop(); }

void CBrokerDataSource::Start()
{
    // Set before the follower starts, so the first Publish already counts from it.
    m_dwStart = TimeSource().TickCount();
    m_follower.Start();
}

void CBrokerDataSource::Stop() { m_follower.Stop(); }

void CBrokerDataSource::Publish(const PlantSnapshot& plant)
{
    GatewaySnapshot snapshot;
    snapshot.eStatus = GatewayStatus(plant.eStatus);
    // Unsigned subtraction survives the tick counter's wrap; the seconds then wrap at 16 bits:
    // 70,000,000 ms since Start give 70000 s, stored as 4464.
    snapshot.nHeartbeat = static_cast<std::uint16_t>((plant.dwTick - m_dwStart) / 1000U);
    snapshot.dSecondsSinceTrace = plant.dSecondsSinceTrace;
    snapshot.nTanks = plant.nTanks;
    snapshot.nPlanes = plant.nPlanes;
    snapshot.pAlarms = plant.pAlarms;
    for (std::size_t nSlot = 0; nSlot < m_aSlots.size(); ++nSlot) {
        const PlantPlane& plane = plant.aSlots[nSlot];
        SlotFigures& slot = m_aSlots[nSlot];
        // When a snapshot carries the same shared image as the one last computed, the pointer
        // comparison skips computing its figures again; this runs even for slots that are not
        // present.
        if (plane.pCells && plane.pCells != slot.pCells) {
            slot.figures.ComputeFromImage(*plane.pCells, plane.nCellsX, plane.nCellsY);
            slot.pCells = plane.pCells;
        }
        if (!plane.bPresent)
            continue;
        PlaneFigures& figures = snapshot.aSlots[nSlot];
        // A record that was never published (counter 1) holds zeros, not temperatures.
        if (plane.nCounter > 1 && plane.pCells) {
            figures = slot.figures;
        } else {
            figures.nLines = plane.nLines;
            figures.vLines.assign(static_cast<std::size_t>(std::max(figures.nLines, 0)), LineFigures{});
            figures.nFirstEmptyLine = figures.nLines > 0 ? 0 : 0xFFFF;
        }
        figures.bPresent = true;
        figures.dAgeSeconds = plane.dAgeSeconds;
    }
    // Each call publishes a fresh image built from the snapshot and the thresholds.
    m_fnPublish(std::make_shared<const CRegisterImage>(snapshot, m_thresholds));
}
