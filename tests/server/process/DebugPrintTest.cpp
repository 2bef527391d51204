/*
 * Tests DebugPrint and DebugPrintW: each call becomes one captured line that starts with the local
 * time HH:MM:SS.mmm taken from the current time source. Wide strings come out as narrow text, long
 * messages are cut, and lines from concurrent threads stay whole. LocalMoment turns a fixed local
 * time into a FILETIME64, so a ManualTimeSource yields a known prefix.
 */
#include "DebugPrint.h"
#include "LogCapture.h"
#include "TimeSource.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

FILETIME64 LocalMoment(int hour, int minute, int second, int ms)
{
    // Only the hour, minute, second and millisecond reach the prefix; the date just has to
    // convert.
    CalendarTime local{2024, 3, 0, 7, hour, minute, second, ms};
    FILETIME64 ft = 0;
    EXPECT_TRUE(LocalCalendarToFileTime(local, ft));
    return ft;
}

TEST(DebugPrint, PrefixesTheLocalTimeToTheMillisecond)
{
    auto clock = std::make_shared<ManualTimeSource>(1000, LocalMoment(9, 5, 7, 42));
    ScopedTimeSource scope(clock);
    LogCapture log;
    DebugPrint("Run End\n");
    DebugPrintW(L"InitSensor #5  PostPlay='%ls'\n", L"/data/PostPlay/");
    ASSERT_EQ(log.Lines().size(), 2U);
    EXPECT_EQ(log.Lines()[0], "09:05:07.042: Run End\n");
    EXPECT_EQ(log.Lines()[1], "09:05:07.042: InitSensor #5  PostPlay='/data/PostPlay/'\n");
}

TEST(DebugPrint, KeepsThePrefixOnTheLineThatCarriesTheText)
{
    auto clock = std::make_shared<ManualTimeSource>(1000, LocalMoment(9, 5, 7, 42));
    ScopedTimeSource scope(clock);
    LogCapture log;
    // Line ends before the text stay ahead of the prefix, which goes right before the first other
    // character; trailing line ends stay after the text.
    DebugPrintW(L"\nERROR: recv() error %d\r\n", 104);
    DebugPrint("\r\n\nRun End\n");
    ASSERT_EQ(log.Lines().size(), 2U);
    EXPECT_EQ(log.Lines()[0], "\n09:05:07.042: ERROR: recv() error 104\r\n");
    EXPECT_EQ(log.Lines()[1], "\r\n\n09:05:07.042: Run End\n");
}

TEST(DebugPrint, CutsLongMessagesTo1009Characters)
{
    LogCapture log;
    const std::string longText(3000, 'n');
    DebugPrint("%s", longText.c_str());
    DebugPrintW(L"%ls", std::wstring(3000, L'w').c_str());
    ASSERT_EQ(log.Lines().size(), 2U);
    // Both the narrow and wide 3000-character messages come out as prefix plus exactly
    // kDebugMessageLimit characters.
    EXPECT_EQ(log.Lines()[0].size(), kDebugPrefixLength + kDebugMessageLimit);
    EXPECT_EQ(log.Lines()[1].size(), kDebugPrefixLength + kDebugMessageLimit);
}

TEST(DebugPrint, KeepsLinesFromManyThreadsWhole)
{
    LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                DebugPrint("thread %d line %d\n", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    // regex_match must cover the whole line, so a line that took in text from another thread
    // fails. Four threads of 200 lines give 800.
    const std::regex whole(R"(\d\d:\d\d:\d\d\.\d\d\d: thread \d line \d+\n)");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 800U);
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

} // namespace
