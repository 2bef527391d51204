// The alarm rules file: defaults, keys, numbers whatever the locale, lines it cannot use.
#include "CAlarmSettings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Read accepts a leading UTF-8 byte order mark, both CRLF and LF line ends, comment lines starting
// with ';' or '#', a section header, spaces around '=' and keys in any letter case (alarm4other),
// all without a single error.
TEST(AlarmSettings, ReadsEveryKeyLocaleFreeOverTheDefaults)
{
    CAlarmSettings settings;
    std::vector<std::string> vErrors;
    settings.Read("\xEF\xBB\xBF; thresholds\r\n"
                  "[Alarms]\r\n"
                  "Alarm4Top = -30.5\r\n"
                  "alarm4other=1.25\n"
                  "# the rest\n"
                  "ExpandPercent=5\n"
                  "Deadband=0.75\n"
                  "Persistence=4\n"
                  "DeepenStep=2.5\n"
                  "NoDataSeconds=90\n"
                  "JournalFolder = /var/lib/pyrolan/journal\n"
                  "RetentionDays=30",
        vErrors);
    EXPECT_TRUE(vErrors.empty()) << vErrors.front();
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Top, -30.5F);
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Other, 1.25F);
    // ExpandPercent is given in percent and kept as a fraction: 5 becomes 0.05.
    EXPECT_FLOAT_EQ(settings.m_fExpandFraction, 0.05F);
    EXPECT_FLOAT_EQ(settings.m_fDeadband, 0.75F);
    EXPECT_EQ(settings.m_nPersistence, 4);
    EXPECT_FLOAT_EQ(settings.m_fDeepenStep, 2.5F);
    EXPECT_EQ(settings.m_nNoDataSeconds, 90);
    EXPECT_EQ(settings.m_strJournalFolder, "/var/lib/pyrolan/journal");
    EXPECT_EQ(settings.m_nRetentionDays, 30);
    // Plane 5 takes the Alarm4Top value and plane 0 the Alarm4Other one.
    EXPECT_FLOAT_EQ(settings.Threshold(5), -30.5F);
    EXPECT_FLOAT_EQ(settings.Threshold(0), 1.25F);
}

// Each case is a one-line file with one bad line. Read must report exactly one error that names
// the line and key and quotes the raw value. Every field must keep its default, so a rejected
// value never half-applies.
TEST(AlarmSettings, KeepsTheDefaultForALineItCannotUseAndSaysWhich)
{
    struct Case {
        const char* szLine;
        // Matched as a substring with find, so a short fragment such as not "" is enough.
        const char* szError;  // what the message must hold
    };
    // "0,75" fails because numbers are read without the locale's decimal comma. "nan" and "inf"
    // fail although a float parser could take them. "2.5", "1e9" and an out-of-range integer fail
    // for whole-number keys.
    const Case cases[] = {
        {"Deadband=0,75", "line 1: \"Deadband\" needs a number from 0 to 100, not \"0,75\""},
        {"Deadband=", "not \"\""},
        {"Deadband=-1", "not \"-1\""},
        {"Deadband=nan", "not \"nan\""},
        {"Alarm4Top=inf", "not \"inf\""},
        {"Persistence=2.5", "\"Persistence\" needs a whole number from 1 to 1000"},
        {"Persistence=0", "not \"0\""},
        {"Persistence=99999999999", "not \"99999999999\""},
        {"DeepenStep=0", "not \"0\""},
        {"NoDataSeconds=1e9", "not \"1e9\""},
        {"RetentionDays=ten years", "not \"ten years\""},
        {"Threshold=2", "line 1: unknown key \"Threshold\""},
        {"Persistence 3", "line 1: no '=' in \"Persistence 3\""},
    };
    // A default-constructed instance gives the values each case must still hold after its bad
    // line.
    const CAlarmSettings defaults;
    for (const Case& c : cases) {
        CAlarmSettings settings;
        std::vector<std::string> vErrors;
        settings.Read(c.szLine, vErrors);
        ASSERT_EQ(vErrors.size(), 1U) << c.szLine;
        EXPECT_NE(vErrors[0].find(c.szError), std::string::npos) << vErrors[0];
        EXPECT_FLOAT_EQ(settings.m_fDeadband, defaults.m_fDeadband) << c.szLine;
        EXPECT_FLOAT_EQ(settings.m_fAlarm4Top, defaults.m_fAlarm4Top) << c.szLine;
        EXPECT_EQ(settings.m_nPersistence, defaults.m_nPersistence) << c.szLine;
        EXPECT_FLOAT_EQ(settings.m_fDeepenStep, defaults.m_fDeepenStep) << c.szLine;
        EXPECT_EQ(settings.m_nNoDataSeconds, defaults.m_nNoDataSeconds) << c.szLine;
        EXPECT_EQ(settings.m_nRetentionDays, defaults.m_nRetentionDays) << c.szLine;
    }
}

// A missing file is no error: the defaults apply, for example a persistence of 3 and an expand
// fraction of 0.025.
TEST(AlarmSettings, TakesEveryDefaultWithoutAFile)
{
    const TempDir dir;
    CAlarmSettings settings;
    std::vector<std::string> vErrors;
    settings.ReadFile(dir.File("PyrolanAlarms.ini"), vErrors);
    EXPECT_TRUE(vErrors.empty());
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Top, -26.0F);
    EXPECT_FLOAT_EQ(settings.m_fAlarm4Other, 2.0F);
    EXPECT_FLOAT_EQ(settings.m_fExpandFraction, 0.025F);
    EXPECT_EQ(settings.m_nPersistence, 3);

    // A folder where the file should be cannot be read: that is said.
    settings.ReadFile(dir.Path(), vErrors);
    // vErrors is not cleared between the calls, so a size of 1 shows the missing file added
    // nothing and the folder added one error.
    EXPECT_EQ(vErrors.size(), 1U);
}

TEST(AlarmSettings, ReadsTheFileBesideTheServersConfiguration)
{
    const TempDir dir;
    // PathBeside keeps the folder and swaps the file name. A bare name with no folder stays bare.
    const std::string strPath = CAlarmSettings::PathBeside(dir.File("PyrolanServer.ini"));
    EXPECT_EQ(strPath, dir.File("PyrolanAlarms.ini"));
    EXPECT_EQ(CAlarmSettings::PathBeside("PyrolanServer.ini"), "PyrolanAlarms.ini");
    dir.Write("PyrolanAlarms.ini", "Persistence=5\nDeadband=1.5\n");
    CAlarmSettings settings;
    std::vector<std::string> vErrors;
    settings.ReadFile(strPath, vErrors);
    EXPECT_TRUE(vErrors.empty());
    EXPECT_EQ(settings.m_nPersistence, 5);
    EXPECT_FLOAT_EQ(settings.m_fDeadband, 1.5F);
}

} // namespace
