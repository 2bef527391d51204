// The gateway's configuration file: defaults, every key, values that do not fit, encodings.
#include "CGatewayConfig.h"
#include "ConfigFilePath.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// Describe puts every field the tests check into one string, so one EXPECT_EQ compares a whole
// configuration and a mismatch prints all fields together. std::to_string prints floats with six
// decimals, so 1.5 appears as 1.500000.
std::string Describe(const CGatewayConfig& c)
{
    return c.m_strListenAddress + ":" + std::to_string(c.m_nPort) + " unit " + std::to_string(c.m_nUnitId) +
           " alarms " + std::to_string(c.m_thresholds.fAlarm4Other) + "/" + std::to_string(c.m_thresholds.fAlarm4Top) +
           " clients " + std::to_string(c.m_nMaxClients) + " idle " + std::to_string(c.m_nIdleTimeoutSeconds);
}

// What Describe gives for a configuration that took no key from its file. Any case that expects
// this string expects each of its lines to be rejected, or not applied at all.
const std::string kDefaults = "127.0.0.1:1502 unit 1 alarms 2.000000/-26.000000 clients 16 idle 60";

} // namespace

TEST(AGatewayConfiguration, ReadsEveryKeyAndKeepsDefaultsForWhatDoesNotFit)
{
    struct Case {
        const char* szText;
        std::string strExpected;
        // nullptr means the log must stay empty, not merely lack some line.
        const char* szLogged;  // part of a log line, or nullptr when nothing is logged
    };
    // In the third case "port = 1600" is overridden by "PORT=1700", and "alarm4topX" is matched by
    // its beginning, so Alarm4Top becomes -20. In "MaxClients=0\nUnitId=256\nIdleTimeout=" all
    // three lines leave defaults, but only the third line's log text is checked. "Port 1600" has
    // no '=', and it changes nothing and logs nothing.
    const Case cases[] = {
        {"", kDefaults, nullptr},
        {"ListenAddress=0.0.0.0\nPort=502\nUnitId=17\nAlarm4Other=1.5\nAlarm4Top=-30.25\nMaxClients=4\nIdleTimeout=5\n",
         "0.0.0.0:502 unit 17 alarms 1.500000/-30.250000 clients 4 idle 5", nullptr},
        // Keys by their beginning without regard to case; the last one counts; blanks around values.
        {"[gateway]\n; comment\nport = 1600\nPORT=1700\nalarm4topX= -20\n", "127.0.0.1:1700 unit 1 alarms 2.000000/-20.000000 clients 16 idle 60", nullptr},
        {"Port=70000\n", kDefaults, "line 1 ignored (needs a port from 0 to 65535): 'Port=70000'"},
        {"Port=15O2\n", kDefaults, "line 1 ignored"},
        {"Alarm4Other=2,5\n", kDefaults, "line 1 ignored (needs a number with '.' as decimal point)"},
        {"Alarm4Top=nan\n", kDefaults, "ignored"},
        {"ListenAddress=localhost\n", kDefaults, "needs a dotted IPv4 address"},
        {"MaxClients=0\nUnitId=256\nIdleTimeout=\n", kDefaults, "line 3 ignored"},
        {"Port 1600\n", kDefaults, nullptr},
    };
    // Each case gets its own directory, log capture and configuration, so no value or log line
    // carries over into the next case.
    for (const Case& c : cases) {
        TempDir dir;
        LogCapture log;
        CGatewayConfig config;
        // Read returns true even when every line is rejected, because the file itself could be
        // read.
        EXPECT_TRUE(config.Read(dir.Write("g.ini", c.szText)));
        EXPECT_EQ(Describe(config), c.strExpected) << c.szText;
        if (c.szLogged != nullptr)
            EXPECT_TRUE(log.Contains(c.szLogged)) << c.szText;
        else
            EXPECT_TRUE(log.Lines().empty()) << c.szText;
    }
}

TEST(AGatewayConfiguration, ReadsUtf16WithByteOrderMarkAndNumbersWhateverTheLocale)
{
    // The operators' locale writes a decimal comma; the file's numbers keep their '.'.
    const char* szOldLocale = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale's returned pointer can be overwritten by the next call, so the old name is copied
    // first. "C" is used when the query gives null.
    const std::string strOldLocale = szOldLocale != nullptr ? szOldLocale : "C";
    // If this locale is not installed, setlocale fails and the locale stays unchanged, so the test
    // then runs under the current locale.
    std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");
    // FF FE is the UTF-16 little-endian byte order mark. Each ASCII character followed by a zero
    // byte is its little-endian code unit, and the lines end in \r\n.
    std::string strUtf16 = "\xFF\xFE";
    for (const char ch : std::string("Alarm4Other=1.25\r\nPort=1503\r\n")) {
        strUtf16 += ch;
        strUtf16 += '\0';
    }
    TempDir dir;
    CGatewayConfig config;
    EXPECT_TRUE(config.Read(dir.Write("g.ini", strUtf16)));
    std::setlocale(LC_NUMERIC, strOldLocale.c_str());
    EXPECT_EQ(config.m_nPort, 1503);
    // 1.25 is exact in a float, so an exact comparison is sound.
    EXPECT_EQ(config.m_thresholds.fAlarm4Other, 1.25F);
}

TEST(AGatewayConfiguration, KeepsEveryDefaultWithALogLineWhenTheFileIsMissing)
{
    TempDir dir;
    LogCapture log;
    CGatewayConfig config;
    // A missing file makes Read return false, yet the object stays usable with its defaults.
    EXPECT_FALSE(config.Read(dir.File("missing.ini")));
    EXPECT_EQ(Describe(config), kDefaults);
    EXPECT_TRUE(log.Contains("not read, defaults in use"));
}

TEST(AGatewayConfiguration, IsLookedForInTheEnvironmentThenBesideTheProgramThenInTheInstallation)
{
    struct Case {
        const char* szEnvironment;
        bool bBeside;     // the file beside the program exists
        bool bInstalled;  // the installation's file exists
        const char* szChosen;
    };
    // A non-empty environment path wins even though /elsewhere/g.ini is never created. An empty
    // string counts as unset, and with neither file present the path beside the program is chosen.
    const Case cases[] = {
        {"/elsewhere/g.ini", true, true, "/elsewhere/g.ini"},
        {"", true, true, "beside.ini"},
        {nullptr, true, true, "beside.ini"},
        {nullptr, false, true, "installed.ini"},
        {nullptr, false, false, "beside.ini"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Write creates the file, while File only builds the path, so "exists" follows the flags.
        const std::string strBeside = c.bBeside ? dir.Write("beside.ini", "") : dir.File("beside.ini");
        const std::string strInstalled = c.bInstalled ? dir.Write("etc/installed.ini", "") : dir.File("etc/installed.ini");
        const std::string strChosen = ChooseConfigPath(c.szEnvironment, strBeside, strInstalled);
        // The names "beside.ini" and "installed.ini" stand for temporary paths that are known only
        // at run time.
        const std::string strWanted = c.szChosen == std::string("beside.ini")      ? strBeside
                                      : c.szChosen == std::string("installed.ini") ? strInstalled
                                                                                   : std::string(c.szChosen);
        EXPECT_EQ(strChosen, strWanted) << (c.szEnvironment ? c.szEnvironment : "(unset)") << " " << c.bBeside << " "
                                        << c.bInstalled;
    }
}
