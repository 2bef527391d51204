// Reading the LIVE region: every offset and size is checked against the mapped bytes before use.
#include "CLiveRegionReader.h"

#include "SharedRegionLayout.h"

#include <atomic>
#include <cstring>

namespace {

// The counters are 4-aligned fields of 4-aligned records; ReadRecordInfo checks the alignment.
std::int32_t LoadCounter(const std::byte* p, std::memory_order order)
{
    // atomic_ref needs a non-const object, hence the const_cast on the read-only mapping; a load
    // writes nothing. atomic_ref also needs the word aligned, which the offset check of
    // ReadRecordInfo provides.
    auto& word = *reinterpret_cast<std::int32_t*>(const_cast<std::byte*>(p));
    return std::atomic_ref<std::int32_t>(word).load(order);
}

}  // namespace

eRegionStatus CLiveRegionReader::Open(const std::string& strName, std::int64_t nAnnouncedSize)
{
    // Drops any earlier mapping first, so a failed Open never leaves an older region mapped.
    Close();
    m_nAnnouncedSize = nAnnouncedSize;
    if (!m_memory.OpenReadOnly(strName))
        return m_eOpenStatus = eRegionStatus_OpenFailed;
    if (nAnnouncedSize > 0 && static_cast<std::int64_t>(m_memory.Size()) < nAnnouncedSize)
        m_eOpenStatus = eRegionStatus_SmallerThanAnnounced;
    else if (m_memory.Size() < LiveRegionHeader::kSize)
        m_eOpenStatus = eRegionStatus_TooSmall;
    else if (!m_memory.IsHeld())
        m_eOpenStatus = eRegionStatus_Replaced;  // left behind by a server that ended: nobody writes it
    else
        return m_eOpenStatus = eRegionStatus_Ok;
    // Only the mapping is closed, not Close(), so m_eOpenStatus keeps the failure reason for
    // ErrorString.
    m_memory.Close();
    return m_eOpenStatus;
}

void CLiveRegionReader::Close()
{
    m_memory.Close();
    m_eOpenStatus = eRegionStatus_NotOpen;
}

std::string CLiveRegionReader::ErrorString() const
{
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

std::uint32_t CLiveRegionReader::TickCount() const
{
    if (!IsOpen())
        return 0;
    // The word is shared with a writer, hence the atomic acquire load. Open already guaranteed the
    // header lies inside the mapping.
    auto& word = *reinterpret_cast<std::uint32_t*>(const_cast<std::byte*>(m_memory.Data() + LiveRegionHeader::kTickCount));
    return std::atomic_ref<std::uint32_t>(word).load(std::memory_order_acquire);
}

std::string CLiveRegionReader::Version() const
{
    if (!IsOpen())
        return {};
    return LoadVersion(m_memory.Data() + LiveRegionHeader::kVersion, LiveRegionHeader::kVersionSize);
}

int CLiveRegionReader::RecordCount() const
{
    if (!IsOpen())
        return 0;
    // A single byte, so 0 to 255, which can exceed kMaxRecords; callers bound it by both.
    return std::to_integer<int>(m_memory.Data()[LiveRegionHeader::kRecordCount]);
}

eRegionStatus CLiveRegionReader::ReadRecordInfo(int nRecord, LiveRecordInfo& info) const
{
    if (!IsOpen())
        return eRegionStatus_NotOpen;
    // The index must lie within both the stored count and the offset table, so a large
    // nRecordCount cannot send the read past the table.
    if (nRecord < 0 || nRecord >= RecordCount() || nRecord >= static_cast<int>(LiveRegionHeader::kMaxRecords))
        return eRegionStatus_NoSuchRecord;
    const std::byte* region = m_memory.Data();
    const auto size = static_cast<std::int64_t>(m_memory.Size());
    const std::uint32_t offset = LoadU32(region + LiveRegionHeader::RecordOffsetEntry(static_cast<std::size_t>(nRecord)));
    // The offset must be 4-aligned for the counter loads, lie after the header and leave room for
    // the fixed fields. The sum is taken in 64 bits so an offset near 2^32 cannot wrap around.
    if (offset % 4 != 0 || offset < LiveRegionHeader::kSize ||
        static_cast<std::int64_t>(offset) + LivePlaneRecord::kFixedSize > size)
        return eRegionStatus_OutsideRegion;
    const std::byte* record = region + offset;
    // Fields go into a local, so info is set only when every check passes.
    LiveRecordInfo read;
    read.nOffset = offset;
    read.nRecordSize = LoadI32(record + LivePlaneRecord::kRecordSize);
    read.nTankIndex = LoadI32(record + LivePlaneRecord::kTankIndex);
    read.nPlaneIndex = LoadI32(record + LivePlaneRecord::kPlaneIndex);
    read.nTailOffset = LoadI32(record + LivePlaneRecord::kTailOffset);
    read.nDXmeter = LoadI32(record + LivePlaneRecord::kDXmeter);
    read.nDYmeter = LoadI32(record + LivePlaneRecord::kDYmeter);
    read.nTermogrammCount4DX = LoadI32(record + LivePlaneRecord::kTermogrammCount4DX);
    read.nTermogrammCount4DY = LoadI32(record + LivePlaneRecord::kTermogrammCount4DY);
    read.nCellCount = LoadI32(record + LivePlaneRecord::kCellCount);
    // The counts must agree in 64 bits, and the record size must be what LivePlaneRecord::Size
    // gives for that many cells. The tail counter must also sit in the record's last four bytes.
    if (read.nCellCount < 0 || read.nTermogrammCount4DX < 0 || read.nTermogrammCount4DY < 0 ||
        static_cast<std::int64_t>(read.nTermogrammCount4DX) * read.nTermogrammCount4DY != read.nCellCount ||
        read.nRecordSize != LivePlaneRecord::Size(read.nCellCount) || read.nTailOffset != read.nRecordSize - 4)
        return eRegionStatus_Inconsistent;
    // Only now is the whole record, cells and tail included, known to fit the mapping.
    if (static_cast<std::int64_t>(offset) + read.nRecordSize > size)
        return eRegionStatus_OutsideRegion;
    info = read;
    return eRegionStatus_Ok;
}

eRegionStatus CLiveRegionReader::CheckReplaced() const
{
    if (!IsOpen())
        return eRegionStatus_NotOpen;
    return m_memory.IsHeld() ? eRegionStatus_Ok : eRegionStatus_Replaced;
}

eRegionStatus CLiveRegionReader::FindRecord(std::int32_t nTankIndex, std::int32_t nPlaneIndex, int* pnRecord) const
{
    if (!IsOpen())
        return eRegionStatus_NotOpen;
    // Records that fail ReadRecordInfo's checks are skipped, not reported. With duplicates, the
    // lowest index wins.
    for (int k = 0; k < RecordCount() && k < static_cast<int>(LiveRegionHeader::kMaxRecords); ++k) {
        LiveRecordInfo info;
        if (ReadRecordInfo(k, info) == eRegionStatus_Ok && info.nTankIndex == nTankIndex &&
            info.nPlaneIndex == nPlaneIndex) {
            // pnRecord may be null to ask only whether the plane exists.
            if (pnRecord != nullptr)
                *pnRecord = k;
            return eRegionStatus_Ok;
        }
    }
    return eRegionStatus_NoSuchRecord;
}

eRegionStatus CLiveRegionReader::ReadHeadCounter(int nRecord, std::int32_t* pnCounter) const
{
    LiveRecordInfo info;
    const eRegionStatus status = ReadRecordInfo(nRecord, info);
    // The counter is written only on Ok; on any error *pnCounter keeps its value.
    if (status == eRegionStatus_Ok && pnCounter != nullptr)
        *pnCounter = LoadCounter(m_memory.Data() + info.nOffset + LivePlaneRecord::kHeadCounter,
                                 std::memory_order_acquire);
    return status;
}

eRegionStatus CLiveRegionReader::CopyIfChanged(int nRecord, std::optional<std::int32_t> nSinceCounter, float* pBuffer,
                                               std::size_t nBufferCells, std::int32_t* pnCounter,
                                               std::int32_t* pnCells, int nMaxCopies) const
{
    LiveRecordInfo info;
    const eRegionStatus status = ReadRecordInfo(nRecord, info);
    if (status != eRegionStatus_Ok)
        return status;
    const std::int32_t nHead =
        LoadCounter(m_memory.Data() + info.nOffset + LivePlaneRecord::kHeadCounter, std::memory_order_acquire);
    // Unchanged is decided from this one head load; nothing is copied and no output is written.
    if (nSinceCounter && *nSinceCounter == nHead)
        return eRegionStatus_Unchanged;
    // Checked before copying, so a too-small or null buffer is never written.
    if (static_cast<std::size_t>(info.nCellCount) > nBufferCells || (info.nCellCount > 0 && pBuffer == nullptr))
        return eRegionStatus_TooLarge;
    // A local takes CopyCells' head, so on Torn the caller's *pnCounter and *pnCells stay as they
    // were.
    std::int32_t nCounter = 0;
    const eRegionStatus copied = CopyCells(info, pBuffer, nMaxCopies, &nCounter);
    if (copied != eRegionStatus_Ok)
        return copied;
    if (pnCounter != nullptr)
        *pnCounter = nCounter;
    if (pnCells != nullptr)
        *pnCells = info.nCellCount;
    return eRegionStatus_Ok;
}

eRegionStatus CLiveRegionReader::CopyTemperatures(int nRecord, std::vector<float>& vTemperatures, int nMaxCopies,
                                                  std::int32_t* pnCounter) const
{
    LiveRecordInfo info;
    const eRegionStatus status = ReadRecordInfo(nRecord, info);
    if (status != eRegionStatus_Ok)
        return status;
    // Resized before the copy; on Torn the vector keeps the last, inconsistent copy.
    vTemperatures.resize(static_cast<std::size_t>(info.nCellCount));
    return CopyCells(info, vTemperatures.data(), nMaxCopies, pnCounter);
}

eRegionStatus CLiveRegionReader::CopyCells(const LiveRecordInfo& info, float* pBuffer, int nMaxCopies,
                                           std::int32_t* pnCounter) const
{
    // Only the checked copies of the fields are used below: a writer changing them meanwhile cannot
    // move the copy outside the region.
    const std::byte* record = m_memory.Data() + info.nOffset;
    const std::byte* head = record + LivePlaneRecord::kHeadCounter;
    const std::byte* tail = record + info.nTailOffset;
    const std::byte* cells = record + LivePlaneRecord::kTemperatures;
    const auto count = static_cast<std::size_t>(info.nCellCount);

    // A copy counts as consistent only when head and tail agree before and after it and the head
    // did not move between.
    std::int32_t headBefore = LoadCounter(head, std::memory_order_acquire);
    std::int32_t tailBefore = LoadCounter(tail, std::memory_order_acquire);
    // An nMaxCopies below 1 still gives one attempt.
    for (int copy = 0; copy < (nMaxCopies < 1 ? 1 : nMaxCopies); ++copy) {
        if (count > 0)
            std::memcpy(pBuffer, cells, count * sizeof(float));
        // Pairs with the writer's release fence after its head increment: a copy that saw any cell of
        // a rewrite sees that rewrite's head counter below.
        RegionFence(std::memory_order_acquire);
        // The acquire fence above already orders this load after the copy, so relaxed order
        // suffices here.
        const std::int32_t headAfter = LoadCounter(head, std::memory_order_relaxed);
        const std::int32_t tailAfter = LoadCounter(tail, std::memory_order_acquire);
        // Written on every attempt, so after Torn *pnCounter holds the last head seen.
        if (pnCounter != nullptr)
            *pnCounter = headAfter;
        if (headBefore == tailBefore && headAfter == tailAfter && headBefore == headAfter)
            return eRegionStatus_Ok;
        // The after pair becomes the next attempt's before pair, with no fresh loads. If attempt 1
        // sees 5/5 then 6/5, attempt 2 starts from 6/5 and cannot pass. Attempt 3 starts from
        // attempt 2's after pair, say 6/6, and passes if it ends at 6/6.
        headBefore = headAfter;
        tailBefore = tailAfter;
    }
    // Every attempt was inconsistent, and the buffer holds the last one copied.
    return eRegionStatus_Torn;
}
