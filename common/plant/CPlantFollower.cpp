// The follower's loop: broker creation with back-off, a look at the process's status watch every second,
// copies of the LIVE records whose head counter moved, and one snapshot per cycle.
#include "CPlantFollower.h"

#include "IPyrolanBrokerCallTimeout.h"
#include "OpenServerRegion.h"
#include "PlantTypes.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// Back-off between failed creations: 1 s, then 2 s, then 4 s and so on, capped at kMaxBackOffMs.
// It returns to 1 s after a successful creation.
constexpr std::uint32_t kFirstBackOffMs = 1000;
// The status watch is read at most once per this interval while a broker is held.
constexpr std::uint32_t kLivenessMs = 1000;
// Set as every broker call's time-out after creation. It also bounds how long Connect waits for
// the first status.
constexpr std::int32_t kCallTimeoutMs = 2000;
// With the 2000 ms bound, Connect takes at most about 100 looks at the first status.
constexpr std::uint32_t kFirstStatusPollMs = 20;
// Only tanks 0 and 1 are read, even when the server reports more.
constexpr std::int32_t kTanks = 2;

} // namespace

CPlantFollower::CPlantFollower(const QDBusConnection& connection, std::string strProgram, LogFunction fnLog,
                               PublishFunction fnPublish)
    : m_connection(connection), m_strProgram(std::move(strProgram)), m_fnLog(std::move(fnLog)),
      m_fnPublish(std::move(fnPublish))
{
}

CPlantFollower::~CPlantFollower() { Stop(); }

void CPlantFollower::Start()
{
    // Cleared before the thread starts. The watcher exists before Loop runs, because MakeSnapshot
    // reads it on every cycle.
    m_bStop = false;
    m_pAlarms = std::make_unique<CActiveAlarmsWatcher>(m_connection, m_strProgram, m_fnLog);
    m_pAlarms->start();
    m_thread = std::thread([this] { Loop(); });
}

void CPlantFollower::Stop()
{
    // The loop is joined before the watcher is destroyed, since Loop calls m_pAlarms->Read() until
    // it ends. Loop disconnects on its own way out.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_pAlarms.reset();
}

std::shared_ptr<IPyrolanBroker> CPlantFollower::Broker() const
{
    // Other threads get their own reference, so Loop can reset m_pBroker while they still use the
    // broker.
    std::lock_guard<std::mutex> lock(m_brokerMutex);
    return m_pBroker;
}

void CPlantFollower::Loop()
{
    const std::uint32_t dwStart = TimeSource().TickCount();
    std::uint32_t dwNextAttempt = dwStart;
    std::uint32_t dwBackOff = kFirstBackOffMs;
    std::uint32_t dwLastCheck = dwStart;
    while (!m_bStop) {
        std::uint32_t dwNow = TimeSource().TickCount();
        // The signed difference survives the 32-bit tick wrapping. For example, now = 0x10 and
        // next = 0xFFFFFFF0 differ by 32, which counts as due.
        if (!m_pBroker && static_cast<std::int32_t>(dwNow - dwNextAttempt) >= 0) {
            if (Connect()) {
                dwBackOff = kFirstBackOffMs;
                dwLastCheck = TimeSource().TickCount();
            } else {
                // The back-off is measured from the end of the failed attempt, which may itself
                // have taken seconds.
                dwNextAttempt = TimeSource().TickCount() + dwBackOff;
                // Failures at 1 s and then 2 s give waits of 1 s, 2 s, then 4 s, until the cap
                // holds the wait steady.
                dwBackOff = std::min(dwBackOff * 2, kMaxBackOffMs);
            }
            // Refreshed because creation can block for up to the call time-outs.
            dwNow = TimeSource().TickCount();
        }
        // After a connect, dwLastCheck is the connect's end, so the first liveness look comes a
        // second later.
        if (m_pBroker && dwNow - dwLastCheck >= kLivenessMs) {
            dwLastCheck = dwNow;
            const HRESULT hr = ReadStatus(dwNow);
            if (FAILED(hr)) {
                Log("the server has gone (0x%08X), creating the broker anew", static_cast<unsigned>(hr));
                Disconnect();
                // A server that has gone is created anew on the next cycle without waiting; the
                // back-off is already at its first step.
                dwNextAttempt = dwNow;
            }
        }
        // Called on every cycle; it returns at once when the region's tick has not moved since the
        // last complete copy.
        if (m_pBroker)
            ReadRegion();

        // A snapshot is published on every cycle, a NoServer one included.
        m_fnPublish(MakeSnapshot(dwNow));
        if (!m_bStop)
            TimeSource().Sleep(kCycleMs);
    }
    Disconnect();
}

bool CPlantFollower::Connect()
{
    std::shared_ptr<IPyrolanBroker> pBroker;
    // Stop can cut a slow creation short through m_bStop.
    HRESULT hr = CreatePyrolanBroker(kBrokerClassId, &pBroker, m_connection, [this] { return m_bStop.load(); });
    if (FAILED(hr)) {
        if (!m_bStop)
            Log("ERROR on CreatePyrolanBroker() : 0x%X/%d.", static_cast<unsigned>(hr), hr);
        return false;
    }
    // The layout calls wait this long at most instead of libdbus's 25 s.
    std::shared_ptr<IPyrolanBrokerCallTimeout> pTimeout;
    // When the proxy offers no call time-out, the layout calls keep the default time-out.
    if (SUCCEEDED(QueryBrokerCallTimeout(pBroker, &pTimeout)))
        pTimeout->SetCallTimeout(kCallTimeoutMs);
    std::int32_t nTanks = 0;
    hr = pBroker->get_TankNumber(&nTanks);
    // The layout is gathered locally and only stored in the members once every step has succeeded.
    std::array<PlantPlane, kPlantSlots> aSlots;
    std::int32_t nPlanes = 0;
    // The first failing call ends both loops. Its hr then skips the region and makes Connect fail.
    for (std::int32_t t = 0; SUCCEEDED(hr) && t < nTanks && t < kTanks; ++t) {
        std::int32_t nTankPlanes = 0;
        hr = pBroker->get_PlaneNumber(t, &nTankPlanes);
        for (std::int32_t p = 0; SUCCEEDED(hr) && p < nTankPlanes && p < ePlaneMax; ++p) {
            // For example, tank 1, plane 2 fills slot 1 x 6 + 2 = 8.
            PlantPlane& plane = aSlots[static_cast<std::size_t>(GlobalPlaneIndex(t, p))];
            plane.nTank = t;
            plane.nPlane = p;
            hr = pBroker->get_LinesNumber(t, p, &plane.nLines);
            plane.bPresent = SUCCEEDED(hr);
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
        Log("ERROR on reading the plant layout : 0x%X/%d.", static_cast<unsigned>(hr), hr);
        return false;
    }
    const std::string& strRegion = opened.strName;
    // A replaced region is logged with its own status text; every other status is logged with the
    // reader's error text.
    if (opened.status != eRegionStatus_Ok) {
        Log("ERROR on mapping the LIVE region '%s' : %s", strRegion.c_str(),
            opened.status == eRegionStatus_Replaced ? RegionStatusText(opened.status) : m_reader.ErrorString().c_str());
        return false;
    }
    std::shared_ptr<IPyrolanBrokerStatusWatch> pWatch;
    hr = QueryBrokerStatusWatch(pBroker, &pWatch);
    if (FAILED(hr)) {
        Log("ERROR on QueryBrokerStatusWatch() : 0x%X/%d.", static_cast<unsigned>(hr), hr);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_brokerMutex);
        m_pBroker = std::move(pBroker);
    }
    // Counts brokers created, so a snapshot's nServer changes whenever a new server is followed.
    ++m_nServer;
    m_pWatch = std::move(pWatch);
    // Until the watch first answers S_OK, snapshots read NoServer.
    m_bStatusKnown = false;
    m_bSilent = false;
    m_nTanks = nTanks;
    m_nPlanes = nPlanes;
    m_aSlots = aSlots;
    // Forces a full copy on the next ReadRegion, even if the new region's tick equals the old one.
    m_bCopied = false;
    Log("broker created, %d tank(s), %d plane(s), LIVE region '%s'", m_nTanks, m_nPlanes, strRegion.c_str());
    // The watcher's first answer comes within a call's time; until then the status reads no server.
    for (std::uint32_t dwWaited = 0; !m_bStatusKnown && !m_bStop && dwWaited < static_cast<std::uint32_t>(kCallTimeoutMs);
         dwWaited += kFirstStatusPollMs) {
        // A server that goes during this wait drops the new broker at once.
        if (FAILED(ReadStatus(TimeSource().TickCount()))) {
            Disconnect();
            return false;
        }
        if (!m_bStatusKnown)
            TimeSource().Sleep(kFirstStatusPollMs);
    }
    // Also reached after 2 s with the status still unknown; snapshots stay NoServer until a
    // reading arrives.
    return true;
}

HRESULT CPlantFollower::ReadStatus(std::uint32_t dwNow)
{
    const IPyrolanBrokerStatusWatch::Reading reading = m_pWatch->Read();
    // Only a server that has lost its bus name, or ends, has gone; a slow one is held on to.
    if (reading.hrServer == RPC_S_SERVER_UNAVAILABLE || reading.hrServer == CO_E_SERVER_STOPPING)
        return reading.hrServer;
    // Silence is logged only when it starts or ends, not on every look.
    const bool bSilent = reading.dwSilentMs >= kSilenceMs;
    if (bSilent != m_bSilent)
        Log(bSilent ? "the server has not answered for %u s, holding on to it" : "the server answers again after %u s",
            static_cast<unsigned>(reading.dwSilentMs / 1000U));
    m_bSilent = bSilent;
    // A reading that is neither S_OK nor gone keeps the previous status values as they were.
    if (reading.hrServer != S_OK)
        return S_OK;
    m_bStatusKnown = true;
    m_bConnected = reading.bConnected;
    m_dSecondsSinceTrace = reading.dSecondsSinceTrace;
    // The local tick at which the server took its status. For example, now = 50000 and
    // dwSinceStatusMs = 300 give 49700.
    m_dwStatusTick = dwNow - reading.dwSinceStatusMs;
    // The ages as they were at the status answer, so that Aged carries both forward alike.
    const double dAgesLater =
        (static_cast<double>(reading.dwSinceStatusMs) - static_cast<double>(reading.dwSinceAgesMs)) / 1000.0;
    // For example, status 300 ms old and ages 1200 ms old give dAgesLater = -0.9, so an age of 5.0
    // s becomes 5.9 s at status time.
    for (std::size_t nSlot = 0; nSlot < m_adPlaneAge.size(); ++nSlot) {
        // Slot and global plane index are both tank x 6 + plane.
        const double dAge =
            m_aSlots[nSlot].bPresent && nSlot < reading.vPlaneAges.size() ? reading.vPlaneAges[nSlot] : -1.0;
        // A negative age means unknown and stays -1. Ages taken after the status are clamped at 0.
        m_adPlaneAge[nSlot] = dAge >= 0.0 ? std::max(dAge - dAgesLater, 0.0) : -1.0;
    }
    return S_OK;
}

void CPlantFollower::Disconnect()
{
    // The reader and watch go before the broker. Clearing the slots leaves no plane present until
    // the next connect.
    m_reader.Close();
    m_pWatch.reset();
    {
        // The proxy's last reference lets go of the broker, unless a history call still holds it.
        std::lock_guard<std::mutex> lock(m_brokerMutex);
        m_pBroker.reset();
    }
    m_aSlots.fill(PlantPlane{});
}

void CPlantFollower::ReadRegion()
{
    const std::uint32_t dwTick = m_reader.TickCount();
    // An unchanged tick after a complete copy means no record moved.
    if (m_bCopied && dwTick == m_dwCopiedTick)
        return;
    bool bComplete = true;
    for (int k = 0; k < m_reader.RecordCount() && k < kPlantSlots; ++k) {
        LiveRecordInfo info;
        // Records with an unreadable header or an index out of range are skipped without making
        // the copy incomplete.
        if (m_reader.ReadRecordInfo(k, info) != eRegionStatus_Ok || info.nTankIndex < 0 || info.nTankIndex >= kTanks ||
            info.nPlaneIndex < 0 || info.nPlaneIndex >= ePlaneMax)
            continue;
        PlantPlane& plane = m_aSlots[static_cast<std::size_t>(GlobalPlaneIndex(info.nTankIndex, info.nPlaneIndex))];
        // A counter of 0 means nothing has been copied into this plane, so the copy is made
        // whatever the record's counter is.
        const std::optional<std::int32_t> nSince =
            plane.nCounter != 0 ? std::optional<std::int32_t>(plane.nCounter) : std::nullopt;
        // One buffer is reused across records until one of them is kept in a plane.
        m_vCells.resize(static_cast<std::size_t>(info.nCellCount));
        std::int32_t nCounter = 0;
        std::int32_t nCells = 0;
        const eRegionStatus status =
            m_reader.CopyIfChanged(k, nSince, m_vCells.data(), m_vCells.size(), &nCounter, &nCells);
        if (status == eRegionStatus_Unchanged)
            continue;
        // A rewrite in progress, or one with other sizes since the record was read: read again next cycle.
        if (status != eRegionStatus_Ok || nCells != info.nCellCount) {
            // An incomplete pass keeps the old m_dwCopiedTick, so every record is tried again next
            // cycle. Unchanged records are still skipped by their counter.
            bComplete = false;
            continue;
        }
        plane.nCounter = nCounter;
        plane.nDXmeter = info.nDXmeter;
        plane.nDYmeter = info.nDYmeter;
        plane.nCellsX = info.nTermogrammCount4DX;
        plane.nCellsY = info.nTermogrammCount4DY;
        // A counter of 0 or 1 drops the previous cells, so the plane shows none.
        if (nCounter > 1) {
            // Published snapshots share the kept vector read-only; m_vCells gets a fresh empty
            // vector for the next record.
            plane.pCells = std::make_shared<const std::vector<float>>(std::move(m_vCells));
            m_vCells = std::vector<float>();
        } else {
            plane.pCells.reset();
        }
    }
    if (bComplete) {
        m_dwCopiedTick = dwTick;
        m_bCopied = true;
    }
}

double CPlantFollower::Aged(double dSeconds, std::uint32_t dwNow) const
{
    // For example, an age of 2.0 s with now 2500 ms after the status tick gives 4.5 s. A negative
    // age stays -1.
    return dSeconds < 0.0 ? -1.0 : dSeconds + static_cast<double>(dwNow - m_dwStatusTick) / 1000.0;
}

std::shared_ptr<const PlantSnapshot> CPlantFollower::MakeSnapshot(std::uint32_t dwNow) const
{
    auto pSnapshot = std::make_shared<PlantSnapshot>();
    PlantSnapshot& snapshot = *pSnapshot;
    snapshot.nServer = m_nServer;
    snapshot.dwTick = dwNow;
    // The alarms are served on a thread of the server's own and may answer while its broker does not.
    snapshot.pAlarms = m_pAlarms->Read();
    // A silent server also reads NoServer, though its broker is held.
    if (!m_pBroker || !m_bStatusKnown || m_bSilent) {
        snapshot.eStatus = ePlantStatus::NoServer;
        return pSnapshot;
    }
    snapshot.nTanks = m_nTanks;
    snapshot.nPlanes = m_nPlanes;
    // Slots without a plane keep the snapshot's default values.
    for (std::size_t nSlot = 0; nSlot < m_aSlots.size(); ++nSlot) {
        if (!m_aSlots[nSlot].bPresent)
            continue;
        snapshot.aSlots[nSlot] = m_aSlots[nSlot];
        snapshot.aSlots[nSlot].dAgeSeconds = Aged(m_adPlaneAge[nSlot], dwNow);
    }
    snapshot.dSecondsSinceTrace = Aged(m_dSecondsSinceTrace, dwNow);
    // NotConnected outranks NoTraceYet, which outranks Stale.
    if (!m_bConnected)
        snapshot.eStatus = ePlantStatus::NotConnected;
    else if (snapshot.dSecondsSinceTrace < 0.0)
        snapshot.eStatus = ePlantStatus::NoTraceYet;
    else if (snapshot.dSecondsSinceTrace >= kPlantStaleSeconds)
        snapshot.eStatus = ePlantStatus::Stale;
    else
        snapshot.eStatus = ePlantStatus::Live;
    return pSnapshot;
}

void CPlantFollower::Log(const char* szFormat, ...) const
{
    char line[1024];
    va_list args;
    va_start(args, szFormat);
    // Longer lines are cut to 1023 characters; an encoding error logs only the program's name.
    const int nWritten = std::vsnprintf(line, sizeof(line), szFormat, args);
    va_end(args);
    if (nWritten < 0)
        line[0] = '\0';
    m_fnLog(m_strProgram + ": " + line);
}
