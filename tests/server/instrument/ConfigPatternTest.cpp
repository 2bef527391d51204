/*
 * Checks ScanConfigPattern, which reads UTF-16 text against a printf-like pattern into typed
 * fields and returns how many fields it filled. It also checks TruncateToInt32, which turns a
 * double into a saturated 32-bit integer. Each test passes an array of ConfigPatternField pointers
 * whose order matches the pattern's conversions. The same array is reused across calls, so each
 * call overwrites what the one before it wrote.
 */
#include "ConfigPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

TEST(ScanConfigPattern, CountsTheFieldsFilledBeforeTheFirstMismatch)
{
    std::int32_t a = 0, b = 0;
    std::u16string word;
    const ConfigPatternField fields[] = {&a, &b, &word};
    // "3=5_UtD" matches %d, '=', %d, '_' and %s in turn, so all three fields fill and the count is
    // 3.
    EXPECT_EQ(ScanConfigPattern(u"3=5_UtD", "%d=%d_%s", fields), 3);
    EXPECT_EQ(word, u"UtD");
    EXPECT_EQ(ScanConfigPattern(u"3=5", "%d=%d_%s", fields), 2);
    // The space before '=' breaks the literal match after the first %d, so only one field counts.
    // The leading spaces before the numbers in the " 3= -5_x" case are skipped.
    EXPECT_EQ(ScanConfigPattern(u"3 =5", "%d=%d_%s", fields), 1);
    EXPECT_EQ(ScanConfigPattern(u"=5", "%d=%d_%s", fields), 0);
    EXPECT_EQ(ScanConfigPattern(u" 3= -5_x", "%d=%d_%s", fields), 3);
    EXPECT_EQ(b, -5);
    EXPECT_EQ(ScanConfigPattern(u"3=5_abcdefghijklmnop", "%d=%d_%s", fields), 2);  // a word of 16 counts as missing
}

TEST(ScanConfigPattern, ReadsDecimalFloatsOnly)
{
    std::int32_t n = 0;
    float f = 0;
    const ConfigPatternField fields[] = {&n, &f};
    EXPECT_EQ(ScanConfigPattern(u"1_10.5", "%d_%f", fields), 2);
    EXPECT_EQ(f, 10.5f);
    EXPECT_EQ(ScanConfigPattern(u"1_2.5e1x", "%d_%f", fields), 2);
    EXPECT_EQ(f, 25.0f);
    EXPECT_EQ(ScanConfigPattern(u"1_.5", "%d_%f", fields), 2);
    EXPECT_EQ(f, 0.5f);
    // %f takes no "nan" or "inf" spelling, so only the integer before '_' counts.
    EXPECT_EQ(ScanConfigPattern(u"1_nan", "%d_%f", fields), 1);
    EXPECT_EQ(ScanConfigPattern(u"1_inf", "%d_%f", fields), 1);
    // 99999999999 does not fit an int32; it still counts as filled, and it is stored clamped to
    // 2147483647.
    EXPECT_EQ(ScanConfigPattern(u"99999999999_1", "%d_%f", fields), 2);
    EXPECT_EQ(n, 2147483647);
}

TEST(ScanConfigPattern, ReadsAFloatAsItsValueWhateverItsLength)
{
    struct FloatCase {
        std::u16string text;
        float value;
    };
    // 500 zeros make texts far longer than any float's significant digits, so these cases check
    // the value read, not the text's length.
    const std::u16string zeros(500, u'0');
    const FloatCase cases[] = {
        {u"2.5e+1", 25.0f},
        {u"-0.125", -0.125f},
        {zeros + u"25", 25.0f},                  // leading zeros carry no digits of the value
        {zeros + u"1.5e-2", 0.015f},
        {u"0." + zeros + u"1e502", 10.0f},       // so do the zeros behind the point
        {u"1" + zeros + u"e-500", 1.0f},         // digits beyond the kept ones still count for the magnitude
        {u"1e00000005", 1e5f},                   // the exponent's value counts, not its digits
        {u"1e-0000000000000000003", 1e-3f},
        {u"1e99999999999999999999", std::numeric_limits<float>::infinity()},
        {u"1e-99999999999999999999", 0.0f},
        {zeros, 0.0f},
    };
    // n and f are fresh for each case, so a value left by an earlier case cannot pass a later one.
    // f starts at -1, which no case expects.
    for (const FloatCase& c : cases) {
        std::int32_t n = 0;
        float f = -1.0f;
        const ConfigPatternField fields[] = {&n, &f};
        EXPECT_EQ(ScanConfigPattern(u"1_" + c.text, "%d_%f", fields), 2);
        // The failure message shows at most the first 24 characters of the case text, each
        // char16_t narrowed to char; this is enough for these ASCII texts.
        EXPECT_FLOAT_EQ(f, c.value) << std::string(c.text.begin(), c.text.begin() + std::min<std::size_t>(c.text.size(), 24));
    }
}

TEST(TruncateToInt32, SaturatesAndMapsNanToZero)
{
    // Truncation goes toward zero: 100.999 gives 100 and -1.5 gives -1.
    EXPECT_EQ(TruncateToInt32(100.999), 100);
    EXPECT_EQ(TruncateToInt32(-1.5), -1);
    // Values beyond the int32 range clamp to its largest or smallest value, and NaN, which has no
    // order, gives 0.
    EXPECT_EQ(TruncateToInt32(1e300), 2147483647);
    EXPECT_EQ(TruncateToInt32(-1e300), -2147483647 - 1);
    EXPECT_EQ(TruncateToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}

} // namespace
