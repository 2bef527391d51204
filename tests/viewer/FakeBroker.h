// A broker in the test's process with a LIVE region of its own making, for the viewer's worker:
// each step can be made to fail, and planes are published as the server publishes them.
#pragma once

#include "CSharedMemory.h"
#include "FileTime.h"
#include "IPyrolanBroker.h"
#include "IPyrolanBrokerStatus.h"
#include "SharedRegionLayout.h"
#include "TimeSource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Plane description used both by the layout plan and by the answers: nDX and nDY become the
// record's DXmeter and DYmeter, and nCountX and nCountY become its thermogram counts.
struct FakePlane {
    int nTank, nPlane, nDX, nDY, nCountX, nCountY;
};

// The constructor plans and creates the LIVE region from the planes once. Publish then rewrites
// records under a mutex, and the interface calls answer from m_vPlanes, returning the injected
// HRESULT fields while still filling their outputs.
class CFakeBroker : public IPyrolanBroker {
public:
    // Answers of the layout calls; S_OK lets the call answer from the layout.
    std::atomic<HRESULT> hrTankNumber{S_OK}, hrPlaneNumber{S_OK}, hrPlaneInfo{S_OK}, hrSharedName{S_OK};
    // Tests may overwrite it so that GetSharedName names a region other than the one created.
    std::string strRegionName;  // answered by GetSharedName; the region made by Create by default
    // Counted before anything else, so calls answered with a failing hrTankNumber are counted too.
    std::atomic<int> nTankNumberCalls{0};

    explicit CFakeBroker(std::vector<FakePlane> vPlanes) : m_vPlanes(std::move(vPlanes))
    {
        static std::atomic<int> s_nCount{0};
        // The process id and a process-wide counter keep names apart across fakes and across test
        // processes; the second fake in process 4321 gets PRLNViewerTest-4321-2.
        strRegionName = "PRLNViewerTest-" + std::to_string(::getpid()) + "-" + std::to_string(++s_nCount);
        std::vector<LiveRecordLayout> vLayout;
        for (const FakePlane& plane : m_vPlanes)
            vLayout.push_back({plane.nTank, plane.nPlane, plane.nDX, plane.nDY, plane.nCountX, plane.nCountY, 0, 0, 0});
        m_plan = PlanRegions(vLayout);
        // If Create fails, m_plan still holds the layout, so GetSharedName keeps answering its
        // size while no header or record is written.
        std::byte* live = m_region.Create(strRegionName, static_cast<std::size_t>(m_plan.nLiveSize)) ? m_region.Data()
                                                                                                   : nullptr;
        if (live == nullptr)
            return;  // no region: the worker reports it
        StoreVersion(live + LiveRegionHeader::kVersion, LiveRegionHeader::kVersionSize, kLiveRegionVersion);
        live[LiveRegionHeader::kRecordCount] = static_cast<std::byte>(m_plan.vRecords.size());
        for (std::size_t k = 0; k < m_plan.vRecords.size(); ++k) {
            const LiveRecordLayout& layout = m_plan.vRecords[k];
            // Offset table entry k points at the start of record k, as the plan placed it.
            StoreU32(live + LiveRegionHeader::RecordOffsetEntry(k), static_cast<std::uint32_t>(layout.nRecordStart));
            std::byte* record = live + layout.nRecordStart;
            const auto size = static_cast<std::int32_t>(layout.nRecordSize);
            StoreI32(record + LivePlaneRecord::kRecordSize, size);
            StoreI32(record + LivePlaneRecord::kTankIndex, layout.nTankIndex);
            StoreI32(record + LivePlaneRecord::kPlaneIndex, layout.nPlaneIndex);
            // Head and tail counters both start at 1, so a reader finds every record settled
            // before any Publish. The tail sits in the record's last four bytes, so a 64-byte
            // record keeps it at offset 60.
            StoreI32(record + LivePlaneRecord::kHeadCounter, 1);
            StoreI32(record + LivePlaneRecord::kTailOffset, size - 4);
            StoreI32(record + LivePlaneRecord::kDXmeter, layout.nDXmeter);
            StoreI32(record + LivePlaneRecord::kDYmeter, layout.nDYmeter);
            StoreI32(record + LivePlaneRecord::kTermogrammCount4DX, layout.nTermogrammCount4DX);
            StoreI32(record + LivePlaneRecord::kTermogrammCount4DY, layout.nTermogrammCount4DY);
            StoreI32(record + LivePlaneRecord::kCellCount, static_cast<std::int32_t>(layout.nCellCount));
            StoreI32(record + size - 4, 1);
        }
    }

    // Writes every cell of record k as the server does: head, cells, tail, then the region's tick;
    // bNewTick false writes the tick it had, as a second publication within one millisecond does.
    void Publish(std::size_t k, const std::vector<float>& vCells, bool bNewTick = true)
    {
        // Serialises publishers, so two Publish calls cannot interleave their head and tail writes
        // or their tick increments.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::byte* live = m_region.Data();
        const LiveRecordLayout& layout = m_plan.vRecords[k];
        std::byte* record = live + layout.nRecordStart;
        std::atomic_ref<std::uint32_t> head(*reinterpret_cast<std::uint32_t*>(record + LivePlaneRecord::kHeadCounter));
        // Head goes up first, and the release fence orders it before the cells; a reader that sees
        // head and tail differ knows a write is under way.
        const std::uint32_t counter = head.load(std::memory_order_relaxed) + 1U;
        head.store(counter, std::memory_order_relaxed);
        RegionFence(std::memory_order_release);
        // Writes at most nCellCount cells; a shorter vector leaves the remaining cells as they
        // were.
        for (std::size_t c = 0; c < vCells.size() && c < static_cast<std::size_t>(layout.nCellCount); ++c)
            StoreF32(record + LivePlaneRecord::kTemperatures + 4 * c, vCells[c]);
        // The tail takes the same counter last, closing the write, so head and tail are equal
        // again.
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(record + layout.nRecordSize - 4))
            .store(counter, std::memory_order_release);
        // The tick is stored last. With m_nTick at 5000 the first new tick is 5001, while bNewTick
        // false before any publication stores 5000 again.
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(live + LiveRegionHeader::kTickCount))
            .store(bNewTick ? ++m_nTick : m_nTick, std::memory_order_release);
    }

    // Writes a field of record k directly, as a damaged or hostile region would hold it.
    void Damage(std::size_t k, std::size_t nField, std::int32_t nValue)
    {
        // nField is a byte offset into record k, such as LivePlaneRecord::kCellCount. This write
        // takes no lock and leaves the head and tail counters alone.
        StoreI32(m_region.Data() + m_plan.vRecords[k].nRecordStart + nField, nValue);
    }

    HRESULT get_TankNumber(std::int32_t* pVal) override
    {
        ++nTankNumberCalls;
        int nTanks = 0;
        // The tank count is the highest tank index plus one, so planes only in tank 1 still answer
        // 2.
        for (const FakePlane& plane : m_vPlanes)
            nTanks = std::max(nTanks, plane.nTank + 1);
        *pVal = nTanks;
        return hrTankNumber;
    }
    HRESULT get_PlaneNumber(std::int32_t nTankIndex, std::int32_t* pVal) override
    {
        *pVal = 0;
        // An unknown tank answers 0 planes.
        for (const FakePlane& plane : m_vPlanes)
            *pVal += plane.nTank == nTankIndex ? 1 : 0;
        return hrPlaneNumber;
    }
    // The line and plane temperature calls always answer E_FAIL.
    HRESULT get_LinesNumber(std::int32_t, std::int32_t, std::int32_t*) override { return E_FAIL; }
    HRESULT GetLineTemperature(std::int32_t, std::int32_t, std::int32_t, float*, float*, float*) override
    {
        return E_FAIL;
    }
    HRESULT GetPlaneTemperature(std::int32_t, std::int32_t, float*, std::int32_t*, float*, std::int32_t*, float*,
                                std::int32_t*) override
    {
        return E_FAIL;
    }
    HRESULT GetPlaneInfo(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t* pnDXmeter,
                         std::int32_t* pnDYmeter, std::int32_t* pnCountX, std::int32_t* pnCountY) override
    {
        // The first plane matching both indices answers. With none, E_INVALIDARG comes back
        // whatever hrPlaneInfo holds, and the outputs stay untouched.
        for (const FakePlane& plane : m_vPlanes) {
            if (plane.nTank == nTankIndex && plane.nPlane == nPlaneIndex) {
                *pnDXmeter = plane.nDX;
                *pnDYmeter = plane.nDY;
                *pnCountX = plane.nCountX;
                *pnCountY = plane.nCountY;
                return hrPlaneInfo;
            }
        }
        return E_INVALIDARG;
    }
    HRESULT GetSharedName(std::string* pstrName, std::int32_t* pDataSize) override
    {
        *pstrName = strRegionName;
        *pDataSize = static_cast<std::int32_t>(m_plan.nLiveSize);
        return hrSharedName;
    }

private:
    std::vector<FakePlane> m_vPlanes;
    RegionPlan m_plan;
    CSharedMemory m_region;
    std::mutex m_mutex;
    std::uint32_t m_nTick = 5000;
};

// The fake with a history side: every search finds ftImage, and FillHistoryData answers it after
// writing the header fields the test chose (nothing when bWriteHeader is false).
class CFakeHistoryBroker : public CFakeBroker, public IPyrolanBrokerHistory {
public:
    // The header fields are written as given, so nCells, the counts and the length of vCells may
    // disagree when a test wants them to.
    struct Header {
        std::int32_t nTank = 0, nPlane = 0, nCountX = 3, nCountY = 1, nCells = 3;
        FILETIME64 ftTime = 0;
        std::vector<float> vCells;
    };
    Header header;
    // File time that FindHistory reports for every search.
    FILETIME64 ftImage = 0;

    explicit CFakeHistoryBroker(std::vector<FakePlane> vPlanes) : CFakeBroker(std::move(vPlanes))
    {
        // Derived from the live region's name, so the history name is as unique as that name.
        m_strHistoryName = strRegionName + "-history";
        m_history.Create(m_strHistoryName, kHistorySize);
    }

    // Ignores every search argument and splits ftImage into the high and low parts given by
    // FileTimeHigh and FileTimeLow.
    HRESULT FindHistory(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float, float,
                        std::int32_t* pftHasH, std::int32_t* pftHasL, float*, float*) override
    {
        *pftHasH = static_cast<std::int32_t>(FileTimeHigh(ftImage));
        *pftHasL = static_cast<std::int32_t>(FileTimeLow(ftImage));
        return S_OK;
    }
    HRESULT GetErrorInterval(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float, float,
                             std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*) override
    {
        // Always S_FALSE, with no output written.
        return S_FALSE;
    }
    HRESULT GetSharedName4History(std::string* pstrName, std::int32_t* pDataSize) override
    {
        *pstrName = m_strHistoryName;
        *pDataSize = static_cast<std::int32_t>(kHistorySize);
        // The name and size are answered even when Create failed; only the result tells the
        // caller.
        return m_history.IsOpen() ? S_OK : E_FAIL;
    }
    HRESULT FillHistoryData(std::int32_t, std::int32_t, std::int32_t ftNeedH, std::int32_t ftNeedL,
                            std::int32_t* pftHasH, std::int32_t* pftHasL) override
    {
        std::byte* region = m_history.Data();
        if (region == nullptr)
            return E_FAIL;
        // Every call rewrites the version and header, then the cells, before echoing the requested
        // time back as the time found.
        StoreVersion(region, HistoryRegionHeader::kVersionSize, kHistoryRegionVersion);
        StoreI32(region + HistoryRegionHeader::kTankIndex, header.nTank);
        StoreI32(region + HistoryRegionHeader::kPlaneIndex, header.nPlane);
        StoreU32(region + HistoryRegionHeader::kFtHasH, FileTimeHigh(header.ftTime));
        StoreU32(region + HistoryRegionHeader::kFtHasL, FileTimeLow(header.ftTime));
        StoreI32(region + HistoryRegionHeader::kTermogrammCount4DX, header.nCountX);
        StoreI32(region + HistoryRegionHeader::kTermogrammCount4DY, header.nCountY);
        StoreI32(region + HistoryRegionHeader::kCellCount, header.nCells);
        for (std::size_t c = 0; c < header.vCells.size(); ++c)
            StoreF32(region + HistoryRegionHeader::kTemperatures + 4 * c, header.vCells[c]);
        *pftHasH = ftNeedH;
        *pftHasL = ftNeedL;
        return S_OK;
    }
    HRESULT GetHistoryState(std::int32_t* pnState) override
    {
        *pnState = 0;
        return S_OK;
    }

private:
    static constexpr std::size_t kHistorySize = 4096;
    std::string m_strHistoryName;
    CSharedMemory m_history;
};

// The fake with the status side as well: the instrument's link and each plane's age are the test's to
// set, and once gone it answers as a server whose bus name has vanished. Records when it was asked.
class CFakeStatusBroker : public CFakeHistoryBroker, public IPyrolanBrokerStatus {
public:
    std::atomic<bool> bConnected{true};
    // Once set, every status call answers RPC_S_SERVER_UNAVAILABLE without touching its outputs.
    std::atomic<bool> bGone{false};
    std::atomic<HRESULT> hrStatus{S_OK};  // answer of GetInstrumentStatus while not gone
    // Seconds since the last trace, as answered by GetInstrumentStatus.
    std::atomic<double> dSinceTrace{1.0};

    explicit CFakeStatusBroker(std::vector<FakePlane> vPlanes) : CFakeHistoryBroker(std::move(vPlanes))
    {
        // Each plane starts out one second old.
        for (auto& dAge : m_adAge)
            dAge.store(1.0);
    }

    // The index is nTank * 6 + nPlane, so tank 1 plane 2 is slot 8. Unlike GetPlaneAge it checks
    // no range, so callers keep tank within 0..1 and plane within 0..5.
    void SetAge(int nTank, int nPlane, double dSeconds) { m_adAge[static_cast<std::size_t>(nTank * 6 + nPlane)].store(dSeconds); }
    // The TimeSource ticks of the last 64 instrument status calls.
    std::vector<std::uint32_t> StatusCallTicks() const
    {
        std::lock_guard<std::mutex> lock(m_mutexCalls);
        return m_vCallTicks;
    }

    HRESULT GetInstrumentStatus(bool* pbConnected, double* pdSecondsSinceTrace, std::uint64_t*, std::uint64_t*,
                                std::uint64_t*) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutexCalls);
            // Keeps the newest 64 by dropping the oldest. The tick is taken before the gone check,
            // so calls to a gone server are recorded too.
            if (m_vCallTicks.size() == 64)
                m_vCallTicks.erase(m_vCallTicks.begin());
            m_vCallTicks.push_back(TimeSource().TickCount());
        }
        if (bGone.load())
            return RPC_S_SERVER_UNAVAILABLE;
        // Null outputs are skipped; the three counter pointers are never written.
        if (pbConnected != nullptr)
            *pbConnected = bConnected.load();
        if (pdSecondsSinceTrace != nullptr)
            *pdSecondsSinceTrace = dSinceTrace.load();
        return hrStatus.load();
    }
    HRESULT GetPlaneAge(std::int32_t nTankIndex, std::int32_t nPlaneIndex, double* pdSeconds) override
    {
        if (bGone.load())
            return RPC_S_SERVER_UNAVAILABLE;
        // Only two tanks of six planes each are known, matching the 12 slots of m_adAge.
        if (nTankIndex < 0 || nTankIndex > 1 || nPlaneIndex < 0 || nPlaneIndex > 5)
            return E_INVALIDARG;
        *pdSeconds = m_adAge[static_cast<std::size_t>(nTankIndex * 6 + nPlaneIndex)].load();
        return S_OK;
    }
    HRESULT GetPlaneAges(std::vector<double>* pvSeconds) override
    {
        if (bGone.load())
            return RPC_S_SERVER_UNAVAILABLE;
        // Cleared first, so the vector always ends with exactly 12 ages in slot order.
        pvSeconds->clear();
        for (const auto& dAge : m_adAge)
            pvSeconds->push_back(dAge.load());
        return S_OK;
    }

private:
    std::array<std::atomic<double>, 12> m_adAge{};
    // Mutable so that StatusCallTicks can lock it from a const method.
    mutable std::mutex m_mutexCalls;
    std::vector<std::uint32_t> m_vCallTicks;
};
