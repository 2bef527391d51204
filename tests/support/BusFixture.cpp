// Private dbus-daemon, registration and clean-up for integration tests.
#include "BusFixture.h"

#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Environment copies the test process's own variables from this list.
extern char** environ;

namespace {

// Numbers each default-suffix fixture of this process, so that two fixtures in one run get
// different region names.
std::atomic<int> g_nFixtures{0};

// Qt's bus connections need an application object; tests have none of their own.
void EnsureApplication()
{
    // An application object that already exists is reused, so at most one is created.
    if (QCoreApplication::instance() != nullptr)
        return;
    // The arguments are static because QCoreApplication keeps references to argc and argv for its
    // whole life.
    static int argc = 1;
    static char name[] = "pyrolan-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Reads up to a newline, without keeping the newline. Each poll waits at most 100 ms, so the
// deadline is checked between polls. End of file or a read error answers false, and so does the
// deadline passing before a newline. Reading one byte at a time takes nothing past the newline out
// of the pipe.
bool ReadLine(int fd, std::string& line, int nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

} // namespace

BusFixture::BusFixture(Options options) : m_options(std::move(options))
{
    EnsureApplication();
    m_strXdgDataHome = m_dir.File("xdg");
    m_strXdgStateHome = m_dir.File("state");
    m_strLogPath = m_dir.File("server.log");
    m_strBusLogPath = m_dir.File("bus.log");
    // The default suffix joins the process id and the fixture count. For process 1234 and the
    // second fixture it is "-bus-1234-2" (11 characters), which a length of 14 pads to
    // "-bus-1234-2xxx".
    m_strSuffix = m_options.strRegionSuffix.empty()
                      ? "-bus-" + std::to_string(::getpid()) + "-" + std::to_string(++g_nFixtures)
                      : m_options.strRegionSuffix;
    if (m_strSuffix.size() < m_options.nRegionSuffixLength)
        m_strSuffix.append(m_options.nRegionSuffixLength - m_strSuffix.size(), 'x');
    std::filesystem::create_directories(m_strXdgDataHome);
    // Registration runs before the bus exists, so the registering program gets XDG_DATA_HOME but
    // no bus address. A spawn failure, a time-out and a nonzero exit all leave m_bStarted false,
    // with the status in the error.
    if (m_options.bRegister) {
        const pid_t pid = Spawn(m_options.strServerPath, {"-RegServerPerUser"});
        const int status = pid > 0 ? WaitForExit(pid, 20000) : -1;
        if (status != 0) {
            m_strError = "registration answered " + std::to_string(status);
            return;
        }
    }
    m_bStarted = StartDaemon();
}

BusFixture::~BusFixture()
{
    // Teardown order matters. ServerPid asks the bus who owns the broker name, so the server is
    // looked up and stopped while the daemon still runs. The daemon is stopped last.
    for (const QString& name : m_vConnections)
        QDBusConnection::disconnectFromBus(name);
    for (const pid_t pid : m_vSpawned)
        StopProcess(pid);
    if (m_bStarted) {
        const pid_t server = ServerPid();
        if (server > 0) {
            ::kill(server, SIGTERM);
            // The bus started the server, so it is not this process's child and waitpid cannot
            // reap it. Its end is watched through /proc instead.
            if (!WaitUntil([&] { return ProcessEnded(server); }, std::chrono::milliseconds(10000)))
                ::kill(server, SIGKILL);
            WaitUntil([&] { return ProcessEnded(server); }, std::chrono::milliseconds(5000));
        }
    }
    if (m_daemonPid > 0) {
        ::kill(m_daemonPid, SIGTERM);
        if (WaitForExit(m_daemonPid, 5000) < 0) {
            ::kill(m_daemonPid, SIGKILL);
            WaitForExit(m_daemonPid, 5000);
        }
    }
    // A server that was killed leaves its regions behind. Names shared with other fixtures may be
    // another server's: their test cleans them up.
    if (!m_options.strRegionSuffix.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove("/dev/shm/PRLNSharedRegion2" + m_strSuffix, ignored);
    std::filesystem::remove("/dev/shm/PRLNSharedHistory2" + m_strSuffix, ignored);
}

std::vector<std::string> BusFixture::Environment() const
{
    std::vector<std::string> env;
    const std::vector<std::string> names = {"XDG_DATA_HOME", "XDG_STATE_HOME", "PYROLAN_SERVER_INI", "PYROLAN_REGION_SUFFIX",
                                            "PYROLAN_TIME_SCALE", "PYROLAN_SERVER_LOG", "DBUS_SESSION_BUS_ADDRESS",
                                            "DBUS_SESSION_BUS_PID", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"};
    // Each variable the fixture sets is first dropped from the inherited list, so the test
    // process's own values for them never reach the child.
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry(*p);
        bool bOurs = false;
        for (const auto& name : names)
            bOurs = bOurs || entry.rfind(name + "=", 0) == 0;
        if (!bOurs)
            env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + m_strXdgDataHome);
    // The server's state (its alarm journal) stays in the test's folder unless the test names another.
    if (std::none_of(m_options.vEnvironment.begin(), m_options.vEnvironment.end(),
                     [](const std::string& entry) { return entry.rfind("XDG_STATE_HOME=", 0) == 0; }))
        env.push_back("XDG_STATE_HOME=" + m_strXdgStateHome);
    env.push_back("PYROLAN_REGION_SUFFIX=" + m_strSuffix);
    // The server writes its log there itself: a bus on a host with a journal sends the output of the
    // programs it starts into the journal.
    env.push_back("PYROLAN_SERVER_LOG=" + m_strLogPath);
    if (!m_options.strServerIni.empty())
        env.push_back("PYROLAN_SERVER_INI=" + m_options.strServerIni);
    if (!m_options.strTimeScale.empty())
        env.push_back("PYROLAN_TIME_SCALE=" + m_options.strTimeScale);
    // The bus address is empty until StartDaemon has read it, so the registration run and the
    // daemon itself get no DBUS_SESSION_BUS_ADDRESS.
    if (!m_strAddress.empty())
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_strAddress);
    // Options.vEnvironment goes last. For XDG_STATE_HOME, an entry there replaces the fixture's
    // own folder.
    env.insert(env.end(), m_options.vEnvironment.begin(), m_options.vEnvironment.end());
    return env;
}

pid_t BusFixture::Spawn(const std::string& strProgram, const std::vector<std::string>& vArguments, int* pOutput)
{
    return SpawnLogging(strProgram, vArguments, pOutput, m_strLogPath);
}

pid_t BusFixture::SpawnLogging(const std::string& strProgram, const std::vector<std::string>& vArguments,
                               int* pOutput, const std::string& strErrorPath)
{
    int outPipe[2] = {-1, -1};
    // With O_CLOEXEC the child does not inherit the read end. The dup2 below gives the child a
    // copy of the write end as its standard output, without the close-on-exec flag.
    if (pOutput != nullptr && ::pipe2(outPipe, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (pOutput != nullptr)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    // Standard error is appended, so several programs can share one log file without truncating
    // it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, strErrorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // The strings in argvText and envText must outlive posix_spawn, because argv and envp point
    // into them.
    std::vector<std::string> argvText = {strProgram};
    argvText.insert(argvText.end(), vArguments.begin(), vArguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = Environment();
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn takes strProgram as a path and does no PATH search.
    const int error = ::posix_spawn(&pid, strProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pOutput != nullptr) {
        ::close(outPipe[1]);
        if (error != 0)
            ::close(outPipe[0]);
        else
            *pOutput = outPipe[0];
    }
    if (error != 0)
        return -1;
    // Every successful spawn is recorded, so the destructor can stop it.
    m_vSpawned.push_back(pid);
    return pid;
}

int BusFixture::WaitForExit(pid_t pid, int nTimeoutMs)
{
    int status = 0;
    pid_t done = 0;
    // waitpid with WNOHANG answers 0 while the child runs, the pid once it is reaped, and -1 on
    // error, which also ends the wait.
    WaitUntil([&] { return (done = ::waitpid(pid, &status, WNOHANG)) != 0; }, std::chrono::milliseconds(nTimeoutMs));
    // A time-out, an error and a process that is not a child all answer -1.
    if (done != pid)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A signal death answers 128 plus the signal number, so SIGTERM (15) gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool BusFixture::ProcessEnded(pid_t pid)
{
    const std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (text.empty())
        return true;
    // The state letter follows ") " after the command name. rfind finds the last ')' because the
    // name itself may contain one.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

void BusFixture::StopProcess(pid_t pid)
{
    int status = 0;
    // A nonzero waitpid answer means the process was already reaped or cannot be waited for, so no
    // signal is sent.
    if (::waitpid(pid, &status, WNOHANG) != 0)
        return;
    ::kill(pid, SIGTERM);
    if (WaitForExit(pid, 5000) < 0) {
        ::kill(pid, SIGKILL);
        WaitForExit(pid, 5000);
    }
}

bool BusFixture::StartDaemon()
{
    // The bus listens on a socket in the fixture's folder. It looks for services under
    // XDG_DATA_HOME, where registration put the server's service file, and its policy allows every
    // send, eavesdrop and name ownership.
    const std::string config = m_dir.Write(
        "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" + m_dir.Path() + "</listen>\n"
        "  <servicedir>" + m_strXdgDataHome + "/dbus-1/services</servicedir>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");
    // --print-address=1 makes the daemon write its address on standard output, which is the pipe
    // read below.
    int out = -1;
    // The programs the bus starts inherit its standard error; the server's log must not depend on it,
    // so the bus writes elsewhere.
    m_daemonPid = SpawnLogging("/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"},
                               &out, m_strBusLogPath);
    // The daemon's pid leaves the spawned list, so the destructor's general loop skips it. It is
    // stopped on its own, after the server.
    m_vSpawned.pop_back();
    if (m_daemonPid <= 0) {
        m_strError = "dbus-daemon could not be started";
        return false;
    }
    std::string line;
    const bool bRead = ReadLine(out, line, 10000);
    ::close(out);
    if (!bRead || line.empty()) {
        m_strError = "dbus-daemon printed no address";
        return false;
    }
    m_strAddress = line;
    return true;
}

QDBusConnection BusFixture::Connect()
{
    static std::atomic<int> s_nConnections{0};
    // The counter is static, so names stay unique across every fixture in the process. Each name
    // is recorded so the destructor can disconnect it.
    const QString name = QStringLiteral("pyrolan-test-%1").arg(++s_nConnections);
    m_vConnections.push_back(name);
    return QDBusConnection::connectToBus(QString::fromStdString(m_strAddress), name);
}

void BusFixture::Disconnect(QDBusConnection& connection)
{
    const QString name = connection.name();
    // The caller's handle is replaced first, so it no longer refers to the named connection that
    // disconnectFromBus then closes.
    connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

std::string BusFixture::ServerLog() const { return ReadWholeFile(m_strLogPath); }

pid_t BusFixture::ServerPid()
{
    // A connection with a fixed name of its own is opened and closed again, so this lookup does
    // not touch the test's connections.
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(m_strAddress),
                                                               QStringLiteral("pyrolan-test-pid"));
    pid_t pid = 0;
    if (connection.isConnected() && connection.interface() != nullptr) {
        const QDBusReply<uint> reply =
            connection.interface()->servicePid(QStringLiteral("PyrolanServer.PyrolanBroker"));
        // An invalid reply, such as when nothing owns the broker name, leaves the answer at 0.
        if (reply.isValid())
            pid = static_cast<pid_t>(reply.value());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("pyrolan-test-pid"));
    return pid;
}
