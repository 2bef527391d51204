#include "NumberText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// The suite also runs in ru_RU.UTF-8; there the C library's own printf must really write a comma, or
// the run would prove nothing.
TEST(TheTestLocale, IsTheOneTheRunAskedFor)
{
    const char* const szAsked = std::getenv("PYROLAN_TEST_LOCALE");
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f", 0.5);
    if (szAsked != nullptr && std::strncmp(szAsked, "ru_RU", 5) == 0)
        EXPECT_STREQ(text, "0,5");
    else
        EXPECT_STREQ(text, "0.5");
}

struct IntCase {
    const char* text;
    std::int32_t value;
};

TEST(ReadInt32, ReadsAsAtoiInTheCLocale)
{
    const IntCase cases[] = {
        {"1\r\n", 1},     {"12\0", 12},   {"  -7x", -7},    {"+31850", 31850}, {"1.5", 1},          {"abc", 0},
        {"", 0},          {"- 5", 0},     {"99999999999", INT32_MAX},           {"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadInt32(c.text), c.value) << c.text;
}

struct RealCase {
    const char* text;
    double value;
    std::size_t nUsed;
};

TEST(ReadDouble, ReadsAsAtofInTheCLocaleWhateverTheProgramsLocale)
{
    const RealCase cases[] = {
        {"0.25", 0.25, 4},        {" -1.5e2\r\n", -150.0, 7}, {"0,25", 0.0, 1},   {"+.5", 0.5, 3},
        {"12abc", 12.0, 2},       {"abc", 0.0, 0},            {"", 0.0, 0},       {"1e400", HUGE_VAL, 5},
        {"0x10", 16.0, 4},
    };
    for (const auto& c : cases) {
        std::size_t nUsed = 99;
        EXPECT_EQ(ReadDouble(c.text, &nUsed), c.value) << c.text;
        EXPECT_EQ(nUsed, c.nUsed) << c.text;
        EXPECT_EQ(ReadFloat(c.text), static_cast<float>(c.value)) << c.text;
    }
    // A text longer than the reader's stack buffer, and one that is not terminated where it ends.
    EXPECT_EQ(ReadDouble(std::string(300, ' ') + "2.5"), 2.5);
    EXPECT_EQ(ReadDouble(std::string_view("7.25999", 4)), 7.25);
}

void WideFormat(wchar_t* buffer, std::size_t size, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatTextWV(buffer, size, format, args);
    va_end(args);
}

TEST(FormatText, WritesADecimalPointWhateverTheProgramsLocale)
{
    EXPECT_EQ(FormatText("avg=%.3f, step %g, %d", 22.95, 0.25, -3), "avg=22.950, step 0.25, -3");
    // Longer than the formatter's own buffer.
    EXPECT_EQ(FormatText("%s%.1f", std::string(300, 'x').c_str(), 1.5), std::string(300, 'x') + "1.5");
    wchar_t wide[32];
    WideFormat(wide, 32, L"%.2f/%ls", 0.5, L"x");
    EXPECT_STREQ(wide, L"0.50/x");
    // The program's own locale is left as it was.
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f", 0.5);
    EXPECT_EQ(std::string(text), std::string(std::localeconv()->decimal_point) == "," ? "0,5" : "0.5");
}

TEST(ErrorText, IsTheCLibrarysTextOfTheCLocaleWhateverTheProgramsMessages)
{
    EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(ErrorText(EISDIR), "Is a directory");
}

} // namespace
