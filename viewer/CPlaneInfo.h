// One plane as the viewer keeps it: tank, plane, sizes and its own copy of the temperatures.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// The viewer's plane record (the server has its own class of the same name). The worker writes
// m_vImage under m_mutex; painting and the hover readout read it under the same lock.
class CPlaneInfo {
public:
    // Counts below 0 are taken as 0. Throws std::bad_alloc when the image cannot be had.
    CPlaneInfo(std::int32_t nTank, std::int32_t nPlane, std::int32_t nDXmeter, std::int32_t nDYmeter,
               std::int32_t nPointsPerLine, std::int32_t nLines);

    // Takes over the other plane's image (tank, plane, sizes, counts and cells) when its cells fit
    // this plane's buffer; answers whether it did. Takes the other's lock, then this one's.
    bool TakeImageOf(const CPlaneInfo& other);
    // m_vImage is a whole copy of a publication of the server (a record keeps counter 1 and cells of 0.0
    // until the server first publishes it) and holds a measured cell. The caller holds m_mutex.
    bool HoldsMeasuredData() const;
    // The same for cells copied from a record with the given head counter.
    static bool HoldsMeasuredData(const std::vector<float>& vCells, std::optional<std::int32_t> nCounter);
    // A copy taken at this head counter is of a publication of the server.
    static bool IsPublication(std::optional<std::int32_t> nCounter);

    std::int32_t m_nTank;
    std::int32_t m_nPlane;
    std::int32_t m_nDXmeter;
    std::int32_t m_nDYmeter;
    std::int32_t m_nPointsPerLine;  // cells along X
    std::int32_t m_nLines;          // cells along Y
    std::int32_t m_nCells;
    std::vector<float> m_vImage;    // line 0 first
    mutable std::mutex m_mutex;
    // Head counter of the LIVE record when m_vImage was last copied whole; none before the first
    // copy. Written by the worker under m_mutex.
    std::optional<std::int32_t> m_nLiveCounter;
};
