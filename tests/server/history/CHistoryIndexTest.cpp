// The index of the history search answers exactly as listing the folders afresh, also when files and
// folders appear, vanish or are replaced by other hands between two calls.
#include "CHistorySearch.h"
#include "HistoryTestSupport.h"
#include "LogCapture.h"
#include "TimeSource.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class TwoSearches : public ::testing::Test {
protected:
    // Asks both searches the same questions and expects the same answers.
    // Questions are for a month of m_vMonths, with limits drawn at random or, three times in four, from
    // m_vLimits when it has any.
    void ExpectSameAnswers(std::mt19937& random, int questions)
    {
        std::uniform_int_distribution<std::size_t> month(0, m_vMonths.size() - 1);
        std::uniform_int_distribution<int> day(1, 28);
        std::uniform_int_distribution<int> hour(0, 23);
        std::uniform_int_distribution<int> plane(0, 2);
        std::uniform_int_distribution<int> tenths(0, 60);
        for (int q = 0; q < questions; ++q) {
            const HistoryFolderName& asked = m_vMonths[month(random)];
            const FILETIME64 at = LocalTime(asked.nYear, asked.nMonth, day(random), hour(random), 0, 0);
            const bool after = (random() & 1) != 0;
            const int g = plane(random);
            // The SAVE loop's turns warm the index between questions.
            if ((random() & 1) != 0)
                m_index.KeepCurrent();
            float lower = static_cast<float>(tenths(random));
            float upper = lower + static_cast<float>(tenths(random));
            if (!m_vLimits.empty() && random() % 4 != 0)
                std::tie(lower, upper) = m_vLimits[random() % m_vLimits.size()];
            SCOPED_TRACE(::testing::Message() << "question " << q << " at " << asked.nYear << "_" << asked.nMonth
                                              << " plane " << g << " after " << after << " limits " << lower << " "
                                              << upper);

            FILETIME64 has[2] = {};
            float lowest[2] = {};
            float highest[2] = {};
            bool found[2];
            found[0] = m_listing.FindHistory(g, at, after, lower, upper, has[0], lowest[0], highest[0]);
            found[1] = m_index.FindHistory(g, at, after, lower, upper, has[1], lowest[1], highest[1]);
            ASSERT_EQ(found[0], found[1]);
            if (found[0]) {
                EXPECT_EQ(has[0], has[1]);
                EXPECT_EQ(lowest[0], lowest[1]);
                EXPECT_EQ(highest[0], highest[1]);
            }

            FILETIME64 from[2] = {};
            FILETIME64 to[2] = {};
            found[0] = m_listing.GetErrorInterval(g, at, after, lower, upper, from[0], to[0]);
            found[1] = m_index.GetErrorInterval(g, at, after, lower, upper, from[1], to[1]);
            ASSERT_EQ(found[0], found[1]);
            if (found[0]) {
                EXPECT_EQ(from[0], from[1]);
                EXPECT_EQ(to[0], to[1]);
            }

            HistoryImage image[2];
            found[0] = m_listing.FillHistoryData(g, at, image[0]);
            found[1] = m_index.FillHistoryData(g, at, image[1]);
            ASSERT_EQ(found[0], found[1]);
            EXPECT_EQ(image[0].ftTime, image[1].ftTime);
            EXPECT_EQ(image[0].nPlaneNumber, image[1].nPlaneNumber);
            EXPECT_EQ(image[0].nLowest, image[1].nLowest);
            EXPECT_EQ(image[0].nHighest, image[1].nHighest);
            EXPECT_EQ(image[0].nWidth, image[1].nWidth);
            EXPECT_EQ(image[0].nHeight, image[1].nHeight);
            EXPECT_EQ(image[0].nDataSize, image[1].nDataSize);
            EXPECT_EQ(image[0].vCells, image[1].vCells);
        }
    }

    std::vector<HistoryFolderName> m_vMonths{{2024, 1}, {2024, 2}, {2024, 3}, {2024, 4},
                                             {2024, 5}, {2024, 6}, {2024, 7}};
    std::vector<std::pair<float, float>> m_vLimits;
    ScopedTimeZone m_zone;
    // "Now" for the warm-up: a month that most tests give files.
    ScopedTimeSource m_clock{std::make_shared<ManualTimeSource>(1000, LocalTime(2024, 5, 15, 12, 0, 0))};
    LogCapture m_log;  // keeps the expected read failures out of the output
    TempDir m_dir;
    std::string m_strRoot = m_dir.Path() + "/";
    CHistorySearch m_listing{m_strRoot, CHistorySearch::eListing};
    CHistorySearch m_index{m_strRoot, CHistorySearch::eIndexed};
};

std::vector<fs::path> Files(const std::string& root)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST_F(TwoSearches, AnswerAlikeWhileOtherHandsChangeTheFolders)
{
    std::mt19937 random(20240307);
    // Six month folders, more than the index holds, so that folders are evicted and listed again.
    static_assert(CHistoryIndex::kMaxFolders < 6);
    std::uniform_int_distribution<int> month(1, 6);
    std::uniform_int_distribution<int> day(1, 28);
    std::uniform_int_distribution<int> hour(0, 23);
    std::uniform_int_distribution<int> plane(1, 3);
    std::uniform_int_distribution<int> tenths(-100, 700);
    const auto folderOf = [&](int m) { return FormatMonthFolder(2024, m); };
    const auto addFile = [&] {
        const int lowest = tenths(random);
        StoreImage(m_dir, folderOf(month(random)), plane(random), day(random), hour(random), 0, 0, lowest,
                   lowest + tenths(random) / 4);
    };
    for (int i = 0; i < 60; ++i)
        addFile();
    ExpectSameAnswers(random, 20);

    const char* oddNames[] = {"Plane01_d7___hms1_0_0__t100_200.prlimg", "Plane02_d07___hms05_00_00__t1_2 copy.prlimg",
                              "Plane01_d 9___hms10_00_00__t50_60.prlimg", "Plane03_d10___hms10_00_00__t5.prlimg",
                              "Plane01_d12___hms99_00_00__t1_2.prlimg"};
    for (int step = 0; step < 120; ++step) {
        const auto files = Files(m_strRoot);
        switch (random() % 8) {
        case 0:
        case 1:
            addFile();
            break;
        case 2:
            if (!files.empty())
                fs::remove(files[random() % files.size()]);
            break;
        case 3:
            if (!files.empty()) {
                const fs::path from = files[random() % files.size()];
                HistoryFileName name;
                name.nPlane = plane(random);
                name.nDay = day(random);
                name.nHour = hour(random);
                name.nLowest = tenths(random);
                name.nHighest = name.nLowest + 10;
                const std::string folder = m_strRoot + folderOf(month(random));
                fs::create_directories(folder);
                fs::rename(from, folder + "/" + FormatImageFileName(name));
            }
            break;
        case 4:
            m_dir.Write(folderOf(month(random)) + "/" + oddNames[random() % std::size(oddNames)],
                        ImageFileBytes(4, 2, 8, std::vector<std::uint8_t>(8, 2)));
            break;
        case 5: {
            // A month folder moved away, and a new one of that name with a single image.
            const std::string folder = folderOf(month(random));
            if (fs::exists(m_strRoot + folder)) {
                fs::remove_all(m_strRoot + "old");
                fs::rename(m_strRoot + folder, m_strRoot + "old");
            }
            StoreImage(m_dir, folder, 1, 15, 12, 0, 0, 0, 0);
            break;
        }
        case 6: {
            CHistoryData data;
            data.ftTime = LocalTime(2024, month(random), day(random), hour(random), 30, 0);
            data.nPlaneNumber = plane(random);
            data.nWidth = 4;
            data.nHeight = 2;
            data.nCapacity = 8;
            data.nLowest = tenths(random);
            data.nHighest = data.nLowest + 100;
            data.pCells = std::make_unique<std::uint8_t[]>(8);
            EXPECT_TRUE(WriteImageFile(data, m_strRoot));
            break;
        }
        default:
            fs::remove_all(m_strRoot + folderOf(month(random)));
            break;
        }
        ExpectSameAnswers(random, 3);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(TwoSearches, AnswerAlikeWhenTheRootIsReplaced)
{
    std::mt19937 random(7);
    StoreImage(m_dir, "2024_03", 1, 7, 10, 0, 0, 0, 0);
    ExpectSameAnswers(random, 5);

    // The root's path now leads to another folder, unknown to the index's watches.
    TempDir other;
    const std::string root = m_dir.Path();
    fs::rename(root, other.Path() + "/moved");
    fs::create_directories(root);
    StoreImage(m_dir, "2024_04", 2, 1, 0, 0, 0, 0, 0);
    ExpectSameAnswers(random, 20);

    FILETIME64 has = 0;
    float lowest = 0;
    float highest = 0;
    EXPECT_FALSE(m_index.FindHistory(0, LocalTime(2024, 3, 1, 0, 0, 0), true, 300.0f, -300.0f, has, lowest, highest));
    EXPECT_TRUE(m_index.FindHistory(1, LocalTime(2024, 3, 1, 0, 0, 0), true, 300.0f, -300.0f, has, lowest, highest));
}

TEST_F(TwoSearches, AnswerAlikeForAFolderReachedThroughALink)
{
    std::mt19937 random(11);
    StoreImage(m_dir, "2024_03", 1, 7, 10, 0, 0, 0, 0);
    fs::create_directory_symlink(m_strRoot + "2024_03", m_strRoot + "2024_4");
    ExpectSameAnswers(random, 10);
    StoreImage(m_dir, "2024_03", 1, 20, 10, 0, 0, 0, 0);
    ExpectSameAnswers(random, 20);
}

namespace {

// Ten month folders, September 2023 to June 2024: far more than the index holds, so that walks cross
// folders known only by their summaries. Both daylight-saving changes lie among them.
std::vector<HistoryFolderName> TenMonths()
{
    std::vector<HistoryFolderName> months;
    for (int i = 0; i < 10; ++i)
        months.push_back({2023 + (8 + i) / 12, (8 + i) % 12 + 1});
    return months;
}

std::string FolderName(const HistoryFolderName& month) { return FormatMonthFolder(month.nYear, month.nMonth); }

// Temperatures of a file that alarm limits of 15.0 / 50.0 count as within (in) or out of limits.
std::pair<std::int32_t, std::int32_t> Tenths(bool out, int spread)
{
    return out ? std::pair(200 + spread, 700 + spread) : std::pair(200 + spread, 300 + spread);
}

} // namespace

TEST_F(TwoSearches, AnswerAlikeAcrossManyMonthFoldersWhileOtherHandsChangeFoldersThatAreNotHeld)
{
    std::mt19937 random(20241105);
    const std::vector<HistoryFolderName> months = TenMonths();
    static_assert(CHistoryIndex::kMaxFolders < 10);
    // Questions also from the months just outside, so that walks start beyond the first or last folder.
    m_vMonths = months;
    m_vMonths.push_back({2023, 8});
    m_vMonths.push_back({2024, 7});
    // Alarm limits; limits that take every image (and count every one out of limits); limits that take
    // none (and count none out); limits on which files lie at equality.
    m_vLimits = {{15.0f, 50.0f}, {25.0f, 35.0f}, {300.0f, -300.0f}, {-300.0f, 300.0f}, {20.0f, 30.0f}};

    std::uniform_int_distribution<std::size_t> monthOf(0, months.size() - 1);
    std::uniform_int_distribution<int> day(1, 28);
    std::uniform_int_distribution<int> hour(0, 23);
    std::uniform_int_distribution<int> plane(1, 3);
    std::uniform_int_distribution<int> spread(0, 99);
    // Per folder and plane: files within limits, out of limits, or both.
    std::vector<std::array<int, 4>> kinds(months.size());
    for (auto& kind : kinds)
        for (int p = 1; p <= 3; ++p)
            kind[static_cast<std::size_t>(p)] = static_cast<int>(random() % 3);
    const auto addFile = [&](std::size_t m, int p) {
        const int kind = kinds[m][static_cast<std::size_t>(p)];
        const auto [lowest, highest] = Tenths(kind == 1 || (kind == 2 && (random() & 1) != 0), spread(random));
        StoreImage(m_dir, FolderName(months[m]), p, day(random), hour(random), static_cast<int>(random() % 60), 0,
                   lowest, highest);
    };
    for (std::size_t m = 0; m < months.size(); ++m)
        for (int p = 1; p <= 3; ++p)
            for (int i = 0; i < 6; ++i)
                addFile(m, p);
    // Names of the daylight-saving changes: the hour skipped in spring, the hour repeated in autumn.
    StoreImage(m_dir, "2024_03", 1, 31, 2, 30, 0, 250, 750);
    StoreImage(m_dir, "2023_10", 1, 29, 2, 30, 0, 250, 350);
    ExpectSameAnswers(random, 30);
    if (HasFatalFailure())
        return;

    // Names that sort before or after every formatted name of their plane, and names without a real time
    // (day 31 is one only in a month of 31 days).
    const char* oddNames[] = {"Plane01_d 1___hms00_00_00__t250_350.prlimg", "Plane01_d9___hms01_00_00__t250_750.prlimg",
                              "Plane02_d 2___hms00_00_00__t250_750.prlimg", "Plane01_d31___hms10_00_00__t250_350.prlimg",
                              "Plane01_d12___hms24_00_00__t250_350.prlimg", "Plane03_d31___hms23_59_59__t250_750.prlimg"};
    // The first or the last file of a plane in a folder, by name: the ends a summary keeps.
    const auto planeEnd = [&](std::size_t m, int p, bool last) {
        std::vector<std::string> names;
        const std::string prefix = PlaneFilePrefix(p);
        const std::string folder = m_strRoot + FolderName(months[m]);
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (MatchesPlanePattern(name, prefix))
                    names.push_back(name);
            }
        std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return CompareNamesAsWide(a, b) < 0; });
        return names.empty() ? std::string() : folder + "/" + (last ? names.back() : names.front());
    };
    for (int step = 0; step < 150; ++step) {
        const std::size_t m = monthOf(random);
        const int p = plane(random);
        switch (random() % 8) {
        case 0:
        case 1:
            addFile(m, p);
            break;
        case 2:
        case 3: {
            const std::string end = planeEnd(m, p, (random() & 1) != 0);
            if (!end.empty())
                fs::remove(end);
            break;
        }
        case 4: {
            const auto files = Files(m_strRoot);
            if (!files.empty())
                fs::remove(files[random() % files.size()]);
            break;
        }
        case 5:
            m_dir.Write(FolderName(months[m]) + "/" + oddNames[random() % std::size(oddNames)],
                        ImageFileBytes(4, 2, 8, std::vector<std::uint8_t>(8, 2)));
            break;
        case 6: {
            // Moved into another folder, as the SAVE loop's temporaries are renamed into place.
            const std::string from = planeEnd(m, p, (random() & 1) != 0);
            const std::string folder = m_strRoot + FolderName(months[monthOf(random)]);
            if (!from.empty() && fs::is_directory(folder))
                fs::rename(from, folder + "/" + fs::path(from).filename().string());
            break;
        }
        default: {
            CHistoryData data;
            const auto [lowest, highest] = Tenths((random() & 1) != 0, spread(random));
            data.ftTime = LocalTime(months[m].nYear, months[m].nMonth, day(random), hour(random), 30, 0);
            data.nPlaneNumber = p;
            data.nWidth = 4;
            data.nHeight = 2;
            data.nCapacity = 8;
            data.nLowest = lowest;
            data.nHighest = highest;
            data.pCells = std::make_unique<std::uint8_t[]>(8);
            EXPECT_TRUE(WriteImageFile(data, m_strRoot));
            break;
        }
        }
        ExpectSameAnswers(random, 3);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(TwoSearches, AnswerQuestionsAcrossMonthsWithoutListingOnceTheSaveLoopWarmedTheIndex)
{
    // Ten month folders; now is in the last but one, 2024_05. Out of the limits 15.0 / 50.0 are plane 1
    // in every image and plane 2 in none; plane 3 has images, all out, in every other month. The summaries
    // then decide every month but the one asked from, so that no question needs another's files.
    const std::vector<HistoryFolderName> months = TenMonths();
    static_assert(CHistoryIndex::kMaxFolders < 10);
    for (const auto& month : months)
        for (const int day : {1, 15, 28}) {
            StoreImage(m_dir, FolderName(month), 1, day, 12, 0, 0, 200, 700);
            StoreImage(m_dir, FolderName(month), 2, day, 12, 0, 0, 200, 300);
            if (month.nMonth % 2 == 0)
                StoreImage(m_dir, FolderName(month), 3, day, 12, 0, 0, 100, 700);
        }
    // Each turn does one unit: the current month's files, then one month folder's summaries, newest first;
    // then nothing more.
    for (std::uint64_t turn = 1; turn <= months.size(); ++turn) {
        m_index.KeepCurrent();
        EXPECT_EQ(m_index.IndexListings(), turn);
    }
    for (int turn = 0; turn < 5; ++turn)
        m_index.KeepCurrent();
    ASSERT_EQ(m_index.IndexListings(), months.size());

    // Questions from now and from outside the folders walk every month and list none of them.
    const FILETIME64 now = TimeSource().SystemFileTime();
    const FILETIME64 asked[] = {now, LocalTime(2023, 8, 20, 0, 0, 0), LocalTime(2024, 7, 3, 0, 0, 0)};
    for (const FILETIME64 at : asked)
        for (int g = 0; g < 3; ++g)
            for (const bool after : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "at " << at << " plane " << g << " after " << after);
                FILETIME64 has[2] = {};
                float lowest[2] = {};
                float highest[2] = {};
                const bool found = m_listing.FindHistory(g, at, after, 15.0f, 50.0f, has[0], lowest[0], highest[0]);
                EXPECT_EQ(m_index.FindHistory(g, at, after, 15.0f, 50.0f, has[1], lowest[1], highest[1]), found);
                EXPECT_EQ(has[0], has[1]);
                FILETIME64 from[2] = {};
                FILETIME64 to[2] = {};
                const bool run = m_listing.GetErrorInterval(g, at, after, 15.0f, 50.0f, from[0], to[0]);
                EXPECT_EQ(m_index.GetErrorInterval(g, at, after, 15.0f, 50.0f, from[1], to[1]), run);
                EXPECT_EQ(std::pair(from[0], to[0]), std::pair(from[1], to[1]));
                HistoryImage image[2];
                EXPECT_EQ(m_index.FillHistoryData(g, at, image[1]), m_listing.FillHistoryData(g, at, image[0]));
                EXPECT_EQ(image[0].ftTime, image[1].ftTime);
            }
    EXPECT_EQ(m_index.IndexListings(), months.size());

    // A new month folder has the root listed again, and the warm-up summarizes it without listing the others.
    StoreImage(m_dir, "2024_07", 1, 2, 12, 0, 0, 200, 700);
    m_index.KeepCurrent();
    m_index.KeepCurrent();
    EXPECT_EQ(m_index.IndexListings(), months.size() + 1);
}

TEST_F(TwoSearches, EndARunThatCrossesMonthFoldersWhereTheListingDoes)
{
    // Plane 1 out of the alarm limits 15.0 / 50.0 in every image of ten months, on days 1, 15 and 28.
    const std::vector<HistoryFolderName> months = TenMonths();
    for (const auto& month : months)
        for (const int day : {1, 15, 28})
            StoreImage(m_dir, FolderName(month), 1, day, 12, 0, 0, 200, 700);
    const auto at = [](int year, int month, int day) { return LocalTime(year, month, day, 12, 0, 0); };
    const FILETIME64 oldest = at(2023, 9, 1);
    const FILETIME64 newest = at(2024, 6, 28);
    const auto interval = [&](CHistorySearch& search, FILETIME64 ft, bool after) {
        FILETIME64 from = 0;
        FILETIME64 to = 0;
        if (!search.GetErrorInterval(0, ft, after, 15.0f, 50.0f, from, to))
            return std::pair<FILETIME64, FILETIME64>(0, 0);
        return std::pair(from, to);
    };
    const std::string withinLimits = "__t200_300.prlimg";
    struct Case {
        const char* what;
        std::string file;  // written before the questions and removed after them
        std::pair<FILETIME64, FILETIME64> backward;  // from the newest image
        std::pair<FILETIME64, FILETIME64> forward;   // from the oldest image
    };
    const Case cases[] = {
        {"every image out of limits", "", {oldest, newest}, {oldest, newest}},
        {"an image within limits in December", "2023_12/Plane01_d20___hms12_00_00" + withinLimits,
         {at(2023, 12, 28), newest}, {oldest, at(2023, 12, 15)}},
        {"a name that sorts first in February, of its first day", "2024_02/Plane01_d 1___hms12_00_00" + withinLimits,
         {at(2024, 2, 1), newest}, {oldest, at(2024, 1, 28)}},
        {"a name that sorts last in February, of an earlier day", "2024_02/Plane01_d9___hms12_00_00" + withinLimits,
         {at(2024, 3, 1), newest}, {oldest, at(2024, 2, 28)}},
        {"a day that November lacks", "2023_11/Plane01_d31___hms12_00_00" + withinLimits, {oldest, newest},
         {oldest, newest}},
        {"an hour of 24", "2024_01/Plane01_d10___hms24_00_00" + withinLimits, {oldest, newest}, {oldest, newest}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.file.empty())
            m_dir.Write(c.file, ImageFileBytes(4, 2, 8, std::vector<std::uint8_t>(8, 2)));
        // The long-lived index learns of the file by its event; a new one summarizes the folders it lists.
        CHistorySearch fresh(m_strRoot, CHistorySearch::eIndexed);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(interval(m_listing, newest, false), c.backward);
            EXPECT_EQ(interval(m_index, newest, false), c.backward);
            EXPECT_EQ(interval(fresh, newest, false), c.backward);
            EXPECT_EQ(interval(m_listing, oldest, true), c.forward);
            EXPECT_EQ(interval(m_index, oldest, true), c.forward);
            EXPECT_EQ(interval(fresh, oldest, true), c.forward);
        }
        if (!c.file.empty())
            fs::remove(m_strRoot + c.file);
        // Once gone, the run crosses every folder again.
        EXPECT_EQ(interval(m_index, newest, false), (std::pair(oldest, newest)));
    }
    // Other hands remove the oldest and the newest image: the ends a summary keeps.
    fs::remove(m_strRoot + "2023_09/Plane01_d01___hms12_00_00__t200_700.prlimg");
    fs::remove(m_strRoot + "2024_06/Plane01_d28___hms12_00_00__t200_700.prlimg");
    EXPECT_EQ(interval(m_index, newest, false), (std::pair(at(2023, 9, 15), at(2024, 6, 15))));
    EXPECT_EQ(interval(m_index, oldest, true), (std::pair(at(2023, 9, 15), at(2024, 6, 15))));
}

TEST_F(TwoSearches, PassOverADayThatTheZoneSkipped)
{
    if (!fs::exists("/usr/share/zoneinfo/Pacific/Apia"))
        GTEST_SKIP() << "no zone data for Pacific/Apia";
    // Samoa went from 29 to 31 December 2011: names of the 30th are no real time, whatever their hour.
    ScopedTimeZone apia("Pacific/Apia");
    StoreImage(m_dir, "2011_11", 1, 15, 12, 0, 0, 200, 700);
    StoreImage(m_dir, "2011_12", 1, 30, 12, 0, 0, 200, 300);  // within limits, first by name
    StoreImage(m_dir, "2011_12", 1, 31, 12, 0, 0, 200, 700);
    StoreImage(m_dir, "2012_01", 1, 15, 12, 0, 0, 200, 700);
    const FILETIME64 from = LocalTime(2011, 11, 15, 12, 0, 0);
    const FILETIME64 to = LocalTime(2012, 1, 15, 12, 0, 0);
    CHistorySearch index(m_strRoot, CHistorySearch::eIndexed);
    for (CHistorySearch* search : {&m_listing, &index}) {
        FILETIME64 start = 0;
        FILETIME64 end = 0;
        EXPECT_TRUE(search->GetErrorInterval(0, from, true, 15.0f, 50.0f, start, end));
        EXPECT_EQ(std::pair(start, end), std::pair(from, to));
        EXPECT_TRUE(search->GetErrorInterval(0, to, false, 15.0f, 50.0f, start, end));
        EXPECT_EQ(std::pair(start, end), std::pair(from, to));
        FILETIME64 has = 0;
        float lowest = 0;
        float highest = 0;
        EXPECT_TRUE(search->FindHistory(0, from + kFileTimeTicksPerSecond, true, 300.0f, -300.0f, has, lowest, highest));
        EXPECT_EQ(has, LocalTime(2011, 12, 31, 12, 0, 0));
    }
}

namespace {

// An index over a temporary root; Names() visits one plane of one folder the way a search does.
class AHistoryIndex : public ::testing::Test {
protected:
    std::vector<std::string> Names(const std::string& folder, int p)
    {
        m_index.Refresh();
        std::vector<CMonthFolder> months;
        EXPECT_TRUE(m_index.MonthFolders({2024, 3}, true, months));
        std::vector<std::string> names;
        bool stopped = false;
        EXPECT_TRUE(m_index.VisitPlaneFiles(folder, false, 0, true, p,
                                            [&](const CPlaneFile& file) {
                                                names.push_back(file.Name());
                                                return true;
                                            },
                                            stopped));
        return names;
    }

    // Creates and removes a file that no listing matches, giving the index two events each time.
    void Churn(const std::string& folder, int times)
    {
        const std::string path = m_strRoot + folder + "/churn";
        for (int i = 0; i < times; ++i) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
            ::unlink(path.c_str());
        }
    }

    ScopedTimeZone m_zone;
    TempDir m_dir;
    std::string m_strRoot = m_dir.Path() + "/";
    CHistoryIndex m_index{m_strRoot};
};

// The kernel's limit of queued events for one inotify instance; 0 when it cannot be read.
int QueuedEventLimit()
{
    int limit = 0;
    if (FILE* file = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(file, "%d", &limit) != 1)
            limit = 0;
        std::fclose(file);
    }
    return limit;
}

} // namespace

TEST_F(AHistoryIndex, KeepsNoNameSlotForAnOddNameThatIsGoneOrAlreadyHeld)
{
    const std::string odd = "Plane01_d7___hms1_0_0__t100_200.prlimg";
    const std::string bytes = ImageFileBytes(4, 2, 8, std::vector<std::uint8_t>(8, 2));
    m_dir.Write("2024_03/" + odd, bytes);
    ASSERT_EQ(Names("2024_03", 1), std::vector<std::string>{odd});
    for (int i = 0; i < 200; ++i) {
        // Replaced by a rename: the index hears of a name it already holds.
        m_dir.Write("2024_03/incoming", bytes);
        fs::rename(m_strRoot + "2024_03/incoming", m_strRoot + "2024_03/" + odd);
        // Another odd name that comes and goes.
        const std::string passing = "2024_03/Plane01_d8___hms" + std::to_string(i) + "_0_0__t1_2.prlimg";
        m_dir.Write(passing, bytes);
        fs::remove(m_strRoot + passing);
        m_index.Refresh();
    }
    EXPECT_EQ(Names("2024_03", 1), std::vector<std::string>{odd});
    EXPECT_EQ(m_index.Listings(), 1U);
    // At most the two odd names present at one time and the probe of a removal.
    EXPECT_LE(m_index.OddSlots(), 3U);
}

TEST_F(AHistoryIndex, ListsAFolderAgainAfterItsEventQueueOverflowedButNotWhileDrainedInTime)
{
    const int limit = QueuedEventLimit();
    if (limit <= 0 || limit > (1 << 17))
        GTEST_SKIP() << "the queued event limit (" << limit << ") is unknown or too large to overflow here";
    StoreImage(m_dir, "2024_03", 1, 7, 10, 0, 0, 0, 0);
    ASSERT_EQ(Names("2024_03", 1).size(), 1U);
    ASSERT_EQ(m_index.Listings(), 1U);

    // Drained often enough, the queue never overflows and the folder is kept.
    for (int part = 0; part < 4; ++part) {
        Churn("2024_03", limit / 4);
        m_index.Refresh();
    }
    StoreImage(m_dir, "2024_03", 1, 8, 10, 0, 0, 0, 0);
    EXPECT_EQ(Names("2024_03", 1).size(), 2U);
    EXPECT_EQ(m_index.Listings(), 1U);

    // Left alone, the queue overflows, later events are lost, and the index lists the folder afresh.
    Churn("2024_03", limit / 2 + 1);
    StoreImage(m_dir, "2024_03", 1, 9, 10, 0, 0, 0, 0);
    EXPECT_EQ(Names("2024_03", 1).size(), 3U);
    EXPECT_EQ(m_index.Listings(), 2U);
}

TEST_F(AHistoryIndex, KeepsTheSummaryOfEveryMonthFolderCurrentWithoutListingItAgain)
{
    // Eight month folders, more than the index holds; plane 1 has three files in each.
    std::vector<CMonthFolder> months;
    for (int m = 1; m <= 8; ++m) {
        const std::string folder = FormatMonthFolder(2024, m);
        for (const int day : {5, 10, 20})
            StoreImage(m_dir, folder, 1, day, 12, 0, 0, 100 + day, 500 + day);
        months.push_back({folder, {2024, m}});
    }
    const auto summary = [&](int m) {
        m_index.Refresh();
        const CHistoryIndex::CPlaneSummary* found = m_index.Summary(months[static_cast<std::size_t>(m - 1)], 1);
        EXPECT_NE(found, nullptr);
        return found != nullptr ? *found : CHistoryIndex::CPlaneSummary{};
    };
    for (int m = 1; m <= 8; ++m)
        EXPECT_TRUE(summary(m).bAny);
    EXPECT_EQ(m_index.Listings(), 8U);
    EXPECT_EQ(m_index.WatchedFolders(), 8U);
    EXPECT_FALSE(summary(1).first.strName.empty());
    EXPECT_FALSE(m_index.Summary(months[0], 2)->bAny);

    // Other hands add files: a new first file, new bounds; the summary follows without a listing.
    StoreImage(m_dir, "2024_03", 1, 1, 0, 0, 0, -50, 900);
    StoreImage(m_dir, "2024_03", 1, 31, 12, 0, 0, 105, 505);
    StoreImage(m_dir, "2024_04", 1, 31, 12, 0, 0, -70, 950);  // no real time: April has 30 days
    CHistoryIndex::CPlaneSummary march = summary(3);
    EXPECT_EQ(march.first.strName, "Plane01_d01___hms00_00_00__t-50_900.prlimg");
    EXPECT_EQ(march.last.strName, "Plane01_d31___hms12_00_00__t105_505.prlimg");
    EXPECT_EQ(march.nMinLowest, -50);
    EXPECT_EQ(march.nMaxHighest, 900);
    EXPECT_EQ(summary(4).nMinLowest, 105);
    EXPECT_EQ(summary(4).last.fields.nDay, 20);
    EXPECT_EQ(m_index.Listings(), 8U);

    // A file between the ends goes: the bounds still hold and nothing is listed.
    fs::remove(m_strRoot + "2024_03/Plane01_d10___hms12_00_00__t110_510.prlimg");
    march = summary(3);
    EXPECT_EQ(march.nMaxLowest, 120);
    EXPECT_EQ(m_index.Listings(), 8U);
    // The first file goes: the next question lists the folder once and finds the new first.
    fs::remove(m_strRoot + "2024_03/Plane01_d01___hms00_00_00__t-50_900.prlimg");
    m_index.Refresh();
    EXPECT_EQ(m_index.SummarizedFolders(), 7U);
    march = summary(3);
    EXPECT_EQ(march.first.fields.nDay, 5);
    EXPECT_EQ(march.nMinLowest, 105);
    EXPECT_EQ(march.nMaxHighest, 520);
    EXPECT_EQ(summary(3).first.fields.nDay, 5);
    EXPECT_EQ(m_index.Listings(), 9U);

    // A month folder moved away is forgotten with its watch; its new namesake is summarized afresh.
    fs::rename(m_strRoot + "2024_05", m_strRoot + "elsewhere");
    StoreImage(m_dir, "2024_05", 1, 2, 0, 0, 0, 0, 0);
    m_index.Refresh();
    EXPECT_EQ(m_index.WatchedFolders(), 7U);
    EXPECT_EQ(summary(5).first.fields.nDay, 2);
    EXPECT_EQ(summary(5).last.fields.nDay, 2);
    EXPECT_EQ(m_index.Listings(), 10U);
}

TEST(AWarmUpUnit, TakesInWhatChangedWhileItWasListedAndIsThrownAwayWhenItsFolderGoes)
{
    ScopedTimeZone zone;
    TempDir dir;
    StoreImage(dir, "2024_02", 1, 7, 10, 0, 0, 100, 200);
    StoreImage(dir, "2024_03", 1, 7, 10, 0, 0, 100, 200);
    CHistoryIndex index(dir.Path() + "/");
    const auto heldFiles = [&] {
        std::vector<std::string> names;
        bool stopped = false;
        EXPECT_TRUE(index.VisitPlaneFiles("2024_03", false, 0, true, 1, [&](const CPlaneFile& file) {
            names.push_back(file.Name());
            return true;
        }, stopped));
        return names.size();
    };

    // The current month's files are listed without the search's lock; a file comes meanwhile and a question
    // applies its report before the unit is taken in. The unit takes it in too.
    CHistoryIndex::CWarmUpJob job;
    ASSERT_TRUE(index.PlanWarmUp({2024, 3}, job));
    index.MakeWarmUp(job);
    StoreImage(dir, "2024_03", 1, 8, 10, 0, 0, 100, 200);
    index.Refresh();
    index.TakeWarmUp(job);
    EXPECT_EQ(index.Listings(), 1U);
    EXPECT_EQ(heldFiles(), 2U);
    EXPECT_EQ(index.Listings(), 1U) << "the question found the files held";

    // The next unit summarizes February; the folder goes while it is listed, and the unit is thrown away.
    ASSERT_TRUE(index.PlanWarmUp({2024, 3}, job));
    index.MakeWarmUp(job);
    fs::remove_all(dir.Path() + "/2024_02");
    index.Refresh();
    index.TakeWarmUp(job);
    EXPECT_EQ(index.Listings(), 1U);
    EXPECT_EQ(index.SummarizedFolders(), 1U);
}
