// Names of month folders and image files: the stored format, scanf-style reading and the name order.
#include "HistoryNames.h"
#include "HistoryTestSupport.h"

#include <gtest/gtest.h>

TEST(AHistoryName, IsWrittenInTheStoredFormat)
{
    // The month always has two digits.
    EXPECT_EQ(FormatMonthFolder(2024, 3), "2024_03");
    EXPECT_EQ(FormatMonthFolder(2024, 12), "2024_12");
    // The fields are plane, day, hour, minute, second, lowest and highest. The two limits are
    // written signed and without padding.
    EXPECT_EQ(FormatImageFileName({3, 7, 9, 5, 2, -11, 854}), "Plane03_d07___hms09_05_02__t-11_854.prlimg");
    EXPECT_EQ(FormatImageFileName({12, 31, 23, 59, 59, 0, 0}), "Plane12_d31___hms23_59_59__t0_0.prlimg");
    // The prefix ends at "_d", the form that MatchesPlanePattern takes.
    EXPECT_EQ(PlaneFilePrefix(1), "Plane01_d");
}

TEST(ATemperatureInTenths, AddsAlmostHalfAndCutsTowardZero)
{
    struct Case {
        double value;
        std::int32_t tenths;
    };
    // The value is scaled by ten, just under a half is added, and the result is cut toward zero.
    // -3.5 gives -35 + 0.49… = -34.5…, cut to -34, and -1.2 gives -12 + 0.49… = -11.5…, cut to
    // -11. Values beyond the range of int32 clamp to its limits.
    for (const Case& c : {Case{-3.5, -34}, Case{12.0, 120}, Case{-1.25, -12}, Case{-1.2, -11}, Case{85.4, 854},
                          Case{20.0, 200}, Case{1e300, 2147483647}, Case{-1e300, -2147483647 - 1}})
        EXPECT_EQ(TemperatureTenths(c.value), c.tenths) << c.value;
}

TEST(AHistoryName, IsReadAsScanfReadsIt)
{
    struct Case {
        const char* name;
        bool parses;
        HistoryFileName fields;
    };
    // As with scanf, a %02d takes one or two digits, text after the last number is ignored, and a
    // missing number or an unmatched literal fails. The leading dot misses 'P', and in d123 the
    // '3' stands where '_' must follow two digits.
    const Case cases[] = {
        {"Plane03_d07___hms09_05_02__t-11_854.prlimg", true, {3, 7, 9, 5, 2, -11, 854}},
        {"Plane01_d7___hms1_2_3__t5_6", true, {1, 7, 1, 2, 3, 5, 6}},  // one digit fills a %02d
        {"Plane01_d07___hms09_05_02__t-11_854 copy.prlimg", true, {1, 7, 9, 5, 2, -11, 854}},
        {"Plane01_d07___hms09_05_02__t-11.prlimg", false, {}},
        {"Plane01_d07___hms09_05_02.prlimg", false, {}},
        {".Plane01_d07___hms09_05_02__t1_2.prlimg.tmp", false, {}},
        {"Plane01_d123___hms09_05_02__t1_2.prlimg", false, {}},  // the third digit is no '_'
    };
    for (const Case& c : cases) {
        HistoryFileName fields;
        ASSERT_EQ(ParseImageFileName(c.name, fields), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(fields.nPlane, c.fields.nPlane) << c.name;
            EXPECT_EQ(fields.nDay, c.fields.nDay) << c.name;
            EXPECT_EQ(fields.nHour, c.fields.nHour) << c.name;
            EXPECT_EQ(fields.nMinute, c.fields.nMinute) << c.name;
            EXPECT_EQ(fields.nSecond, c.fields.nSecond) << c.name;
            EXPECT_EQ(fields.nLowest, c.fields.nLowest) << c.name;
            EXPECT_EQ(fields.nHighest, c.fields.nHighest) << c.name;
        }
    }

    HistoryFolderName folder;
    EXPECT_TRUE(ParseMonthFolder("2024_03", folder));
    EXPECT_EQ(folder.nYear, 2024);
    EXPECT_EQ(folder.nMonth, 3);
    EXPECT_TRUE(ParseMonthFolder("2024_3", folder));
    EXPECT_EQ(folder.nMonth, 3);
    // %02d takes "03", and the trailing 1 is ignored.
    EXPECT_TRUE(ParseMonthFolder("2024_031", folder));
    EXPECT_EQ(folder.nMonth, 3);
    EXPECT_FALSE(ParseMonthFolder("..", folder));
    EXPECT_FALSE(ParseMonthFolder("x2024_03", folder));
    EXPECT_FALSE(ParseMonthFolder("2024-03", folder));
}

TEST(AHistoryName, MatchesItsPlanesPatternOnly)
{
    // A name passes when it starts with the prefix and ends in ".prlimg", with anything or nothing
    // in between.
    EXPECT_TRUE(MatchesPlanePattern("Plane01_d07___hms09_05_02__t1_2.prlimg", "Plane01_d"));
    EXPECT_TRUE(MatchesPlanePattern("Plane01_d.prlimg", "Plane01_d"));
    EXPECT_FALSE(MatchesPlanePattern("Plane01_d07___hms09_05_02__t1_2.prlimg", "Plane10_d"));
    EXPECT_FALSE(MatchesPlanePattern("Plane01_d07___hms09_05_02__t1_2.prlimg.tmp", "Plane01_d"));
    EXPECT_FALSE(MatchesPlanePattern("Plane01_dprlimg", "Plane01_d"));
}

TEST(NamesInTheListings, SortByUtf16CodeUnitsThenLength)
{
    EXPECT_LT(CompareNamesAsWide("Plane01_d07", "Plane01_d08"), 0);
    // A name that is a prefix of the other sorts first.
    EXPECT_LT(CompareNamesAsWide("2024_03", "2024_03 old"), 0);
    EXPECT_EQ(CompareNamesAsWide("2024_03", "2024_03"), 0);
    // U+1F600 is the surrogate pair D83D DE00 and sorts before U+FF21, although its UTF-8 bytes are larger.
    EXPECT_LT(CompareNamesAsWide("x\xF0\x9F\x98\x80", "x\xEF\xBC\xA1"), 0);
    EXPECT_GT(CompareNamesAsWide("x\xEF\xBC\xA1", "x\xF0\x9F\x98\x80"), 0);
    // U+00E9 is a single unit, below U+FF21.
    EXPECT_LT(CompareNamesAsWide("x\xC3\xA9", "x\xEF\xBC\xA1"), 0);
    // Undecodable bytes keep the order strict.
    EXPECT_NE(CompareNamesAsWide("a\xFF", "a\xFE"), 0);
    // The order stays antisymmetric for bytes that do not decode.
    EXPECT_EQ(CompareNamesAsWide("a\xFF", "a\xFE"), -CompareNamesAsWide("a\xFE", "a\xFF"));
}

TEST(AStoredImageTime, IsTheLocalTimeOfItsNamesInUtc)
{
    ScopedTimeZone zone;
    FILETIME64 before = 0;
    FILETIME64 after = 0;
    // Clocks in Berlin went from 02:00 to 03:00 on 31 March 2024.
    ASSERT_TRUE(HistoryImageTime({2024, 3}, {1, 31, 1, 59, 0, 0, 0}, before));
    ASSERT_TRUE(HistoryImageTime({2024, 3}, {1, 31, 3, 0, 0, 0, 0}, after));
    // 01:59 CET and 03:00 CEST are 00:59 and 01:00 UTC, one minute apart.
    EXPECT_EQ(after - before, 60 * kFileTimeTicksPerSecond);
    CalendarTime local;
    ASSERT_TRUE(FileTimeToLocalCalendar(before, local));
    EXPECT_EQ(local.nHour, 1);
    // A name within the skipped hour reads as the time the clock showed an hour on: 02:30 is 03:30 CEST.
    FILETIME64 skipped = 0;
    ASSERT_TRUE(HistoryImageTime({2024, 3}, {1, 31, 2, 30, 0, 0, 0}, skipped));
    // 02:30 read as 03:30 CEST is 01:30 UTC, which is 31 minutes after 00:59 UTC.
    EXPECT_EQ(skipped - before, 31 * 60 * kFileTimeTicksPerSecond);

    FILETIME64 ignored = 0;
    // Day 30 of February fails. Day 29 passes in 2024, a leap year, and fails in 2023. Hour 24,
    // month 13 and day 0 fail too.
    EXPECT_FALSE(HistoryImageTime({2024, 2}, {1, 30, 10, 0, 0, 0, 0}, ignored));
    EXPECT_TRUE(HistoryImageTime({2024, 2}, {1, 29, 10, 0, 0, 0, 0}, ignored));
    EXPECT_FALSE(HistoryImageTime({2023, 2}, {1, 29, 10, 0, 0, 0, 0}, ignored));
    EXPECT_FALSE(HistoryImageTime({2024, 3}, {1, 7, 24, 0, 0, 0, 0}, ignored));
    EXPECT_FALSE(HistoryImageTime({2024, 13}, {1, 7, 10, 0, 0, 0, 0}, ignored));
    EXPECT_FALSE(HistoryImageTime({2024, 3}, {1, 0, 10, 0, 0, 0, 0}, ignored));
}
