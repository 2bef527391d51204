// The data loop: broker creation with back-off, a look at the process's status watch every second, LIVE
// region copies when its tick moved, and one register image per cycle.
#include "CBrokerDataSource.h"

#include "GatewayLog.h"
#include "IPyrolanBrokerCallTimeout.h"
#include "OpenServerRegion.h"
#include "PlantTypes.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kFirstBackOffMs = 1000;
constexpr std::uint32_t kLivenessMs = 1000;
constexpr std::int32_t kCallTimeoutMs = 2000;
constexpr std::uint32_t kFirstStatusPollMs = 20;

} // namespace

CBrokerDataSource::CBrokerDataSource(const QDBusConnection& connection, const AlarmThresholds& thresholds,
                                     PublishFunction fnPublish)
    : m_connection(connection), m_thresholds(thresholds), m_fnPublish(std::move(fnPublish))
{
}

CBrokerDataSource::~CBrokerDataSource() { Stop(); }

void CBrokerDataSource::Start()
{
    m_bStop = false;
    m_pAlarms = std::make_unique<CActiveAlarmsWatcher>(m_connection, "PyrolanModbusGateway",
                                                       [](const std::string& strLine) { GatewayLog("%s", strLine.c_str()); });
    m_pAlarms->start();
    m_thread = std::thread([this] { Loop(); });
}

void CBrokerDataSource::Stop()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_pAlarms.reset();
}

void CBrokerDataSource::Loop()
{
    const std::uint32_t dwStart = TimeSource().TickCount();
    std::uint32_t dwNextAttempt = dwStart;
    std::uint32_t dwBackOff = kFirstBackOffMs;
    std::uint32_t dwLastCheck = dwStart;
    while (!m_bStop) {
        std::uint32_t dwNow = TimeSource().TickCount();
        if (!m_pBroker && static_cast<std::int32_t>(dwNow - dwNextAttempt) >= 0) {
            if (Connect()) {
                dwBackOff = kFirstBackOffMs;
                dwLastCheck = TimeSource().TickCount();
            } else {
                dwNextAttempt = TimeSource().TickCount() + dwBackOff;
                dwBackOff = std::min(dwBackOff * 2, kMaxBackOffMs);
            }
            dwNow = TimeSource().TickCount();
        }
        if (m_pBroker && dwNow - dwLastCheck >= kLivenessMs) {
            dwLastCheck = dwNow;
            const HRESULT hr = ReadStatus(dwNow);
            if (FAILED(hr)) {
                GatewayLog("PyrolanModbusGateway: the server has gone (0x%08X), creating the broker anew",
                           static_cast<unsigned>(hr));
                Disconnect();
                dwNextAttempt = dwNow;
            }
        }
        if (m_pBroker)
            ReadRegion();

        GatewaySnapshot snapshot;
        snapshot.nHeartbeat = static_cast<std::uint16_t>((dwNow - dwStart) / 1000U);
        FillSnapshot(snapshot, dwNow);
        m_fnPublish(std::make_shared<const CRegisterImage>(snapshot, m_thresholds));
        if (!m_bStop)
            TimeSource().Sleep(kCycleMs);
    }
    Disconnect();
}

bool CBrokerDataSource::Connect()
{
    std::shared_ptr<IPyrolanBroker> pBroker;
    HRESULT hr = CreatePyrolanBroker(kBrokerClassId, &pBroker, m_connection, [this] { return m_bStop.load(); });
    if (FAILED(hr)) {
        if (!m_bStop)
            GatewayLog("PyrolanModbusGateway: ERROR on CreatePyrolanBroker() : 0x%X/%d.", static_cast<unsigned>(hr), hr);
        return false;
    }
    // The layout calls wait this long at most instead of libdbus's 25 s.
    std::shared_ptr<IPyrolanBrokerCallTimeout> pTimeout;
    if (SUCCEEDED(QueryBrokerCallTimeout(pBroker, &pTimeout)))
        pTimeout->SetCallTimeout(kCallTimeoutMs);
    std::int32_t nTanks = 0;
    hr = pBroker->get_TankNumber(&nTanks);
    m_abPresent.fill(false);
    m_anLines.fill(0);
    std::int32_t nPlanes = 0;
    for (std::int32_t t = 0; SUCCEEDED(hr) && t < nTanks && t < 2; ++t) {
        std::int32_t nTankPlanes = 0;
        hr = pBroker->get_PlaneNumber(t, &nTankPlanes);
        for (std::int32_t p = 0; SUCCEEDED(hr) && p < nTankPlanes && p < ePlaneMax; ++p) {
            const std::size_t nSlot = static_cast<std::size_t>(t * ePlaneMax + p);
            hr = pBroker->get_LinesNumber(t, p, &m_anLines[nSlot]);
            m_abPresent[nSlot] = SUCCEEDED(hr);
            ++nPlanes;
        }
    }
    // Only the object this server created and writes is taken, whatever another server of this user does.
    ServerRegionOpen opened;
    if (SUCCEEDED(hr)) {
        opened = OpenServerRegion(*pBroker, m_reader);
        hr = opened.hrName;
    }
    if (FAILED(hr)) {
        GatewayLog("PyrolanModbusGateway: ERROR on reading the plant layout : 0x%X/%d.", static_cast<unsigned>(hr), hr);
        return false;
    }
    const std::string& strRegion = opened.strName;
    if (opened.status != eRegionStatus_Ok) {
        GatewayLog("PyrolanModbusGateway: ERROR on mapping the LIVE region '%s' : %s", strRegion.c_str(),
                   opened.status == eRegionStatus_Replaced ? RegionStatusText(opened.status)
                                                           : m_reader.ErrorString().c_str());
        return false;
    }
    std::shared_ptr<IPyrolanBrokerStatusWatch> pWatch;
    hr = QueryBrokerStatusWatch(pBroker, &pWatch);
    if (FAILED(hr)) {
        GatewayLog("PyrolanModbusGateway: ERROR on QueryBrokerStatusWatch() : 0x%X/%d.", static_cast<unsigned>(hr), hr);
        return false;
    }
    m_pBroker = std::move(pBroker);
    m_pWatch = std::move(pWatch);
    m_bStatusKnown = false;
    m_bSilent = false;
    m_nTanks = nTanks;
    m_nPlanes = nPlanes;
    m_aSlots.fill(SlotState{});
    m_bCopied = false;
    GatewayLog("PyrolanModbusGateway: broker created, %d tank(s), %d plane(s), LIVE region '%s'", m_nTanks, m_nPlanes,
               strRegion.c_str());
    // The watcher's first answer comes within a call's time; until then the status reads no server.
    for (std::uint32_t dwWaited = 0; !m_bStatusKnown && !m_bStop && dwWaited < static_cast<std::uint32_t>(kCallTimeoutMs);
         dwWaited += kFirstStatusPollMs) {
        if (FAILED(ReadStatus(TimeSource().TickCount()))) {
            Disconnect();
            return false;
        }
        if (!m_bStatusKnown)
            TimeSource().Sleep(kFirstStatusPollMs);
    }
    return true;
}

HRESULT CBrokerDataSource::ReadStatus(std::uint32_t dwNow)
{
    const IPyrolanBrokerStatusWatch::Reading reading = m_pWatch->Read();
    // Only a server that has lost its bus name, or ends, has gone; a slow one is held on to.
    if (reading.hrServer == RPC_S_SERVER_UNAVAILABLE || reading.hrServer == CO_E_SERVER_STOPPING)
        return reading.hrServer;
    const bool bSilent = reading.dwSilentMs >= kSilenceMs;
    if (bSilent != m_bSilent)
        GatewayLog(bSilent ? "PyrolanModbusGateway: the server has not answered for %u s, holding on to it"
                           : "PyrolanModbusGateway: the server answers again after %u s",
                   static_cast<unsigned>(reading.dwSilentMs / 1000U));
    m_bSilent = bSilent;
    if (reading.hrServer != S_OK)
        return S_OK;
    m_bStatusKnown = true;
    m_bConnected = reading.bConnected;
    m_dSecondsSinceTrace = reading.dSecondsSinceTrace;
    m_dwStatusTick = dwNow - reading.dwSinceStatusMs;
    // The ages as they were at the status answer, so that Aged carries both forward alike.
    const double dAgesLater =
        (static_cast<double>(reading.dwSinceStatusMs) - static_cast<double>(reading.dwSinceAgesMs)) / 1000.0;
    for (std::size_t nSlot = 0; nSlot < m_adPlaneAge.size(); ++nSlot) {
        // Slot and global plane index are both tank x 6 + plane.
        const double dAge = m_abPresent[nSlot] && nSlot < reading.vPlaneAges.size() ? reading.vPlaneAges[nSlot] : -1.0;
        m_adPlaneAge[nSlot] = dAge >= 0.0 ? std::max(dAge - dAgesLater, 0.0) : -1.0;
    }
    return S_OK;
}

void CBrokerDataSource::Disconnect()
{
    m_reader.Close();
    m_pWatch.reset();
    // The proxy's last reference lets go of the broker.
    m_pBroker.reset();
    m_aSlots.fill(SlotState{});
}

void CBrokerDataSource::ReadRegion()
{
    const std::uint32_t dwTick = m_reader.TickCount();
    if (m_bCopied && dwTick == m_dwCopiedTick)
        return;
    bool bComplete = true;
    for (int k = 0; k < m_reader.RecordCount() && k < ModbusMap::kPlaneSlots; ++k) {
        LiveRecordInfo info;
        if (m_reader.ReadRecordInfo(k, info) != eRegionStatus_Ok || info.nTankIndex < 0 || info.nTankIndex > 1 ||
            info.nPlaneIndex < 0 || info.nPlaneIndex >= ePlaneMax)
            continue;
        SlotState& slot = m_aSlots[static_cast<std::size_t>(info.nTankIndex * ePlaneMax + info.nPlaneIndex)];
        std::int32_t nCounter = 0;
        if (m_reader.CopyTemperatures(k, m_vCells, 10, &nCounter) != eRegionStatus_Ok) {
            bComplete = false;  // a rewrite in progress: read again next cycle
            continue;
        }
        if (nCounter == slot.nCounter)
            continue;
        slot.nCounter = nCounter;
        slot.figures.ComputeFromImage(m_vCells, info.nTermogrammCount4DX, info.nTermogrammCount4DY);
    }
    if (bComplete) {
        m_dwCopiedTick = dwTick;
        m_bCopied = true;
    }
}

double CBrokerDataSource::Aged(double dSeconds, std::uint32_t dwNow) const
{
    return dSeconds < 0.0 ? -1.0 : dSeconds + static_cast<double>(dwNow - m_dwStatusTick) / 1000.0;
}

void CBrokerDataSource::FillSnapshot(GatewaySnapshot& snapshot, std::uint32_t dwNow) const
{
    // The alarms are served on a thread of the server's own and may answer while its broker does not.
    snapshot.pAlarms = m_pAlarms->Read();
    if (!m_pBroker || !m_bStatusKnown || m_bSilent) {
        snapshot.eStatus = eGatewayStatus_NoServer;
        return;
    }
    snapshot.nTanks = m_nTanks;
    snapshot.nPlanes = m_nPlanes;
    for (std::size_t nSlot = 0; nSlot < m_aSlots.size(); ++nSlot) {
        const SlotState& slot = m_aSlots[nSlot];
        PlaneFigures& plane = snapshot.aSlots[nSlot];
        if (!m_abPresent[nSlot])
            continue;
        // A record that was never published (counter 1) holds zeros, not temperatures.
        if (slot.nCounter > 1) {
            plane = slot.figures;
        } else {
            plane.nLines = m_anLines[nSlot];
            plane.vLines.assign(static_cast<std::size_t>(std::max(plane.nLines, 0)), LineFigures{});
            plane.nFirstEmptyLine = plane.nLines > 0 ? 0 : 0xFFFF;
        }
        plane.bPresent = true;
        plane.dAgeSeconds = Aged(m_adPlaneAge[nSlot], dwNow);
    }
    snapshot.dSecondsSinceTrace = Aged(m_dSecondsSinceTrace, dwNow);
    if (!m_bConnected)
        snapshot.eStatus = eGatewayStatus_NotConnected;
    else if (snapshot.dSecondsSinceTrace < 0.0)
        snapshot.eStatus = eGatewayStatus_NoTraceYet;
    else if (snapshot.dSecondsSinceTrace >= ModbusMap::kStaleSeconds)
        snapshot.eStatus = eGatewayStatus_Stale;
    else
        snapshot.eStatus = eGatewayStatus_Live;
}
