// A history image filled into the HISTORY region through the broker and copied out, accepted only
// when the region still holds the image that the call answered.
#pragma once

#include "CHistoryRegionReader.h"
#include "HResult.h"
#include "IPyrolanBroker.h"

#include <cstddef>
#include <cstdint>

// The HISTORY region is one per server: another display may refill it between a client's
// FillHistoryData and its copy, so a fill is tried this many times before the answer is "nothing".
inline constexpr int kHistoryCopyAttempts = 3;

// Calls FillHistoryData(nTankIndex, nPlaneIndex, ftNeedH, ftNeedL) and copies the region into the
// caller's buffer of nBufferCells floats. The copy is taken only when the region's header names the
// tank, plane and time that the call answered, its counts agree (X × Y cells, within the region and the
// buffer) and the header read again after the copy has not changed; otherwise the fill and the copy
// are made again, at most nMaxAttempts times in all. Answers:
//   S_OK     the buffer holds pInfo->nCellCount cells of the image; pInfo its header
//   S_FALSE  nothing found, or the region never held the answered image after a fill
//   the failure of FillHistoryData as it came
//   HResultFromErrno(RegionStatusErrno(status)) for a refusal of the region (ESTALE: the server that
//     made it has ended; EMSGSIZE: more cells than the buffer; ...), status in *peRegionStatus.
// *peRegionStatus, when given, is Ok or the last refusal; pInfo is written only with S_OK.
HRESULT FillAndCopyHistory(IPyrolanBrokerHistory& history, const CHistoryRegionReader& region,
                           std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                           std::int32_t ftNeedL, float* pBuffer, std::size_t nBufferCells, HistoryRegionInfo* pInfo,
                           eRegionStatus* peRegionStatus = nullptr, int nMaxAttempts = kHistoryCopyAttempts);
