// Creation, publication, history copy and closing of the broker's two shared regions.
#include "CBrokerRegions.h"

#include "DebugPrint.h"
#include "PlantTypes.h"
#include "TimeSource.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// The word is accessed atomically in place, inside memory shared with other processes.
// std::atomic_ref requires p to meet the required alignment of T.
template <typename T>
std::atomic_ref<T> Word(std::byte* p)
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(p));
}

// Sixteen hex digits from the system's random source: a name another user cannot take in advance.
std::string RandomSuffix()
{
    // Two 32-bit draws are each printed as eight zero-padded hex digits. The 17th char holds the
    // terminator.
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof(text), "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    return text;
}

}  // namespace

CBrokerRegions::~CBrokerRegions() { ReleaseRegions(); }

// The plain name is tried first. Any failure other than a name already held returns at once. A
// held name is retried exactly once with a dot and a random suffix, and a failure of that second
// try is returned as is.
bool CBrokerRegions::CreateRegion(CSharedMemory& region, const std::string& strName, std::size_t nSize)
{
    if (region.Create(strName, nSize) || region.Error() != CSharedMemory::eError_Held)
        return region.IsOpen();
    const std::string holder = region.Holder();
    const std::string suffix = RandomSuffix();
    DebugPrint("CPyrolanBroker::InitSharedInfo: region name '%s' is held by %s; created as '%s' (suffix '%s')\n",
               strName.c_str(), holder.c_str(), (strName + "." + suffix).c_str(), suffix.c_str());
    return region.Create(strName + "." + suffix, nSize);
}

HRESULT CBrokerRegions::InitSharedInfo(CTermoSensor* pSensor)
{
    if (pSensor == nullptr) {
        DebugPrint("CPyrolanBroker::InitSharedInfo ERROR #1 - NULL == m_pSensor !!!\n");
        return E_ACCESSDENIED;
    }
    // Regions from an earlier call are closed first, so a repeated call rebuilds both from the
    // sensor's current shape.
    ReleaseRegions();

    std::vector<LiveRecordLayout> planes;
    // Records are gathered tank by tank, then plane by plane, and that order decides both record k
    // and which planes survive the cap below.
    for (int tank = 0; tank < pSensor->GetTankCount(); ++tank) {
        for (int plane = 0; plane < pSensor->GetPlaneCount(tank); ++plane) {
            LiveRecordLayout record;
            record.nTankIndex = tank;
            record.nPlaneIndex = plane;
            pSensor->GetPlaneSize(tank, plane, record.nDXmeter, record.nDYmeter);
            record.nTermogrammCount4DX = pSensor->GetPointsPerLine(tank, plane);
            record.nTermogrammCount4DY = pSensor->GetLineCount(tank, plane);
            planes.push_back(record);
        }
    }
    // The record count is stored below in a single byte, so the list is cut to kMaxRecords. The
    // planes dropped are the last ones in tank order.
    if (planes.size() > LiveRegionHeader::kMaxRecords) {
        DebugPrint("CPyrolanBroker::InitSharedInfo: %zu planes, only the first %zu are published\n", planes.size(),
                   LiveRegionHeader::kMaxRecords);
        planes.resize(LiveRegionHeader::kMaxRecords);
    }
    const RegionPlan plan = PlanRegions(std::move(planes));
    // The sizes travel as signed 32-bit values; a plan beyond that cannot be created.
    const auto liveSize = static_cast<std::int32_t>(plan.nLiveSize > INT32_MAX ? 0 : plan.nLiveSize);
    const auto historySize = static_cast<std::int32_t>(plan.nHistorySize > INT32_MAX ? 0 : plan.nHistorySize);

    // A size of 0 skips creation, so Error and ErrorNumber of the region are not consulted for it.
    if (liveSize == 0 || !CreateRegion(m_live, LiveRegionName(), static_cast<std::size_t>(liveSize))) {
        // A region that was created but could not be mapped gets its own message. Every other
        // failure is reported as a create failure.
        const bool mapping = liveSize != 0 && m_live.Error() == CSharedMemory::eError_Map;
        const int error = liveSize == 0 ? EFBIG : m_live.ErrorNumber();
        if (mapping)
            DebugPrint("CPyrolanBroker::InitSharedInfo ERROR #3 - MapViewOfFile(LIVE,size=%d) ERROR = 0x%X/%d.\n",
                       liveSize, static_cast<unsigned>(error), error);
        else
            DebugPrint("CPyrolanBroker::InitSharedInfo ERROR #2 - CreateFileMappingA(LIVE,size=%d) ERROR = 0x%X/%d.\n",
                       static_cast<std::int32_t>(plan.nLiveSize), static_cast<unsigned>(error), error);
        return HResultFromErrno(error);
    }

    std::byte* live = m_live.Data();
    if (live == nullptr)
        return E_FAIL;
    // Zeroing gives unused header bytes and every cell a defined starting value.
    std::memset(live, 0, static_cast<std::size_t>(liveSize));
    StoreVersion(live + LiveRegionHeader::kVersion, LiveRegionHeader::kVersionSize, kLiveRegionVersion);
    live[LiveRegionHeader::kRecordCount] = static_cast<std::byte>(plan.vRecords.size());
    for (std::size_t k = 0; k < plan.vRecords.size(); ++k) {
        const LiveRecordLayout& layout = plan.vRecords[k];
        // Entry k of the header's offset table points at record k.
        StoreU32(live + LiveRegionHeader::RecordOffsetEntry(k), static_cast<std::uint32_t>(layout.nRecordStart));
        std::byte* record = live + layout.nRecordStart;
        const auto recordSize = static_cast<std::int32_t>(layout.nRecordSize);
        StoreI32(record + LivePlaneRecord::kRecordSize, recordSize);
        StoreI32(record + LivePlaneRecord::kTankIndex, layout.nTankIndex);
        StoreI32(record + LivePlaneRecord::kPlaneIndex, layout.nPlaneIndex);
        // The head counter and the record's last word both start at 1, so a fresh record has
        // matching counters. kTailOffset tells readers where that last word lies: for a record of
        // 1000 bytes it is at 996.
        StoreI32(record + LivePlaneRecord::kHeadCounter, 1);
        StoreI32(record + LivePlaneRecord::kTailOffset, recordSize - 4);
        StoreI32(record + LivePlaneRecord::kDXmeter, layout.nDXmeter);
        StoreI32(record + LivePlaneRecord::kDYmeter, layout.nDYmeter);
        StoreI32(record + LivePlaneRecord::kTermogrammCount4DX, layout.nTermogrammCount4DX);
        StoreI32(record + LivePlaneRecord::kTermogrammCount4DY, layout.nTermogrammCount4DY);
        StoreI32(record + LivePlaneRecord::kCellCount, static_cast<std::int32_t>(layout.nCellCount));
        StoreI32(record + recordSize - 4, 1);
    }
    // The tick is stored with release after every record is written, so a reader that loads it
    // with acquire sees the records complete.
    Word<std::uint32_t>(live + LiveRegionHeader::kTickCount).store(TimeSource().TickCount(), std::memory_order_release);

    // If the history region fails, the live region stays open but its size remains 0 from
    // ReleaseRegions, so PublishDirtyPlanes does nothing with it.
    if (historySize == 0 || !CreateRegion(m_history, HistoryRegionName(), static_cast<std::size_t>(historySize))) {
        const bool mapping = historySize != 0 && m_history.Error() == CSharedMemory::eError_Map;
        const int error = historySize == 0 ? EFBIG : m_history.ErrorNumber();
        if (mapping)
            DebugPrint("CPyrolanBroker::InitSharedInfo ERROR #5 - MapViewOfFile(HISTORY,size=%d) ERROR = 0x%X/%d.\n",
                       historySize, static_cast<unsigned>(error), error);
        else
            DebugPrint(
                "CPyrolanBroker::InitSharedInfo ERROR #4 - CreateFileMappingA(HISTORY,size=%d) ERROR = 0x%X/%d.\n",
                static_cast<std::int32_t>(plan.nHistorySize), static_cast<unsigned>(error), error);
        return HResultFromErrno(error);
    }
    std::byte* history = m_history.Data();
    if (history == nullptr)
        return E_FAIL;
    std::memset(history, 0, static_cast<std::size_t>(historySize));
    StoreVersion(history + HistoryRegionHeader::kVersion, HistoryRegionHeader::kVersionSize, kHistoryRegionVersion);
    StoreI32(history + HistoryRegionHeader::kRegionSize, historySize);

    // The sizes are stored last, with release. PublishDirtyPlanes and FillHistoryRegion test them
    // first, so neither touches a region before it is fully laid out.
    m_vRecords = plan.vRecords;
    m_nLiveSize.store(liveSize, std::memory_order_release);
    m_nHistorySize.store(historySize, std::memory_order_release);
    DebugPrint("CPyrolanBroker::InitSharedInfo OK\n");
    return S_OK;
}

void CBrokerRegions::CloseSharedInfo()
{
    DebugPrint("CPyrolanBroker::CloseSharedInfo\n");
    ReleaseRegions();
}

void CBrokerRegions::ReleaseRegions()
{
    // Each size is set to 0 before its region is closed, so the size checks see no region before
    // its memory goes away.
    m_nLiveSize.store(0, std::memory_order_release);
    m_live.Close();
    m_nHistorySize.store(0, std::memory_order_release);
    m_history.Close();
    m_vRecords.clear();
}

// For each dirty plane the head counter is raised, the cells are copied, and then the last word is
// set to the same counter. While the cells are being rewritten, the two counters differ.
void CBrokerRegions::PublishDirtyPlanes(CTermoSensor& sensor, const PublishedPlane& onPublished)
{
    if (LiveSize() <= 0)
        return;
    std::byte* live = m_live.Data();
    if (live == nullptr)
        return;
    for (const LiveRecordLayout& layout : m_vRecords) {
        // The dirty flag is looked up by the plane's global index, not by its record position.
        if (!sensor.IsDirty(GlobalPlaneIndex(layout.nTankIndex, layout.nPlaneIndex)))
            continue;
        std::byte* record = live + layout.nRecordStart;
        // The counters are signed in the layout; counted unsigned they wrap from 2^31 - 1 to -2^31
        // without overflowing.
        auto head = Word<std::uint32_t>(record + LivePlaneRecord::kHeadCounter);
        // For example, a head of 0x7FFFFFFF becomes 0x80000000, which the signed layout reads as
        // -2^31.
        const std::uint32_t counter = head.load(std::memory_order_relaxed) + 1U;
        head.store(counter, std::memory_order_relaxed);
        // Readers that see any cell of this rewrite also see the head counter above.
        RegionFence(std::memory_order_release);
        sensor.CopyPlaneImage(layout.nTankIndex, layout.nPlaneIndex,
                              reinterpret_cast<float*>(record + LivePlaneRecord::kTemperatures),
                              static_cast<std::int32_t>(layout.nCellCount));
        // The release store of the last word comes after the cells, so a reader that sees the new
        // tail also sees the new cells.
        Word<std::uint32_t>(record + layout.nRecordSize - 4).store(counter, std::memory_order_release);
        // The tick is renewed after each plane rather than once per pass.
        Word<std::uint32_t>(live + LiveRegionHeader::kTickCount)
            .store(TimeSource().TickCount(), std::memory_order_release);
        // The callback gets a pointer into the shared region, to the cells just copied, valid only
        // while the region stays open.
        if (onPublished)
            onPublished(layout.nTankIndex, layout.nPlaneIndex,
                        reinterpret_cast<const float*>(record + LivePlaneRecord::kTemperatures),
                        static_cast<std::int32_t>(layout.nCellCount));
    }
}

// A single image region is overwritten by each call, header first and then cells. It holds one
// tank and plane at a time.
HRESULT CBrokerRegions::FillHistoryRegion(int nTankIndex, int nPlaneIndex, const HistoryImage& image)
{
    const std::int32_t regionSize = HistorySize();
    if (regionSize <= 0)
        return E_ACCESSDENIED;
    // The bound is computed in 64 bits, so 4 × nDataSize cannot overflow. For example, 1,000,000
    // cells need kSize + kSpare + 4,000,000 bytes within the region.
    if (image.nDataSize < 0 || image.vCells.size() < static_cast<std::size_t>(image.nDataSize) ||
        static_cast<std::int64_t>(HistoryRegionHeader::kSize) + HistoryRegionHeader::kSpare +
                4 * static_cast<std::int64_t>(image.nDataSize) >
            regionSize)
        return E_INVALIDARG;

    std::byte* history = m_history.Data();
    if (history == nullptr)
        return E_ACCESSDENIED;
    // The image's limits are in tenths: a value of -265 becomes -26.5.
    const auto fMin = static_cast<float>(image.nLowest * 0.1);
    const auto fMax = static_cast<float>(image.nHighest * 0.1);
    StoreI32(history + HistoryRegionHeader::kTankIndex, nTankIndex);
    StoreI32(history + HistoryRegionHeader::kPlaneIndex, nPlaneIndex);
    StoreU32(history + HistoryRegionHeader::kFtHasH, FileTimeHigh(image.ftTime));
    StoreU32(history + HistoryRegionHeader::kFtHasL, FileTimeLow(image.ftTime));
    StoreF32(history + HistoryRegionHeader::kMinTemperature, fMin);
    StoreF32(history + HistoryRegionHeader::kMaxTemperature, fMax);
    StoreI32(history + HistoryRegionHeader::kTermogrammCount4DX, image.nWidth);
    StoreI32(history + HistoryRegionHeader::kTermogrammCount4DY, image.nHeight);
    StoreI32(history + HistoryRegionHeader::kCellCount, image.nDataSize);

    // The difference is taken in single precision, the rest in double.
    const double step = static_cast<double>(fMax - fMin) / 254.0;
    // Byte 0 marks an invalid cell. Bytes 1 to 255 span fMin to fMax in 254 steps. For example,
    // with fMin -26.5 and fMax 24.3 the step is 0.2, byte 1 gives -26.5, byte 128 gives -1.1, and
    // byte 255 gives 24.3.
    float table[256];
    table[0] = kInvalidTemperature;
    for (int b = 1; b < 256; ++b)
        table[b] = static_cast<float>((b - 1) * step + fMin);
    std::byte* cells = history + HistoryRegionHeader::kTemperatures;
    // Each cell byte is mapped through the table, and the result is stored as a 4-byte float at
    // its position.
    for (std::int32_t i = 0; i < image.nDataSize; ++i)
        StoreF32(cells + 4 * static_cast<std::size_t>(i), table[image.vCells[static_cast<std::size_t>(i)]]);
    return S_OK;
}
