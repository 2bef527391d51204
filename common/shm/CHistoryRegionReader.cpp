// Reading the HISTORY region: the cell count is checked against the mapped bytes before the copy.
#include "CHistoryRegionReader.h"

#include "SharedRegionLayout.h"

#include <cstring>

eRegionStatus CHistoryRegionReader::Open(const std::string& strName, std::int64_t nAnnouncedSize)
{
    // Drops any earlier mapping first, so a failed Open never leaves an older region mapped.
    Close();
    m_nAnnouncedSize = nAnnouncedSize;
    // The status is kept so ErrorString can hand on the shared memory's own error text.
    if (!m_memory.OpenReadOnly(strName))
        return m_eOpenStatus = eRegionStatus_OpenFailed;
    // The checks run in this order, so an object both shorter than announced and shorter than the
    // header reports SmallerThanAnnounced. An announced size of 0 or less skips that first check.
    if (nAnnouncedSize > 0 && static_cast<std::int64_t>(m_memory.Size()) < nAnnouncedSize)
        m_eOpenStatus = eRegionStatus_SmallerThanAnnounced;
    else if (m_memory.Size() < HistoryRegionHeader::kSize)
        m_eOpenStatus = eRegionStatus_TooSmall;
    else if (!m_memory.IsHeld())
        m_eOpenStatus = eRegionStatus_Replaced;  // left behind by a server that ended: nobody writes it
    else
        return m_eOpenStatus = eRegionStatus_Ok;
    // Only the mapping is closed, not Close(), so m_eOpenStatus keeps the reason for ErrorString
    // while IsOpen reads false.
    m_memory.Close();
    return m_eOpenStatus;
}

void CHistoryRegionReader::Close()
{
    m_memory.Close();
    m_eOpenStatus = eRegionStatus_NotOpen;
}

std::string CHistoryRegionReader::ErrorString() const
{
    // Reports the status of the last Open. After Close it is the text of NotOpen.
    switch (m_eOpenStatus) {
    case eRegionStatus_Ok:
        return {};
    case eRegionStatus_OpenFailed:
        return m_memory.ErrorString();
    case eRegionStatus_SmallerThanAnnounced:
        return std::string(RegionStatusText(m_eOpenStatus)) + " (" + std::to_string(m_nAnnouncedSize) + " bytes)";
    default:
        return RegionStatusText(m_eOpenStatus);
    }
}

eRegionStatus CHistoryRegionReader::ReadHeader(HistoryRegionInfo& info) const
{
    if (!IsOpen())
        return eRegionStatus_NotOpen;
    // No bounds checks are needed here because Open refused any mapping smaller than
    // HistoryRegionHeader::kSize. The fields come back as stored, unchecked.
    const std::byte* region = m_memory.Data();
    info.strVersion = LoadVersion(region + HistoryRegionHeader::kVersion, HistoryRegionHeader::kVersionSize);
    info.nRegionSize = LoadI32(region + HistoryRegionHeader::kRegionSize);
    info.nTankIndex = LoadI32(region + HistoryRegionHeader::kTankIndex);
    info.nPlaneIndex = LoadI32(region + HistoryRegionHeader::kPlaneIndex);
    info.ftHasH = LoadU32(region + HistoryRegionHeader::kFtHasH);
    info.ftHasL = LoadU32(region + HistoryRegionHeader::kFtHasL);
    info.fMinTemperature = LoadF32(region + HistoryRegionHeader::kMinTemperature);
    info.fMaxTemperature = LoadF32(region + HistoryRegionHeader::kMaxTemperature);
    info.nTermogrammCount4DX = LoadI32(region + HistoryRegionHeader::kTermogrammCount4DX);
    info.nTermogrammCount4DY = LoadI32(region + HistoryRegionHeader::kTermogrammCount4DY);
    info.nCellCount = LoadI32(region + HistoryRegionHeader::kCellCount);
    return eRegionStatus_Ok;
}

eRegionStatus CHistoryRegionReader::CheckReplaced() const
{
    if (!IsOpen())
        return eRegionStatus_NotOpen;
    return m_memory.IsHeld() ? eRegionStatus_Ok : eRegionStatus_Replaced;
}

eRegionStatus CHistoryRegionReader::ReadCheckedHeader(HistoryRegionInfo& info) const
{
    const eRegionStatus status = ReadHeader(info);
    if (status != eRegionStatus_Ok)
        return status;
    // The product is taken in 64 bits so two large counts cannot wrap into a match. For example, 4
    // × 3 must equal a stored nCellCount of 12.
    if (info.nCellCount < 0 || info.nTermogrammCount4DX < 0 || info.nTermogrammCount4DY < 0 ||
        static_cast<std::int64_t>(info.nTermogrammCount4DX) * info.nTermogrammCount4DY != info.nCellCount)
        return eRegionStatus_Inconsistent;
    // Four bytes per cell, summed in 64 bits: 12 cells need kTemperatures + 48 mapped bytes, else
    // the copy would read past the mapping.
    if (HistoryRegionHeader::kTemperatures + 4 * static_cast<std::uint64_t>(info.nCellCount) > m_memory.Size())
        return eRegionStatus_OutsideRegion;
    return eRegionStatus_Ok;
}

eRegionStatus CHistoryRegionReader::CopyImage(HistoryRegionInfo& info, std::vector<float>& vTemperatures) const
{
    // Reads into a local, so the caller's info stays untouched on every failure.
    HistoryRegionInfo read;
    const eRegionStatus status = ReadCheckedHeader(read);
    if (status != eRegionStatus_Ok)
        return status;
    const auto count = static_cast<std::size_t>(read.nCellCount);
    // The vector takes exactly nCellCount floats. Zero cells leave it empty and copy nothing.
    vTemperatures.resize(count);
    if (count > 0)
        std::memcpy(vTemperatures.data(), m_memory.Data() + HistoryRegionHeader::kTemperatures, count * sizeof(float));
    // info is written only after the copy, so it describes the temperatures just copied.
    info = read;
    return eRegionStatus_Ok;
}

eRegionStatus CHistoryRegionReader::CopyImage(HistoryRegionInfo& info, float* pBuffer, std::size_t nBufferCells) const
{
    HistoryRegionInfo read;
    const eRegionStatus status = ReadCheckedHeader(read);
    if (status != eRegionStatus_Ok)
        return status;
    const auto count = static_cast<std::size_t>(read.nCellCount);
    // A null buffer is accepted only for an image of zero cells. Otherwise a short or missing
    // buffer answers TooLarge before anything is written.
    if (count > nBufferCells || (count > 0 && pBuffer == nullptr))
        return eRegionStatus_TooLarge;
    if (count > 0)
        std::memcpy(pBuffer, m_memory.Data() + HistoryRegionHeader::kTemperatures, count * sizeof(float));
    info = read;
    return eRegionStatus_Ok;
}
