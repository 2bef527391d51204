// The viewer control's worker: connecting, reading the layout, mapping the regions and polling.
#include "CViewerConnection.h"

#include "DebugOutput.h"
#include "IPyrolanBrokerCallTimeout.h"
#include "OpenServerRegion.h"
#include "PlantTypes.h"
#include "TimeSource.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The viewer's own marks: a value is valid above this bound, and this is written where there is none.
constexpr float kValidBound = -289.9f;
constexpr float kNoValue = -299.9f;

// "<text> : 0x%X/%d." with one code in hexadecimal and in signed decimal.
std::string WithCode(const char* szText, std::int32_t nCode)
{
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "%s : 0x%X/%d.", szText, static_cast<unsigned>(nCode), nCode);
    return buffer;
}

}  // namespace

CViewerConnection::CViewerConnection(BrokerFactory factory, Notify notify)
    : m_factory(std::move(factory)), m_notify(std::move(notify))
{
    for (int k = 0; k < kMaxPlanes; ++k) {
        m_vPlaneMin[static_cast<std::size_t>(k)].store(0.0f);
        m_vPlaneMax[static_cast<std::size_t>(k)].store(0.0f);
    }
}

CViewerConnection::~CViewerConnection() { StopWorker(); }

void CViewerConnection::StartWorker()
{
    SetState(ViewerState::Connecting);
    m_bStop.store(false);
    m_thread = std::thread([this] { WorkerMain(); });
}

void CViewerConnection::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutexWake);
        m_bStop.store(true);
    }
    m_cvWake.notify_all();
}

void CViewerConnection::StopWorker()
{
    RequestStop();
    if (m_thread.joinable())
        m_thread.join();
    std::shared_ptr<IPyrolanBrokerHistory> pHistory;
    {
        std::lock_guard<std::mutex> lock(m_mutexHistory);
        pHistory.swap(m_pIHistory);
    }
    // The reference goes outside the lock: letting go of the broker may talk to the bus.
}

std::string CViewerConnection::GetErrorText() const
{
    std::lock_guard<std::mutex> lock(m_mutexError);
    return m_strError;
}

int CViewerConnection::SelectPlane(int nTankIndex, int nPlaneIndex)
{
    std::lock_guard<std::mutex> lock(m_mutexPlanes);
    const int nPosition = FindPlane(m_vPlanes, nTankIndex, nPlaneIndex);
    m_nTankIndex.store(nTankIndex);
    m_nPlaneIndex.store(nPlaneIndex);
    m_nPlaneListIndex.store(nPosition);
    return nPosition;
}

float CViewerConnection::PlaneMin(int k) const
{
    return k >= 0 && k < kMaxPlanes ? m_vPlaneMin[static_cast<std::size_t>(k)].load(std::memory_order_relaxed) : kNoValue;
}

float CViewerConnection::PlaneMax(int k) const
{
    return k >= 0 && k < kMaxPlanes ? m_vPlaneMax[static_cast<std::size_t>(k)].load(std::memory_order_relaxed) : kNoValue;
}

int CViewerConnection::FindPlane(const std::vector<std::unique_ptr<CPlaneInfo>>& vPlanes, int& nTankIndex,
                                 int& nPlaneIndex)
{
    // Without a list nothing can be resolved yet: the request stays as asked, so that a container
    // that chooses its plane before the layout arrived keeps its choice.
    if (vPlanes.empty())
        return -1;
    const bool bTankKnown = std::any_of(vPlanes.begin(), vPlanes.end(),
                                        [&](const auto& pPlane) { return pPlane->m_nTank == nTankIndex; });
    if (!bTankKnown)
        nTankIndex = 0;
    int nSmallest = 999, nSmallestAt = -1;
    int nLargest = -1, nLargestAt = -1;
    for (std::size_t k = 0; k < vPlanes.size(); ++k) {
        const CPlaneInfo& plane = *vPlanes[k];
        if (plane.m_nTank != nTankIndex)
            continue;
        if (plane.m_nPlane == nPlaneIndex)
            return static_cast<int>(k);
        if (plane.m_nPlane < nSmallest) {
            nSmallest = plane.m_nPlane;
            nSmallestAt = static_cast<int>(k);
        }
        if (plane.m_nPlane > nLargest) {
            nLargest = plane.m_nPlane;
            nLargestAt = static_cast<int>(k);
        }
    }
    if (nPlaneIndex < nSmallest) {
        nPlaneIndex = nSmallest;
        return nSmallestAt;
    }
    if (nPlaneIndex > nLargest) {
        nPlaneIndex = nLargest;
        return nLargestAt;
    }
    // A gap in the tank's plane numbers: the nearest number the tank has, the lower one on a tie, so
    // that the plane shown and the pair reported always agree.
    int nNearest = -1, nNearestAt = -1;
    for (std::size_t k = 0; k < vPlanes.size(); ++k) {
        const CPlaneInfo& plane = *vPlanes[k];
        if (plane.m_nTank != nTankIndex)
            continue;
        const int nDistance = std::abs(plane.m_nPlane - nPlaneIndex);
        const int nBest = nNearestAt < 0 ? -1 : std::abs(nNearest - nPlaneIndex);
        if (nNearestAt < 0 || nDistance < nBest || (nDistance == nBest && plane.m_nPlane < nNearest)) {
            nNearest = plane.m_nPlane;
            nNearestAt = static_cast<int>(k);
        }
    }
    nPlaneIndex = nNearest;
    return nNearestAt;
}

std::shared_ptr<IPyrolanBrokerHistory> CViewerConnection::HistoryInterface() const
{
    std::lock_guard<std::mutex> lock(m_mutexHistory);
    return m_pIHistory;
}

std::shared_ptr<CHistoryRegionReader> CViewerConnection::HistoryRegion() const
{
    std::lock_guard<std::mutex> lock(m_mutexHistory);
    return m_pHistoryRegion;
}

std::shared_ptr<CPlaneInfo> CViewerConnection::HistoryPlane() const
{
    std::lock_guard<std::mutex> lock(m_mutexHistory);
    return m_pHistoryPlane;
}

void CViewerConnection::SetFailed() { SetState(ViewerState::Failed); }

void CViewerConnection::SetState(ViewerState state)
{
    if (m_nState.exchange(state) != state && m_notify)
        m_notify(eNotify::StateChanged);
}

bool CViewerConnection::Fail(const std::string& strError)
{
    if (m_bReconnecting) {
        m_strReconnectError = strError;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutexError);
        m_strError = strError;
    }
    m_nState.store(ViewerState::Failed);
    if (m_notify)
        m_notify(eNotify::StateChanged);  // also when only the text changed
    return false;
}

std::string CViewerConnection::LastFailure() const { return m_bReconnecting ? m_strReconnectError : GetErrorText(); }

void CViewerConnection::SetFreshness(ViewerFreshness freshness)
{
    if (m_nFreshness.exchange(freshness) != freshness && m_notify)
        m_notify(eNotify::FreshnessChanged);
}

ViewerFreshness CViewerConnection::GetFreshness() const
{
    const ViewerFreshness freshness = m_nFreshness.load();
    if (freshness != ViewerFreshness::Live && freshness != ViewerFreshness::Stale &&
        freshness != ViewerFreshness::Waiting)
        return freshness;
    const int k = m_nPlaneListIndex.load();
    if (PlaneStale(k))
        return ViewerFreshness::Stale;
    return PlaneWaiting(k) ? ViewerFreshness::Waiting : ViewerFreshness::Live;
}

bool CViewerConnection::PlaneWaiting(int k) const
{
    if (k < 0 || k >= kMaxPlanes)
        return false;
    const auto i = static_cast<std::size_t>(k);
    const int nCopy = m_anCopy[i].load();
    return m_abOldData[i].load() || nCopy == kNoCopy || (nCopy == kPublication && !m_abRenewed[i].load());
}

bool CViewerConnection::PlaneHoldsOldData(int k) const
{
    return k >= 0 && k < kMaxPlanes && m_abOldData[static_cast<std::size_t>(k)].load();
}

int CViewerConnection::PlaneAge(int k) const
{
    return k >= 0 && k < kMaxPlanes ? m_anPlaneAge[static_cast<std::size_t>(k)].load() : -1;
}

bool CViewerConnection::PlaneStale(int k) const
{
    return k >= 0 && k < kMaxPlanes && m_abPlaneStale[static_cast<std::size_t>(k)].load();
}

void CViewerConnection::ClearError()
{
    std::lock_guard<std::mutex> lock(m_mutexError);
    m_strError.clear();
}

bool CViewerConnection::Wait(std::uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutexWake);
    TimeSource().WaitFor(m_cvWake, lock, milliseconds, [this] { return m_bStop.load(); });
    return !m_bStop.load();
}

void CViewerConnection::WorkerMain()
{
    try {
        SetState(ViewerState::Failed);
        std::shared_ptr<IPyrolanBroker> pBroker;
        const HRESULT hr = m_factory ? m_factory(&pBroker, [this] { return Stopping(); }) : E_FAIL;
        if (!pBroker) {
            // A creation given up on request ends quietly: the control is closing or retrying.
            if (!Stopping())
                Fail(WithCode("ERROR on CoCreateInstance(PyrolanServerLib::CLSID_PyrolanBroker)", hr));
        } else {
            // Creation itself is bounded by the stop request (a server may take a while to start);
            // every later call by its waiting time.
            std::shared_ptr<IPyrolanBrokerCallTimeout> pTimeout;
            if (SUCCEEDED(QueryBrokerCallTimeout(pBroker, &pTimeout)))
                pTimeout->SetCallTimeout(kWorkerCallTimeoutMs);
            SetState(ViewerState::Connecting);
            bool bRun = !Stopping();
            int n = 0;
            while (bRun) {
                if (!InitBrokerInfo(pBroker)) {
                    if (m_notify)
                        m_notify(eNotify::PlaneChanged);
                    bRun = false;
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(m_mutexPlanes);
                    n = static_cast<int>(m_vPlanes.size());
                }
                if (n > 0)
                    break;
                bRun = Wait(kLayoutRetryMs);
            }
            if (bRun && !Stopping()) {
                ResolveSelection();
                // A server that goes is sought again while the last picture stays on display.
                while (PollPlanes(pBroker, n)) {
                    pBroker.reset();
                    if (!Reconnect(pBroker, n))
                        break;
                }
            }
        }
        m_pWatch.reset();
        m_pStatus.reset();
        pBroker.reset();
    } catch (...) {
        // The worker ends silently; the state below says so.
    }
    m_bStop.store(true);
    SetFreshness(ViewerFreshness::Unknown);
    SetState(ViewerState::Idle);
}

void CViewerConnection::ResolveSelection()
{
    {
        // The pair is read under the list's lock: a choice the container makes meanwhile either comes
        // before and is resolved here, or after and is resolved by its own SelectPlane.
        std::lock_guard<std::mutex> lock(m_mutexPlanes);
        int nTankIndex = m_nTankIndex.load();
        int nPlaneIndex = m_nPlaneIndex.load();
        const int nPosition = FindPlane(m_vPlanes, nTankIndex, nPlaneIndex);
        m_nTankIndex.store(nTankIndex);
        m_nPlaneIndex.store(nPlaneIndex);
        m_nPlaneListIndex.store(nPosition);
    }
    if (m_notify)
        m_notify(eNotify::SelectionResolved);
}

bool CViewerConnection::PollPlanes(const std::shared_ptr<IPyrolanBroker>& pBroker, int n)
{
    m_pStatus.reset();
    // One watcher per process asks the server; a broker in the process is asked directly, and one
    // without the status side only whether it answers.
    if (FAILED(QueryBrokerStatusWatch(pBroker, &m_pWatch)))
        QueryBrokerStatus(pBroker, &m_pStatus);
    m_nAgesJudged = 0;
    m_dwLastAnswer = TimeSource().TickCount();
    m_monitor.Reset();
    for (auto& bStale : m_abPlaneStale)
        bStale.store(false);
    for (auto& nAge : m_anPlaneAge)
        nAge.store(-1);
    for (auto& bRenewed : m_abRenewed)
        bRenewed.store(false);
    // The first check comes at once, after the shown plane's first copy.
    std::uint32_t dwLastCheck = TimeSource().TickCount() - CFreshnessMonitor::kCheckPeriodMs;
    std::uint32_t dwLastAges = TimeSource().TickCount() - CFreshnessMonitor::kAgePeriodMs;
    int i = std::clamp(m_nPlaneListIndex.load(), 0, n - 1);
    bool bFirst = true;
    while (!Stopping()) {
        // The shown plane is read first, without waiting.
        if (!bFirst) {
            if (!Wait(kPollMs))
                break;
            i = i + 1 == n ? 0 : i + 1;
        }
        bFirst = false;
        // The record's own head counter says whether the plane changed: the region's tick is only
        // milliseconds, and two publications within one would look like none.
        const bool bWaitingBefore = PlaneWaiting(i);
        if (UpdatePlane(i)) {
            const bool bShown = i == m_nPlaneListIndex.load();
            // The first data of the shown plane end its waiting at once, not at the next check.
            if (bShown && PlaneWaiting(i) != bWaitingBefore && m_notify)
                m_notify(eNotify::FreshnessChanged);
            if (bShown) {
                m_nLiveCopies.fetch_add(1);
                if (!m_pStatus && !m_pWatch)
                    m_ftLastData.store(TimeSource().SystemFileTime());
            }
            if (m_notify)
                m_notify(bShown ? eNotify::PlaneChanged : eNotify::PanelChanged);
        }
        const std::uint32_t dwTime = TimeSource().TickCount();
        if (dwTime - dwLastCheck >= CFreshnessMonitor::kCheckPeriodMs) {
            dwLastCheck = dwTime;
            const bool bAges = dwTime - dwLastAges >= CFreshnessMonitor::kAgePeriodMs;
            if (bAges)
                dwLastAges = dwTime;
            if (CheckServer(pBroker, bAges) == ViewerFreshness::NoServer && m_monitor.ServerGone())
                return !Stopping();
        }
    }
    return false;
}

ViewerFreshness CViewerConnection::CheckServer(const std::shared_ptr<IPyrolanBroker>& pBroker, bool bAges)
{
    CFreshnessMonitor::Check check;
    check.bStatusSide = m_pWatch != nullptr || m_pStatus != nullptr;
    check.bShownStale = PlaneStale(m_nPlaneListIndex.load());
    bool bChanged = false;
    bool bAgesJudged = false;
    double dShownAge = -1.0;
    if (m_pWatch) {
        // No bus call: the process's watcher asked the server.
        const IPyrolanBrokerStatusWatch::Reading reading = m_pWatch->Read();
        check.hrServer = reading.hrServer;
        check.dwSilentMs = reading.dwSilentMs;
        check.bConnected = reading.bConnected;
        if (reading.hrServer == S_OK && reading.nAgesRead != m_nAgesJudged) {
            m_nAgesJudged = reading.nAgesRead;
            bAgesJudged = true;
            const double dSinceAges = static_cast<double>(reading.dwSinceAgesMs) / 1000.0;
            JudgeAges(
                [&reading, dSinceAges](int nTank, int nPlane, double* pdAge) {
                    const auto g = static_cast<std::size_t>(GlobalPlaneIndex(nTank, nPlane));
                    if (g >= reading.vPlaneAges.size())
                        return E_INVALIDARG;
                    const double dAge = reading.vPlaneAges[g];
                    *pdAge = dAge >= 0.0 ? dAge + dSinceAges : -1.0;
                    return S_OK;
                },
                reading.dSecondsSinceTrace >= 0.0
                    ? reading.dSecondsSinceTrace + static_cast<double>(reading.dwSinceStatusMs) / 1000.0
                    : -1.0,
                check, bChanged, dShownAge);
        }
    } else {
        double dSinceTrace = -1.0;
        if (!m_pStatus) {
            std::int32_t nTanks = 0;
            check.hrServer = pBroker->get_TankNumber(&nTanks);
        } else {
            check.hrServer = m_pStatus->GetInstrumentStatus(&check.bConnected, &dSinceTrace, nullptr, nullptr, nullptr);
        }
        const std::uint32_t dwNow = TimeSource().TickCount();
        if (SUCCEEDED(check.hrServer))
            m_dwLastAnswer = dwNow;
        check.dwSilentMs = dwNow - m_dwLastAnswer;
        if (m_pStatus && SUCCEEDED(check.hrServer) && bAges) {
            bAgesJudged = true;
            JudgeAges([this](int nTank, int nPlane,
                             double* pdAge) { return m_pStatus->GetPlaneAge(nTank, nPlane, pdAge); },
                      dSinceTrace, check, bChanged, dShownAge);
        }
    }
    check.bShownWaiting = PlaneWaiting(m_nPlaneListIndex.load());
    const ViewerFreshness freshness = m_monitor.Evaluate(check);
    if (freshness != ViewerFreshness::NoServer && check.hrServer == S_OK && bAgesJudged && dShownAge >= 0.0)
        m_ftLastData.store(TimeSource().SystemFileTime() -
                           static_cast<FILETIME64>(dShownAge * static_cast<double>(kFileTimeTicksPerSecond)));
    if (bChanged && m_notify)
        m_notify(eNotify::FreshnessChanged);
    SetFreshness(freshness);
    return freshness;
}

void CViewerConnection::JudgeAges(const std::function<HRESULT(int nTank, int nPlane, double* pdAge)>& fnAge,
                                  double dSinceTrace, CFreshnessMonitor::Check& check, bool& bChanged,
                                  double& dShownAge)
{
    // The panel shows the shown tank's planes: their ages are judged, the shown plane's among them.
    struct Asked {
        int k, nTank, nPlane;
    };
    std::vector<Asked> vAsked;
    const int nTank = m_nTankIndex.load();
    {
        std::lock_guard<std::mutex> lock(m_mutexPlanes);
        for (std::size_t k = 0; k < m_vPlanes.size(); ++k)
            if (m_vPlanes[k]->m_nTank == nTank)
                vAsked.push_back({static_cast<int>(k), m_vPlanes[k]->m_nTank, m_vPlanes[k]->m_nPlane});
    }
    const int nShown = m_nPlaneListIndex.load();
    check.bShownStale = false;  // also when the shown plane was just changed to another tank
    for (const Asked& asked : vAsked) {
        double dAge = -1.0;
        const HRESULT hr = fnAge(asked.nTank, asked.nPlane, &dAge);
        if (CFreshnessMonitor::IsServerGone(hr)) {
            check.hrServer = hr;
            break;
        }
        if (FAILED(hr))
            dAge = -1.0;
        m_abRenewed[static_cast<std::size_t>(asked.k)].store(dAge >= 0.0);
        const bool bStale = m_monitor.JudgePlane(asked.k, dAge, dSinceTrace);
        const int nAge = dAge >= 0.0 ? static_cast<int>(dAge) : -1;
        const int nOldAge = m_anPlaneAge[static_cast<std::size_t>(asked.k)].exchange(nAge);
        if (m_abPlaneStale[static_cast<std::size_t>(asked.k)].exchange(bStale) != bStale)
            bChanged = true;
        if (asked.k == nShown) {
            dShownAge = dAge;
            check.bShownStale = bStale;
            // The shown plane's age is on display while it is stale.
            if (bStale && nAge != nOldAge)
                bChanged = true;
        }
    }
}

bool CViewerConnection::Reconnect(std::shared_ptr<IPyrolanBroker>& pBroker, int& n)
{
    m_bReconnecting = true;
    std::string strLogged;
    const auto log = [&strLogged](const std::string& strText) {
        // Once per different text: a server that stays away does not fill the log.
        if (strText != strLogged)
            DebugOutputWrite("PyrolanViwer::Reconnect " + strText + "\n");
        strLogged = strText;
    };
    bool bDone = false;
    while (!bDone && Wait(m_monitor.NextRetryDelayMs())) {
        std::shared_ptr<IPyrolanBroker> pNew;
        const HRESULT hr = m_factory ? m_factory(&pNew, [this] { return Stopping(); }) : E_FAIL;
        if (!pNew) {
            if (!Stopping())
                log(WithCode("ERROR on CoCreateInstance(PyrolanServerLib::CLSID_PyrolanBroker)", hr));
            continue;
        }
        std::shared_ptr<IPyrolanBrokerCallTimeout> pTimeout;
        if (SUCCEEDED(QueryBrokerCallTimeout(pNew, &pTimeout)))
            pTimeout->SetCallTimeout(kWorkerCallTimeoutMs);
        // A new server may still be reading its configuration: its layout is asked for as at the start.
        const std::uint32_t nLayoutsBefore = m_nLayouts;
        while (!Stopping()) {
            if (!InitBrokerInfo(pNew)) {
                log(m_strReconnectError);
                break;
            }
            if (m_nLayouts != nLayoutsBefore) {
                {
                    std::lock_guard<std::mutex> lock(m_mutexPlanes);
                    n = static_cast<int>(m_vPlanes.size());
                }
                pBroker = std::move(pNew);
                ResolveSelection();
                bDone = true;
                break;
            }
            if (!Wait(kLayoutRetryMs))
                break;
        }
    }
    m_bReconnecting = false;
    return bDone && !Stopping();
}

bool CViewerConnection::InitBrokerInfo(const std::shared_ptr<IPyrolanBroker>& pBroker)
{
    IPyrolanBroker& broker = *pBroker;
    // While a new server is sought the last picture stays, with the state it had.
    if (!m_bReconnecting) {
        SetState(ViewerState::Idle);
        ClearError();
    }

    std::int32_t nTanks = 0;
    HRESULT hr = broker.get_TankNumber(&nTanks);
    if (hr == E_PENDING)
        return true;
    if (FAILED(hr))
        return Fail(WithCode("ERROR on pIBroker->get_TankNumber()", hr));
    if (nTanks <= 0)
        return true;

    std::vector<std::unique_ptr<CPlaneInfo>> vNew;
    std::size_t nLargest = 0;
    bool bRefusedSome = false;
    for (std::int32_t t = 0; t < nTanks && !Stopping(); ++t) {
        std::int32_t nPlanes = 0;
        hr = broker.get_PlaneNumber(t, &nPlanes);
        if (hr == E_PENDING)
            return true;
        if (FAILED(hr))
            return Fail(WithCode("ERROR on pIBroker->get_PlaneNumber()", hr));
        for (std::int32_t p = 0; p < nPlanes && !Stopping(); ++p) {
            // The LIVE region and the tick table hold 24 planes; those beyond are refused.
            if (vNew.size() == static_cast<std::size_t>(kMaxPlanes)) {
                bRefusedSome = true;
                break;
            }
            std::int32_t nDX = 0, nDY = 0, nCountX = 0, nCountY = 0;
            hr = broker.GetPlaneInfo(t, p, &nDX, &nDY, &nCountX, &nCountY);
            if (hr == E_PENDING)
                return true;
            if (FAILED(hr))
                return Fail(WithCode("ERROR on pIBroker->GetPlaneInfo()", hr));
            try {
                vNew.push_back(std::make_unique<CPlaneInfo>(t, p, nDX, nDY, nCountX, nCountY));
            } catch (const std::bad_alloc&) {
                return Fail("ERROR on std::make_unique<CPlaneInfo> !!!");
            }
            if (vNew.back()->m_nCells > vNew[nLargest]->m_nCells)
                nLargest = vNew.size() - 1;
        }
    }
    if (Stopping() || vNew.empty())
        return true;
    if (bRefusedSome)
        DebugOutputWrite("PyrolanViwer::InitBrokerInfo more than 24 planes, those beyond are not shown\n");

    // The history buffer of an earlier layout stays when it is large enough: a control in history mode
    // keeps showing its image across a reconnection. A larger one takes the image shown over.
    const CPlaneInfo& largest = *vNew[nLargest];
    const std::size_t nHistoryCells = static_cast<std::size_t>(largest.m_nPointsPerLine) * largest.m_nLines;
    const std::shared_ptr<CPlaneInfo> pOldHistoryPlane = HistoryPlane();
    std::size_t nOldHistoryCells = 0;
    if (pOldHistoryPlane) {
        // The user-interface thread grows the buffer for the empty image, under the plane's lock.
        std::lock_guard<std::mutex> lock(pOldHistoryPlane->m_mutex);
        nOldHistoryCells = pOldHistoryPlane->m_vImage.size();
    }
    std::shared_ptr<CPlaneInfo> pHistoryPlane;
    if (pOldHistoryPlane && nOldHistoryCells >= nHistoryCells) {
        pHistoryPlane = pOldHistoryPlane;
    } else {
        try {
            pHistoryPlane = std::make_shared<CPlaneInfo>(0, 0, largest.m_nPointsPerLine, largest.m_nLines,
                                                         largest.m_nPointsPerLine, largest.m_nLines);
        } catch (const std::bad_alloc&) {
        }
        if (!pHistoryPlane || pHistoryPlane->m_vImage.size() != nHistoryCells) {
            char buffer[128];
            std::snprintf(buffer, sizeof(buffer), "ERROR on image allocation for history [%d x %d]",
                          largest.m_nPointsPerLine, largest.m_nLines);
            return Fail(buffer);
        }
        if (pOldHistoryPlane)
            pHistoryPlane->TakeImageOf(*pOldHistoryPlane);
    }

    // Only the object this server created and writes is taken, whatever another server of this user does.
    const ServerRegionOpen opened = OpenServerRegion(broker, m_live);
    if (FAILED(opened.hrName))
        return Fail(WithCode("ERROR on pIBroker->GetSharedName(LIVE)", opened.hrName));
    const eRegionStatus status = opened.status;
    if (status != eRegionStatus_Ok) {
        // shm_open itself failed (no such region, no right to read it); everything after it is the mapping.
        const bool bOpenStep = status == eRegionStatus_OpenFailed && m_live.ErrorString().rfind("shm_open", 0) == 0;
        const int nErrno = RegionStatusErrno(status, m_live.ErrorNumber());
        return Fail(WithCode(bOpenStep ? "ERROR on OpenFileMappingW(LIVE)" : "ERROR on MapViewOfFile(LIVE)", nErrno));
    }
    // Every record must describe its plane of the list before anything is copied from it.
    for (std::size_t k = 0; k < vNew.size(); ++k) {
        const eRegionStatus recordStatus = CheckRecord(static_cast<int>(k), *vNew[k]);
        if (recordStatus != eRegionStatus_Ok) {
            m_live.Close();
            return Fail(WithCode("ERROR on MapViewOfFile(LIVE)", RegionStatusErrno(recordStatus)));
        }
    }

    if (!InitHistoryInfo(pBroker))
        DebugOutputWrite("PyrolanViwer::InitHistoryInfo " + LastFailure() + "\n");
    {
        std::lock_guard<std::mutex> lock(m_mutexHistory);
        m_pHistoryPlane = std::move(pHistoryPlane);
    }

    // A new server after one that went: a plane that matches one of the old list (tank, plane, cell
    // counts) keeps the last copy on display, greyed, until the new server has measured it, so that
    // the picture does not go black meanwhile. The worker alone changes the old list.
    std::array<bool, kMaxPlanes> abOldData{};
    std::array<float, kMaxPlanes> afMin{}, afMax{};
    if (m_bReconnecting) {
        for (std::size_t k = 0; k < vNew.size(); ++k) {
            for (std::size_t j = 0; j < m_vPlanes.size(); ++j) {
                const CPlaneInfo& old = *m_vPlanes[j];
                CPlaneInfo& plane = *vNew[k];
                if (old.m_nTank != plane.m_nTank || old.m_nPlane != plane.m_nPlane ||
                    old.m_nPointsPerLine != plane.m_nPointsPerLine || old.m_nLines != plane.m_nLines)
                    continue;
                // Only the cells: the sizes in metres are the new server's. The new plane is not shared yet.
                std::lock_guard<std::mutex> lock(old.m_mutex);
                const bool bHeld = m_abOldData[j].load() || old.HoldsMeasuredData();
                if (bHeld && old.m_vImage.size() == plane.m_vImage.size()) {
                    plane.m_vImage = old.m_vImage;
                    abOldData[k] = true;
                    afMin[k] = PlaneMin(static_cast<int>(j));
                    afMax[k] = PlaneMax(static_cast<int>(j));
                }
                break;
            }
        }
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(kMaxPlanes); ++k) {
        m_vPlaneMin[k].store(afMin[k]);
        m_vPlaneMax[k].store(afMax[k]);
        m_abOldData[k].store(abOldData[k]);
        m_anCopy[k].store(kNoCopy);
        m_anNewCounter[k].reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutexPlanes);
        m_vPlanes.swap(vNew);
    }
    vNew.clear();  // the old list goes after the lock is released
    ++m_nLayouts;
    m_nLiveCopies.store(0);
    ClearError();
    SetState(ViewerState::Ready);
    return true;
}

bool CViewerConnection::InitHistoryInfo(const std::shared_ptr<IPyrolanBroker>& pBroker)
{
    // The history requests wait longer than the worker's calls, through a reference of their own.
    std::shared_ptr<IPyrolanBroker> pHistoryBroker = pBroker;
    std::shared_ptr<IPyrolanBrokerCallTimeout> pTimeout;
    std::shared_ptr<IPyrolanBroker> pClone;
    if (SUCCEEDED(QueryBrokerCallTimeout(pBroker, &pTimeout)) &&
        SUCCEEDED(pTimeout->CloneWithCallTimeout(kHistoryCallTimeoutMs, &pClone)) && pClone)
        pHistoryBroker = pClone;
    std::shared_ptr<IPyrolanBrokerHistory> pHistory;
    if (FAILED(QueryBrokerHistory(pHistoryBroker, &pHistory)) || !pHistory)
        return Fail("ERROR on pIBroker->QueryInterface(IPyrolanBrokerHistory)");
    auto pRegion = std::make_shared<CHistoryRegionReader>();
    const ServerRegionOpen opened = OpenServerRegion(*pHistory, *pRegion);
    if (FAILED(opened.hrName))
        return Fail(WithCode("ERROR on pIHistory->GetSharedName(HISTORY)", opened.hrName));
    const eRegionStatus status = opened.status;
    if (status != eRegionStatus_Ok) {
        const bool bOpenStep = status == eRegionStatus_OpenFailed && pRegion->ErrorString().rfind("shm_open", 0) == 0;
        const int nErrno = RegionStatusErrno(status, pRegion->ErrorNumber());
        return Fail(WithCode(bOpenStep ? "ERROR on OpenFileMappingW(HISTORY)" : "ERROR on MapViewOfFile(HISTORY)",
                             nErrno));
    }
    std::lock_guard<std::mutex> lock(m_mutexHistory);
    m_pHistoryRegion = std::move(pRegion);
    m_pIHistory = std::move(pHistory);
    return true;
}

eRegionStatus CViewerConnection::CheckRecord(int nRecord, const CPlaneInfo& plane) const
{
    LiveRecordInfo info;
    const eRegionStatus status = m_live.ReadRecordInfo(nRecord, info);
    if (status != eRegionStatus_Ok)
        return status;
    if (info.nTankIndex != plane.m_nTank || info.nPlaneIndex != plane.m_nPlane ||
        info.nTermogrammCount4DX != plane.m_nPointsPerLine || info.nTermogrammCount4DY != plane.m_nLines ||
        info.nCellCount != plane.m_nCells)
        return eRegionStatus_Inconsistent;
    return eRegionStatus_Ok;
}

bool CViewerConnection::UpdatePlane(int i)
{
    CPlaneInfo* pPlane = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutexPlanes);
        if (i < 0 || static_cast<std::size_t>(i) >= m_vPlanes.size())
            return false;
        pPlane = m_vPlanes[static_cast<std::size_t>(i)].get();  // the list does not change while the worker polls
    }
    // A record rewritten with other counts or for another plane is not copied.
    if (CheckRecord(i, *pPlane) != eRegionStatus_Ok)
        return false;

    const auto k = static_cast<std::size_t>(i);
    const bool bOldData = m_abOldData[k].load();
    std::int32_t nNewCounter = 0;
    if (bOldData) {
        // An earlier server's copy stays on display until this server has measured the plane: its
        // records go to a buffer of their own until one holds measured cells. The plane's cell count
        // does not change while the worker polls.
        std::int32_t nCells = 0;
        m_vNewCells.resize(static_cast<std::size_t>(pPlane->m_nCells));
        if (m_live.CopyIfChanged(i, m_anNewCounter[k], m_vNewCells.data(), m_vNewCells.size(), &nNewCounter,
                                 &nCells, 10) != eRegionStatus_Ok)
            return false;
        m_anNewCounter[k] = nNewCounter;
        if (!CPlaneInfo::HoldsMeasuredData(m_vNewCells, nNewCounter))
            return false;
    }
    double dLowest = 999.0, dHighest = -999.0;
    int nCopy = kNoCopy;
    {
        std::lock_guard<std::mutex> lock(pPlane->m_mutex);
        if (bOldData) {
            pPlane->m_vImage.swap(m_vNewCells);
            pPlane->m_nLiveCounter = nNewCounter;
        } else {
            // Straight into the plane's own buffer, only when the record changed since the last copy. A torn
            // copy stays, as the last of the attempts; its counter is not kept, so the next turn copies again.
            std::int32_t nCounter = 0, nCells = 0;
            const eRegionStatus status = m_live.CopyIfChanged(i, pPlane->m_nLiveCounter, pPlane->m_vImage.data(),
                                                              pPlane->m_vImage.size(), &nCounter, &nCells, 10);
            if (status == eRegionStatus_Ok)
                pPlane->m_nLiveCounter = nCounter;
            else if (status != eRegionStatus_Torn)
                return false;
        }
        for (const float fValue : pPlane->m_vImage) {
            if (fValue > kValidBound) {
                dLowest = std::min(dLowest, static_cast<double>(fValue));
                dHighest = std::max(dHighest, static_cast<double>(fValue));
            }
        }
        nCopy = pPlane->HoldsMeasuredData()                        ? kMeasured
                : CPlaneInfo::IsPublication(pPlane->m_nLiveCounter) ? kPublication
                                                                    : kNoCopy;
    }
    m_anCopy[k].store(nCopy);
    const bool bRange = dHighest - dLowest > 0.001;
    m_vPlaneMin[k].store(bRange ? static_cast<float>(dLowest) : kNoValue);
    m_vPlaneMax[k].store(bRange ? static_cast<float>(dHighest) : kNoValue);
    m_abOldData[k].store(false);
    return true;
}
