// The web program's HTTP and WebSocket server: the page's static files, the login, the read-only API
// (answered later, from any thread), the live messages pushed to every page, and the bounds and
// headers that keep it safe to open beyond the workstation.
#pragma once

#include "CWebConfig.h"
#include "CWebSessions.h"
#include "WebTypes.h"

#include <QAbstractHttpServer>
#include <QList>
#include <QTimer>
#include <QUrlQuery>

#include <condition_variable>
#include <deque>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CWebUsers;
class QTcpServer;
class QWebSocket;

class CWebServer : public QAbstractHttpServer {
    Q_OBJECT

public:
    // Everything a page that has just connected needs. Server's thread.
    using WelcomeFunction = std::function<WebMessages()>;
    // One API request: the path after "/api/", its query, the client (session or peer address) and
    // the answer, which may be called later on any thread.
    using ApiFunction =
        std::function<void(const QString& strPath, const QUrlQuery& query, const QString& strClient, WebRespond fnRespond)>;

    // A request (headers and body) beyond this is refused with 413 and the connection closed.
    static constexpr qint64 kMaxRequestBytes = 16 * 1024;
    // How often the sessions of open WebSockets are looked at.
    static constexpr int kSessionCheckMs = 5000;
    // A WebSocket client whose unsent messages exceed this is dropped.
    static constexpr qint64 kMaxUnsentBytes = 16 * 1024 * 1024;
    // Largest static file served.
    static constexpr qint64 kMaxStaticFileBytes = 4 * 1024 * 1024;
    static constexpr char kSessionCookie[] = "pyrolan_session";

    // users must outlive the server.
    CWebServer(const CWebConfig& config, const CWebUsers& users, WelcomeFunction fnWelcome, ApiFunction fnApi);
    ~CWebServer() override;
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // False, with the log line, when the configuration would listen beyond loopback without TLS and
    // logins.
    static bool MayListen(const CWebConfig& config, const CWebUsers& users);
    // Listens as configured; false with a log line when it cannot.
    bool Start();
    quint16 Port() const { return m_nPort; }
    // "http://127.0.0.1:8080/" (https under TLS).
    QString Url() const;
    // Sends the messages to every page. Any thread; the sending happens on the server's thread.
    void Broadcast(WebMessages messages);
    // WebSocket clients now. Server's thread.
    int Clients() const { return static_cast<int>(m_clients.size()); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* pSocket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* pSocket) override;

private:
    // Lets other threads hand work to the server only while it exists. The work is handed over under
    // the mutex; the queued call that runs it carries no data.
    struct Gate {
        std::mutex mutex;
        CWebServer* pServer = nullptr;
        std::vector<std::function<void(CWebServer&)>> vPending;
    };

    void WatchConnections(QTcpServer* pListener);
    void CountRequestBytes(QTcpSocket* pSocket);
    void OnWebSockets();
    // 0 to accept a WebSocket upgrade, else the status it is refused with.
    int WebSocketRefusal(const QHttpServerRequest& request, const QString& strPath, bool bSession) const;
    void Send(const WebMessages& messages);
    // Closes the pages' WebSockets whose session has ended (logged out or expired): a live page shows
    // nothing past its session.
    void CloseEndedSessions();
    std::optional<std::string> Session(const QByteArray& cookies, std::string* pId);
    void Login(const QHttpServerRequest& request, QTcpSocket* pSocket);
    void Static(const QHttpServerRequest& request, QTcpSocket* pSocket, const QString& strPath, bool bSession);
    void Api(const QHttpServerRequest& request, QTcpSocket* pSocket, const QString& strPath, const std::string& strId);
    // A password to check off the server's thread, and where its answer goes.
    struct LoginCheck {
        std::string strUser;
        std::string strPassword;
        std::function<void(bool bMatch)> fnDone;
    };
    // Password checks waiting at most; more are answered 429.
    static constexpr std::size_t kMaxLoginChecks = 16;

    // Runs fn on the server's thread while the server exists. Any thread.
    static void Post(const std::shared_ptr<Gate>& pGate, std::function<void(CWebServer&)> fn);
    Q_INVOKABLE void RunPosted();
    void CheckLogins();
    // Keeps the responder for an answer made later: fnWrite runs on the server's thread when the
    // answer arrives, unless the connection has gone by then.
    std::function<void(std::function<void(CWebServer&, QHttpServerResponder&)>)>
    Later(const QHttpServerRequest& request, QTcpSocket* pSocket);
    void Answer(QHttpServerResponder& responder, int nStatus, const QByteArray& contentType, const QByteArray& body,
                const QList<std::pair<QByteArray, QByteArray>>& headers = {}) const;

    CWebConfig m_config;
    const CWebUsers& m_users;
    bool m_bLogins;
    CWebSessions m_sessions;
    WelcomeFunction m_fnWelcome;
    ApiFunction m_fnApi;
    QString m_strStaticFolder;
    std::shared_ptr<Gate> m_pGate;
    QList<QWebSocket*> m_clients;
    QTimer m_sessionTimer;
    quint16 m_nPort = 0;
    // Password checks take a tenth of a second and 64 MiB each: one at a time, on a thread of their
    // own, started on the first login.
    std::mutex m_loginMutex;
    std::condition_variable m_loginWake;
    std::deque<LoginCheck> m_loginChecks;
    bool m_bStopLogins = false;
    std::thread m_loginThread;
};
