// The web program's server on QAbstractHttpServer, so that every answer (also 401, 404 and 413)
// goes through one writer with the security headers.
#include "CWebServer.h"

#include "CWebUsers.h"
#include "WebLog.h"
#include "WebQuery.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>

namespace {

// Bytes of the request under way on a connection, kept on the socket.
constexpr char kUnansweredProperty[] = "pyrolanUnanswered";
// Answers a connection still waits for, and the timer that closes it when idle.
constexpr char kPendingProperty[] = "pyrolanPending";
constexpr char kIdleTimerProperty[] = "pyrolanIdleTimer";
// The session a page's WebSocket was opened with.
constexpr char kSessionProperty[] = "pyrolanSession";
// The status a refused WebSocket upgrade is answered with.
constexpr char kRefusalProperty[] = "pyrolanRefusal";

// These headers go on every answer: through Answer, and written by hand on the 413 reply.
const QList<std::pair<QByteArray, QByteArray>> kSecurityHeaders = {
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
     "frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};
// Added to API and error answers. Page files get "no-cache" instead.
const std::pair<QByteArray, QByteArray> kNoStore = {"Cache-Control", "no-store"};

struct StaticFile {
    const char* szPath;
    const char* szFile;
    const char* szType;
    bool bOpen;  // served without a session
};
// Only these paths are page files; every other path not under /api/ is 404, or 401 without a
// session. "/" and "/index.html" serve the same file. When logins are configured, index.html and
// app.js need a session.
constexpr StaticFile kStaticFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8", false},
    {"/index.html", "index.html", "text/html; charset=utf-8", false},
    {"/app.js", "app.js", "text/javascript; charset=utf-8", false},
    {"/style.css", "style.css", "text/css; charset=utf-8", true},
    {"/login.html", "login.html", "text/html; charset=utf-8", true},
    {"/login.js", "login.js", "text/javascript; charset=utf-8", true},
};

// Sends a browser that asks for the page without a session to the login page, without a script.
const QByteArray kToLogin = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                            "<meta http-equiv=\"refresh\" content=\"0; url=/login.html\"><title>PyrolanWeb</title>"
                            "</head><body><a href=\"/login.html\">/login.html</a></body></html>";

// The codes the responder can name; anything else from the API becomes 500.
int KnownStatus(int nStatus)
{
    // A status outside this list is written as 500: 418 becomes 500.
    static constexpr int kKnown[] = {200, 204, 400, 401, 403, 404, 405, 413, 429, 500, 503};
    return std::find(std::begin(kKnown), std::end(kKnown), nStatus) != std::end(kKnown) ? nStatus : 500;
}

// szText is put in as it stands, so it must need no JSON escaping. Every call here passes such a
// literal.
QByteArray JsonError(const char* szText) { return QByteArray("{\"error\":\"") + szText + "\"}"; }

// Messages go out in the list's order: binary ones as binary frames, the rest as text decoded from
// UTF-8.
void SendMessages(QWebSocket& socket, const WebMessages& messages)
{
    for (const auto& pMessage : messages) {
        if (pMessage->bBinary)
            socket.sendBinaryMessage(pMessage->data);
        else
            socket.sendTextMessage(QString::fromUtf8(pMessage->data));
    }
}

} // namespace

// Logins are on exactly when the users file gave at least one user. That choice is fixed here for
// the server's lifetime.
CWebServer::CWebServer(const CWebConfig& config, const CWebUsers& users, WelcomeFunction fnWelcome, ApiFunction fnApi)
    : m_config(config),
      m_users(users),
      m_bLogins(!users.Empty()),
      m_sessions(config.m_nSessionMinutes),
      m_fnWelcome(std::move(fnWelcome)),
      m_fnApi(std::move(fnApi)),
      m_strStaticFolder(QString::fromStdString(config.m_strStaticFolder.empty() ? CWebConfig::DefaultStaticFolder()
                                                                                : config.m_strStaticFolder)),
      m_pGate(std::make_shared<Gate>())
{
    // The gate lets other threads post work to this server. The destructor clears it, and Post
    // then drops work.
    m_pGate->pServer = this;
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &CWebServer::OnWebSockets);
    if (m_bLogins) {
        // Sessions end only where there are logins, so the timer runs only then.
        connect(&m_sessionTimer, &QTimer::timeout, this, &CWebServer::CloseEndedSessions);
        m_sessionTimer.start(kSessionCheckMs);
    }
}

// The gate is closed first, so posts from other threads stop. Work already queued is taken out and
// destroyed without running. Then the login thread is stopped and joined, and last the clients are
// disconnected from this.
CWebServer::~CWebServer()
{
    std::vector<std::function<void(CWebServer&)>> vPending;
    {
        std::lock_guard<std::mutex> guard(m_pGate->mutex);
        m_pGate->pServer = nullptr;
        vPending.swap(m_pGate->vPending);
    }
    {
        std::lock_guard<std::mutex> guard(m_loginMutex);
        m_bStopLogins = true;
    }
    m_loginWake.notify_all();
    // The thread exists only once a login has been queued.
    if (m_loginThread.joinable())
        m_loginThread.join();
    // This drops the clients' connections to this server, so their disconnected handlers no longer
    // run on it.
    for (QWebSocket* pClient : std::as_const(m_clients))
        pClient->disconnect(this);
}

bool CWebServer::MayListen(const CWebConfig& config, const CWebUsers& users)
{
    // A loopback address may always listen. Any other address needs both TLS files and a users
    // file.
    if (config.Loopback() || (config.Tls() && !users.Empty()))
        return true;
    WebLog("refusing to listen on %s: beyond loopback TLS (CertificateFile, KeyFile) and logins (UsersFile) are "
           "required",
           config.m_strAddress.c_str());
    return false;
}

bool CWebServer::Start()
{
    if (!MayListen(m_config, m_users))
        return false;
    QTcpServer* pListener = nullptr;
    if (m_config.Tls()) {
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(QString::fromStdString(m_config.m_strCertificateFile), QSsl::Pem);
        QFile keyFile(QString::fromStdString(m_config.m_strKeyFile));
        QByteArray keyText;
        // Reading stops at 1 MiB. A file that cannot be opened leaves the text empty and the key
        // null.
        if (keyFile.open(QIODevice::ReadOnly))
            keyText = keyFile.read(1024 * 1024);
        // The key is tried as RSA and then as EC.
        QSslKey key(keyText, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyText, QSsl::Ec, QSsl::Pem);
        if (certificates.isEmpty() || key.isNull()) {
            WebLog("TLS not set up: certificate '%s' or key '%s' not read", m_config.m_strCertificateFile.c_str(),
                   m_config.m_strKeyFile.c_str());
            return false;
        }
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificateChain(certificates);
        ssl.setPrivateKey(key);
        // Clients are not asked for certificates.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* pSslListener = new QSslServer(this);
        pSslListener->setSslConfiguration(ssl);
        pListener = pSslListener;
    } else {
        pListener = new QTcpServer(this);
    }
    // The watching is connected before listen and bind.
    WatchConnections(pListener);
    const QHostAddress address(QString::fromStdString(m_config.m_strAddress));
    // Port 0 lets the system pick a free port. serverPort then gives the one chosen.
    if (!pListener->listen(address, static_cast<quint16>(m_config.m_nPort))) {
        WebLog("cannot listen on %s port %d: %s", m_config.m_strAddress.c_str(), m_config.m_nPort,
               pListener->errorString().toUtf8().constData());
        delete pListener;
        return false;
    }
    // Bound after WatchConnections, so the byte count's readyRead connection is made before the
    // parser's on each socket.
    bind(pListener);
    m_nPort = pListener->serverPort();
    return true;
}

QString CWebServer::Url() const
{
    QString strHost = QString::fromStdString(m_config.m_strAddress);
    if (strHost.contains(':'))
        strHost = '[' + strHost + ']';
    return QStringLiteral("%1://%2:%3/").arg(m_config.Tls() ? "https" : "http", strHost).arg(m_nPort);
}

void CWebServer::WatchConnections(QTcpServer* pListener)
{
    // Connected before bind(), so that the count sees each read before the request parser does.
    const auto watch = [this, pListener] {
        // Both listener signals run this. The byte-count property marks sockets already set up, so
        // each socket gets one readyRead connection and one timer.
        for (QTcpSocket* pSocket : pListener->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
            if (pSocket->property(kUnansweredProperty).isValid())
                continue;
            pSocket->setProperty(kUnansweredProperty, qint64(0));
            connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket] { CountRequestBytes(pSocket); });
            // A connection that sends nothing and waits for nothing goes: a client cannot hold
            // connections open by sending a request slowly, or never.
            auto* pIdle = new QTimer(pSocket);
            pIdle->setSingleShot(true);
            pIdle->setInterval(m_config.m_nIdleSeconds * 1000);
            // While answers are pending the timer only restarts. Otherwise the connection is
            // aborted.
            connect(pIdle, &QTimer::timeout, this, [pSocket, pIdle] {
                if (pSocket->property(kPendingProperty).toInt() > 0) {
                    pIdle->start();
                    return;
                }
                pSocket->abort();
            });
            pSocket->setProperty(kIdleTimerProperty, QVariant::fromValue<QObject*>(pIdle));
            pIdle->start();
        }
    };
    connect(pListener, &QTcpServer::newConnection, this, watch);
    connect(pListener, &QTcpServer::pendingConnectionAvailable, this, watch);
}

void CWebServer::CountRequestBytes(QTcpSocket* pSocket)
{
    // Each read restarts the idle timer.
    if (auto* pIdle = qobject_cast<QTimer*>(pSocket->property(kIdleTimerProperty).value<QObject*>()))
        pIdle->start();
    // Bytes are added up from the last request start, which handleRequest resets to zero. Crossing
    // kMaxRequestBytes before the request is handled ends the connection.
    const qint64 nBytes = pSocket->property(kUnansweredProperty).toLongLong() + pSocket->bytesAvailable();
    pSocket->setProperty(kUnansweredProperty, nBytes);
    if (nBytes <= kMaxRequestBytes)
        return;
    // The parser would keep every byte of an unfinished request: it gets no more of this connection.
    disconnect(pSocket, &QTcpSocket::readyRead, nullptr, nullptr);
    // Written by hand, since there is no parsed request to make a responder from.
    QByteArray answer = "HTTP/1.1 413 Payload Too Large\r\n";
    for (const auto& [name, value] : kSecurityHeaders)
        answer += name + ": " + value + "\r\n";
    answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    pSocket->write(answer);
    pSocket->disconnectFromHost();
}

void CWebServer::Answer(QHttpServerResponder& responder, int nStatus, const QByteArray& contentType,
                        const QByteArray& body, const QList<std::pair<QByteArray, QByteArray>>& headers) const
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(KnownStatus(nStatus)));
    for (const auto& [name, value] : kSecurityHeaders)
        responder.writeHeader(name, value);
    for (const auto& [name, value] : headers)
        responder.writeHeader(name, value);
    if (!contentType.isEmpty())
        responder.writeHeader("Content-Type", contentType);
    // Content-Length is always written, as 0 for an empty body such as 204.
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(body);
}

// May be called from any thread. Work runs later on the server's thread in RunPosted, and nothing
// is queued once the server is gone.
void CWebServer::Post(const std::shared_ptr<Gate>& pGate, std::function<void(CWebServer&)> fn)
{
    std::lock_guard<std::mutex> guard(pGate->mutex);
    if (pGate->pServer == nullptr)
        return;
    pGate->vPending.push_back(std::move(fn));
    // Only the first item of a batch queues RunPosted. Later items join the list that call will
    // take.
    if (pGate->vPending.size() == 1)
        QMetaObject::invokeMethod(pGate->pServer, "RunPosted", Qt::QueuedConnection);
}

void CWebServer::RunPosted()
{
    std::vector<std::function<void(CWebServer&)>> vPending;
    {
        std::lock_guard<std::mutex> guard(m_pGate->mutex);
        // The list is swapped out under the lock and run without it. Work that posts again starts
        // a new list and queues another RunPosted.
        vPending.swap(m_pGate->vPending);
    }
    for (const auto& fn : vPending)
        fn(*this);
}

std::function<void(std::function<void(CWebServer&, QHttpServerResponder&)>)>
CWebServer::Later(const QHttpServerRequest& request, QTcpSocket* pSocket)
{
    // The responder writes to the socket and lives on the server's thread; the connection may end
    // before the answer comes, and Qt deletes the socket then.
    auto pResponder = std::make_shared<QHttpServerResponder>(makeResponder(request, pSocket));
    // Becomes null when Qt deletes the socket, and the answer is then dropped.
    const QPointer<QTcpSocket> pGuard(pSocket);
    // The connection waits for this answer: it is not idle meanwhile.
    pSocket->setProperty(kPendingProperty, pSocket->property(kPendingProperty).toInt() + 1);
    // The returned function may be called on any thread, since it only posts. The write itself
    // runs on the server's thread.
    return [pGate = m_pGate, pResponder, pGuard](std::function<void(CWebServer&, QHttpServerResponder&)> fnWrite) {
        Post(pGate, [pResponder, pGuard, fnWrite = std::move(fnWrite)](CWebServer& server) {
            if (!pGuard)
                return;
            // The pending count drops even when the socket is no longer connected. Only the write
            // is skipped then.
            pGuard->setProperty(kPendingProperty, pGuard->property(kPendingProperty).toInt() - 1);
            if (auto* pIdle = qobject_cast<QTimer*>(pGuard->property(kIdleTimerProperty).value<QObject*>()))
                pIdle->start();
            if (pGuard->state() == QAbstractSocket::ConnectedState)
                fnWrite(server, *pResponder);
        });
    };
}

std::optional<std::string> CWebServer::Session(const QByteArray& cookies, std::string* pId)
{
    // Each cookie with the session name is tried in turn, until one whose id Use accepts. With
    // "sid=x; sid=y", y is tried when x is refused.
    for (const QByteArray& cookie : cookies.split(';')) {
        const QByteArray trimmed = cookie.trimmed();
        const QByteArray prefix = QByteArray(kSessionCookie) + '=';
        if (trimmed.startsWith(prefix)) {
            const std::string strId = trimmed.mid(prefix.size()).toStdString();
            if (auto user = m_sessions.Use(strId)) {
                if (pId != nullptr)
                    *pId = strId;
                return user;
            }
        }
    }
    return std::nullopt;
}

bool CWebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* pSocket)
{
    // A handled request starts the byte count for the next one.
    pSocket->setProperty(kUnansweredProperty, qint64(0));
    const QString strPath = request.url().path();
    const auto method = request.method();
    std::string strId;
    const std::optional<std::string> user = Session(request.value("cookie"), &strId);
    // Without logins, every request counts as having a session.
    const bool bSession = !m_bLogins || user.has_value();

    // Qt hands an upgrade request here first and makes it a WebSocket when this answers true without
    // writing; false makes it call missingHandler and close the connection.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        const int nRefusal = WebSocketRefusal(request, strPath, bSession);
        if (nRefusal == 0) {
            // A WebSocket's frames are no request: neither counted against the request bound nor
            // idle-closed (its pings keep it, and the page's session bounds it).
            disconnect(pSocket, &QTcpSocket::readyRead, this, nullptr);
            if (auto* pIdle = qobject_cast<QTimer*>(pSocket->property(kIdleTimerProperty).value<QObject*>()))
                pIdle->deleteLater();
            pSocket->setProperty(kIdleTimerProperty, QVariant());
            return true;
        }
        // Stored for missingHandler, which Qt calls next after a refusal.
        pSocket->setProperty(kRefusalProperty, nRefusal);
        return false;
    }
    // Handled before any session check, so a login needs no session.
    if (strPath == QLatin1String("/api/login")) {
        if (method != QHttpServerRequest::Method::Post) {
            QHttpServerResponder responder = makeResponder(request, pSocket);
            Answer(responder, 405, "application/json", JsonError("POST only"), {kNoStore});
        } else {
            Login(request, pSocket);
        }
        return true;
    }
    if (strPath.startsWith(QLatin1String("/api/"))) {
        QHttpServerResponder responder = makeResponder(request, pSocket);
        if (!bSession) {
            Answer(responder, 401, "application/json", JsonError("login required"), {kNoStore});
        } else if (strPath == QLatin1String("/api/logout")) {
            if (method != QHttpServerRequest::Method::Post) {
                Answer(responder, 405, "application/json", JsonError("POST only"), {kNoStore});
            } else {
                // The session is removed first, so that CloseEndedSessions closes its WebSockets
                // at once.
                m_sessions.Remove(strId);
                CloseEndedSessions();
                Answer(responder, 204, {}, {},
                       {kNoStore, {"Set-Cookie", QByteArray(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"}});
            }
        } else if (method != QHttpServerRequest::Method::Get) {
            Answer(responder, 405, "application/json", JsonError("GET only"), {kNoStore});
        } else if (strPath == QLatin1String("/api/session")) {
            QJsonObject answer{{"logins", m_bLogins}};
            answer.insert("user", user ? QJsonValue(QString::fromStdString(*user)) : QJsonValue());
            Answer(responder, 200, "application/json", QJsonDocument(answer).toJson(QJsonDocument::Compact), {kNoStore});
        } else {
            // The "/api/" prefix is cut off: "/api/plant" reaches the API as "plant".
            Api(request, pSocket, strPath.mid(5), strId);
        }
        return true;
    }
    Static(request, pSocket, strPath, bSession);
    return true;
}

void CWebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* pSocket)
{
    QHttpServerResponder responder = makeResponder(request, pSocket);
    // Zero for anything other than a refused upgrade, which gives 404.
    const int nStatus = pSocket->property(kRefusalProperty).toInt();
    Answer(responder, nStatus != 0 ? nStatus : 404, "application/json",
           JsonError(nStatus == 401 ? "login required" : nStatus == 403 ? "origin refused" : "not found"), {kNoStore});
}

void CWebServer::Static(const QHttpServerRequest& request, QTcpSocket* pSocket, const QString& strPath, bool bSession)
{
    QHttpServerResponder responder = makeResponder(request, pSocket);
    const auto* pFile = std::find_if(std::begin(kStaticFiles), std::end(kStaticFiles),
                                     [&](const StaticFile& file) { return strPath == QLatin1String(file.szPath); });
    // Without a session only bOpen files are served. Unknown paths also get 401 then, not 404.
    // HTML pages get a page that sends the browser to login, everything else JSON.
    if (!bSession && (pFile == std::end(kStaticFiles) || !pFile->bOpen)) {
        const bool bPage = pFile != std::end(kStaticFiles) && QByteArray(pFile->szType).startsWith("text/html");
        Answer(responder, 401, bPage ? "text/html; charset=utf-8" : "application/json",
               bPage ? kToLogin : JsonError("login required"), {kNoStore});
        return;
    }
    if (pFile == std::end(kStaticFiles)) {
        Answer(responder, 404, "application/json", JsonError("not found"), {kNoStore});
        return;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        Answer(responder, 405, "application/json", JsonError("GET only"), {kNoStore});
        return;
    }
    QFile file(m_strStaticFolder + '/' + QLatin1String(pFile->szFile));
    // A file larger than kMaxStaticFileBytes is answered as not found, like one that cannot be
    // opened.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStaticFileBytes) {
        WebLog("page file '%s' not read", file.fileName().toUtf8().constData());
        Answer(responder, 404, "application/json", JsonError("not found"), {kNoStore});
        return;
    }
    // "no-cache" lets the browser keep the file, but it must ask again before using it.
    Answer(responder, 200, pFile->szType, file.readAll(), {{"Cache-Control", "no-cache"}});
}

void CWebServer::Api(const QHttpServerRequest& request, QTcpSocket* pSocket, const QString& strPath,
                     const std::string& strId)
{
    // The client is named by its session id, or by its address when there is no session (logins
    // off).
    const QString strClient =
        strId.empty() ? request.remoteAddress().toString() : QString::fromStdString(strId);
    auto fnLater = Later(request, pSocket);
    // The API may answer later and on any thread. Later carries the answer back to the server's
    // thread.
    m_fnApi(strPath, request.query(), strClient, [fnLater](WebResponse response) {
        fnLater([response = std::move(response)](CWebServer& server, QHttpServerResponder& responder) {
            server.Answer(responder, response.nStatus, response.contentType, response.body, {kNoStore});
        });
    });
}

void CWebServer::Login(const QHttpServerRequest& request, QTcpSocket* pSocket)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QJsonValue userValue = body.value("user");
    const QJsonValue passwordValue = body.value("password");
    QHttpServerResponder responder = makeResponder(request, pSocket);
    if (!m_bLogins) {
        Answer(responder, 404, "application/json", JsonError("no logins configured"), {kNoStore});
        return;
    }
    if (!userValue.isString() || !passwordValue.isString()) {
        Answer(responder, 400, "application/json", JsonError("user and password needed"), {kNoStore});
        return;
    }
    const std::string strPeer = request.remoteAddress().toString().toStdString();
    // The name is cut to one character more than kMaxNameLength. This bounds the name kept for
    // throttling and checking.
    const std::string strUser = userValue.toString().left(static_cast<int>(CWebUsers::kMaxNameLength) + 1).toStdString();
    if (!m_sessions.LoginAllowed(strPeer, strUser)) {
        Answer(responder, 429, "application/json", JsonError("too many failed logins, wait a minute"), {kNoStore});
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_loginMutex);
        // At most kMaxLoginChecks checks wait at once. Beyond that, 429 is answered without
        // counting a failure.
        if (m_loginChecks.size() >= kMaxLoginChecks) {
            Answer(responder, 429, "application/json", JsonError("too many logins at once"), {kNoStore});
            return;
        }
        // The failure is counted before the check and forgiven only on a match. A check still
        // under way already counts toward LoginAllowed.
        m_sessions.LoginFailed(strPeer, strUser);
        auto fnLater = Later(request, pSocket);
        m_loginChecks.push_back(LoginCheck{strUser, passwordValue.toString().toStdString(), [fnLater, strPeer, strUser](bool bMatch) {
            fnLater([bMatch, strPeer, strUser](CWebServer& server, QHttpServerResponder& later) {
                if (!bMatch) {
                    WebLog("login from %s refused", strPeer.c_str());
                    server.Answer(later, 401, "application/json", JsonError("wrong user or password"), {kNoStore});
                    return;
                }
                server.m_sessions.Forgive(strPeer, strUser);
                QByteArray cookie = QByteArray(kSessionCookie) + '=' +
                                    QByteArray::fromStdString(server.m_sessions.Create(strUser)) +
                                    "; Path=/; HttpOnly; SameSite=Strict";
                if (server.m_config.Tls())
                    cookie += "; Secure";
                server.Answer(later, 204, {}, {}, {kNoStore, {"Set-Cookie", cookie}});
            });
        }});
        // Started by the first login, and only one is ever started.
        if (!m_loginThread.joinable())
            m_loginThread = std::thread([this] { CheckLogins(); });
    }
    // Woken after the lock is released.
    m_loginWake.notify_one();
}

void CWebServer::CheckLogins()
{
    std::unique_lock<std::mutex> lock(m_loginMutex);
    while (true) {
        // Stopping wins over waiting checks, whose callbacks then never run.
        m_loginWake.wait(lock, [this] { return m_bStopLogins || !m_loginChecks.empty(); });
        if (m_bStopLogins)
            return;
        LoginCheck check = std::move(m_loginChecks.front());
        m_loginChecks.pop_front();
        // Verify runs without the lock, so logins can queue meanwhile. fnDone only posts the
        // answer to the server's thread.
        lock.unlock();
        check.fnDone(m_users.Verify(check.strUser, check.strPassword));
        lock.lock();
    }
}

int CWebServer::WebSocketRefusal(const QHttpServerRequest& request, const QString& strPath, bool bSession) const
{
    // Only "/ws" upgrades. Any other path is 404.
    if (strPath != QLatin1String("/ws"))
        return 404;
    // Browsers always name the page's origin; a page of another site must not read the plant.
    const QByteArray origin = request.value("origin");
    if (!origin.isEmpty() &&
        origin.compare((m_config.Tls() ? "https://" : "http://") + request.value("host"), Qt::CaseInsensitive) != 0)
        return 403;
    return bSession ? 0 : 401;
}

void CWebServer::OnWebSockets()
{
    // Every pending WebSocket is taken.
    while (std::unique_ptr<QWebSocket> pOwned = nextPendingWebSocketConnection()) {
        QWebSocket* pSocket = pOwned.release();
        // Owned by the server from here on. The disconnected handler deletes it later, refused
        // sockets included, since that handler is connected before any check.
        pSocket->setParent(this);
        connect(pSocket, &QWebSocket::disconnected, this, [this, pSocket] {
            m_clients.removeOne(pSocket);
            pSocket->deleteLater();
        });
        // Counted before this socket is added, so at most m_nMaxClients are kept.
        if (m_clients.size() >= m_config.m_nMaxClients) {
            pSocket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many clients"));
            continue;
        }
        if (m_bLogins) {
            // The upgrade was let through with a session: the socket lives as long as it.
            std::string strId;
            // Checked again from the socket's own Cookie header. The id is kept so that
            // CloseEndedSessions can close the socket when its session ends.
            if (!Session(pSocket->request().rawHeader("Cookie"), &strId)) {
                pSocket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("login required"));
                continue;
            }
            pSocket->setProperty(kSessionProperty, QString::fromStdString(strId));
        }
        // Incoming frames and messages are both limited to kMaxPageMessageBytes.
        pSocket->setMaxAllowedIncomingFrameSize(kMaxPageMessageBytes);
        pSocket->setMaxAllowedIncomingMessageSize(kMaxPageMessageBytes);
        // Any text that IsPageMessageAccepted refuses closes the socket. Binary messages always
        // close it.
        connect(pSocket, &QWebSocket::textMessageReceived, this, [pSocket](const QString& strMessage) {
            if (!IsPageMessageAccepted(strMessage.toUtf8().toStdString()))
                pSocket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("only pings"));
        });
        connect(pSocket, &QWebSocket::binaryMessageReceived, this, [pSocket](const QByteArray&) {
            pSocket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("only pings"));
        });
        // Added before the welcome, so any Send after this reaches it too.
        m_clients.push_back(pSocket);
        if (m_fnWelcome)
            SendMessages(*pSocket, m_fnWelcome());
    }
}

void CWebServer::Broadcast(WebMessages messages)
{
    // May be called from any thread. The messages move into the posted work and are sent on the
    // server's thread.
    Post(m_pGate, [messages = std::move(messages)](CWebServer& server) { server.Send(messages); });
}

void CWebServer::CloseEndedSessions()
{
    // Copied, because removeOne changes m_clients during the loop.
    const QList<QWebSocket*> clients = m_clients;
    for (QWebSocket* pClient : clients) {
        const QString strId = pClient->property(kSessionProperty).toString();
        // Sockets without a session id, as when logins are off, are never closed here.
        if (strId.isEmpty() || m_sessions.Alive(strId.toStdString()))
            continue;
        // Removed at once, so that no Send reaches it while it closes.
        m_clients.removeOne(pClient);
        pClient->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("session ended"));
    }
}

void CWebServer::Send(const WebMessages& messages)
{
    const QList<QWebSocket*> clients = m_clients;
    for (QWebSocket* pClient : clients) {
        // A client still holding more than kMaxUnsentBytes is aborted before more is added. The
        // other clients still get the messages.
        if (pClient->bytesToWrite() > kMaxUnsentBytes) {
            WebLog("client %s dropped: more than %lld bytes waiting to be sent",
                   pClient->peerAddress().toString().toUtf8().constData(), static_cast<long long>(kMaxUnsentBytes));
            m_clients.removeOne(pClient);
            pClient->abort();
            continue;
        }
        SendMessages(*pClient, messages);
    }
}
