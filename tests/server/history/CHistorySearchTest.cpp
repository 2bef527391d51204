// The history search, by listing and through its index: nearest images in both directions across month
// folders and a daylight-saving change, the limits of FindHistory against GetErrorInterval, loading.
#include "CHistorySearch.h"
#include "HistoryTestSupport.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

// Runs each search question against month folders built in a temporary directory, once per search
// mode, so the listing and the index must give the same answers. The fixture builds the search on
// the directory with a trailing slash. Find and Interval wrap FindHistory and GetErrorInterval and
// turn a false answer into 0 or {0, 0}, which no stored 2024 time equals. Images are stored by
// plane number starting at 1 and asked for by plane index starting at 0. kSecond is one second in
// file-time ticks.
constexpr FILETIME64 kSecond = kFileTimeTicksPerSecond;

class AHistorySearch : public ::testing::TestWithParam<CHistorySearch::eMode> {
protected:
    // m_search is built from m_dir's path, which works because members are initialised in
    // declaration order and m_dir is declared before it.
    AHistorySearch() : m_search(m_dir.Path() + "/", GetParam()) {}

    // Plane index 0 unless told; answers the found time or 0.
    FILETIME64 Find(FILETIME64 ft, bool after, float lower = 300.0f, float upper = -300.0f, int g = 0)
    {
        FILETIME64 has = 0;
        float lowest = 0;
        float highest = 0;
        // The default limits, 300 above -300, enclose no reading, so no image is passed over and
        // the nearest one is answered; the found lowest and highest are dropped.
        return m_search.FindHistory(g, ft, after, lower, upper, has, lowest, highest) ? has : 0;
    }
    // Answers the first and last time of the run of out-of-limit images found from ft on plane
    // index 0, or {0, 0} when GetErrorInterval answers false.
    std::pair<FILETIME64, FILETIME64> Interval(FILETIME64 ft, bool after, float lower, float upper)
    {
        FILETIME64 from = 0;
        FILETIME64 to = 0;
        if (!m_search.GetErrorInterval(0, ft, after, lower, upper, from, to))
            return {0, 0};
        return {from, to};
    }

    // Declared first, so the zone is set before the directory and the search exist and outlives
    // both of them.
    ScopedTimeZone m_zone;
    TempDir m_dir;
    CHistorySearch m_search;
};

} // namespace

TEST_P(AHistorySearch, FindsTheNearestImageAtOrBeyondTheTimeInEitherDirection)
{
    // Three plane 1 images on 7 March at 10:00:00, :05 and :10, each stored with limits 100 and
    // 200 tenths, which FindHistory reports as 10.0 and 20.0.
    for (int second : {0, 5, 10})
        StoreImage(m_dir, "2024_03", 1, 7, 10, 0, second, 100, 200);
    StoreImage(m_dir, "2024_03", 2, 7, 10, 0, 6, 100, 200);  // another plane
    const auto at = [](int second) { return LocalTime(2024, 3, 7, 10, 0, second); };

    EXPECT_EQ(Find(at(5), true), at(5));
    EXPECT_EQ(Find(at(5) + kSecond / 2, true), at(5));  // whole seconds: the same second matches
    EXPECT_EQ(Find(at(6), true), at(10));
    EXPECT_EQ(Find(at(6), false), at(5));
    // Asked backward at an image's own time, that image is the answer: both directions include
    // equality.
    EXPECT_EQ(Find(at(5), false), at(5));
    // Past the newest and before the oldest there is nothing, so Find answers 0.
    EXPECT_EQ(Find(at(11), true), 0U);
    EXPECT_EQ(Find(at(0) - kSecond, false), 0U);
    // Plane index 1 reads only plane 2's files.
    EXPECT_EQ(Find(at(0), true, 300.0f, -300.0f, 1), LocalTime(2024, 3, 7, 10, 0, 6));

    // April has no folder, so the forward search from after the last March image goes on to May.
    StoreImage(m_dir, "2024_05", 1, 2, 8, 0, 0, 100, 200);
    EXPECT_EQ(Find(at(11), true), LocalTime(2024, 5, 2, 8, 0, 0));

    FILETIME64 has = 0;
    float lowest = 0;
    float highest = 0;
    ASSERT_TRUE(m_search.FindHistory(0, at(1), true, 300.0f, -300.0f, has, lowest, highest));
    EXPECT_FLOAT_EQ(lowest, 10.0f);
    EXPECT_FLOAT_EQ(highest, 20.0f);
}

TEST_P(AHistorySearch, WalksMonthFoldersInNameOrderAndIgnoresOtherEntries)
{
    StoreImage(m_dir, "2024_01", 1, 31, 23, 0, 0, 0, 0);
    StoreImage(m_dir, "2024_01", 1, 3, 1, 0, 0, 0, 0);
    m_dir.Write("2024_02/Plane02_d01___hms00_00_00__t0_0.prlimg", "");  // February has no file of plane 1
    StoreImage(m_dir, "2024_03", 1, 4, 2, 0, 0, 0, 0);
    StoreImage(m_dir, "2024_03", 1, 1, 6, 0, 0, 0, 0);
    m_dir.Write("2024_04", "a file, not a folder");
    m_dir.Write("notes/Plane01_d01___hms00_00_00__t0_0.prlimg", "");
    m_dir.Write("2024_03/Plane01_d01___hms00_00_00__t0.prlimg", "");  // six fields only
    m_dir.Write("2024_03/.Plane01_d01___hms00_00_00__t0_0.prlimg.tmp", "");

    // Late in January with no later image that month: the oldest of the next folder that has one.
    EXPECT_EQ(Find(LocalTime(2024, 1, 31, 23, 30, 0), true), LocalTime(2024, 3, 1, 6, 0, 0));
    // Backward from 1 March passes over February, whose only file is plane 2's, and reaches the
    // newest January image.
    EXPECT_EQ(Find(LocalTime(2024, 3, 1, 5, 0, 0), false), LocalTime(2024, 1, 31, 23, 0, 0));
    // The 2024_04 entry is a file and is skipped, so backward from April starts in March and takes
    // its newest image, the 4th at 02:00.
    EXPECT_EQ(Find(LocalTime(2024, 4, 20, 0, 0, 0), false), LocalTime(2024, 3, 4, 2, 0, 0));
    // A time before every folder starts at the oldest folder and its oldest image, 3 January.
    EXPECT_EQ(Find(LocalTime(2023, 12, 1, 0, 0, 0), true), LocalTime(2024, 1, 3, 1, 0, 0));

    const FILETIME64 march = LocalTime(2024, 3, 2, 0, 0, 0);
    // Forward from 2 March lists the folder of that month and later ones only; the 2024_04 file
    // and the notes folder are left out.
    EXPECT_EQ(m_search.ListMonthFolders(march, true), std::vector<std::string>{"2024_03"});
    // Backward lists that month and earlier folders, newest first.
    EXPECT_EQ(m_search.ListMonthFolders(march, false), (std::vector<std::string>{"2024_03", "2024_02", "2024_01"}));
    // Only plane index 0's files at or after the time are listed: the 1 March image is earlier,
    // and the six-field and dot-prefixed names are left out.
    EXPECT_EQ(m_search.ListPlaneFiles("2024_03", march, true, 0),
              std::vector<std::string>{"Plane01_d04___hms02_00_00__t0_0.prlimg"});
    // Backward, both January files are before the March time, so both are listed, newest first.
    EXPECT_EQ(m_search.ListPlaneFiles("2024_01", march, false, 0),
              (std::vector<std::string>{"Plane01_d31___hms23_00_00__t0_0.prlimg", "Plane01_d03___hms01_00_00__t0_0.prlimg"}));
}

TEST_P(AHistorySearch, AnswersUtcTimesAcrossADaylightSavingChange)
{
    // Berlin, 31 March 2024: 01:59 CET is followed one minute later by 03:00 CEST.
    StoreImage(m_dir, "2024_03", 1, 31, 1, 59, 0, 0, 0);
    StoreImage(m_dir, "2024_03", 1, 31, 3, 0, 0, 0, 0);
    const FILETIME64 first = LocalTime(2024, 3, 31, 1, 59, 0);
    // first + 60 s is 03:00 summer time, so the skipped hour leaves no gap in the answered times.
    EXPECT_EQ(Find(first + 30 * kSecond, true), first + 60 * kSecond);
    EXPECT_EQ(Find(first + 59 * kSecond, false), first);
    // Both images read 0, outside 5 to 6, so the run covers both and ends at the newest.
    EXPECT_EQ(Interval(first, true, 5.0f, 6.0f), (std::pair(first, first + 60 * kSecond)));
}

TEST_P(AHistorySearch, ReadsANameOfTheRepeatedAutumnHourAsItsFirstPass)
{
    // Berlin, 27 October 2024: 02:59:59 CEST is followed by 02:00:00 CET, so 02:00 to 02:59 comes twice.
    StoreImage(m_dir, "2024_10", 1, 27, 1, 59, 0, 0, 0);
    StoreImage(m_dir, "2024_10", 1, 27, 2, 30, 0, 0, 0);
    StoreImage(m_dir, "2024_10", 1, 27, 3, 0, 0, 0, 0);
    const FILETIME64 before = LocalTime(2024, 10, 27, 1, 59, 0);   // 23:59 UTC the day before
    const FILETIME64 firstPass = before + 31 * 60 * kSecond;      // 02:30 CEST, 00:30 UTC
    const FILETIME64 secondPass = firstPass + 3600 * kSecond;      // 02:30 CET, 01:30 UTC
    const FILETIME64 after = LocalTime(2024, 10, 27, 3, 0, 0);     // 02:00 UTC
    // The names are 61 minutes apart but the times 121 minutes, since the 02:30 name is read as
    // summer time.
    ASSERT_EQ(after, before + 121 * 60 * kSecond);

    // The same answer whatever local time was converted last (a summer or a winter one).
    for (const int month : {7, 1}) {
        SCOPED_TRACE(month);
        // Called only for its side effect, its result discarded: the last conversion before the
        // searches is a July one, then a January one.
        LocalTime(2024, month, 15, 12, 0, 0);
        EXPECT_EQ(Find(before + kSecond, true), firstPass);
        // Asked from the second pass, the repeated hour's name is still the first pass's time.
        EXPECT_EQ(Find(secondPass + 10 * 60 * kSecond, false), firstPass);
        // Forward from 02:40 winter time the 02:30 name is behind, so the next image is 03:00.
        EXPECT_EQ(Find(secondPass + 10 * 60 * kSecond, true), after);
        // All three images read 0, outside 5 to 6, so both directions give the same run, oldest
        // first.
        EXPECT_EQ(Interval(before, true, 5.0f, 6.0f), (std::pair(before, after)));
        EXPECT_EQ(Interval(after, false, 5.0f, 6.0f), (std::pair(before, after)));
        HistoryImage image;
        // Asked at the second 02:30, the 02:30 image is at or after it by name, yet its time is
        // the first pass, an hour before the time asked for.
        ASSERT_TRUE(m_search.FillHistoryData(0, secondPass, image));
        EXPECT_EQ(image.ftTime, firstPass);
    }
}

TEST_P(AHistorySearch, TakesALimitAtEqualityWhileTheIntervalDoesNot)
{
    StoreImage(m_dir, "2024_03", 1, 7, 10, 0, 0, 500, 600);
    const FILETIME64 at = LocalTime(2024, 3, 7, 9, 0, 0);
    // The image reads 50.0 to 60.0; a lowest equal to the lower limit 50 counts as outside, so
    // FindHistory answers it.
    EXPECT_EQ(Find(at, true, 50.0f, 80.0f), LocalTime(2024, 3, 7, 10, 0, 0));
    // GetErrorInterval counts the same equality as within the limits and finds no run.
    EXPECT_EQ(Interval(at, true, 50.0f, 80.0f), (std::pair<FILETIME64, FILETIME64>(0, 0)));
    // Strictly within the limits: passed over by FindHistory.
    EXPECT_EQ(Find(at, true, 49.9f, 80.0f), 0U);
    // A highest equal to the upper limit 60 is taken as well.
    EXPECT_EQ(Find(at, true, 49.9f, 60.0f), LocalTime(2024, 3, 7, 10, 0, 0));
    // 50.0 is below 50.1, so the interval starts at the image.
    EXPECT_EQ(Interval(at, true, 50.1f, 80.0f).first, LocalTime(2024, 3, 7, 10, 0, 0));
    EXPECT_EQ(Interval(at, true, 50.0f, 59.9f).first, LocalTime(2024, 3, 7, 10, 0, 0));
}

TEST_P(AHistorySearch, FindsTheFirstRunOfImagesOutsideTheLimits)
{
    // Readings in degrees are 20-30, 10-30, 20-90 and 20-30; against 15 to 50 only the 10:01 and
    // 10:02 images are outside.
    StoreImage(m_dir, "2024_03", 1, 7, 10, 0, 0, 200, 300);
    StoreImage(m_dir, "2024_03", 1, 7, 10, 1, 0, 100, 300);
    m_dir.Write("2024_03/Plane01_d07___hms10_01_30__t5.prlimg", "");  // does not parse: no end of the run
    StoreImage(m_dir, "2024_03", 1, 7, 10, 2, 0, 200, 900);
    StoreImage(m_dir, "2024_03", 1, 7, 10, 3, 0, 200, 300);
    const auto at = [](int minute) { return LocalTime(2024, 3, 7, 10, minute, 0); };

    // Forward from 10:00 the run starts at 10:01 and ends at 10:02, since 10:03 is inside again.
    EXPECT_EQ(Interval(at(0), true, 15.0f, 50.0f), (std::pair(at(1), at(2))));
    EXPECT_EQ(Interval(at(3), false, 15.0f, 50.0f), (std::pair(at(1), at(2))));
    // From 10:03 forward nothing lies outside, so there is no run.
    EXPECT_EQ(Interval(at(3), true, 15.0f, 50.0f), (std::pair<FILETIME64, FILETIME64>(0, 0)));

    // A run that reaches the newest image ends there.
    StoreImage(m_dir, "2024_04", 1, 1, 0, 0, 0, 0, 999);
    StoreImage(m_dir, "2024_04", 1, 1, 0, 1, 0, 0, 999);
    EXPECT_EQ(Interval(at(3), true, 15.0f, 50.0f),
              (std::pair(LocalTime(2024, 4, 1, 0, 0, 0), LocalTime(2024, 4, 1, 0, 1, 0))));
}

TEST_P(AHistorySearch, LoadsTheFirstImageAtOrAfterTheTime)
{
    // Limits are stored in tenths and come back raw in the loaded image: -34 is -3.4 degrees.
    StoreImage(m_dir, "2024_03", 1, 7, 10, 0, 0, 125, 625);
    StoreImage(m_dir, "2024_03", 1, 7, 10, 1, 0, -34, 120);
    HistoryImage image;
    // 10:00:30 lies between the two images, so the later one, at 10:01, is loaded.
    ASSERT_TRUE(m_search.FillHistoryData(0, LocalTime(2024, 3, 7, 10, 0, 30), image));
    EXPECT_EQ(image.ftTime, LocalTime(2024, 3, 7, 10, 1, 0));
    EXPECT_EQ(image.nPlaneNumber, 1);
    EXPECT_EQ(image.nLowest, -34);
    EXPECT_EQ(image.nHighest, 120);
    EXPECT_EQ(image.nWidth, 4);
    EXPECT_EQ(image.nHeight, 2);
    EXPECT_EQ(image.nDataSize, 8);
    EXPECT_EQ(image.vCells, (std::vector<std::uint8_t>{0, 1, 128, 255, 1, 1, 1, 1}));

    HistoryImage none;
    EXPECT_FALSE(m_search.FillHistoryData(0, LocalTime(2024, 3, 7, 10, 1, 1), none));
    // Plane index 3 has no files.
    EXPECT_FALSE(m_search.FillHistoryData(3, LocalTime(2024, 3, 7, 9, 0, 0), none));

    // A file that cannot be read is not replaced by the next one.
    LogCapture log;
    m_dir.Write("2024_03/Plane01_d07___hms09_00_00__t0_0.prlimg", ImageFileBytes(4, 2, 800, {}));
    // The call fails and leaves the cells empty even though readable images follow at 10:00 and
    // 10:01.
    EXPECT_FALSE(m_search.FillHistoryData(0, LocalTime(2024, 3, 7, 8, 0, 0), none));
    EXPECT_TRUE(none.vCells.empty());
    EXPECT_TRUE(log.Contains("Can't read image data from image file !!!"));
}

TEST_P(AHistorySearch, FindsNothingWithoutARootOrForAnInvalidPlane)
{
    CHistorySearch missing(m_dir.Path() + "/missing/", GetParam());
    // An empty root and a root folder that does not exist both answer false, as does a negative
    // plane index.
    CHistorySearch none("", GetParam());
    StoreImage(m_dir, "2024_03", 1, 7, 10, 0, 0, 0, 0);
    FILETIME64 has = 0;
    float lowest = 0;
    float highest = 0;
    const FILETIME64 at = LocalTime(2024, 3, 1, 0, 0, 0);
    EXPECT_FALSE(missing.FindHistory(0, at, true, 300.0f, -300.0f, has, lowest, highest));
    EXPECT_FALSE(none.FindHistory(0, at, true, 300.0f, -300.0f, has, lowest, highest));
    EXPECT_FALSE(m_search.FindHistory(-1, at, true, 300.0f, -300.0f, has, lowest, highest));
    // The same call on the fixture's search succeeds, so the false answers come only from the root
    // and the plane.
    EXPECT_TRUE(m_search.FindHistory(0, at, true, 300.0f, -300.0f, has, lowest, highest));
}

// Every test runs once per mode, with Listing or Index appended to its name.
INSTANTIATE_TEST_SUITE_P(ListingAndIndex, AHistorySearch,
                         ::testing::Values(CHistorySearch::eListing, CHistorySearch::eIndexed),
                         [](const ::testing::TestParamInfo<CHistorySearch::eMode>& param) {
                             return param.param == CHistorySearch::eListing ? "Listing" : "Index";
                         });
