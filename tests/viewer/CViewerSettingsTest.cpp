// The viewer's settings file: keys, defaults, conversions, encodings and where the file is looked for.
#include "CViewerSettings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// One settings file's text with the values expected after reading it; szName names the test
// instance.
struct SettingsCase {
    const char* szName;
    std::string strContent;
    float fAlarm4Top;
    float fAlarm4Other;
    float fExpandFraction;
    float fCrossFraction;
    std::u16string strFontName;
    int nFontSize;
};

// Defaults for keys a file leaves out. The default font size, 16, is written as a plain number in
// the cases.
constexpr float kTop = CViewerSettings::kDefaultAlarm4Top;
constexpr float kOther = CViewerSettings::kDefaultAlarm4Other;
constexpr float kExpand = CViewerSettings::kDefaultExpandFraction;
constexpr float kCross = CViewerSettings::kDefaultCrossFraction;
const std::u16string kFont = u"MS Shell Dlg";

class ViewerSettingsFile : public ::testing::TestWithParam<SettingsCase> {};

// Each case writes its text to a fresh temporary directory and reads it; an empty file still reads
// successfully.
TEST_P(ViewerSettingsFile, GivesTheValuesOfItsLines)
{
    const SettingsCase& c = GetParam();
    TempDir dir;
    CViewerSettings settings;
    ASSERT_TRUE(settings.ReadFile(dir.Write("PyrolanViewerTank2.ini", c.strContent)));
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Top, c.fAlarm4Top);
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Other, c.fAlarm4Other);
    EXPECT_FLOAT_EQ(settings.m_fExpandFraction, c.fExpandFraction);
    EXPECT_FLOAT_EQ(settings.m_fCrossFraction, c.fCrossFraction);
    EXPECT_EQ(settings.m_strFontName, c.strFontName);
    EXPECT_EQ(settings.m_nFontSize, c.nFontSize);
}

// Percent keys are read as fractions: 5 becomes 0.05 and 20 becomes 0.2.
const std::string kAllKeys = "Alarm4Top=-30.5\nAlarm4Other=1.5\nExpandPercent=5\nCrossPercent=20\n"
                             "FontName=DejaVu Sans\nFontSize=14\n";

// A UTF-8 byte order mark and CR LF endings read like plain text. The UTF-16 case gives its
// length, 26, so the zero bytes inside stay in the string. 1e1 percent is 0.1, and a later line
// overrides an earlier one. Leading spaces or a ';' hide a key, and text that is no number gives
// 0, not the default. Numbers skip leading spaces and stop at the first character that cannot
// continue them, so .5 percent is 0.005. A face of 31 characters is taken; one of 32 is not.
INSTANTIATE_TEST_SUITE_P(Cases, ViewerSettingsFile, ::testing::Values(
    SettingsCase{"Empty", "", kTop, kOther, kExpand, kCross, kFont, 16},
    SettingsCase{"AllKeys", kAllKeys, -30.5F, 1.5F, 0.05F, 0.2F, u"DejaVu Sans", 14},
    SettingsCase{"Utf8BomCrLf", "\xEF\xBB\xBF" "Alarm4Top=-30.5\r\nAlarm4Other=1.5\r\nExpandPercent=5\r\n"
                 "CrossPercent=20\r\nFontName=DejaVu Sans\r\nFontSize=14\r\n",
                 -30.5F, 1.5F, 0.05F, 0.2F, u"DejaVu Sans", 14},
    SettingsCase{"Utf16LE", std::string("\xFF\xFE" "F\0o\0n\0t\0N\0a\0m\0e\0=\0\x1F\x04\x40\x04\n\0", 26),
                 kTop, kOther, kExpand, kCross, u"\u041F\u0440", 16},
    // Keys match by their beginning without case; the value follows the line's first '='.
    SettingsCase{"KeysByBeginning", "alarm4topX=-31\nALARM4OTHER = 3\nexpandpercentage=1e1\n",
                 -31.0F, 3.0F, 0.1F, kCross, kFont, 16},
    SettingsCase{"LastOneWins", "FontSize=10\nFontSize=12\nAlarm4Top=-1\nAlarm4Top=-2\n",
                 -2.0F, kOther, kExpand, kCross, kFont, 12},
    SettingsCase{"NoEqualsIgnored", "Alarm4Top -30\nCrossPercent\n", kTop, kOther, kExpand, kCross, kFont, 16},
    SettingsCase{"UnknownLinesIgnored", "[Viewer]\n; Alarm4Top=-5\n\n  Alarm4Top=-5\n",
                 kTop, kOther, kExpand, kCross, kFont, 16},
    SettingsCase{"NoNumberGivesZero", "FontSize=abc\nAlarm4Other=x1\nCrossPercent=0\n",
                 kTop, 0.0F, kExpand, 0.0F, kFont, 0},
    SettingsCase{"NumbersLikeTheCLibrary", "Alarm4Top=  -12.25abc\nAlarm4Other=+4.\nExpandPercent=.5\n"
                 "FontSize= 20px\n",
                 -12.25F, 4.0F, 0.005F, kCross, kFont, 20},
    // The whole rest of the line is the face, spaces included; a face too long to hold keeps the default.
    SettingsCase{"FontNameAsWritten", "FontName= Liberation Sans \n", kTop, kOther, kExpand, kCross,
                 u" Liberation Sans ", 16},
    SettingsCase{"FontNameTooLong", "FontName=" + std::string(32, 'A') + "\n", kTop, kOther, kExpand, kCross,
                 kFont, 16},
    SettingsCase{"FontNameLongest", "FontName=" + std::string(31, 'A') + "\n", kTop, kOther, kExpand, kCross,
                 std::u16string(31, u'A'), 16}),
    [](const ::testing::TestParamInfo<SettingsCase>& param) { return std::string(param.param.szName); });

TEST(ViewerSettings, NumbersIgnoreTheDecimalCommaOfTheLocale)
{
    const std::string strPrevious = std::setlocale(LC_ALL, nullptr);
    // The test is skipped, not failed, where the locale is not installed.
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr)
        GTEST_SKIP() << "ru_RU.UTF-8 is not installed";
    TempDir dir;
    CViewerSettings settings;
    // Under a comma locale, 1,5 stops at the comma and gives 1, while -30.5 is read whole.
    const bool bRead = settings.ReadFile(dir.Write("v.ini", "Alarm4Top=-30.5\nAlarm4Other=1,5\n"));
    // The locale is restored before the ASSERT, which would return early and leave it set.
    std::setlocale(LC_ALL, strPrevious.c_str());
    ASSERT_TRUE(bRead);
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Top, -30.5F);
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Other, 1.0F);
}

TEST(ViewerSettings, MissingFileKeepsTheDefaults)
{
    TempDir dir;
    CViewerSettings settings;
    // A missing file and a directory both fail and leave every value at its default.
    EXPECT_FALSE(settings.ReadFile(dir.File("absent.ini")));
    EXPECT_FALSE(settings.ReadFile(dir.Path()));
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Top, -26.0F);
    // Plane 5 takes m_fAlarm4Top, -26 by default, while planes 0 and 4 take 2.0.
    EXPECT_FLOAT_EQ(settings.AlarmThreshold(5), -26.0F);
    EXPECT_FLOAT_EQ(settings.AlarmThreshold(0), 2.0F);
    EXPECT_FLOAT_EQ(settings.AlarmThreshold(4), 2.0F);
    EXPECT_EQ(settings.m_strFontName, u"MS Shell Dlg");
    EXPECT_EQ(settings.m_nFontSize, 16);
}

TEST(ViewerSettings, LiesBesideTheCodeUnlessTheEnvironmentNamesAFile)
{
    // The variable's earlier state is saved and put back at the end, left unset if it was unset.
    const char* szOld = std::getenv("PYROLAN_VIEWER_INI");
    const std::string strOld = szOld != nullptr ? szOld : "";
    ::unsetenv("PYROLAN_VIEWER_INI");
    // With the variable unset, the path is absolute and ends in the tests/viewer directory with
    // the settings file's name.
    const std::string strBeside = CViewerSettings::DefaultPath();
    EXPECT_EQ(strBeside.front(), '/');
    EXPECT_TRUE(strBeside.ends_with("/tests/viewer/PyrolanViewerTank2.ini")) << strBeside;

    // Read once: the first use takes the file the environment names, later changes are not seen.
    TempDir dir;
    ::setenv("PYROLAN_VIEWER_INI", dir.Write("mine.ini", "FontSize=22\n").c_str(), 1);
    // When the variable is set, DefaultPath gives the file it names.
    EXPECT_EQ(CViewerSettings::DefaultPath(), dir.File("mine.ini"));
    // The 22 holds only if this is the process's first call of ViewerSettings, which reads the
    // file once and keeps what it read.
    EXPECT_EQ(ViewerSettings().m_nFontSize, 22);
    ::setenv("PYROLAN_VIEWER_INI", dir.Write("other.ini", "FontSize=30\n").c_str(), 1);
    EXPECT_EQ(ViewerSettings().m_nFontSize, 22);
    if (szOld != nullptr)
        ::setenv("PYROLAN_VIEWER_INI", strOld.c_str(), 1);
    else
        ::unsetenv("PYROLAN_VIEWER_INI");
}

} // namespace
