/*
 * Tests CBrokerRegions, which builds a LIVE and a HISTORY shared-memory region from a sensor's
 * plane layout, publishes changed planes into LIVE and copies decoded history images into HISTORY.
 * PlanRegions is checked as a plain computation. The fixtures then call InitSharedInfo,
 * PublishDirtyPlanes, FillHistoryRegion and CloseSharedInfo, and read the bytes back both through
 * the raw views and through CLiveRegionReader and CHistoryRegionReader, as a client would. The
 * clock starts at 7000 so that region ticks are predictable, and the log is captured so that each
 * step's exact message can be compared. Failure cases cover a missing sensor, bad or overlong
 * names, a full /dev/shm, and stale or foreign regions holding the names.
 */
#include "CBrokerRegions.h"
#include "CHistoryRegionReader.h"
#include "CLiveRegionReader.h"
#include "LogCapture.h"
#include "RegionTestSupport.h"
#include "SmallDevShm.h"
#include "TimeSource.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// One expectation for PlanRegions: the cell count of each plane, the start and byte size expected
// for each record, and the expected LIVE and HISTORY sizes.
struct PlanCase {
    std::vector<std::int64_t> cells;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> sizes;
    std::int64_t live;
    std::int64_t history;
};

TEST(ARegionPlan, PlacesRecordsFrom136AndSizesBothRegions)
{
    // A record takes 40 header bytes, 4 per cell, a spare word and a tail counter, so 1000 cells
    // give 40 + 4000 + 8 = 4048 and the next record starts at 136 + 4048 = 4184. LIVE is rounded
    // up to whole 4096-byte pages, so 6232 becomes 8192, 136 alone becomes 4096, and 1,200,184
    // becomes 1,204,224. HISTORY is 76 + 4 × the larger of 250,000 and the biggest plane, so
    // 300,000 cells give 1,200,076.
    const PlanCase cases[] = {
        {{}, {}, {}, 4096, 1'000'076},
        {{1000, 500}, {136, 4184}, {4048, 2048}, 8192, 1'000'076},
        {{300'000}, {136}, {1'200'048}, 1'204'224, 1'200'076},
        {{0, 0}, {136, 184}, {48, 48}, 4096, 1'000'076},
        {{1003}, {136}, {4060}, 8192, 1'000'076},
    };
    for (const PlanCase& c : cases) {
        std::vector<LiveRecordLayout> planes;
        for (const std::int64_t cells : c.cells) {
            LiveRecordLayout plane;
            // Each plane is one row of the wanted count: count4DX carries the cells and count4DY
            // is 1.
            plane.nTermogrammCount4DX = static_cast<std::int32_t>(cells);
            plane.nTermogrammCount4DY = 1;
            planes.push_back(plane);
        }
        const RegionPlan plan = PlanRegions(planes);
        ASSERT_EQ(plan.vRecords.size(), c.cells.size());
        for (std::size_t k = 0; k < c.cells.size(); ++k) {
            EXPECT_EQ(plan.vRecords[k].nRecordStart, c.starts[k]);
            EXPECT_EQ(plan.vRecords[k].nRecordSize, c.sizes[k]);
        }
        EXPECT_EQ(plan.nLiveSize, c.live);
        EXPECT_EQ(plan.nHistorySize, c.history);
    }
}

class TheBrokerRegions : public ::testing::Test {
protected:
    // Each test starts with the tick at 7000; advancing it tells a publication's tick from the
    // creation tick.
    std::shared_ptr<ManualTimeSource> m_clock = std::make_shared<ManualTimeSource>(7000);
    ScopedTimeSource m_scope{m_clock};
    ScopedRegionSuffix m_suffix;
    // Lets tests compare the last logged message, or search all of them, exactly.
    LogCapture m_log;
};

std::uint32_t U32(const std::byte* region, std::size_t offset) { return LoadU32(region + offset); }

// A version field is 32 bytes: the text, then zero bytes to the end, each byte checked and
// reported with its index.
void ExpectVersion(const std::byte* field, const char* text)
{
    const std::string_view expected(text);
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = i < expected.size() ? expected[i] : '\0';
        EXPECT_EQ(static_cast<char>(field[i]), c) << "byte " << i << " of " << text;
    }
}

TEST_F(TheBrokerRegions, LayOutBothRegionsFieldByFieldForPlanesOfThousandAndFiveHundredCells)
{
    // As the expectations below read them, each pair is count4DY then count4DX: 25 × 40 = 1000
    // cells and 25 × 20 = 500 cells.
    LayoutSensor sensor({{25, 40}, {25, 20}});
    CBrokerRegions regions;
    ASSERT_EQ(regions.InitSharedInfo(&sensor), S_OK);
    EXPECT_EQ(m_log.Messages().back(), "CPyrolanBroker::InitSharedInfo OK\n");
    EXPECT_EQ(regions.LiveSize(), 8192);
    EXPECT_EQ(regions.HistorySize(), 1'000'076);

    CLiveRegionReader live;
    ASSERT_EQ(live.Open(LiveRegionName(), regions.LiveSize()), eRegionStatus_Ok) << live.ErrorString();
    ASSERT_EQ(live.MappedSize(), 8192U);
    const std::byte* region = regions.LiveView();
    EXPECT_EQ(U32(region, 0), 7000U) << "tick at creation";
    // The LIVE header holds the tick at 0, the 32-byte version at 4, the plane count as one byte
    // at 36, then 24 unaligned 32-bit record offsets from 37. These end at 37 + 96 = 133, and the
    // first record lies at 136.
    ExpectVersion(region + 4, "PRLNSharedRegion_Version_2.0");
    EXPECT_EQ(std::to_integer<int>(region[36]), 2);
    EXPECT_EQ(U32(region, 37), 136U);
    EXPECT_EQ(U32(region, 41), 4184U);
    // Offset slots beyond the plane count stay zero.
    for (std::size_t k = 2; k < 24; ++k)
        EXPECT_EQ(U32(region, 37 + 4 * k), 0U) << k;

    struct Expected {
        std::uint32_t start;
        std::int32_t size, plane, dx, dy, count4dx, count4dy, cells;
    };
    // A record holds its size, a zero word, the plane index, the head counter, the tail offset,
    // two geometry words, the two counts, the cell count, the cells, a spare word and the tail
    // counter. A fresh record has both counters at 1.
    for (const Expected e : {Expected{136, 4048, 0, 137, 40, 40, 25, 1000}, Expected{4184, 2048, 1, 40, 24, 20, 25, 500}}) {
        const std::byte* record = region + e.start;
        EXPECT_EQ(LoadI32(record + 0), e.size);
        EXPECT_EQ(LoadI32(record + 4), 0);
        EXPECT_EQ(LoadI32(record + 8), e.plane);
        EXPECT_EQ(LoadI32(record + 12), 1);
        EXPECT_EQ(LoadI32(record + 16), e.size - 4);
        EXPECT_EQ(LoadI32(record + 20), e.dx);
        EXPECT_EQ(LoadI32(record + 24), e.dy);
        EXPECT_EQ(LoadI32(record + 28), e.count4dx);
        EXPECT_EQ(LoadI32(record + 32), e.count4dy);
        EXPECT_EQ(LoadI32(record + 36), e.cells);
        for (std::int32_t i = 0; i < e.cells; ++i)
            ASSERT_EQ(LoadF32(record + 40 + 4 * i), 0.0f);
        EXPECT_EQ(LoadI32(record + 40 + 4 * e.cells), 0) << "spare";
        // The tail counter sits at size − 4, the same value stored at +16 and answered as
        // nTailOffset.
        EXPECT_EQ(LoadI32(record + e.size - 4), 1) << "tail";

        LiveRecordInfo info;
        ASSERT_EQ(live.ReadRecordInfo(e.plane, info), eRegionStatus_Ok);
        EXPECT_EQ(info.nOffset, e.start);
        EXPECT_EQ(info.nTailOffset, e.size - 4);
    }

    CHistoryRegionReader history;
    ASSERT_EQ(history.Open(HistoryRegionName(), regions.HistorySize()), eRegionStatus_Ok) << history.ErrorString();
    const std::byte* header = regions.HistoryView();
    ExpectVersion(header, "PRLNSharedHistory_Version_2.0");
    // The HISTORY header holds the version in its first 32 bytes and the region size at 32, with
    // zeros from 36 to 72 until an image is copied in.
    EXPECT_EQ(LoadI32(header + 32), 1'000'076);
    for (std::size_t offset = 36; offset < 72; offset += 4)
        EXPECT_EQ(U32(header, offset), 0U) << offset;
}

TEST_F(TheBrokerRegions, HoldOnlyTheHeaderWithoutPlanesAndPublishNothing)
{
    // Without planes, LIVE holds only the header, rounded up to one page, and the plane count byte
    // is 0.
    LayoutSensor sensor({});
    CBrokerRegions regions;
    ASSERT_EQ(regions.InitSharedInfo(&sensor), S_OK);
    EXPECT_EQ(regions.LiveSize(), 4096);
    EXPECT_EQ(regions.HistorySize(), 1'000'076);
    EXPECT_EQ(std::to_integer<int>(regions.LiveView()[36]), 0);
    m_clock->Advance(100);
    regions.PublishDirtyPlanes(sensor);
    // With no planes nothing is dirty, so the tick keeps its creation value 7000 though the clock
    // moved on.
    EXPECT_EQ(U32(regions.LiveView(), 0), 7000U);
}

TEST_F(TheBrokerRegions, SizeTheHistoryRegionForTheLargestPlane)
{
    LayoutSensor sensor({{10, 10}, {300, 1000}});
    CBrokerRegions regions;
    ASSERT_EQ(regions.InitSharedInfo(&sensor), S_OK);
    // The 300 × 1000 plane has 300,000 cells, more than the default 250,000, so HISTORY is 76 + 4
    // × 300,000.
    EXPECT_EQ(regions.HistorySize(), 1'200'076);
}

TEST_F(TheBrokerRegions, PublishOnlyDirtyPlanesBetweenHeadAndTailAndRenewTheTick)
{
    // Only the seventh plane (1 × 4 = 4 cells) is filled, so it is the only dirty one; its record
    // reads back as tank 1, plane 0.
    LayoutSensor sensor({{2, 3}, {2, 3}, {2, 3}, {2, 3}, {2, 3}, {2, 3}, {1, 4}});
    CBrokerRegions regions;
    ASSERT_EQ(regions.InitSharedInfo(&sensor), S_OK);
    sensor.Fill(6, 21.5f);
    m_clock->Advance(250);
    // Publishing writes the tick 7000 + 250 = 7250, raises that record's head and tail counters
    // from 1 to 2 and clears its dirty flag.
    regions.PublishDirtyPlanes(sensor);

    CLiveRegionReader live;
    ASSERT_EQ(live.Open(LiveRegionName()), eRegionStatus_Ok);
    EXPECT_EQ(live.TickCount(), 7250U);
    EXPECT_FALSE(sensor.IsDirty(6));
    std::vector<float> cells;
    std::int32_t counter = 0;
    ASSERT_EQ(live.CopyTemperatures(6, cells, 10, &counter), eRegionStatus_Ok);
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(cells, std::vector<float>(4, 21.5f));
    LiveRecordInfo info;
    ASSERT_EQ(live.ReadRecordInfo(6, info), eRegionStatus_Ok);
    EXPECT_EQ(info.nTankIndex, 1);
    EXPECT_EQ(info.nPlaneIndex, 0);
    EXPECT_EQ(LoadI32(regions.LiveView() + info.nOffset + 12), 2);
    EXPECT_EQ(LoadI32(regions.LiveView() + info.nOffset + info.nTailOffset), 2);

    ASSERT_EQ(live.CopyTemperatures(0, cells, 10, &counter), eRegionStatus_Ok);
    // Plane 0 was never filled, so its counter is still 1 and its six cells are still zero.
    EXPECT_EQ(counter, 1) << "a clean plane is left alone";
    EXPECT_EQ(cells, std::vector<float>(6, 0.0f));

    m_clock->Advance(100);
    regions.PublishDirtyPlanes(sensor);
    // Nothing is dirty any more, so the tick stays at 7250 although the clock now reads 7350.
    EXPECT_EQ(live.TickCount(), 7250U) << "nothing changed, nothing published";
}

TEST_F(TheBrokerRegions, WrapTheCountersOfAPlanePublishedTwoToTheThirtyFirstTimes)
{
    LayoutSensor sensor({{1, 2}});
    CBrokerRegions regions;
    ASSERT_EQ(regions.InitSharedInfo(&sensor), S_OK);
    CLiveRegionReader live;
    ASSERT_EQ(live.Open(LiveRegionName()), eRegionStatus_Ok);
    LiveRecordInfo info;
    ASSERT_EQ(live.ReadRecordInfo(0, info), eRegionStatus_Ok);
    // The record as after 2^31 - 2 publications.
    std::byte* record = const_cast<std::byte*>(regions.LiveView()) + info.nOffset;
    // Head and tail both start at INT32_MAX. The next publication wraps both to INT32_MIN, and
    // because they still match, the reader accepts the copy.
    StoreI32(record + 12, INT32_MAX);
    StoreI32(record + info.nTailOffset, INT32_MAX);
    sensor.Fill(0, 3.0f);
    regions.PublishDirtyPlanes(sensor);

    std::vector<float> cells;
    std::int32_t counter = 0;
    ASSERT_EQ(live.CopyTemperatures(0, cells, 10, &counter), eRegionStatus_Ok);
    EXPECT_EQ(counter, INT32_MIN);
    EXPECT_EQ(LoadI32(record + info.nTailOffset), INT32_MIN) << "tail";
    EXPECT_EQ(cells, std::vector<float>(2, 3.0f));
}

TEST_F(TheBrokerRegions, AreReadableByEveryoneWritableByTheOwnerAndRemovedOnClose)
{
    LayoutSensor sensor({{1, 1}});
    // Creation runs under a restrictive umask, which is restored before any assertion can return
    // early. The regions still come out 0644, so their mode does not follow the umask.
    const mode_t previous = ::umask(077);
    CBrokerRegions regions;
    const HRESULT hr = regions.InitSharedInfo(&sensor);
    ::umask(previous);
    ASSERT_EQ(hr, S_OK);
    for (const std::string& name : {LiveRegionName(), HistoryRegionName()}) {
        struct stat status {};
        ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777, 0644U) << name;
    }
    // CloseSharedInfo zeroes both sizes and removes both names from /dev/shm.
    regions.CloseSharedInfo();
    EXPECT_EQ(m_log.Messages().back(), "CPyrolanBroker::CloseSharedInfo\n");
    EXPECT_EQ(regions.LiveSize(), 0);
    EXPECT_EQ(regions.HistorySize(), 0);
    for (const std::string& name : {LiveRegionName(), HistoryRegionName()}) {
        struct stat status {};
        EXPECT_NE(::stat(("/dev/shm/" + name).c_str(), &status), 0) << name;
    }
}

TEST_F(TheBrokerRegions, ReplaceAStaleRegionWithoutCuttingShortItsReaders)
{
    // A killed server leaves its region behind, and its lock goes with the process.
    const int fd = ::shm_open(("/" + LiveRegionName()).c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    // A 40,960-byte object under the LIVE name, held by no running process, stands for the region
    // a killed server left.
    ASSERT_EQ(::ftruncate(fd, 40'960), 0);
    ::close(fd);
    CSharedMemory stale;
    ASSERT_TRUE(stale.OpenReadOnly(LiveRegionName()));

    LayoutSensor small({{1, 1}});
    CBrokerRegions fresh;
    ASSERT_EQ(fresh.InitSharedInfo(&small), S_OK);
    EXPECT_EQ(fresh.LiveName(), LiveRegionName()) << "a stale region's name is taken";
    EXPECT_EQ(fresh.LiveSize(), 4096);
    // The new region is a separate object under the same name: the old reader's mapping keeps its
    // 40,960 bytes while a new open sees 4096.
    EXPECT_EQ(stale.Size(), 40'960U) << "the old reader keeps its whole region";
    CLiveRegionReader reader;
    ASSERT_EQ(reader.Open(LiveRegionName(), fresh.LiveSize()), eRegionStatus_Ok);
    EXPECT_EQ(reader.MappedSize(), 4096U);
}

TEST_F(TheBrokerRegions, KeepTheirNamesFromAnotherServerAndLeaveThemWhenThatOneCloses)
{
    LayoutSensor first({{1, 2}});
    CBrokerRegions running;
    ASSERT_EQ(running.InitSharedInfo(&first), S_OK);
    first.Fill(0, 12.5f);
    running.PublishDirtyPlanes(first);

    // A server of another session bus of the same user starts with the same names.
    LayoutSensor second({{1, 2}});
    // Held on the heap so that reset() can end the newcomer while the first server keeps running.
    auto newcomer = std::make_unique<CBrokerRegions>();
    ASSERT_EQ(newcomer->InitSharedInfo(&second), S_OK);
    for (const auto& [name, taken] : {std::pair{LiveRegionName(), newcomer->LiveName()},
                                      std::pair{HistoryRegionName(), newcomer->HistoryName()}}) {
        // The newcomer takes the base name plus a dot and 16 more characters, 17 in all, and logs
        // both names.
        EXPECT_TRUE(taken.starts_with(name + ".") && taken.size() == name.size() + 17) << taken;
        EXPECT_TRUE(m_log.Contains("CPyrolanBroker::InitSharedInfo: region name '" + name +
                                   "' is held by a region of a running server; created as '" + taken + "'"))
            << name;
    }
    second.Fill(0, 99.0f);
    newcomer->PublishDirtyPlanes(second);

    // Reads plane 0 through whatever region the plain LIVE name opens, or answers empty on any
    // failure. A result of 12.5 means the running server's region; 99.0 would mean the newcomer's.
    const auto firstPlaneAtName = [] {
        CLiveRegionReader reader;
        std::vector<float> cells;
        return reader.Open(LiveRegionName()) == eRegionStatus_Ok && reader.CopyTemperatures(0, cells) == eRegionStatus_Ok
                   ? cells
                   : std::vector<float>{};
    };
    EXPECT_EQ(firstPlaneAtName(), std::vector<float>(2, 12.5f)) << "the name still opens the running server's region";
    const std::string newcomerLive = newcomer->LiveName();
    newcomer.reset();
    EXPECT_EQ(firstPlaneAtName(), std::vector<float>(2, 12.5f)) << "and keeps it when the newcomer ends";
    CSharedMemory gone;
    EXPECT_FALSE(gone.OpenReadOnly(newcomerLive)) << "the newcomer removed its own region";
}

TEST_F(TheBrokerRegions, AnswerAccessDeniedWithoutSensor)
{
    CBrokerRegions regions;
    // A null sensor fails before anything is created: E_ACCESSDENIED, step #1 in the log, and both
    // sizes stay zero.
    EXPECT_EQ(regions.InitSharedInfo(nullptr), E_ACCESSDENIED);
    EXPECT_EQ(m_log.Messages().back(), "CPyrolanBroker::InitSharedInfo ERROR #1 - NULL == m_pSensor !!!\n");
    EXPECT_EQ(regions.LiveSize(), 0);
}

TEST_F(TheBrokerRegions, LogTheFailingStepAndKeepBothSizesZero)
{
    LayoutSensor sensor({{1, 1}});
    {
        // A suffix with slashes makes LIVE creation fail with EINVAL. It is logged as step #2,
        // with the errno in hex and decimal (0x16/22).
        ScopedRegionSuffix slash("/no/such/folder");
        CBrokerRegions regions;
        EXPECT_EQ(regions.InitSharedInfo(&sensor), HResultFromErrno(EINVAL));
        EXPECT_EQ(m_log.Messages().back(),
                  "CPyrolanBroker::InitSharedInfo ERROR #2 - CreateFileMappingA(LIVE,size=4096) ERROR = 0x16/22.\n");
        EXPECT_EQ(regions.LiveSize(), 0);
        EXPECT_EQ(regions.HistorySize(), 0);
    }
    {
        // The LIVE name just fits a file name; the HISTORY name is one character longer.
        ScopedRegionSuffix longName(std::string(255 - sizeof(kLiveRegionBaseName) + 1, 'x'));
        // sizeof counts the terminating null, so the suffix has 255 minus the base name's length
        // in characters. LIVE creation succeeds and HISTORY fails with ENAMETOOLONG at step #4.
        CBrokerRegions regions;
        EXPECT_EQ(regions.InitSharedInfo(&sensor), HResultFromErrno(ENAMETOOLONG));
        EXPECT_EQ(m_log.Messages().back(),
                  "CPyrolanBroker::InitSharedInfo ERROR #4 - CreateFileMappingA(HISTORY,size=1000076) ERROR = 0x24/36.\n");
        EXPECT_EQ(regions.LiveSize(), 0);
        EXPECT_EQ(regions.HistorySize(), 0);
        // Both sizes read zero after the failure, yet the LIVE mapping remains. PublishDirtyPlanes
        // must still be callable until CloseSharedInfo releases the mapping.
        EXPECT_NE(regions.LiveView(), nullptr) << "the LIVE region stays until CloseSharedInfo";
        regions.PublishDirtyPlanes(sensor);
        regions.CloseSharedInfo();
        EXPECT_EQ(regions.LiveView(), nullptr);
    }
}

TEST_F(TheBrokerRegions, FailAsTheirCreationWhenDevShmIsFullInsteadOfDyingOfSigbus)
{
    // In a 64 KiB /dev/shm, one cell gives a LIVE of 4096 bytes, which fits, and a HISTORY of
    // 1,000,076, which does not. 200 × 200 = 40,000 cells give a 160,048-byte record, and 136 +
    // 160,048 rounds up to 163,840, so LIVE already fails. Both cases must come back as ENOSPC
    // from InitSharedInfo.
    const auto answer = RunWithSmallDevShm(64 * 1024, [&] {
        std::string text;
        for (const int cells : {1, 200}) {
            // One cell: LIVE (4096 bytes) fits, HISTORY does not; 200 x 200 cells: LIVE does not fit either.
            LayoutSensor sensor({{cells, cells}});
            CBrokerRegions regions;
            const HRESULT hr = regions.InitSharedInfo(&sensor);
            text += (hr == HResultFromErrno(ENOSPC) ? "ENOSPC " : "other ") + m_log.Messages().back();
        }
        return text;
    });
    // An empty answer means the small /dev/shm could not be set up, so the test is skipped.
    if (!answer)
        GTEST_SKIP() << "this machine offers no user namespaces for a small /dev/shm";
    EXPECT_EQ(*answer,
              "ENOSPC CPyrolanBroker::InitSharedInfo ERROR #4 - CreateFileMappingA(HISTORY,size=1000076) ERROR = "
              "0x1C/28.\n"
              "ENOSPC CPyrolanBroker::InitSharedInfo ERROR #2 - CreateFileMappingA(LIVE,size=163840) ERROR = 0x1C/28.\n");
}

class TheHistoryCopy : public TheBrokerRegions {
protected:
    // Each test starts with regions for one 2 × 2 plane, so HISTORY has the default size of
    // 1,000,076.
    void SetUp() override { ASSERT_EQ(m_regions.InitSharedInfo(&m_sensor), S_OK); }
    LayoutSensor m_sensor{{{2, 2}}};
    CBrokerRegions m_regions;
};

TEST_F(TheHistoryCopy, DecodesBytesBetweenTheLowestAndHighestTemperature)
{
    HistoryImage image;
    // The reader answers this FILETIME as its high and low 32-bit halves.
    image.ftTime = MakeFileTime(0x01D9ABCD, 0x12345678);
    image.nWidth = 2;
    image.nHeight = 3;
    image.nDataSize = 6;
    // Limits are in tenths: 125 and 625 decode to 12.5 and 62.5.
    image.nLowest = 125;
    image.nHighest = 625;
    // Byte 1 maps to the lowest value, 255 to the highest, and any byte b to lowest + (b − 1) ×
    // 50/254. So 128 gives 12.5 + 127 × 50/254 = 37.5, while 0 decodes to −300.
    image.vCells = {1, 255, 128, 0, 2, 254};
    ASSERT_EQ(m_regions.FillHistoryRegion(1, 4, image), S_OK);

    CHistoryRegionReader reader;
    ASSERT_EQ(reader.Open(HistoryRegionName(), m_regions.HistorySize()), eRegionStatus_Ok);
    HistoryRegionInfo info;
    std::vector<float> cells;
    ASSERT_EQ(reader.CopyImage(info, cells), eRegionStatus_Ok);
    EXPECT_EQ(info.strVersion, "PRLNSharedHistory_Version_2.0");
    EXPECT_EQ(info.nRegionSize, 1'000'076);
    EXPECT_EQ(info.nTankIndex, 1);
    EXPECT_EQ(info.nPlaneIndex, 4);
    EXPECT_EQ(info.ftHasH, 0x01D9ABCDU);
    EXPECT_EQ(info.ftHasL, 0x12345678U);
    EXPECT_EQ(info.fMinTemperature, 12.5f);
    EXPECT_EQ(info.fMaxTemperature, 62.5f);
    EXPECT_EQ(info.nTermogrammCount4DX, 2);
    EXPECT_EQ(info.nTermogrammCount4DY, 3);
    EXPECT_EQ(info.nCellCount, 6);
    const double step = static_cast<double>(62.5f - 12.5f) / 254.0;
    EXPECT_EQ(cells, (std::vector<float>{12.5f, 62.5f, 37.5f, -300.0f, static_cast<float>(step + 12.5f),
                                         static_cast<float>(253 * step + 12.5f)}));
}

TEST_F(TheHistoryCopy, RefusesAnImageLargerThanTheRegionAndLeavesTheRegionUnchanged)
{
    HistoryImage fits;
    fits.nWidth = 1000;
    fits.nHeight = 250;
    fits.nDataSize = 250'000;  // 76 + 4 x 250,000 = the region exactly
    fits.nLowest = 10;
    fits.nHighest = 20;
    fits.vCells.assign(250'000, 1);
    ASSERT_EQ(m_regions.FillHistoryRegion(0, 0, fits), S_OK);

    HistoryImage tooLarge = fits;
    tooLarge.nDataSize = 250'001;
    tooLarge.vCells.assign(250'001, 255);
    tooLarge.nLowest = 500;
    // Too many cells, fewer bytes than nDataSize, and a negative size are each refused with
    // E_INVALIDARG.
    EXPECT_EQ(m_regions.FillHistoryRegion(1, 1, tooLarge), E_INVALIDARG);
    HistoryImage shortOfBytes = fits;
    shortOfBytes.vCells.resize(10);
    EXPECT_EQ(m_regions.FillHistoryRegion(1, 1, shortOfBytes), E_INVALIDARG);
    HistoryImage negative = fits;
    negative.nDataSize = -1;
    EXPECT_EQ(m_regions.FillHistoryRegion(1, 1, negative), E_INVALIDARG);

    // The header still holds the first image: tank 0, lowest 10 tenths as 1.0 at offset 52, and
    // 250,000 cells. Its last cell, at 72 + 4 × 249,999, is decoded from byte 1 to 1.0.
    const std::byte* header = m_regions.HistoryView();
    EXPECT_EQ(LoadI32(header + 36), 0);
    EXPECT_EQ(LoadF32(header + 52), 1.0f);
    EXPECT_EQ(LoadI32(header + 68), 250'000);
    EXPECT_EQ(LoadF32(header + 72 + 4 * 249'999), 1.0f);
}

TEST(TheBrokerRegionsWithoutRegions, AnswerAccessDeniedForAHistoryCopy)
{
    CBrokerRegions regions;
    HistoryImage image;
    // Without InitSharedInfo there is no HISTORY region, so a copy is refused with E_ACCESSDENIED.
    EXPECT_EQ(regions.FillHistoryRegion(0, 0, image), E_ACCESSDENIED);
}

}  // namespace
