// The web program's configuration: every key, values that do not fit, and the file's lookup order.
#include "CWebConfig.h"
#include "ConfigFilePath.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

// A byte-order mark, CRLF endings, ';' and '#' comments, blank lines and the section header are
// all passed over, and PORT matches Port; a valid file logs nothing.
TEST(AWebConfig, ReadsEveryKeyWithoutRegardToCaseAndSkipsCommentsAndSections)
{
    LogCapture log;
    CWebConfig config;
    config.ReadText("\xEF\xBB\xBF[PyrolanWeb]\r\n; comment\n# comment\n\n"
                    "address = 0.0.0.0\nPORT=8443\nCertificateFile=/etc/web.pem\nKeyFile=/etc/web.key\n"
                    "UsersFile=/etc/users\nSessionMinutes=15\nStaticFolder=/srv/page\nMaxClients=7\nIdleSeconds=5\n");
    EXPECT_EQ(config.m_strAddress, "0.0.0.0");
    EXPECT_EQ(config.m_nPort, 8443);
    EXPECT_EQ(config.m_strCertificateFile, "/etc/web.pem");
    EXPECT_EQ(config.m_strKeyFile, "/etc/web.key");
    EXPECT_EQ(config.m_strUsersFile, "/etc/users");
    EXPECT_EQ(config.m_nSessionMinutes, 15);
    EXPECT_EQ(config.m_strStaticFolder, "/srv/page");
    EXPECT_EQ(config.m_nMaxClients, 7);
    EXPECT_EQ(config.m_nIdleSeconds, 5);
    EXPECT_TRUE(config.Tls());
    EXPECT_FALSE(config.Loopback());
    EXPECT_TRUE(log.Lines().empty());
}

TEST(AWebConfig, KeepsTheDefaultAndLogsTheLineForEveryValueThatDoesNotFit)
{
    struct Case {
        const char* szLine;
        const char* szRule;
    };
    const Case cases[] = {
        {"Address=localhost", "an IPv4 or IPv6 address"},
        {"Address=", "an IPv4 or IPv6 address"},
        {"Port=65536", "a port from 0 to 65535"},
        {"Port=80,5", "a port from 0 to 65535"},
        {"Port=-1", "a port from 0 to 65535"},
        {"SessionMinutes=0", "minutes from 1 to 10080"},
        {"SessionMinutes=1e3", "minutes from 1 to 10080"},
        {"MaxClients=1001", "a count from 1 to 1000"},
        {"IdleSeconds=0", "seconds from 1 to 3600"},
        {"CertificateFile=", "a file name"},
        {"Colour=red", "a known key"},
        {"Port 8080", "Key=Value"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CWebConfig config;
        config.ReadText(std::string("\n") + c.szLine + "\n");
        const CWebConfig defaults;
        EXPECT_EQ(config.m_strAddress, defaults.m_strAddress) << c.szLine;
        EXPECT_EQ(config.m_nPort, defaults.m_nPort) << c.szLine;
        EXPECT_EQ(config.m_nSessionMinutes, defaults.m_nSessionMinutes) << c.szLine;
        EXPECT_EQ(config.m_nMaxClients, defaults.m_nMaxClients) << c.szLine;
        EXPECT_EQ(config.m_nIdleSeconds, defaults.m_nIdleSeconds) << c.szLine;
        EXPECT_TRUE(config.m_strCertificateFile.empty()) << c.szLine;
        ASSERT_EQ(log.Lines().size(), 1U) << c.szLine;
        const std::string strLine = log.Lines()[0];
        // rfind from position 0 finds the prefix only at the start of the line.
        EXPECT_EQ(strLine.rfind("PyrolanWeb: configuration line 2 ignored", 0), 0U) << strLine;
        EXPECT_NE(strLine.find(c.szRule), std::string::npos) << strLine;
        EXPECT_NE(strLine.find(c.szLine), std::string::npos) << strLine;
    }
}

TEST(AWebConfig, TellsLoopbackAddressesApart)
{
    for (const auto& [szAddress, bLoopback] : {std::pair{"127.0.0.1", true}, std::pair{"127.1.2.3", true},
                                               std::pair{"::1", true}, std::pair{"0.0.0.0", false},
                                               std::pair{"::", false}, std::pair{"128.0.0.1", false}}) {
        CWebConfig config;
        config.m_strAddress = szAddress;
        EXPECT_EQ(config.Loopback(), bLoopback) << szAddress;
    }
}

TEST(AWebConfig, TakesRelativeNamesFromTheFilesFolderAndKeepsDefaultsWithoutAFile)
{
    TempDir dir;
    // Relative names are taken from the ini file's folder, conf, so ../page climbs out of it;
    // absolute names stay as written.
    const std::string strPath = dir.Write("conf/PyrolanWeb.ini", "UsersFile=users\nKeyFile=/abs/key\nStaticFolder=../page\n");
    CWebConfig config;
    ASSERT_TRUE(config.Read(strPath));
    EXPECT_EQ(config.m_strUsersFile, dir.Path() + "/conf/users");
    EXPECT_EQ(config.m_strKeyFile, "/abs/key");
    EXPECT_EQ(config.m_strStaticFolder, dir.Path() + "/page");

    LogCapture log;
    CWebConfig missing;
    // A missing file reads as false, leaves defaults such as port 8080, and is logged.
    EXPECT_FALSE(missing.Read(dir.File("absent.ini")));
    EXPECT_EQ(missing.m_nPort, 8080);
    EXPECT_TRUE(log.Contains("PyrolanWeb: configuration '" + dir.File("absent.ini") + "' not read, defaults in use"));
}

TEST(AWebConfig, LooksForTheEnvironmentThenBesideTheProgramThenTheInstallation)
{
    TempDir dir;
    const std::string strBeside = dir.File("bin/PyrolanWeb.ini");
    const std::string strInstalled = dir.File("etc/PyrolanWeb.ini");
    // Nothing exists yet, and the path beside the program is still chosen.
    EXPECT_EQ(ChooseConfigPath(nullptr, strBeside, strInstalled), strBeside);
    dir.Write("etc/PyrolanWeb.ini", "");
    // An empty environment value counts as unset; only the installed file exists, so it is chosen.
    EXPECT_EQ(ChooseConfigPath("", strBeside, strInstalled), strInstalled);
    dir.Write("bin/PyrolanWeb.ini", "");
    // Once both exist, the one beside the program comes first.
    EXPECT_EQ(ChooseConfigPath(nullptr, strBeside, strInstalled), strBeside);
    // A set environment value wins even though no file is there.
    EXPECT_EQ(ChooseConfigPath("/x/y.ini", strBeside, strInstalled), "/x/y.ini");
}
