// PyrolanWeb: the read-only web view of the plant. Follows the server on the session bus (holding the
// broker, so that the server keeps acquiring while it runs), turns its snapshots into the page's
// messages and serves the page, its API and its WebSocket. Ends on SIGTERM or SIGINT.
#include "CPlantFollower.h"
#include "CWebApi.h"
#include "CWebConfig.h"
#include "CWebPlantHub.h"
#include "CWebServer.h"
#include "CWebUsers.h"
#include "DebugOutput.h"
#include "WebLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

std::atomic<bool> g_bStopRequested{false};

void OnStopSignal(int) { g_bStopRequested = true; }

// Reads a password from standard input (its first line) and prints the users file's hash of it.
int HashPassword()
{
    std::string strPassword;
    std::getline(std::cin, strPassword);
    if (!strPassword.empty() && strPassword.back() == '\r')
        strPassword.pop_back();
    if (strPassword.empty()) {
        std::fprintf(stderr, "PyrolanWeb: no password on standard input\n");
        return 1;
    }
    const std::string strHash = CWebUsers::HashPassword(strPassword);
    if (strHash.empty()) {
        std::fprintf(stderr, "PyrolanWeb: the password could not be hashed\n");
        return 1;
    }
    std::printf("%s\n", strHash.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--hash-password") == 0)
        return HashPassword();
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: PyrolanWeb [--hash-password]\n  configuration: PYROLAN_WEB_INI or PyrolanWeb.ini "
                             "beside the program or, without one,\n  " PYROLAN_SYSCONFDIR "/pyrolan/PyrolanWeb.ini\n"
                             "  --hash-password: prints the users file's hash of the password read from standard "
                             "input\n");
        return 2;
    }
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGPIPE, SIG_IGN);

    CWebConfig config;
    config.Read(CWebConfig::DefaultPath());
    CWebUsers users;
    if (!config.m_strUsersFile.empty() && !users.Read(config.m_strUsersFile))
        return 1;
    if (!CWebServer::MayListen(config, users))
        return 1;

    // The hub broadcasts on the follower's thread; the server exists from before the follower starts
    // until after it stopped.
    std::atomic<CWebServer*> pServer{nullptr};
    CWebPlantHub hub([&pServer](WebMessages messages) {
        if (CWebServer* p = pServer.load())
            p->Broadcast(std::move(messages));
    });
    CPlantFollower follower(
        QDBusConnection::sessionBus(), "PyrolanWeb", [](const std::string& strLine) { DebugOutputWrite(strLine); },
        [&hub](std::shared_ptr<const PlantSnapshot> pSnapshot) { hub.Update(std::move(pSnapshot)); });
    CWebApi api(QDBusConnection::sessionBus(), [&follower] { return follower.Broker(); });
    CWebServer server(
        config, users, [&hub] { return hub.Welcome(); },
        [&api](const QString& strPath, const QUrlQuery& query, const QString& strClient, WebRespond fnRespond) {
            api.Get(strPath, query, strClient, std::move(fnRespond));
        });
    if (!server.Start())
        return 1;
    pServer = &server;
    follower.Start();
    std::printf("listening on %s\n", server.Url().toUtf8().constData());
    std::fflush(stdout);

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (g_bStopRequested)
            app.quit();
    });
    timer.start(100);
    app.exec();
    follower.Stop();
    pServer = nullptr;
    WebLog("stopped");
    return 0;
}
