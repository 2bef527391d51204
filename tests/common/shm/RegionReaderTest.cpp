/*
 * Checks the live and history region readers against regions the test creates through
 * CSharedMemory and fills byte by byte with the Store helpers. Each fixture writes a consistent
 * layout; cases then spoil one field and check both the status returned and that the caller's
 * buffers and outputs keep their old contents. Further tests cover regions smaller than announced,
 * regions unlinked or replaced by a restarted server, objects no running server holds, and the
 * mapping of each refusal status to an errno value of its own.
 */
#include "CHistoryRegionReader.h"
#include "CLiveRegionReader.h"
#include "SharedRegionLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string UniqueName(const char* what) { return std::string("PyrolanReaderTest-") + what + "-" + std::to_string(::getpid()); }

// A LIVE region written by the test: one record of 2 x 3 cells at 136, which a case then spoils.
class ALiveRegionReader : public ::testing::Test {
protected:
    // Live layout as written here: version text at 4 in 32 bytes, record count at 36, record 0's
    // offset at 37. The record holds its size at 0, head counter at 12, tail offset at 16, 3 at 28
    // and 2 at 32 whose product must equal the cell count at 36, cells from 40 and the tail
    // counter at 68. Size is 48 + 4 x cells and tail offset 44 + 4 x cells, so 6 cells give 72 and
    // 68.
    void SetUp() override
    {
        ASSERT_TRUE(m_region.Create(m_strName, 4096));
        m_p = m_region.Data();
        StoreVersion(m_p + 4, 32, kLiveRegionVersion);
        m_p[36] = std::byte{1};
        StoreU32(m_p + 37, 136);
        std::byte* record = m_p + 136;
        StoreI32(record + 0, 48 + 24);
        StoreI32(record + 12, 5);
        StoreI32(record + 16, 68);
        StoreI32(record + 28, 3);
        StoreI32(record + 32, 2);
        StoreI32(record + 36, 6);
        for (int i = 0; i < 6; ++i)
            StoreF32(record + 40 + 4 * i, 20.0f + i);
        StoreI32(record + 68, 5);
    }
    std::byte* Record() { return m_p + 136; }

    std::string m_strName = UniqueName("live");
    CSharedMemory m_region;
    std::byte* m_p = nullptr;
};

TEST_F(ALiveRegionReader, CopiesAConsistentRecord)
{
    CLiveRegionReader reader;
    ASSERT_EQ(reader.Open(m_strName, 4096), eRegionStatus_Ok);
    EXPECT_EQ(reader.Version(), "PRLNSharedRegion_Version_2.0");
    std::vector<float> cells;
    std::int32_t counter = 0;
    ASSERT_EQ(reader.CopyTemperatures(0, cells, 10, &counter), eRegionStatus_Ok);
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(cells, (std::vector<float>{20, 21, 22, 23, 24, 25}));
}

TEST_F(ALiveRegionReader, KeepsTheLastOfTenCopiesWhenHeadAndTailNeverAgree)
{
    // Head 6 against tail 5 never agree, so every attempt is torn; the reader still leaves the
    // last attempt's six cells in the vector.
    StoreI32(Record() + 12, 6);
    CLiveRegionReader reader;
    ASSERT_EQ(reader.Open(m_strName), eRegionStatus_Ok);
    std::vector<float> cells;
    EXPECT_EQ(reader.CopyTemperatures(0, cells), eRegionStatus_Torn);
    EXPECT_EQ(cells.size(), 6U);
    EXPECT_EQ(cells[5], 25.0f);
}

struct SpoiledCase {
    const char* what;
    std::function<void(std::byte* region)> spoil;
    int record;
    eRegionStatus expected;
};

TEST_F(ALiveRegionReader, AnswersAnErrorForEveryOffsetOrSizeThatDoesNotFitTheRegion)
{
    // Offsets 0xFFFFFFF0 and 4072 leave no room for a record before 4096, 138 is not a multiple of
    // 4, and 0 lies in the header; each is refused as outside the region.
    const SpoiledCase cases[] = {
        {"record beyond the count", [](std::byte*) {}, 1, eRegionStatus_NoSuchRecord},
        {"negative record", [](std::byte*) {}, -1, eRegionStatus_NoSuchRecord},
        {"record beyond the table", [](std::byte* p) { p[36] = std::byte{200}; }, 24, eRegionStatus_NoSuchRecord},
        {"offset beyond the region", [](std::byte* p) { StoreU32(p + 37, 0xFFFFFFF0U); }, 0, eRegionStatus_OutsideRegion},
        {"offset at the last bytes", [](std::byte* p) { StoreU32(p + 37, 4072); }, 0, eRegionStatus_OutsideRegion},
        {"misaligned offset", [](std::byte* p) { StoreU32(p + 37, 138); }, 0, eRegionStatus_OutsideRegion},
        {"offset inside the header", [](std::byte* p) { StoreU32(p + 37, 0); }, 0, eRegionStatus_OutsideRegion},
        {"cell count beyond the region",
         [](std::byte* p) {
             // 100,000 cells of 1000 x 100, with size 48 + 400,000 and tail 44 + 400,000, agree
             // with one another, so only their reach past 4096 bytes is wrong.
             StoreI32(p + 136 + 36, 100'000);
             StoreI32(p + 136 + 28, 1000);
             StoreI32(p + 136 + 32, 100);
             StoreI32(p + 136 + 0, 400'048);
             StoreI32(p + 136 + 16, 400'044);
         },
         0, eRegionStatus_OutsideRegion},
        {"huge cell count",
         [](std::byte* p) {
             // 4 x 0x7FFFFFFF does not fit in 32 bits, and the size and tail fields still describe
             // 6 cells; the case expects Inconsistent rather than OutsideRegion.
             StoreI32(p + 136 + 36, 0x7FFFFFFF);
             StoreI32(p + 136 + 28, 0x7FFFFFFF);
             StoreI32(p + 136 + 32, 1);
         },
         0, eRegionStatus_Inconsistent},
        {"negative cell count", [](std::byte* p) { StoreI32(p + 136 + 36, -6); }, 0, eRegionStatus_Inconsistent},
        {"cells disagree with width x height", [](std::byte* p) { StoreI32(p + 136 + 28, 4); }, 0,
         eRegionStatus_Inconsistent},
        {"record size disagrees", [](std::byte* p) { StoreI32(p + 136 + 0, 4000); }, 0, eRegionStatus_Inconsistent},
        {"tail offset elsewhere", [](std::byte* p) { StoreI32(p + 136 + 16, 3000); }, 0, eRegionStatus_Inconsistent},
    };
    for (const SpoiledCase& c : cases) {
        // Recreates the region so each case spoils an unspoiled layout rather than the previous
        // case's.
        m_region.Close();
        SetUp();
        c.spoil(m_p);
        CLiveRegionReader reader;
        ASSERT_EQ(reader.Open(m_strName), eRegionStatus_Ok);
        // A non-empty vector, so a refusal that cleared or resized it would show.
        std::vector<float> cells{1.0f};
        EXPECT_EQ(reader.CopyTemperatures(c.record, cells), c.expected) << c.what;
        EXPECT_EQ(cells, std::vector<float>{1.0f}) << c.what << ": nothing copied";
        LiveRecordInfo info;
        // The record info query must refuse with the same status as the copy.
        EXPECT_EQ(reader.ReadRecordInfo(c.record, info), c.expected) << c.what;
    }
}

TEST_F(ALiveRegionReader, RefusesARegionSmallerThanAnnouncedOrThanItsHeader)
{
    CLiveRegionReader reader;
    // The region holds 4096 bytes; announcing 8192 is refused and leaves the reader closed, so
    // later calls answer NotOpen and the tick count stays 0.
    EXPECT_EQ(reader.Open(m_strName, 8192), eRegionStatus_SmallerThanAnnounced);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.ErrorString(), "the region is smaller than its announced size (8192 bytes)");
    std::vector<float> cells;
    EXPECT_EQ(reader.CopyTemperatures(0, cells), eRegionStatus_NotOpen);
    EXPECT_EQ(reader.TickCount(), 0U);

    const std::string tiny = UniqueName("tiny");
    CSharedMemory small;
    ASSERT_TRUE(small.Create(tiny, 100));
    // A 100-byte region is refused as too small for the layout.
    EXPECT_EQ(reader.Open(tiny), eRegionStatus_TooSmall);

    EXPECT_EQ(reader.Open(UniqueName("absent")), eRegionStatus_OpenFailed);
    // The error text carries the system's description of the failed open, here that of ENOENT.
    EXPECT_NE(reader.ErrorString().find("No such file"), std::string::npos) << reader.ErrorString();
}

TEST_F(ALiveRegionReader, FindsARecordByTankAndPlaneAndCopiesItOnlyWhenItChangedAndFitsTheBuffer)
{
    // Tank 1 and plane 5 make record 0 the only match for FindRecord.
    StoreI32(Record() + 4, 1);
    StoreI32(Record() + 8, 5);
    CLiveRegionReader reader;
    ASSERT_EQ(reader.Open(m_strName), eRegionStatus_Ok);
    int nRecord = -1;
    ASSERT_EQ(reader.FindRecord(1, 5, &nRecord), eRegionStatus_Ok);
    EXPECT_EQ(nRecord, 0);
    EXPECT_EQ(reader.FindRecord(0, 5, &nRecord), eRegionStatus_NoSuchRecord);
    EXPECT_EQ(reader.FindRecord(1, 4, &nRecord), eRegionStatus_NoSuchRecord);
    std::int32_t nHead = 0;
    ASSERT_EQ(reader.ReadHeadCounter(0, &nHead), eRegionStatus_Ok);
    EXPECT_EQ(nHead, 5);

    struct Case {
        const char* what;
        std::optional<std::int32_t> since;
        std::size_t nBufferCells;
        std::int32_t nHeadCounter;  // written into the record before the copy
        eRegionStatus expected;
    };
    // since is the counter the caller last copied: equal to the head counter gives Unchanged,
    // while absent or different lets the copy go on. A head of 6 against the tail's 5 reads as a
    // rewrite in progress.
    const Case cases[] = {
        {"first copy", std::nullopt, 6, 5, eRegionStatus_Ok},
        {"changed since", 4, 6, 5, eRegionStatus_Ok},
        {"into a larger buffer", 3, 10, 5, eRegionStatus_Ok},
        {"unchanged", 5, 6, 5, eRegionStatus_Unchanged},
        {"buffer of fewer cells", std::nullopt, 5, 5, eRegionStatus_TooLarge},
        {"no buffer", 4, 0, 5, eRegionStatus_TooLarge},
        {"rewrite in progress", 5, 6, 6, eRegionStatus_Torn},
    };
    for (const Case& c : cases) {
        // The head counter is rewritten for each case; the tail counter stays 5.
        StoreI32(Record() + 12, c.nHeadCounter);
        std::vector<float> buffer(c.nBufferCells, -1.0f);
        std::int32_t nCounter = 77;
        std::int32_t nCells = 77;
        EXPECT_EQ(reader.CopyIfChanged(0, c.since, buffer.data(), buffer.size(), &nCounter, &nCells), c.expected)
            << c.what;
        if (c.expected == eRegionStatus_Ok) {
            EXPECT_EQ(nCounter, 5) << c.what;
            EXPECT_EQ(nCells, 6) << c.what;
            EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 6), (std::vector<float>{20, 21, 22, 23, 24, 25}))
                << c.what;
            EXPECT_TRUE(std::all_of(buffer.begin() + 6, buffer.end(), [](float v) { return v == -1.0f; })) << c.what;
        } else {
            // Any answer other than Ok leaves both outputs at 77.
            EXPECT_EQ(nCounter, 77) << c.what;
            EXPECT_EQ(nCells, 77) << c.what;
        }
        if (c.expected == eRegionStatus_Unchanged || c.expected == eRegionStatus_TooLarge) {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](float v) { return v == -1.0f; })) << c.what;
        }
    }
    // The head is still 6 from the last case; moving the tail offset must now be reported as
    // Inconsistent.
    StoreI32(Record() + 16, 3000);
    std::vector<float> buffer(6);
    EXPECT_EQ(reader.CopyIfChanged(0, std::nullopt, buffer.data(), buffer.size(), nullptr, nullptr),
              eRegionStatus_Inconsistent);
}

TEST(ARegionReader, TellsThatItsServerRemovedOrReplacedTheRegionWithoutLosingTheMapping)
{
    const std::string strName = UniqueName("replaced");
    auto server = std::make_unique<CSharedMemory>();
    ASSERT_TRUE(server->Create(strName, 4096));
    // Writes a region size at 32, the history header's size field, so the old mapping's header
    // reads back 4096 below.
    StoreI32(server->Data() + 32, 4096);
    CLiveRegionReader live;
    CHistoryRegionReader history;
    // Before any open there is nothing to compare, so the check answers NotOpen.
    EXPECT_EQ(live.CheckReplaced(), eRegionStatus_NotOpen);
    ASSERT_EQ(live.Open(strName), eRegionStatus_Ok);
    ASSERT_EQ(history.Open(strName), eRegionStatus_Ok);
    EXPECT_EQ(live.CheckReplaced(), eRegionStatus_Ok);
    EXPECT_EQ(history.CheckReplaced(), eRegionStatus_Ok);

    server.reset();  // the server ends and unlinks its region
    EXPECT_EQ(live.CheckReplaced(), eRegionStatus_Replaced);
    EXPECT_EQ(history.CheckReplaced(), eRegionStatus_Replaced);
    CSharedMemory restarted;  // a new server makes a region of the same name and size
    ASSERT_TRUE(restarted.Create(strName, 4096));
    // A new object under the same name and size still counts as Replaced, so the check does not
    // rest on name and size alone.
    EXPECT_EQ(live.CheckReplaced(), eRegionStatus_Replaced);
    EXPECT_EQ(history.CheckReplaced(), eRegionStatus_Replaced);
    HistoryRegionInfo info;
    ASSERT_EQ(history.ReadHeader(info), eRegionStatus_Ok) << "the old mapping stays readable";
    EXPECT_EQ(info.nRegionSize, 4096);

    // Reopening maps the new object, and the check passes again.
    ASSERT_EQ(live.Open(strName), eRegionStatus_Ok);
    EXPECT_EQ(live.CheckReplaced(), eRegionStatus_Ok);
}

TEST(ARegionReader, RefusesARegionThatNoRunningServerHolds)
{
    // What a killed server leaves behind: the object, without its creator's lock.
    const std::string strName = UniqueName("stale");
    const int fd = ::shm_open(("/" + strName).c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1'000'076), 0);
    ::close(fd);
    CLiveRegionReader live;
    CHistoryRegionReader history;
    // Both readers refuse the object as Replaced and stay closed.
    EXPECT_EQ(live.Open(strName), eRegionStatus_Replaced);
    EXPECT_EQ(history.Open(strName), eRegionStatus_Replaced);
    EXPECT_FALSE(live.IsOpen());
    EXPECT_FALSE(history.IsOpen());
    ::shm_unlink(("/" + strName).c_str());
}

TEST(ARegionRefusal, CarriesAnErrorNumberOfItsOwnKind)
{
    const eRegionStatus refusals[] = {
        eRegionStatus_NotOpen,      eRegionStatus_OpenFailed, eRegionStatus_SmallerThanAnnounced,
        eRegionStatus_TooSmall,     eRegionStatus_NoSuchRecord, eRegionStatus_OutsideRegion,
        eRegionStatus_Inconsistent, eRegionStatus_Torn,        eRegionStatus_Replaced,
        eRegionStatus_TooLarge,
    };
    std::set<int> seen;
    for (const eRegionStatus status : refusals) {
        // Each refusal status needs a positive errno that no other refusal shares.
        const int nErrno = RegionStatusErrno(status);
        EXPECT_GT(nErrno, 0) << RegionStatusText(status);
        EXPECT_TRUE(seen.insert(nErrno).second) << RegionStatusText(status) << " shares " << nErrno;
    }
    // For a failed open, the system's errno, when given, is passed through instead.
    EXPECT_EQ(RegionStatusErrno(eRegionStatus_OpenFailed, EACCES), EACCES) << "the system's own number";
    EXPECT_EQ(RegionStatusErrno(eRegionStatus_Ok), 0);
    // Ok and Unchanged are not refusals and map to 0.
    EXPECT_EQ(RegionStatusErrno(eRegionStatus_Unchanged), 0);

    CLiveRegionReader reader;
    ASSERT_EQ(reader.Open(UniqueName("absent")), eRegionStatus_OpenFailed);
    // ErrorNumber keeps the errno of the failed open, ENOENT for a missing name.
    EXPECT_EQ(RegionStatusErrno(eRegionStatus_OpenFailed, reader.ErrorNumber()), ENOENT);
}

class AHistoryRegionReader : public ::testing::Test {
protected:
    // History layout: version text at 0 in 32 bytes, region size at 32, X count at 60, Y count at
    // 64, cell count at 68 and cells from 72. The four cells 0, 1.5, 3 and 4.5 fill a 2 x 2 image.
    void SetUp() override
    {
        ASSERT_TRUE(m_region.Create(m_strName, 4096));
        m_p = m_region.Data();
        StoreVersion(m_p, 32, kHistoryRegionVersion);
        StoreI32(m_p + 32, 4096);
        StoreI32(m_p + 60, 2);
        StoreI32(m_p + 64, 2);
        StoreI32(m_p + 68, 4);
        for (int i = 0; i < 4; ++i)
            StoreF32(m_p + 72 + 4 * i, 1.5f * i);
    }
    std::string m_strName = UniqueName("history");
    CSharedMemory m_region;
    std::byte* m_p = nullptr;
};

TEST_F(AHistoryRegionReader, CopiesTheImageOnlyWhenItsCountsFitTheRegion)
{
    CHistoryRegionReader reader;
    ASSERT_EQ(reader.Open(m_strName, 4096), eRegionStatus_Ok);
    HistoryRegionInfo info;
    std::vector<float> cells;
    ASSERT_EQ(reader.CopyImage(info, cells), eRegionStatus_Ok);
    EXPECT_EQ(info.strVersion, "PRLNSharedHistory_Version_2.0");
    EXPECT_EQ(cells, (std::vector<float>{0.0f, 1.5f, 3.0f, 4.5f}));

    struct Case {
        std::int32_t dx, dy, cells;
        eRegionStatus expected;
    };
    // 1007 x 1 cells need 72 + 4028 = 4100 bytes and 1 x 1008 need more still, so both overrun
    // 4096. 65536 x 65536 is 2^32, which does not fit 32 bits; it is expected as Inconsistent
    // although the count is 0. Negative counts and 3 x 2 against 4 disagree.
    for (const Case c : {Case{1007, 1, 1007, eRegionStatus_OutsideRegion}, Case{1, 1008, 1008, eRegionStatus_OutsideRegion},
                         Case{2, 2, -4, eRegionStatus_Inconsistent}, Case{3, 2, 4, eRegionStatus_Inconsistent},
                         Case{65536, 65536, 0, eRegionStatus_Inconsistent},
                         Case{0x7FFFFFFF, 1, 0x7FFFFFFF, eRegionStatus_OutsideRegion}}) {
        StoreI32(m_p + 60, c.dx);
        StoreI32(m_p + 64, c.dy);
        StoreI32(m_p + 68, c.cells);
        std::vector<float> untouched{9.0f};
        EXPECT_EQ(reader.CopyImage(info, untouched), c.expected) << c.dx << "x" << c.dy << "=" << c.cells;
        // Refusals leave the caller's vector as it was.
        EXPECT_EQ(untouched, std::vector<float>{9.0f});
    }
    StoreI32(m_p + 60, 1006);
    StoreI32(m_p + 64, 1);
    StoreI32(m_p + 68, 1006);
    EXPECT_EQ(reader.CopyImage(info, cells), eRegionStatus_Ok) << "72 + 4 x 1006 is the whole region";
}

TEST_F(AHistoryRegionReader, CopiesIntoTheCallersBufferOnlyWhatFitsIt)
{
    CHistoryRegionReader reader;
    ASSERT_EQ(reader.Open(m_strName), eRegionStatus_Ok);
    HistoryRegionInfo info;
    std::vector<float> small(3, 9.0f);
    // Three cells cannot take an image of four; neither the buffer nor info is written.
    EXPECT_EQ(reader.CopyImage(info, small.data(), small.size()), eRegionStatus_TooLarge);
    EXPECT_EQ(small, std::vector<float>(3, 9.0f));
    EXPECT_EQ(info.nCellCount, 0) << "the header is given only with the cells";
    std::vector<float> exact(4);
    ASSERT_EQ(reader.CopyImage(info, exact.data(), exact.size()), eRegionStatus_Ok);
    EXPECT_EQ(exact, (std::vector<float>{0.0f, 1.5f, 3.0f, 4.5f}));
    EXPECT_EQ(info.nCellCount, 4);
    // X of 3 with Y 2 against 4 cells disagree, even with a buffer large enough.
    StoreI32(m_p + 60, 3);
    EXPECT_EQ(reader.CopyImage(info, exact.data(), exact.size()), eRegionStatus_Inconsistent);
}

TEST_F(AHistoryRegionReader, RefusesARegionSmallerThanAnnounced)
{
    CHistoryRegionReader reader;
    // Announcing 1,000,076 bytes for a 4096-byte region is refused, and the reader stays closed.
    EXPECT_EQ(reader.Open(m_strName, 1'000'076), eRegionStatus_SmallerThanAnnounced);
    HistoryRegionInfo info;
    EXPECT_EQ(reader.ReadHeader(info), eRegionStatus_NotOpen);
}

}  // namespace
