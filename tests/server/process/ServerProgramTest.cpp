// The PyrolanServer program: registration switches, a server started by hand, and the
// exception-hook plugin present and missing.
#include "BusFixture.h"
#include "PyrolanBusNames.h"
#include "WaitUntil.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>

namespace {

// Builds fixture options for a server the test starts itself. bRegister is false, so nothing is
// written under the fixture's data home until a test runs a switch. The ini written into the
// temporary folder holds the single line "Dummy=1". strServerPath lets a test point the fixture at
// a copy of the program instead of the built one.
BusFixture::Options HandStarted(const TempDir& dir, const std::string& strServerPath = PYROLAN_SERVER_PATH)
{
    BusFixture::Options options;
    options.strServerPath = strServerPath;
    options.strServerIni = dir.Write("PyrolanServer.ini", "Dummy=1\n");
    options.bRegister = false;
    return options;
}

// Lists every entry under strFolder, folders included, as paths with the strFolder prefix cut off,
// e.g. "/dbus-1/services/x.service". Errors go to ec instead of throwing, so a folder that does
// not exist gives an empty list, just like an empty folder.
std::vector<std::string> FilesUnder(const std::string& strFolder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(strFolder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        files.push_back(it->path().string().substr(strFolder.size()));
    return files;
}

// Calls a method of the broker's lifetime interface and blocks up to 20000 ms for its answer. Only
// a method reply counts as success; an error reply or a timeout both give false.
bool CallLifetime(QDBusConnection& connection, const char* szMethod)
{
    const QDBusMessage message =
        QDBusMessage::createMethodCall(kBrokerBusName, kBrokerObjectPath, kLifetimeInterface, szMethod);
    return connection.call(message, QDBus::Block, 20000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

TEST(TheRegistrationSwitches, WriteTheActivationAndInterfaceFilesAndRemoveThemWithoutTrace)
{
    TempDir dir;
    BusFixture bus(HandStarted(dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    const std::string home = bus.XdgDataHome();
    // The data home must start empty, so that whatever appears afterwards comes from the switch
    // alone.
    ASSERT_TRUE(FilesUnder(home).empty());

    // Each switch runs as its own short-lived process and must exit with status 0 within 20 s. The
    // three spellings used here show that the switch is taken with "/" or "-" and in any letter
    // case.
    EXPECT_EQ(BusFixture::WaitForExit(bus.Spawn(PYROLAN_SERVER_PATH, {"/regserverperuser"}), 20000), 0);
    const std::string service = ReadWholeFile(home + "/dbus-1/services/PyrolanServer.PyrolanBroker.service");
    EXPECT_NE(service.find("[D-BUS Service]\nName=PyrolanServer.PyrolanBroker\n"), std::string::npos) << service;
    // The Exec line must hold the program path in double quotes.
    EXPECT_NE(service.find("\nExec=\"" PYROLAN_SERVER_PATH "\"\n"), std::string::npos) << service;
    // Each interface file must be a byte-for-byte copy of the XML file of the same name in
    // PYROLAN_BUS_XML_DIR.
    for (const char* szName : kInterfaceFileNames)
        EXPECT_EQ(ReadWholeFile(home + "/dbus-1/interfaces/" + szName),
                  ReadWholeFile(std::string(PYROLAN_BUS_XML_DIR "/") + szName))
            << szName;

    EXPECT_EQ(BusFixture::WaitForExit(bus.Spawn(PYROLAN_SERVER_PATH, {"-UNREGSERVERPERUSER"}), 20000), 0);
    // FilesUnder lists folders too, so unregistering must also remove the dbus-1 folders it
    // created, not just the files.
    EXPECT_TRUE(FilesUnder(home).empty());
    // Unregistering what is not registered is no error.
    EXPECT_EQ(BusFixture::WaitForExit(bus.Spawn(PYROLAN_SERVER_PATH, {"-UnregServerPerUser"}), 20000), 0);
}

TEST(TheRegistrationSwitches, PerformOnlyTheFirstSwitchOfTheCommandLine)
{
    TempDir dir;
    BusFixture bus(HandStarted(dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    // Unregister comes first here, so the register switch after it is ignored and the home stays
    // empty. In the reverse order below, registration runs and its files remain.
    EXPECT_EQ(BusFixture::WaitForExit(
                  bus.Spawn(PYROLAN_SERVER_PATH, {"-UnregServerPerUser", "-RegServerPerUser"}), 20000),
              0);
    EXPECT_TRUE(FilesUnder(bus.XdgDataHome()).empty());
    EXPECT_EQ(BusFixture::WaitForExit(
                  bus.Spawn(PYROLAN_SERVER_PATH, {"-RegServerPerUser", "-UnregServerPerUser"}), 20000),
              0);
    EXPECT_FALSE(FilesUnder(bus.XdgDataHome()).empty());
}

TEST(AServerStartedByHand, TakesALongerWordForNoSwitchAndRunsUntilAFirstClientCameAndWent)
{
    TempDir dir;
    BusFixture bus(HandStarted(dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    // "-RegServerX" only starts with a registration word and is not taken as a switch, so the
    // program runs as a server instead of registering and exiting.
    const pid_t server = bus.Spawn(PYROLAN_SERVER_PATH, {"-RegServerX"});
    // Matching the pid of the bus-name owner to the spawned pid shows that this very process took
    // the name.
    ASSERT_TRUE(WaitUntil([&] { return bus.ServerPid() == server; })) << bus.ServerLog();
    EXPECT_TRUE(WaitUntil([&] { return bus.ServerLog().find("Run Step 2 - before loop\n") != std::string::npos; }))
        << bus.ServerLog();
    // A result of -1 after a 200 ms wait is taken as "still running": without any client, the
    // server must stay in its loop.
    EXPECT_EQ(BusFixture::WaitForExit(server, 200), -1);

    QDBusConnection client = bus.Connect();
    ASSERT_TRUE(CallLifetime(client, "Acquire"));
    ASSERT_TRUE(CallLifetime(client, "Release"));
    // Once the first client has acquired and released, the server leaves its loop and must exit
    // with status 0 within 5 s.
    EXPECT_EQ(BusFixture::WaitForExit(server, 5000), 0) << bus.ServerLog();
    const std::string log = bus.ServerLog();
    // With the plugin beside the program the hook is created, so its error line must be absent.
    EXPECT_EQ(log.find("ERROR on HookException"), std::string::npos);
    for (const char* szLine : {": ->Run() (BEGIN)\n", ": Run Step 1\n", ": Run Step 3 - after loop\n", ": Run Step 4\n",
                               ": Run End\n"})
        EXPECT_NE(log.find(szLine), std::string::npos) << szLine;
}

TEST(AServerWithoutItsExceptionHook, LogsTheMissingComponentAndExitsWithItsCode)
{
    TempDir dir;
    // A copy of the program alone in a folder has no plugin beside it.
    const std::string lonely = dir.File("PyrolanServer");
    std::filesystem::copy_file(PYROLAN_SERVER_PATH, lonely);
    BusFixture bus(HandStarted(dir, lonely));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    // Started with no arguments, the copy runs as a server.
    const pid_t server = bus.Spawn(lonely, {});
    ASSERT_TRUE(WaitUntil([&] { return bus.ServerPid() == server; })) << bus.ServerLog();
    // The name is owned before the hook is created; "Run Step 1" comes after it.
    ASSERT_TRUE(WaitUntil([&] { return bus.ServerLog().find(": Run Step 1\n") != std::string::npos; }))
        << bus.ServerLog();
    EXPECT_NE(bus.ServerLog().find(": ERROR on HookException.CoCreateInstance()\n"), std::string::npos);

    QDBusConnection client = bus.Connect();
    ASSERT_TRUE(CallLifetime(client, "Acquire"));
    // The time is taken before Release, so the check below measures from the moment the last
    // client let go.
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(CallLifetime(client, "Release"));
    // REGDB_E_CLASSNOTREG 0x80040154 as an exit status keeps its low byte; the pause is skipped.
    EXPECT_EQ(BusFixture::WaitForExit(server, 5000), 0x54) << bus.ServerLog();
    // Exiting in under 900 ms shows that no pause is taken when the hook is missing.
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(900));
}

TEST(AServerWithItsExceptionHook, LogsABacktraceOnAFatalSignal)
{
    TempDir dir;
    BusFixture bus(HandStarted(dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    const pid_t server = bus.Spawn(PYROLAN_SERVER_PATH, {});
    ASSERT_TRUE(WaitUntil([&] { return bus.ServerPid() == server; })) << bus.ServerLog();
    ASSERT_TRUE(WaitUntil([&] { return bus.ServerLog().find(": Run Step 1\n") != std::string::npos; }))
        << bus.ServerLog();
    ::kill(server, SIGSEGV);
    // The expected status is 128 plus the signal number, so 139 for SIGSEGV (11).
    EXPECT_EQ(BusFixture::WaitForExit(server, 10000), 128 + SIGSEGV);
    const std::string log = bus.ServerLog();
    // The hook logs the signal by name and number, then at least frame #0, then an end marker.
    EXPECT_NE(log.find(": PyrolanExceptionHook: fatal SIGSEGV (11)"), std::string::npos) << log;
    EXPECT_NE(log.find(": PyrolanExceptionHook: #0 "), std::string::npos) << log;
    EXPECT_NE(log.find(": PyrolanExceptionHook: end of backtrace\n"), std::string::npos) << log;
}

namespace {

// The nice value of every thread of a process.
std::vector<int> ThreadNiceValues(pid_t pid)
{
    std::vector<int> values;
    // Each thread of the process has its own folder under /proc/<pid>/task, holding its own stat
    // file.
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    // The loop stops at the first error, for example when the process has exited and its folder is
    // gone, and returns whatever it has collected.
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string text = ReadWholeFile(it->path().string() + "/stat");
        // The command name in parentheses may itself contain spaces or ')', so the last ')' is
        // searched to find where the numeric fields begin.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the command's closing parenthesis: state, then fields 4 ... 18; nice is field 19.
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // Skips fields 3 to 18, sixteen in all, so field 19 is read next. A thread whose stat line
        // is cut short is left out of the result.
        for (int i = 3; i < 19 && fields >> field; ++i) {
        }
        int nice = 0;
        if (fields >> nice)
            values.push_back(nice);
    }
    return values;
}

} // namespace

TEST(AServerStartedByHand, RaisesThePriorityOfEveryThreadOrLogsWhyNot)
{
    TempDir dir;
    BusFixture bus(HandStarted(dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    const pid_t server = bus.Spawn(PYROLAN_SERVER_PATH, {});
    // Waiting for "Run Step 2 - before loop" ensures the priority step in Run Step 1 is already
    // done.
    ASSERT_TRUE(WaitUntil([&] { return bus.ServerLog().find("Run Step 2 - before loop\n") != std::string::npos; }))
        << bus.ServerLog();
    QDBusConnection client = bus.Connect();
    // The broker and its threads come with the first client.
    ASSERT_TRUE(CallLifetime(client, "Acquire"));
    const std::vector<int> nice = ThreadNiceValues(server);
    // When the server could not raise its priority, it says so in its log. Its threads then keep
    // the nice value inherited from this test process, which getpriority(PRIO_PROCESS, 0) returns.
    // Otherwise every thread must sit at nice -10.
    const bool bRefused = bus.ServerLog().find("Run Step 1 - priority not raised") != std::string::npos;
    const int expected = bRefused ? ::getpriority(PRIO_PROCESS, 0) : -10;
    // At least three threads are required, although the message names four.
    EXPECT_GE(nice.size(), 3U) << "main, shutdown monitor, bus connection, update thread";
    for (const int value : nice)
        EXPECT_EQ(value, expected) << (bRefused ? "refused, so nothing changed" : "raised");
    ASSERT_TRUE(CallLifetime(client, "Release"));
    EXPECT_EQ(BusFixture::WaitForExit(server, 5000), 0) << bus.ServerLog();
}
