// The plant page in a real browser: headless Chromium driven by page_test.py against PyrolanWeb on a
// private bus with the real server, fed by the instrument simulator and an hour of stored history.
// Each case is one run of the script, which exits 0 when the page shows what the case expects;
// screenshots go to the test's folder and, when PYROLAN_WEB_SHOTS names a folder, there too.
#include "BusFixture.h"
#include "CDemoHistoryWriter.h"
#include "CInstrumentSimulator.h"
#include "TempDir.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kHistorySeconds = 3600;
constexpr int kHistoryStepSeconds = 120;
constexpr char kUser[] = "operator";
constexpr char kPassword[] = "correct horse";

// The command's standard output and error, and its exit status (-1 when it could not run).
struct CommandResult {
    int nStatus = -1;
    std::string strOutput;
};

CommandResult RunCommand(const std::string& strCommand)
{
    CommandResult result;
    if (std::FILE* pPipe = ::popen((strCommand + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pPipe)) > 0)
            result.strOutput.append(buffer, n);
        const int nWait = ::pclose(pPipe);
        result.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
    }
    return result;
}

std::string Quoted(const std::string& strText)
{
    std::string strOut = "'";
    for (const char c : strText)
        strOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strOut + "'";
}

// The first line a program writes to its standard output, within the time-out.
std::string FirstLine(int nOutput, int nTimeoutMs)
{
    std::string strLine;
    pollfd poll{nOutput, POLLIN, 0};
    while (strLine.find('\n') == std::string::npos && ::poll(&poll, 1, nTimeoutMs) > 0) {
        char buffer[256];
        const ssize_t n = ::read(nOutput, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        strLine.append(buffer, static_cast<std::size_t>(n));
    }
    return strLine;
}

class APageInABrowser : public ::testing::Test {
protected:
    // The plant on the bus, with history; PyrolanWeb with the extra configuration lines given.
    void Start(const std::string& strWebIni)
    {
        const std::string strHistory = m_dir.Path() + "/PostPlay";
        std::string strError;
        CDemoHistoryWriter writer(m_simulator.Plant());
        ASSERT_GT(writer.Write(strHistory + "/", TimeSource().SystemFileTime(), kHistorySeconds, kHistoryStepSeconds,
                               strError), 0)
            << strError;
        m_simulator.SetTraceIntervalMs(500);
        ASSERT_TRUE(m_simulator.Start(0));
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strTimeScale = "20";  // the server asks for a new trace every half second
        options.strServerIni = m_dir.Write("PyrolanServer.ini",
            m_simulator.Plant().ConfigText("127.0.0.1", m_simulator.Port(), strHistory));
        // Walls of about 20 °C with spots 4 to 20 °C deep: labels at 12 °C, as in the demo.
        options.vEnvironment.push_back("PYROLAN_VIEWER_INI=" +
                                       m_dir.Write("PyrolanViewerTank2.ini", "Alarm4Other=12\n"));
        m_pBus = std::make_unique<BusFixture>(options);
        ASSERT_TRUE(m_pBus->Started()) << m_pBus->Error();

        const std::string strIni =
            m_dir.Write("PyrolanWeb.ini", "Port=0\nStaticFolder=" PYROLAN_WEB_STATIC "\n" + strWebIni);
        ::setenv("PYROLAN_WEB_INI", strIni.c_str(), 1);
        int nOutput = -1;
        m_webPid = m_pBus->Spawn(PYROLAN_WEB_PATH, {}, &nOutput);
        ::unsetenv("PYROLAN_WEB_INI");
        ASSERT_GT(m_webPid, 0);
        const std::string strLine = FirstLine(nOutput, 10000);
        ::close(nOutput);
        int nPort = 0;
        ASSERT_EQ(std::sscanf(strLine.c_str(), "listening on http://127.0.0.1:%d/", &nPort), 1)
            << strLine << m_pBus->ServerLog();
        m_strUrl = "http://127.0.0.1:" + std::to_string(nPort) + "/";
    }

    void TearDown() override
    {
        if (m_webPid > 0 && !BusFixture::ProcessEnded(m_webPid)) {
            ::kill(m_webPid, SIGTERM);
            BusFixture::WaitForExit(m_webPid, 10000);
        }
    }

    // Runs one case of the browser script; its exit status, its output shown when it fails.
    int Browse(const std::string& strCase, const std::string& strMore = {})
    {
        std::string strCommand = "/usr/bin/python3 " PYROLAN_WEB_BROWSER_SCRIPT " " + strCase + " " +
                                 Quoted(m_strUrl) + " --shots " + Quoted(m_dir.Path()) + strMore;
        if (const char* pShots = std::getenv("PYROLAN_WEB_SHOTS"); pShots != nullptr && *pShots != '\0')
            strCommand += " --shots " + Quoted(pShots);
        const CommandResult result = RunCommand(strCommand);
        if (result.nStatus != 0)
            ADD_FAILURE() << result.strOutput << "\nserver and web program log:\n" << m_pBus->ServerLog();
        return result.nStatus;
    }

    TempDir m_dir;
    CInstrumentSimulator m_simulator;
    std::unique_ptr<BusFixture> m_pBus;
    pid_t m_webPid = -1;
    std::string m_strUrl;
};

TEST_F(APageInABrowser, ShowsEveryPlaneInThePalettesColoursWithColdSpotLabels)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    EXPECT_EQ(Browse("plant"), 0);
}

TEST_F(APageInABrowser, MovesThePictureAlongTheHistoryTimeline)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    EXPECT_EQ(Browse("history"), 0);
}

TEST_F(APageInABrowser, ShowsTheNoServerBandWhenTheServerIsKilledAndThePictureWhenItIsBack)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    ASSERT_TRUE(WaitUntil([&] { return m_pBus->ServerPid() > 0; }));
    EXPECT_EQ(Browse("noserver", " --server-pid " + std::to_string(m_pBus->ServerPid())), 0);
}

TEST_F(APageInABrowser, AnswersEveryPathWith401WithoutASessionWhenUsersAreConfigured)
{
    const CommandResult hash = RunCommand("printf %s " + Quoted(kPassword) + " | " PYROLAN_WEB_PATH " --hash-password");
    ASSERT_EQ(hash.nStatus, 0) << hash.strOutput;
    const std::size_t nHash = hash.strOutput.find("$argon2");
    ASSERT_NE(nHash, std::string::npos) << hash.strOutput;
    const std::string strHash = hash.strOutput.substr(nHash, hash.strOutput.find('\n', nHash) - nHash);
    ASSERT_NO_FATAL_FAILURE(Start("UsersFile=" + m_dir.Write("users", std::string(kUser) + ":" + strHash + "\n") + "\n"));
    EXPECT_EQ(Browse("logins", " --user " + Quoted(kUser) + " --password " + Quoted(kPassword)), 0);
}

}  // namespace
