// The checked history copy: fill, copy, and compare the header before and after with the answer.
#include "FillAndCopyHistory.h"

#include "SharedRegionLayout.h"

namespace {

bool SameHeader(const HistoryRegionInfo& a, const HistoryRegionInfo& b)
{
    return a.nTankIndex == b.nTankIndex && a.nPlaneIndex == b.nPlaneIndex && a.ftHasH == b.ftHasH &&
           a.ftHasL == b.ftHasL && a.nTermogrammCount4DX == b.nTermogrammCount4DX &&
           a.nTermogrammCount4DY == b.nTermogrammCount4DY && a.nCellCount == b.nCellCount &&
           a.fMinTemperature == b.fMinTemperature && a.fMaxTemperature == b.fMaxTemperature;
}

} // namespace

HRESULT FillAndCopyHistory(IPyrolanBrokerHistory& history, const CHistoryRegionReader& region,
                           std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                           std::int32_t ftNeedL, float* pBuffer, std::size_t nBufferCells, HistoryRegionInfo* pInfo,
                           eRegionStatus* peRegionStatus, int nMaxAttempts)
{
    eRegionStatus status = region.CheckReplaced();
    if (peRegionStatus != nullptr)
        *peRegionStatus = status;
    if (status != eRegionStatus_Ok)
        return HResultFromErrno(RegionStatusErrno(status));
    for (int attempt = 0; attempt < (nMaxAttempts < 1 ? 1 : nMaxAttempts); ++attempt) {
        std::int32_t ftHasH = 0;
        std::int32_t ftHasL = 0;
        const HRESULT hr = history.FillHistoryData(nTankIndex, nPlaneIndex, ftNeedH, ftNeedL, &ftHasH, &ftHasL);
        if (hr != S_OK)
            return hr;
        HistoryRegionInfo copied;
        status = region.CopyImage(copied, pBuffer, nBufferCells);
        if (peRegionStatus != nullptr)
            *peRegionStatus = status;
        if (status == eRegionStatus_TooLarge) {
            // Too large for the buffer is final when the region holds the answered image itself.
            HistoryRegionInfo header;
            if (region.ReadHeader(header) == eRegionStatus_Ok && header.nTankIndex == nTankIndex &&
                header.nPlaneIndex == nPlaneIndex && header.ftHasH == static_cast<std::uint32_t>(ftHasH) &&
                header.ftHasL == static_cast<std::uint32_t>(ftHasL))
                return HResultFromErrno(RegionStatusErrno(status));
            continue;
        }
        // Counts that disagree or do not fit the region may be a refill caught halfway: worth another fill.
        if (status == eRegionStatus_Inconsistent || status == eRegionStatus_OutsideRegion)
            continue;
        if (status != eRegionStatus_Ok)
            return HResultFromErrno(RegionStatusErrno(status));
        // A refill writes the header before the cells: a copy that met any of its cells sees its header now.
        RegionFence(std::memory_order_acquire);
        HistoryRegionInfo after;
        if (region.ReadHeader(after) != eRegionStatus_Ok || !SameHeader(copied, after))
            continue;
        if (copied.nTankIndex != nTankIndex || copied.nPlaneIndex != nPlaneIndex ||
            copied.ftHasH != static_cast<std::uint32_t>(ftHasH) || copied.ftHasL != static_cast<std::uint32_t>(ftHasL))
            continue;
        if (pInfo != nullptr)
            *pInfo = copied;
        return S_OK;
    }
    // A region whose counts never fitted is reported as such; one that only held others' images is "nothing".
    if (status != eRegionStatus_Ok)
        return HResultFromErrno(RegionStatusErrno(status));
    return S_FALSE;
}
