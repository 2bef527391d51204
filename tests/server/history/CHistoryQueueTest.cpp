// The history saving queue: quantising, the queue bound, the record pool, the SAVE loop and the states.
#include "CHistoryQueue.h"
#include "CHistorySearch.h"
#include "DebugOutput.h"
#include "HistoryTestSupport.h"
#include "LogCapture.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace {

// One second in file-time ticks; the state test adds an hour of these to put the last save in the
// future.
constexpr FILETIME64 kSecond = kFileTimeTicksPerSecond;

// Walks exactly two levels under the root, month folders and then their files, and sorts the names
// so that comparisons do not depend on the order the directory gives.
std::vector<std::string> StoredNames(const std::string& root)
{
    std::vector<std::string> names;
    // A missing root gives an empty list rather than the exception std::filesystem throws when
    // iterating a path that does not exist; tests that delete the root rely on this.
    if (!std::filesystem::exists(root))
        return names;
    for (const auto& month : std::filesystem::directory_iterator(root))
        for (const auto& file : std::filesystem::directory_iterator(month.path()))
            names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The manual clock is fixed at 2024-03-07 09:05:02, so every stored name carries that time and
// every file lands in the 2024_03 folder. Six planes give the queue bound of 19 seen later.
class AHistoryQueue : public ::testing::Test {
protected:
    AHistoryQueue()
    {
        m_clock = std::make_shared<ManualTimeSource>(1000, LocalTime(2024, 3, 7, 9, 5, 2));
        // The scope is created in the body because it needs the clock made just before it; while
        // it lives, the code under test reads time from m_clock.
        m_scope = std::make_unique<ScopedTimeSource>(m_clock);
        m_queue.Configure(m_strRoot, 6);
        // Starting both times at the clock's now makes the queue report Running at first, and ages
        // in the state tests are measured from here.
        m_queue.ResetTimes(m_clock->SystemFileTime());
    }

    // A plane of 2 lines of 4 points holding the values, the rest invalid.
    static std::unique_ptr<CPlaneInfo> Plane(const std::vector<float>& values)
    {
        auto plane = std::make_unique<CPlaneInfo>(137, 40, 2, 4, false);
        // Values fill the plane from its first point; any point not given keeps its constructed
        // content.
        std::copy(values.begin(), values.end(), plane->m_vImage.begin());
        return plane;
    }

    // Offers the plane, writes it, and answers the stored name and cells.
    std::pair<std::string, std::string> Store(const std::vector<float>& values)
    {
        const auto plane = Plane(values);
        {
            // The plane's mutex is held around AddData, as the save-loop tests do for their
            // planes.
            std::lock_guard<std::mutex> guard(plane->m_mutex);
            m_queue.AddData(2, *plane);
        }
        // SavePending answers true even when the write failed (see the failure tests), and false
        // only once nothing is pending.
        EXPECT_TRUE(m_queue.SavePending());
        const auto names = StoredNames(m_strRoot);
        EXPECT_EQ(names.size(), 1U);
        // Returning early avoids calling front() on an empty list after the size expectation has
        // already failed.
        if (names.empty())
            return {};
        const std::string bytes = ReadWholeFile(m_strRoot + "2024_03/" + names.front());
        // Removing the month folder leaves the next call with exactly one file to find, even
        // though the clock does not move between cases.
        std::filesystem::remove_all(m_strRoot + "2024_03");
        // The fixed-size header is cut off, so callers compare only the cell bytes.
        return {names.front(), bytes.substr(kImageHeaderSize)};
    }

    ScopedTimeZone m_zone;
    TempDir m_dir;
    // Declared after m_dir because it is built from m_dir's path; the trailing slash lets month
    // folders be appended directly.
    std::string m_strRoot = m_dir.Path() + "/PostPlay/";
    std::shared_ptr<ManualTimeSource> m_clock;
    std::unique_ptr<ScopedTimeSource> m_scope;
    CHistoryQueue m_queue;
};

// Stand-ins for the flush calls: they count, look at what is flushed, and fail when told.
std::atomic<int> g_nDataSyncs{0};
// Counts only flushes that satisfy both checks in CountingDataSync, so the test can prove none
// happened after a rename or on a partly written file.
std::atomic<int> g_nDataSyncsOfWholeTemporaries{0};
std::atomic<int> g_nFolderSyncs{0};
std::atomic<bool> g_bFailDataSync{false};
std::atomic<bool> g_bFailFolderSync{false};

// Installed as the data-flush call. It counts every flush and fails with EIO when told, which
// makes the queue log "Input/output error".
int CountingDataSync(int fd)
{
    ++g_nDataSyncs;
    // Flushed while it still stands under its temporary name, with all its bytes written.
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof(path) - 1);
    struct stat info {};
    // The expected size is the header plus 8 cell bytes, one for each point of the 2-by-4 plane
    // that OfferAllPlanes uses.
    if (length > 0 && std::string_view(path, static_cast<std::size_t>(length)).ends_with(".tmp") &&
        ::fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(kImageHeaderSize) + 8)
        ++g_nDataSyncsOfWholeTemporaries;
    if (g_bFailDataSync) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Installed as the folder-flush call; it counts and fails with EIO when told, just as the data
// call does.
int CountingFolderSync(int)
{
    ++g_nFolderSyncs;
    if (g_bFailFolderSync) {
        errno = EIO;
        return -1;
    }
    return 0;
}

class AHistoryQueueOnACountedDisk : public AHistoryQueue {
protected:
    // The counters and failure flags are process-wide, so each test resets them before installing
    // the counting calls.
    AHistoryQueueOnACountedDisk()
    {
        g_nDataSyncs = 0;
        g_nDataSyncsOfWholeTemporaries = 0;
        g_nFolderSyncs = 0;
        g_bFailDataSync = false;
        g_bFailFolderSync = false;
        SetImageFileSyncCalls({CountingDataSync, CountingFolderSync});
    }
    // An empty set of calls is installed again so that later tests do not count or fail flushes.
    ~AHistoryQueueOnACountedDisk() override { SetImageFileSyncCalls({}); }

    // One image is offered for each of planes 0 to 11. Unlike Store, the plane's mutex is not
    // taken here.
    void OfferAllPlanes()
    {
        const auto plane = Plane({1.0f, 2.0f});
        for (int i = 0; i < 12; ++i)
            m_queue.AddData(i, *plane);
    }
};

} // namespace

TEST_F(AHistoryQueueOnACountedDisk, FlushesEveryImageBeforeItsRenameAndTheFolderOncePerBurst)
{
    // With 12 planes configured, the bound is large enough for all twelve offers, and one
    // SavePending writes the whole burst.
    m_queue.Configure(m_strRoot, 12);
    OfferAllPlanes();
    ASSERT_TRUE(m_queue.SavePending());
    EXPECT_EQ(m_queue.PendingCount(), 0);
    EXPECT_EQ(StoredNames(m_strRoot).size(), 12U);
    EXPECT_EQ(g_nDataSyncs, 12);
    EXPECT_EQ(g_nDataSyncsOfWholeTemporaries, 12);
    EXPECT_EQ(g_nFolderSyncs, 1);
}

TEST_F(AHistoryQueueOnACountedDisk, CountsAFailedFlushAsAFailedWrite)
{
    struct Case {
        const char* szName;
        bool bFailData;
        std::size_t nFilesLeft;
        const char* szLine;
    };
    const Case cases[] = {
        {"image data", true, 0, "Can't flush image data to disk !!! "},
        {"folder", false, 12, "Can't flush history folder to disk !!! "},
    };
    m_queue.Configure(m_strRoot, 12);
    // Data failure: no image is renamed, so no file is left. Folder failure: all 12 renamed images
    // stay. Either way the save counts as failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // Each case starts from an empty root, so the file count belongs to that case alone.
        std::filesystem::remove_all(m_strRoot);
        g_bFailDataSync = c.bFailData;
        g_bFailFolderSync = !c.bFailData;
        // Moving the clock two minutes means a save counted as a success would have set a LastSave
        // different from the one read next.
        m_clock->Advance(120'000);
        const FILETIME64 lastSave = m_queue.LastSave();
        LogCapture log;
        OfferAllPlanes();
        ASSERT_TRUE(m_queue.SavePending());
        EXPECT_EQ(m_queue.LastSave(), lastSave);
        // No temporary stays behind; whole files renamed into a folder that was not flushed may.
        const auto names = StoredNames(m_strRoot);
        EXPECT_EQ(names.size(), c.nFilesLeft);
        for (const auto& name : names)
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_TRUE(log.Contains(c.szLine));
        EXPECT_TRUE(log.Contains("Input/output error"));
        EXPECT_TRUE(log.Contains(m_strRoot + "2024_03"));
    }
}

TEST_F(AHistoryQueue, LogsAnUnchangedWriteFailureOnceAMinuteWithTheImagesLost)
{
    // Every write fails: the root is a file.
    std::filesystem::remove_all(m_strRoot);
    // Making the root path a file causes every attempt to create the month folder to fail with
    // ENOTDIR, which the log shows as "Not a directory".
    m_dir.Write("PostPlay", "a file");
    const auto plane = Plane({1.0f});
    LogCapture log;
    const auto saveOne = [&] {
        m_queue.AddData(0, *plane);
        EXPECT_TRUE(m_queue.SavePending());
    };
    const auto failureLines = [&] {
        std::vector<std::string> lines;
        for (const auto& message : log.Messages())
            if (message.starts_with("Can't create output file for image !!! "))
                lines.push_back(message);
        return lines;
    };
    // The saves happen at 0, 10, 20, 30 and 40 s. Only the first logs a line; the other four are
    // counted as lost.
    for (int i = 0; i < 5; ++i) {
        saveOne();
        m_clock->Advance(10'000);
    }
    ASSERT_EQ(failureLines().size(), 1U);
    EXPECT_NE(failureLines()[0].find(m_strRoot + "2024_03/"), std::string::npos) << failureLines()[0];
    EXPECT_NE(failureLines()[0].find("Not a directory"), std::string::npos) << failureLines()[0];

    // The clock now stands 60.001 s after the first line, past the one-minute limit, so this
    // failure logs again and reports the four lost images.
    m_clock->Advance(10'001);
    saveOne();
    ASSERT_EQ(failureLines().size(), 2U);
    EXPECT_NE(failureLines()[1].find("(4 more images lost since the last line)"), std::string::npos)
        << failureLines()[1];

    // Once images are saved again, the images lost unreported are counted and a new failure is logged at once.
    saveOne();
    // The file is named without the trailing slash so that the plain file can be removed and the
    // root created again on the next save.
    std::filesystem::remove(m_strRoot.substr(0, m_strRoot.size() - 1));
    saveOne();
    EXPECT_TRUE(log.Contains("History images are saved again; 1 more images were lost since the last failure line"));
    std::filesystem::remove_all(m_strRoot);
    m_dir.Write("PostPlay", "a file");
    // A new failure after a success is logged at once, even though less than a minute has passed
    // since the second line.
    saveOne();
    EXPECT_EQ(failureLines().size(), 3U);
}

TEST_F(AHistoryQueue, QuantisesCellsBetweenTheLowestAndHighestValidValue)
{
    struct Case {
        std::vector<float> values;
        const char* name;
        std::string cells;
    };
    // In the expected cells, the lowest valid value becomes 1 and the highest 255. Invalid and
    // unused points are 0, and a single value or equal values all give 1.
    const Case cases[] = {
        {{20.0f}, "Plane03_d07___hms09_05_02__t200_200.prlimg", std::string("\x01\0\0\0\0\0\0\0", 8)},
        {{7.5f, 7.5f, 7.5f}, "Plane03_d07___hms09_05_02__t75_75.prlimg", std::string("\x01\x01\x01\0\0\0\0\0", 8)},
        // 5.0 gives 127.5 + 0.499, so B = 127 and the byte 128.
        {{0.0f, 5.0f, 10.0f}, "Plane03_d07___hms09_05_02__t0_100.prlimg", std::string("\x01\x80\xFF\0\0\0\0\0", 8)},
        {{-3.5f, 12.0f, -299.5f, -300.0f}, "Plane03_d07___hms09_05_02__t-34_120.prlimg",
         std::string("\x01\xFF\0\0\0\0\0\0", 8)},
        // -299.0 itself is valid here ("not below -299.0").
        {{-299.0f, 1.0f}, "Plane03_d07___hms09_05_02__t-2989_10.prlimg", std::string("\x01\xFF\0\0\0\0\0\0", 8)},
        // Not temperatures: NaN and infinity count as invalid.
        {{std::numeric_limits<float>::quiet_NaN(), 1.0f, std::numeric_limits<float>::infinity(), 2.0f}, "Plane03_d07___hms09_05_02__t10_20.prlimg",
         std::string("\0\x01\0\xFF\0\0\0\0", 8)},
    };
    for (const Case& c : cases) {
        // Store writes at the same clock second each time; it removes the month folder between
        // cases so that names cannot collide.
        const auto [name, cells] = Store(c.values);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(cells, c.cells) << c.name;
    }
}

TEST_F(AHistoryQueue, SkipsAnImageWithoutValidCells)
{
    LogCapture log;
    const auto plane = Plane({});
    // Advancing 5 s first shows that LastData moved to the offer time and is not still the reset
    // time.
    m_clock->Advance(5000);
    m_queue.AddData(4, *plane);
    // An offer with no valid cell is not queued, yet it still counts as data arriving.
    EXPECT_EQ(m_queue.PendingCount(), 0);
    EXPECT_EQ(m_queue.LastData(), m_clock->SystemFileTime());
    EXPECT_TRUE(log.Contains("CTermoSensor4Quorax::AddData4SaveLocal : Skip image for plane[4] -- no real data (all "
                             "temperature values are invalid) !!!"));
}

TEST_F(AHistoryQueue, HoldsAtMostThreeImagesPerPlaneAndOne)
{
    LogCapture log;
    const auto plane = Plane({1.0f});
    // All 19 go to plane 0, so the bound of 19 (three for each of the 6 planes, plus one) counts
    // every pending image together, not per plane.
    for (int i = 0; i < 19; ++i)
        m_queue.AddData(0, *plane);
    EXPECT_EQ(m_queue.PendingCount(), 19);
    EXPECT_FALSE(log.Contains("to many images"));
    m_queue.AddData(5, *plane);
    EXPECT_EQ(m_queue.PendingCount(), 19);
    EXPECT_TRUE(log.Contains(
        "CTermoSensor4Quorax::AddData4SaveLocal : Skip image for plane[5] -- to many images (19) not saved yet !!!"));

    // Written records return to the pool and are reused by later offers.
    while (m_queue.SavePending()) {
    }
    EXPECT_EQ(m_queue.PoolCount(), 19);
    m_queue.AddData(0, *plane);
    // The new offer takes one record from the pool, leaving 18.
    EXPECT_EQ(m_queue.PoolCount(), 18);
}

TEST_F(AHistoryQueue, LogsAFullQueueWithItsLockReleased)
{
    const auto plane = Plane({1.0f});
    for (int i = 0; i < 19; ++i)
        m_queue.AddData(0, *plane);
    // The sink looks at the queue, which takes the queue's lock: were the line written under that lock,
    // this would block for good.
    std::vector<int> seen;
    // The sink runs for each debug line; a single recorded value of 19 shows the refusal logged
    // exactly one line, with the queue already readable.
    SetDebugOutputSink([&](std::string_view) { seen.push_back(m_queue.PendingCount()); }, false);
    m_queue.AddData(5, *plane);
    // The sink captures `seen` by reference, so it is removed before `seen` goes out of scope.
    SetDebugOutputSink({});
    EXPECT_EQ(seen, std::vector<int>{19});
}

TEST_F(AHistoryQueue, WithoutARootOnlyNotesTheOffers)
{
    CHistoryQueue queue;
    // An empty root leaves the queue without a place to write: offers are noted but never queued.
    queue.Configure("", 6);
    queue.ResetTimes(m_clock->SystemFileTime());
    const auto plane = Plane({1.0f});
    m_clock->Advance(40'000);
    queue.AddData(0, *plane);
    EXPECT_EQ(queue.PendingCount(), 0);
    std::atomic<bool> stop{false};
    // The same flag is passed as stop and cancel and is never set; the call still returns, since
    // the test goes on on this thread.
    queue.SaveLoop(stop, stop);
    // Data arrive but nothing is saved: "no file" once thirty seconds have passed.
    EXPECT_EQ(queue.GetHistoryState(true), eHistoryState_NoFile);
}

TEST_F(AHistoryQueue, ReportsItsStateFromTheLastOfferAndTheLastSave)
{
    const auto plane = Plane({1.0f});
    // Passing false reports Init whatever the times are; the later call at 50 s shows this again.
    EXPECT_EQ(m_queue.GetHistoryState(false), eHistoryState_Init);
    EXPECT_EQ(m_queue.GetHistoryState(true), eHistoryState_Running);
    m_clock->Advance(29'999);
    // 29.999 s after the reset, the state is still Running; the limits below take effect at 30 s.
    EXPECT_EQ(m_queue.GetHistoryState(true), eHistoryState_Running);

    m_queue.AddData(0, *plane);
    ASSERT_TRUE(m_queue.SavePending());
    const FILETIME64 saved = m_queue.LastSave();
    EXPECT_EQ(saved, m_clock->SystemFileTime());

    // From now on every write fails: the root is a file.
    std::filesystem::remove_all(m_strRoot);
    m_dir.Write("PostPlay", "a file");
    m_clock->Advance(20'000);
    m_queue.AddData(0, *plane);
    ASSERT_TRUE(m_queue.SavePending());
    EXPECT_EQ(m_queue.LastSave(), saved);
    // The last save is 20 s old and the data is fresh, so the state stays Running.
    EXPECT_EQ(m_queue.GetHistoryState(true), eHistoryState_Running);
    m_clock->Advance(10'000);
    // The last save is now 30 s old while data arrived 10 s ago, so the state is NoFile.
    EXPECT_EQ(m_queue.GetHistoryState(true), eHistoryState_NoFile);
    m_clock->Advance(20'000);
    // The last offer is now 30 s old and the last save 50 s old, so NoData wins over NoFile.
    EXPECT_EQ(m_queue.GetHistoryState(true), eHistoryState_NoData);
    EXPECT_EQ(m_queue.GetHistoryState(false), eHistoryState_Init);

    // A last save in the future counts as recent.
    m_queue.ResetTimes(m_clock->SystemFileTime() + 3600 * kSecond);
    EXPECT_EQ(m_queue.GetHistoryState(true), eHistoryState_Running);
}

TEST(TheSaveLoop, WritesOfferedImagesUntilCancelled)
{
    ScopedTimeZone zone;
    TempDir dir;
    ScopedTimeSource clock(std::make_shared<ScaledTimeSource>(20.0, 1000, LocalTime(2024, 3, 7, 9, 5, 2)));
    const std::string root = dir.Path() + "/";
    CHistoryQueue queue;
    queue.Configure(root, 12);
    // A ScaledTimeSource drives this test, so the loop runs against its own moving clock rather
    // than a manual one.
    queue.ResetTimes(TimeSource().SystemFileTime());
    // Left by an earlier run that ended during a write: this month's and the last month's.
    const std::string stale[] = {dir.Write("2024_03/.Plane01_d07___hms09_05_01__t100_100.prlimg.tmp", "x"),
                                 dir.Write("2024_02/.Plane02_d29___hms23_59_59__t1_2.prlimg.tmp", "x")};
    std::atomic<bool> stop{false};
    std::atomic<bool> cancel{false};
    // The loop runs on its own thread while this thread offers images; setting cancel and joining
    // ends it.
    std::thread save([&] { queue.SaveLoop(stop, cancel); });

    std::vector<std::unique_ptr<CPlaneInfo>> planes;
    for (int i = 0; i < 12; ++i) {
        planes.push_back(std::make_unique<CPlaneInfo>(137, 40, 3, 8, false));
        std::fill(planes.back()->m_vImage.begin(), planes.back()->m_vImage.end(), 10.0f + static_cast<float>(i));
    }
    // Three rounds of twelve offers make 36 records, which is why the pool can never hold more
    // than 36.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 12; ++i) {
            std::lock_guard<std::mutex> guard(planes[static_cast<std::size_t>(i)]->m_mutex);
            queue.AddData(i, *planes[static_cast<std::size_t>(i)]);
        }
    // Both conditions are needed: an empty queue alone could be seen before the written records
    // return to the pool.
    EXPECT_TRUE(WaitUntil([&] { return queue.PendingCount() == 0 && queue.PoolCount() >= 12; }));
    // The stale temporaries of this month and the previous one are removed by the loop without any
    // call from the test.
    EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(stale[0]) && !std::filesystem::exists(stale[1]); }));
    cancel = true;
    save.join();

    const auto names = StoredNames(root);
    EXPECT_GE(names.size(), 12U);
    for (const auto& name : names)
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_LE(queue.PoolCount(), 36);
    // Offers arrived only moments ago, so the state cannot be NoData.
    EXPECT_NE(queue.GetHistoryState(true), eHistoryState_NoData);
}

TEST(TheSaveLoop, KeepsTheSearchIndexCurrentWhileQuestionsArrive)
{
    ScopedTimeZone zone;
    TempDir dir;
    ScopedTimeSource clock(std::make_shared<ScaledTimeSource>(20.0, 1000, LocalTime(2024, 3, 7, 9, 5, 2)));
    const std::string root = dir.Path() + "/";
    CHistoryQueue queue;
    queue.Configure(root, 4);
    queue.ResetTimes(TimeSource().SystemFileTime());
    CHistorySearch indexed(root, CHistorySearch::eIndexed);
    CHistorySearch listing(root, CHistorySearch::eListing);
    // Asked from March, the month of the files, the index walks the files it holds; asked from February,
    // it passes March by the summary that the loop's drains keep current.
    const auto ask = [&](CHistorySearch& search, int g, int month = 3) {
        FILETIME64 has = 0;
        float lowest = 0;
        float highest = 0;
        return search.FindHistory(g, LocalTime(2024, month, 1, 0, 0, 0), true, 300.0f, -300.0f, has, lowest, highest)
                   ? has
                   : 0;
    };
    // Before the loop has written anything, the index finds nothing for plane 0.
    EXPECT_EQ(ask(indexed, 0), 0U);

    std::atomic<bool> stop{false};
    std::atomic<bool> cancel{false};
    std::atomic<int> turns{0};
    std::thread save([&] {
        // The callback runs on each turn of the loop; it brings the index up to date and counts
        // the turns.
        queue.SaveLoop(stop, cancel, [&] {
            indexed.KeepCurrent();
            ++turns;
        });
    });
    std::vector<std::unique_ptr<CPlaneInfo>> planes;
    for (int i = 0; i < 4; ++i) {
        planes.push_back(std::make_unique<CPlaneInfo>(137, 40, 2, 4, false));
        std::fill(planes.back()->m_vImage.begin(), planes.back()->m_vImage.end(), 10.0f + static_cast<float>(i));
    }
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 4; ++i) {
            std::lock_guard<std::mutex> guard(planes[static_cast<std::size_t>(i)]->m_mutex);
            queue.AddData(i, *planes[static_cast<std::size_t>(i)]);
        }
        // Questions meet the loop's drains of the index; a file written between the two listings leaves
        // nothing to compare.
        for (const int month : {3, 2}) {
            const FILETIME64 listed = ask(listing, round % 4, month);
            const FILETIME64 found = ask(indexed, round % 4, month);
            // A second listing is taken after the indexed question; the two are compared only when
            // both listings agree, which means no file was written in between.
            if (ask(listing, round % 4, month) == listed) {
                EXPECT_EQ(found, listed);
            }
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return queue.PendingCount() == 0; }));
    const int seen = turns;
    // Waiting for two more turns after the queue empties ensures the index has been brought up to
    // date at least once after the last write.
    EXPECT_TRUE(WaitUntil([&] { return turns > seen + 1; }));
    cancel = true;
    save.join();
    // After the loop has stopped, the index must agree with a plain listing for every plane, asked
    // from March and from February.
    for (int g = 0; g < 4; ++g) {
        EXPECT_NE(ask(indexed, g), 0U);
        EXPECT_EQ(ask(indexed, g), ask(listing, g));
        EXPECT_EQ(ask(indexed, g, 2), ask(listing, g, 2));
    }
}
