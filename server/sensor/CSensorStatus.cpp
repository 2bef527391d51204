// Freshness figures of a sensor: the ticks are taken through the TimeSource seam, 0 meaning never.
#include "CSensorStatus.h"

#include "TimeSource.h"

namespace {

// A tick that is never 0, which stands for "never".
std::uint32_t NowTick()
{
    const std::uint32_t dwNow = TimeSource().TickCount();
    // A tick that happens to be 0 is stored as 1, so a real event is never read as "never"; it is
    // off by at most one tick.
    return dwNow != 0 ? dwNow : 1;
}

} // namespace

void CSensorStatus::NoteTraceDecoded()
{
    // Relaxed stores keep each figure atomic on its own. A reader may see the new count with the
    // old time, or the reverse.
    m_dwLastTrace.store(NowTick(), std::memory_order_relaxed);
    m_nTracesDecoded.fetch_add(1, std::memory_order_relaxed);
}

void CSensorStatus::NotePlaneRenewed(int nGlobalIndex)
{
    // Indexes outside 0 to kMaxPlanes - 1 are dropped without notice.
    if (nGlobalIndex >= 0 && nGlobalIndex < kMaxPlanes)
        m_vPlaneRenewed[static_cast<std::size_t>(nGlobalIndex)].store(NowTick(), std::memory_order_relaxed);
}

double CSensorStatus::SecondsSince(std::uint32_t dwTick)
{
    if (dwTick == 0)
        return -1.0;
    // Unsigned subtraction keeps the age right across a tick wrap: a stored 0xFFFFFF00 and a now
    // of 0x100 give 0x200, which is 0.512 s.
    return static_cast<double>(TimeSource().TickCount() - dwTick) / 1000.0;
}

CSensorStatus::Snapshot CSensorStatus::GetSnapshot() const
{
    Snapshot snapshot;
    // Each field is loaded separately, so the snapshot is not one instant.
    snapshot.bConnected = m_bConnected.load(std::memory_order_relaxed);
    snapshot.dSecondsSinceTrace = SecondsSince(m_dwLastTrace.load(std::memory_order_relaxed));
    snapshot.nTracesDecoded = m_nTracesDecoded.load(std::memory_order_relaxed);
    snapshot.nMalformedBlocks = m_nMalformedBlocks.load(std::memory_order_relaxed);
    snapshot.nConnections = m_nConnections.load(std::memory_order_relaxed);
    return snapshot;
}

double CSensorStatus::GetPlaneAge(int nGlobalIndex) const
{
    if (nGlobalIndex < 0 || nGlobalIndex >= kMaxPlanes)
        return -1.0;
    return SecondsSince(m_vPlaneRenewed[static_cast<std::size_t>(nGlobalIndex)].load(std::memory_order_relaxed));
}
