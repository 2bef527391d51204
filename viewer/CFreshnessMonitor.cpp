// Freshness from the worker's checks, and the back-off between attempts to reach a server.
#include "CFreshnessMonitor.h"

#include <algorithm>

bool CFreshnessMonitor::IsServerGone(HRESULT hr)
{
    return hr == RPC_S_SERVER_UNAVAILABLE || hr == CO_E_SERVER_STOPPING;
}

ViewerFreshness CFreshnessMonitor::Evaluate(const Check& check)
{
    m_bGone = IsServerGone(check.hrServer);
    if (m_bGone)
        return m_eLast = ViewerFreshness::NoServer;
    if (check.hrServer != S_OK) {
        // Slow is not gone: a server busy with a long history question misses answers for a while.
        if (check.dwSilentMs >= kSilenceMs)
            m_eLast = ViewerFreshness::NoServer;
        return m_eLast;
    }
    if (check.bStatusSide && !check.bConnected)
        m_eLast = ViewerFreshness::NoInstrument;
    else if (check.bStatusSide && check.bShownStale)
        m_eLast = ViewerFreshness::Stale;
    else if (check.bShownWaiting)
        m_eLast = ViewerFreshness::Waiting;
    else
        m_eLast = ViewerFreshness::Live;
    return m_eLast;
}

bool CFreshnessMonitor::JudgePlane(int k, double dAge, double dSinceTrace)
{
    if (k < 0 || k >= kMaxPlanes)
        return false;
    const auto i = static_cast<std::size_t>(k);
    // A younger age than at the previous check: renewed since, about as long after the renewal before
    // as the plane was old then (checks are a second apart).
    if (dAge >= 0.0 && m_adLastAge[i] >= 0.0 && dAge + 0.5 < m_adLastAge[i])
        m_adRenewal[i] = m_adLastAge[i] + 1.0 - dAge;
    m_adLastAge[i] = dAge;
    if (!(dAge > kStaleSeconds))
        return false;
    const bool bInstrumentSilent = dSinceTrace < 0.0 || dSinceTrace > kStaleSeconds;
    const bool bMissedItsOwn = m_adRenewal[i] > 0.0 && dAge > m_adRenewal[i] + kStaleSeconds;
    return bInstrumentSilent || bMissedItsOwn;
}

std::uint32_t CFreshnessMonitor::NextRetryDelayMs()
{
    const std::uint32_t dwDelay = m_dwNextRetryMs;
    m_dwNextRetryMs = std::min(m_dwNextRetryMs * 2, kLongestRetryMs);
    return dwDelay;
}

void CFreshnessMonitor::Reset()
{
    m_eLast = ViewerFreshness::Unknown;
    m_bGone = false;
    m_dwNextRetryMs = kFirstRetryMs;
    m_adLastAge.fill(-1.0);
    m_adRenewal.fill(0.0);
}
