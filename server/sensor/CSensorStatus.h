// The freshness figures of a sensor: link state, trace and block counters, and when each plane was
// last renewed. Written by the sensor's own threads, read by broker calls, all through atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class CSensorStatus {
public:
    // Planes whose renewal is kept: two tanks of six.
    static constexpr int kMaxPlanes = 12;

    // What GetInstrumentStatus answers.
    struct Snapshot {
        bool bConnected = false;
        double dSecondsSinceTrace = -1.0;  // -1 before the first trace
        std::uint64_t nTracesDecoded = 0;
        std::uint64_t nMalformedBlocks = 0;
        std::uint64_t nConnections = 0;
    };

    void SetConnected(bool bConnected) { m_bConnected.store(bConnected, std::memory_order_relaxed); }
    void NoteConnection() { m_nConnections.fetch_add(1, std::memory_order_relaxed); }
    void NoteMalformedBlock() { m_nMalformedBlocks.fetch_add(1, std::memory_order_relaxed); }
    // One trace decoded now (TimeSource ticks).
    void NoteTraceDecoded();
    // A line of the plane at this global index was renewed now; other indexes are ignored.
    void NotePlaneRenewed(int nGlobalIndex);

    Snapshot GetSnapshot() const;
    // Seconds since the plane was last renewed, -1 when never (or no such index). Ages are counted
    // on the 32-bit tick, so they are right up to 49 days.
    double GetPlaneAge(int nGlobalIndex) const;

private:
    // Seconds from a stored tick (0: never) to now.
    static double SecondsSince(std::uint32_t dwTick);

    std::atomic<bool> m_bConnected{false};
    std::atomic<std::uint64_t> m_nTracesDecoded{0};
    std::atomic<std::uint64_t> m_nMalformedBlocks{0};
    std::atomic<std::uint64_t> m_nConnections{0};
    std::atomic<std::uint32_t> m_dwLastTrace{0};
    std::array<std::atomic<std::uint32_t>, kMaxPlanes> m_vPlaneRenewed{};
};
