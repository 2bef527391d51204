// The checked history copy against a broker stand-in that fills a real region, and a second client
// that refills it between the fill and the copy.
#include "FillAndCopyHistory.h"
#include "SharedRegionLayout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Passed as the requested high time word. A successful copy must hand it back in ftHasH, while the
// refilling client writes this value plus one, so the time tells whose image was copied.
constexpr std::int32_t kTime = 0x01DA0000;

// Writes an image header and cells 10 + i (X x Y = 2 x 2 unless told otherwise).
void WriteImage(std::byte* p, std::int32_t nTank, std::int32_t nPlane, std::int32_t ftH, std::int32_t nCells = 4,
                std::int32_t nX = 2)
{
    // Height is fixed at 2, so a header agrees only when nX x 2 equals nCells. At most 16
    // temperatures are written, which lets a case announce 2000 cells without writing them past a
    // 4096-byte region.
    StoreI32(p + HistoryRegionHeader::kTankIndex, nTank);
    StoreI32(p + HistoryRegionHeader::kPlaneIndex, nPlane);
    StoreU32(p + HistoryRegionHeader::kFtHasH, static_cast<std::uint32_t>(ftH));
    StoreU32(p + HistoryRegionHeader::kFtHasL, 0);
    StoreI32(p + HistoryRegionHeader::kTermogrammCount4DX, nX);
    StoreI32(p + HistoryRegionHeader::kTermogrammCount4DY, 2);
    StoreI32(p + HistoryRegionHeader::kCellCount, nCells);
    for (std::int32_t i = 0; i < nCells && i < 16; ++i)
        StoreF32(p + HistoryRegionHeader::kTemperatures + 4 * static_cast<std::size_t>(i), 10.0f + static_cast<float>(i));
}

// The history side of a broker that fills a region of the test's own; after each fill another
// client may refill the region with its own image.
class CFillingHistory : public IPyrolanBrokerHistory {
public:
    // The pointer is the server side's mapping of the region, so each fill is at once visible
    // through the reader opened on the same name.
    explicit CFillingHistory(std::byte* pRegion) : m_pRegion(pRegion) {}

    HRESULT FindHistory(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float, float,
                        std::int32_t*, std::int32_t*, float*, float*) override { return E_NOTIMPL; }
    HRESULT GetErrorInterval(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float, float,
                             std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT GetSharedName4History(std::string*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT GetHistoryState(std::int32_t*) override { return E_NOTIMPL; }

    // Counts every call, refused ones included. It then either returns the scripted failure
    // without touching the region or writes the image asked for.
    HRESULT FillHistoryData(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH, std::int32_t,
                            std::int32_t* pftHasH, std::int32_t* pftHasL) override
    {
        ++nFills;
        if (hrAnswer != S_OK)
            return hrAnswer;
        WriteImage(m_pRegion, nTankIndex, nPlaneIndex, ftNeedH, nCells, nX);
        *pftHasH = ftNeedH;
        *pftHasL = 0;
        // While nFills is at most nRefills, the image is overwritten with tank 1, plane 3 and
        // ftNeedH + 1, as another client would. With nRefills = 1 the first fill is spoiled and
        // the second survives, so the copy needs two fills.
        if (nFills <= nRefills)
            WriteImage(m_pRegion, 1, 3, ftNeedH + 1);
        return S_OK;
    }

    // Answer returned before any write: S_FALSE for nothing found, any failing code for a failed
    // fill.
    HRESULT hrAnswer = S_OK;
    int nRefills = 0;  // fills followed by another client's refill
    // Counts written into the answered image; changing them makes headers that disagree with
    // themselves or overrun the region.
    std::int32_t nCells = 4;
    std::int32_t nX = 2;
    int nFills = 0;

private:
    std::byte* m_pRegion;
};

TEST(ACheckedHistoryCopy, TakesOnlyTheAnsweredImageAndFillsAgainABoundedNumberOfTimes)
{
    struct Case {
        const char* what;
        std::function<void(CFillingHistory&)> setup;
        std::size_t nBufferCells;
        HRESULT expected;
        int nFills;
    };
    const Case cases[] = {
        {"agrees at once", [](CFillingHistory&) {}, 4, S_OK, 1},
        {"refilled by another client once", [](CFillingHistory& h) { h.nRefills = 1; }, 4, S_OK, 2},
        {"refilled after every fill", [](CFillingHistory& h) { h.nRefills = 100; }, 4, S_FALSE, kHistoryCopyAttempts},
        {"nothing found", [](CFillingHistory& h) { h.hrAnswer = S_FALSE; }, 4, S_FALSE, 1},
        {"fill fails", [](CFillingHistory& h) { h.hrAnswer = RPC_E_TIMEOUT; }, 4, RPC_E_TIMEOUT, 1},
        {"image larger than the buffer", [](CFillingHistory&) {}, 3, HResultFromErrno(EMSGSIZE), 1},
        {"counts that never agree", [](CFillingHistory& h) { h.nX = 3; }, 16, HResultFromErrno(EPROTO),
         kHistoryCopyAttempts},
        {"cells beyond the region", [](CFillingHistory& h) { h.nCells = 2000; h.nX = 1000; }, 4000,
         HResultFromErrno(EFAULT), kHistoryCopyAttempts},
    };
    // The process id keeps concurrent runs of the test from sharing a region name.
    const std::string strName = "PyrolanCheckedCopyTest-" + std::to_string(::getpid());
    for (const Case& c : cases) {
        // A fresh region for each case, so no image of an earlier case is left for the reader.
        CSharedMemory server;
        ASSERT_TRUE(server.Create(strName, 4096));
        CHistoryRegionReader reader;
        ASSERT_EQ(reader.Open(strName), eRegionStatus_Ok);
        CFillingHistory history(server.Data());
        c.setup(history);
        std::vector<float> buffer(c.nBufferCells, -1.0f);
        HistoryRegionInfo info;
        // A value no image carries. Failing cases must leave it as it is, showing that the header
        // is given only together with the cells.
        info.nCellCount = 77;
        eRegionStatus status = eRegionStatus_NotOpen;
        // Tank 0 and plane 2 differ from the refill's tank 1 and plane 3, so checking the plane
        // below tells the answered image apart.
        EXPECT_EQ(FillAndCopyHistory(history, reader, 0, 2, kTime, 0, buffer.data(), buffer.size(), &info, &status),
                  c.expected)
            << c.what;
        EXPECT_EQ(history.nFills, c.nFills) << c.what;
        if (c.expected == S_OK) {
            EXPECT_EQ(status, eRegionStatus_Ok) << c.what;
            EXPECT_EQ(info.nPlaneIndex, 2) << c.what;
            EXPECT_EQ(info.ftHasH, static_cast<std::uint32_t>(kTime)) << c.what;
            EXPECT_EQ(info.nCellCount, 4) << c.what;
            EXPECT_EQ(buffer, (std::vector<float>{10.0f, 11.0f, 12.0f, 13.0f})) << c.what;
        } else {
            EXPECT_EQ(info.nCellCount, 77) << c.what << ": no header without the image";
        }
    }
}

TEST(ACheckedHistoryCopy, AsksNothingOfARegionItsServerReplaced)
{
    const std::string strName = "PyrolanCheckedCopyGone-" + std::to_string(::getpid());
    auto server = std::make_unique<CSharedMemory>();
    ASSERT_TRUE(server->Create(strName, 4096));
    CHistoryRegionReader reader;
    ASSERT_EQ(reader.Open(strName), eRegionStatus_Ok);
    CFillingHistory history(server->Data());
    // The region is unlinked before any call; the copy must notice this and never ask for a fill.
    server.reset();
    std::vector<float> buffer(4);
    eRegionStatus status = eRegionStatus_Ok;
    EXPECT_EQ(FillAndCopyHistory(history, reader, 0, 2, kTime, 0, buffer.data(), buffer.size(), nullptr, &status),
              HResultFromErrno(ESTALE));
    EXPECT_EQ(status, eRegionStatus_Replaced);
    EXPECT_EQ(history.nFills, 0);
}

} // namespace
