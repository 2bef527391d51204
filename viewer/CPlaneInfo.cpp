// The viewer's plane record.
#include "CPlaneInfo.h"

#include "PlantTypes.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

// Negative sizes count as 0, and the product is formed in 64 bits. A count beyond int32, for
// example 50000 x 50000 = 2.5e9, throws std::bad_alloc, the same exception the vector's own
// allocation throws.
std::int32_t CellCount(std::int32_t nPointsPerLine, std::int32_t nLines)
{
    const std::int64_t cells = static_cast<std::int64_t>(std::max(nPointsPerLine, 0)) * std::max(nLines, 0);
    if (cells > std::numeric_limits<std::int32_t>::max())
        throw std::bad_alloc();
    return static_cast<std::int32_t>(cells);
}

}  // namespace

CPlaneInfo::CPlaneInfo(std::int32_t nTank, std::int32_t nPlane, std::int32_t nDXmeter, std::int32_t nDYmeter,
                       std::int32_t nPointsPerLine, std::int32_t nLines)
    : m_nTank(nTank),
      m_nPlane(nPlane),
      m_nDXmeter(nDXmeter),
      m_nDYmeter(nDYmeter),
      m_nPointsPerLine(std::max(nPointsPerLine, 0)),
      m_nLines(std::max(nLines, 0)),
      m_nCells(CellCount(nPointsPerLine, nLines)),
      m_vImage(static_cast<std::size_t>(m_nCells), 0.0f)
{
}

bool CPlaneInfo::TakeImageOf(const CPlaneInfo& other)
{
    std::lock_guard<std::mutex> otherLock(other.m_mutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the other plane's m_nCells cells are copied. This plane's buffer is never resized, so
    // an image that does not fit is refused and this plane stays as it was.
    const std::size_t nCells = static_cast<std::size_t>(std::max(other.m_nCells, 0));
    if (nCells > other.m_vImage.size() || nCells > m_vImage.size())
        return false;
    m_nTank = other.m_nTank;
    m_nPlane = other.m_nPlane;
    m_nDXmeter = other.m_nDXmeter;
    m_nDYmeter = other.m_nDYmeter;
    m_nPointsPerLine = other.m_nPointsPerLine;
    m_nLines = other.m_nLines;
    m_nCells = other.m_nCells;
    // Cells beyond the copied count keep their earlier values.
    std::copy_n(other.m_vImage.begin(), nCells, m_vImage.begin());
    return true;
}

bool CPlaneInfo::HoldsMeasuredData() const { return HoldsMeasuredData(m_vImage, m_nLiveCounter); }

bool CPlaneInfo::HoldsMeasuredData(const std::vector<float>& vCells, std::optional<std::int32_t> nCounter)
{
    // A published copy still counts as holding no data when every cell is at or below
    // kViewerValidLimit.
    return IsPublication(nCounter) &&
           std::any_of(vCells.begin(), vCells.end(), [](float f) { return f > kViewerValidLimit; });
}

bool CPlaneInfo::IsPublication(std::optional<std::int32_t> nCounter)
{
    // A missing counter means no whole copy was taken yet, and counter 1 marks an unpublished
    // record. Any other value, 0 included, counts as a publication.
    constexpr std::int32_t kUnpublishedCounter = 1;
    return nCounter.has_value() && *nCounter != kUnpublishedCounter;
}
