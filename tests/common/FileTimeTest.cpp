/*
 * Tests FILETIME64 conversions: from Unix nanoseconds, to and from local calendar time, and
 * splitting into halves. setenv and tzset change local time for the whole process, so each test
 * that depends on the zone sets the zone itself. The DST tests check both directions around the
 * spring gap and the autumn repeat, and that earlier conversions leave no state behind.
 */
#include "FileTime.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

TEST(FileTime, ConvertsBetweenUtcAndLocalTimeAcrossADaylightSavingChange)
{
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2024-03-31 00:30 UTC is 01:30 CET; 01:30 UTC is 03:30 CEST.
    const FILETIME64 before = FileTimeFromUnixNanoseconds(1711845000LL * 1'000'000'000LL);
    // One hour later in ticks. The local hour jumps from 1 to 3 because the clocks move forward
    // within that hour.
    const FILETIME64 after = before + 3600ULL * kFileTimeTicksPerSecond;
    CalendarTime local;
    ASSERT_TRUE(FileTimeToLocalCalendar(before, local));
    EXPECT_EQ(local.nHour, 1);
    EXPECT_EQ(local.nDay, 31);
    EXPECT_EQ(local.nDayOfWeek, 0);
    ASSERT_TRUE(FileTimeToLocalCalendar(after, local));
    EXPECT_EQ(local.nHour, 3);
    FILETIME64 back = 0;
    // The round trip must give back the same instant.
    ASSERT_TRUE(LocalCalendarToFileTime(local, back));
    EXPECT_EQ(back, after);
}

TEST(FileTime, SplitsIntoHighAndLowHalvesAndKeepsMilliseconds)
{
    const FILETIME64 ft = 0x01DA1234ABCD5678ULL;
    // Splitting into high and low halves and joining them must return the original value.
    EXPECT_EQ(MakeFileTime(FileTimeHigh(ft), FileTimeLow(ft)), ft);
    CalendarTime local;
    // The 123,000,000 nanosecond remainder must show up as 123 milliseconds.
    ASSERT_TRUE(FileTimeToLocalCalendar(FileTimeFromUnixNanoseconds(1'700'000'000'123'000'000LL), local));
    EXPECT_EQ(local.nMilliseconds, 123);
}

TEST(FileTime, RejectsImpossibleCalendarTimes)
{
    FILETIME64 ft = 0;
    // These two cases, month 13 and hour 24, are checked before any zone is set. The third field
    // is 0 in every case here.
    EXPECT_FALSE(LocalCalendarToFileTime(CalendarTime{2024, 13, 0, 1, 0, 0, 0, 0}, ft));
    EXPECT_FALSE(LocalCalendarToFileTime(CalendarTime{2024, 1, 0, 1, 24, 0, 0, 0}, ft));
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    struct DateCase {
        int year, month, day;
        bool valid;
    };
    // Leap-year and month-length limits: day 29 of month 2 is valid only in a leap year, and days
    // 30 of month 2 and 31 of month 4 never are.
    for (const DateCase c : {DateCase{2023, 2, 29, false}, DateCase{2024, 2, 29, true}, DateCase{2024, 2, 30, false},
                             DateCase{2024, 4, 31, false}, DateCase{2024, 12, 31, true}}) {
        EXPECT_EQ(LocalCalendarToFileTime(CalendarTime{c.year, c.month, 0, c.day, 12, 0, 0, 0}, ft), c.valid)
            << c.year << "-" << c.month << "-" << c.day;
    }
    // 02:30 on the day the clocks go forward does not exist; it is still accepted.
    EXPECT_TRUE(LocalCalendarToFileTime(CalendarTime{2024, 3, 0, 31, 2, 30, 0, 0}, ft));
}

TEST(FileTime, ReadsTheRepeatedAutumnHourAsItsFirstPassWhateverCameBefore)
{
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2024-10-27 02:30 happens twice in Berlin: 00:30 UTC (summer time) and 01:30 UTC.
    const FILETIME64 firstPass = FileTimeFromUnixNanoseconds(1729989000LL * 1'000'000'000LL);
    FILETIME64 ft = 0;
    // One conversion in summer and one in winter before the ambiguous time check that no state
    // carries over from the previous call.
    for (const CalendarTime before : {CalendarTime{2024, 7, 0, 1, 12, 0, 0, 0}, CalendarTime{2024, 12, 0, 1, 12, 0, 0, 0}}) {
        ASSERT_TRUE(LocalCalendarToFileTime(before, ft));
        ASSERT_TRUE(LocalCalendarToFileTime(CalendarTime{2024, 10, 0, 27, 2, 30, 0, 0}, ft));
        EXPECT_EQ(ft, firstPass) << "after a conversion in month " << before.nMonth;
    }
    // The skipped spring hour reads as the clock an hour on: 02:30 as 03:30 summer time, 01:30 UTC.
    ASSERT_TRUE(LocalCalendarToFileTime(CalendarTime{2024, 3, 0, 31, 2, 30, 0, 0}, ft));
    // The result is the instant one hour after the start of the skipped hour.
    EXPECT_EQ(ft, FileTimeFromUnixNanoseconds(1711848600LL * 1'000'000'000LL));
}

} // namespace
