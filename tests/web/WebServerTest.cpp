// The web server with real HTTP and WebSocket clients on 127.0.0.1: the page and its headers, logins,
// sessions and their bounds, the request bound, the WebSocket's checks and messages, TLS, and the
// refusal to listen beyond loopback unprotected.
#include "CWebServer.h"
#include "CWebUsers.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

namespace {

const QByteArray kPolicy = "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                           "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

bool Pump(const std::function<bool()>& condition)
{
    return WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return condition();
    });
}

struct Reply {
    int nStatus = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
};

// A WebSocket client that keeps what it received.
struct Client {
    QWebSocket socket;
    QList<QByteArray> messages;  // text as UTF-8, binary prefixed with "bin:"
    bool bClosed = false;
    QString strError;

    explicit Client(const QString& strOrigin = {}) : socket(strOrigin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& strText) { messages.push_back(strText.toUtf8()); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& data) { messages.push_back("bin:" + data); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { bClosed = true; });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [this] { strError = socket.errorString(); });
        QObject::connect(&socket, &QWebSocket::sslErrors, [this](const QList<QSslError>&) { socket.ignoreSslErrors(); });
    }
};

} // namespace

class AWebServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char szName[] = "web_tests";
        static char* argv[] = {szName, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
    }

    void SetUp() override
    {
        m_config.m_nPort = 0;
        m_config.m_strStaticFolder = m_dir.Path() + "/static";
        for (const char* szFile : {"index.html", "app.js", "style.css", "login.html", "login.js", "secret.txt"})
            m_dir.Write(std::string("static/") + szFile, std::string("content of ") + szFile);
    }

    void TearDown() override
    {
        m_pServer.reset();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    // Users anna (s3cret) and boris (пароль), hashed with the cheapest parameters.
    void AddUsers()
    {
        std::string strText;
        for (const auto& [szName, szPassword] : {std::pair{"anna", "s3cret"}, std::pair{"boris", "пароль"}}) {
            char hash[crypto_pwhash_STRBYTES];
            ASSERT_EQ(crypto_pwhash_str(hash, szPassword, std::strlen(szPassword), crypto_pwhash_OPSLIMIT_MIN,
                                        crypto_pwhash_MEMLIMIT_MIN),
                      0);
            strText += std::string(szName) + ":" + hash + "\n";
        }
        ASSERT_TRUE(m_users.Read(m_dir.Write("users", strText)));
    }

    bool Start()
    {
        // The API answers on a thread of its own, as the real one does.
        m_pServer = std::make_unique<CWebServer>(
            m_config, m_users,
            [] {
                return WebMessages{std::make_shared<const WebMessage>(WebMessage{false, "{\"type\":\"plant\"}"}),
                                   std::make_shared<const WebMessage>(WebMessage{true, "frame0"})};
            },
            [this](const QString& strPath, const QUrlQuery& query, const QString& strClient, WebRespond fnRespond) {
                m_apiCalls.push_back(strPath + "?" + query.toString() + " from " + strClient);
                m_threads.emplace_back([fnRespond = std::move(fnRespond)] {
                    fnRespond(WebResponse{200, "application/octet-stream", "frame"});
                });
            });
        if (!m_pServer->Start())
            return false;
        m_strBase = m_pServer->Url().chopped(1);
        return true;
    }

    Reply Request(const QByteArray& verb, const QString& strPath, const QByteArray& body = {},
                  const QByteArray& cookie = {})
    {
        QNetworkRequest request(QUrl(m_strBase + strPath));
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* pReply = m_network.sendCustomRequest(request, verb, body);
        QObject::connect(pReply, &QNetworkReply::sslErrors, pReply, [pReply] { pReply->ignoreSslErrors(); });
        EXPECT_TRUE(Pump([&] { return pReply->isFinished(); })) << strPath.toStdString();
        Reply reply;
        reply.nStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply.body = pReply->readAll();
        reply.error = pReply->error();
        for (const auto& [name, value] : pReply->rawHeaderPairs())
            reply.headers[name.toLower()] = value;
        pReply->deleteLater();
        return reply;
    }

    // The session cookie ("pyrolan_session=...") of a successful login.
    QByteArray Login(const char* szUser, const char* szPassword)
    {
        const Reply reply = Request("POST", "/api/login",
                                    QByteArray("{\"user\":\"") + szUser + "\",\"password\":\"" + szPassword + "\"}");
        EXPECT_EQ(reply.nStatus, 204);
        return reply.headers.value("set-cookie").split(';').value(0);
    }

    QString WsUrl(const char* szPath = "/ws") const
    {
        return QString(m_strBase).replace(QLatin1String("http"), QLatin1String("ws")) + szPath;
    }

    void Open(Client& client, const QString& strUrl, const QByteArray& cookie = {})
    {
        QNetworkRequest request{QUrl(strUrl)};
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        client.socket.open(request);
    }

    TempDir m_dir;
    CWebConfig m_config;
    CWebUsers m_users;
    std::unique_ptr<CWebServer> m_pServer;
    QString m_strBase;
    QNetworkAccessManager m_network;
    QStringList m_apiCalls;
    std::vector<std::thread> m_threads;
};

TEST_F(AWebServer, ServesOnlyThePagesFilesAndPutsTheSecurityHeadersOnEveryAnswer)
{
    ASSERT_TRUE(Start());
    struct Case {
        const char* szPath;
        int nStatus;
        const char* szType;
        const char* szBody;
    };
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "content of index.html"},
        {"/index.html", 200, "text/html; charset=utf-8", "content of index.html"},
        {"/app.js", 200, "text/javascript; charset=utf-8", "content of app.js"},
        {"/style.css", 200, "text/css; charset=utf-8", "content of style.css"},
        {"/login.js", 200, "text/javascript; charset=utf-8", "content of login.js"},
        {"/secret.txt", 404, "application/json", nullptr},
        {"/%2e%2e/users", 404, "application/json", nullptr},
        {"/static/app.js", 404, "application/json", nullptr},
        {"/api/session", 200, "application/json", "{\"logins\":false,\"user\":null}"},
    };
    for (const Case& c : cases) {
        const Reply reply = Request("GET", c.szPath);
        EXPECT_EQ(reply.nStatus, c.nStatus) << c.szPath;
        EXPECT_EQ(reply.headers.value("content-type"), c.szType) << c.szPath;
        if (c.szBody != nullptr) {
            EXPECT_EQ(reply.body, c.szBody) << c.szPath;
        }
        EXPECT_EQ(reply.headers.value("content-security-policy"), kPolicy) << c.szPath;
        EXPECT_EQ(reply.headers.value("x-frame-options"), "DENY") << c.szPath;
        EXPECT_EQ(reply.headers.value("x-content-type-options"), "nosniff") << c.szPath;
        EXPECT_EQ(reply.headers.value("referrer-policy"), "no-referrer") << c.szPath;
    }
    EXPECT_EQ(Request("POST", "/app.js", "{}").nStatus, 405);
}

TEST_F(AWebServer, HandsApiRequestsOnAndSendsTheAnswerMadeOnAnotherThread)
{
    ASSERT_TRUE(Start());
    const Reply reply = Request("GET", "/api/history?tank=0&plane=1&op=load&time=5");
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.body, "frame");
    EXPECT_EQ(reply.headers.value("content-type"), "application/octet-stream");
    EXPECT_EQ(reply.headers.value("cache-control"), "no-store");
    EXPECT_EQ(reply.headers.value("content-security-policy"), kPolicy);
    ASSERT_EQ(m_apiCalls.size(), 1);
    EXPECT_EQ(m_apiCalls[0], "history?tank=0&plane=1&op=load&time=5 from 127.0.0.1");
}

TEST_F(AWebServer, WithUsersAnswersEveryPathButTheLoginPage401UntilALogin)
{
    AddUsers();
    ASSERT_TRUE(Start());
    for (const char* szPath : {"/", "/index.html", "/app.js", "/api/session", "/api/history?tank=0", "/nothing", "/ws"}) {
        const Reply reply = Request("GET", szPath);
        EXPECT_EQ(reply.nStatus, 401) << szPath;
        EXPECT_EQ(reply.headers.value("content-security-policy"), kPolicy) << szPath;
    }
    EXPECT_EQ(Request("POST", "/api/logout").nStatus, 401);
    for (const char* szPath : {"/login.html", "/login.js", "/style.css"})
        EXPECT_EQ(Request("GET", szPath).nStatus, 200) << szPath;
    EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"anna\",\"password\":\"wrong\"}").nStatus, 401);
    EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"anna\"}").nStatus, 400);
    EXPECT_TRUE(m_apiCalls.isEmpty());

    const Reply login = Request("POST", "/api/login", "{\"user\":\"boris\",\"password\":\"пароль\"}");
    ASSERT_EQ(login.nStatus, 204);
    const QByteArray setCookie = login.headers.value("set-cookie");
    EXPECT_TRUE(setCookie.startsWith("pyrolan_session=")) << setCookie.constData();
    EXPECT_TRUE(setCookie.contains("; HttpOnly")) << setCookie.constData();
    EXPECT_TRUE(setCookie.contains("; SameSite=Strict")) << setCookie.constData();
    EXPECT_FALSE(setCookie.contains("Secure")) << setCookie.constData();
    const QByteArray cookie = setCookie.split(';').value(0);

    EXPECT_EQ(Request("GET", "/", {}, cookie).nStatus, 200);
    EXPECT_EQ(Request("GET", "/api/session", {}, cookie).body, "{\"logins\":true,\"user\":\"boris\"}");
    EXPECT_EQ(Request("GET", "/api/journal?limit=3", {}, cookie).nStatus, 200);
    ASSERT_EQ(m_apiCalls.size(), 1);
    EXPECT_EQ(m_apiCalls[0], "journal?limit=3 from " + QString::fromLatin1(cookie.mid(16)));
    EXPECT_EQ(Request("GET", "/", {}, "pyrolan_session=" + QByteArray(64, 'a')).nStatus, 401);

    EXPECT_EQ(Request("POST", "/api/logout", {}, cookie).nStatus, 204);
    EXPECT_EQ(Request("GET", "/", {}, cookie).nStatus, 401);
}

TEST_F(AWebServer, RefusesLoginsWith429AfterFiveFailuresAMinute)
{
    AddUsers();
    ASSERT_TRUE(Start());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"anna\",\"password\":\"guess\"}").nStatus, 401) << i;
    EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"anna\",\"password\":\"s3cret\"}").nStatus, 429);
    EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"boris\",\"password\":\"пароль\"}").nStatus, 429);
}

TEST_F(AWebServer, RefusesARequestOver16KiBWith413AndClosesTheConnection)
{
    ASSERT_TRUE(Start());
    // headers of nPad bytes beyond the request line: under the bound answered, over it refused
    const auto send = [&](int nPad, bool bWaitForClose) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_pServer->Port());
        EXPECT_TRUE(Pump([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        const QByteArray request = "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(nPad, 'x') + "\r\n\r\n";
        // In pieces, as a slow client sends it.
        for (qsizetype nAt = 0; nAt < request.size() && socket.state() == QAbstractSocket::ConnectedState; nAt += 4000) {
            socket.write(request.mid(nAt, 4000));
            Pump([&] { return socket.bytesToWrite() == 0; });
        }
        QByteArray answer;
        Pump([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        });
        const bool bClosed = bWaitForClose && Pump([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        return std::pair{answer.left(answer.indexOf("\r\n")), bClosed};
    };
    EXPECT_EQ(send(15 * 1024, false).first, "HTTP/1.1 200 OK");
    const auto [statusLine, bClosed] = send(20 * 1024, true);
    EXPECT_EQ(statusLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_TRUE(bClosed);
    const auto [hugeLine, bHugeClosed] = send(1024 * 1024, true);
    EXPECT_EQ(hugeLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_TRUE(bHugeClosed);
}

TEST_F(AWebServer, WelcomesEachWebSocketClientThenBroadcastsAndClosesOnAnythingButPing)
{
    ASSERT_TRUE(Start());
    Client first(m_strBase);
    Open(first, WsUrl());
    ASSERT_TRUE(Pump([&] { return first.messages.size() == 2; }));
    EXPECT_EQ(first.messages[0], "{\"type\":\"plant\"}");
    EXPECT_EQ(first.messages[1], "bin:frame0");

    Client second;  // no Origin, as programs other than browsers
    Open(second, WsUrl());
    ASSERT_TRUE(Pump([&] { return second.messages.size() == 2; }));
    std::thread broadcaster([&] {
        m_pServer->Broadcast({std::make_shared<const WebMessage>(WebMessage{false, "{\"type\":\"status\"}"})});
    });
    broadcaster.join();
    ASSERT_TRUE(Pump([&] { return first.messages.size() == 3 && second.messages.size() == 3; }));
    EXPECT_EQ(second.messages[2], "{\"type\":\"status\"}");

    first.socket.sendTextMessage(" {\"type\": \"ping\"} ");
    second.socket.sendTextMessage(QString(2000, 'x'));
    ASSERT_TRUE(Pump([&] { return second.bClosed; }));
    EXPECT_EQ(second.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_FALSE(first.bClosed);
    EXPECT_TRUE(Pump([&] { return m_pServer->Clients() == 1; }));

    first.socket.sendTextMessage("{\"type\":\"history\"}");
    ASSERT_TRUE(Pump([&] { return first.bClosed; }));
    EXPECT_EQ(first.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(Pump([&] { return m_pServer->Clients() == 0; }));
}

TEST_F(AWebServer, RefusesWebSocketsOfOtherPathsOrOriginsAndBeyondMaxClients)
{
    m_config.m_nMaxClients = 1;
    ASSERT_TRUE(Start());
    Client wrongPath;
    Open(wrongPath, WsUrl("/other"));
    Client wrongOrigin(QStringLiteral("http://evil.example:%1").arg(m_pServer->Port()));
    Open(wrongOrigin, WsUrl());
    for (auto [pClient, szStatus] : {std::pair{&wrongPath, "404"}, std::pair{&wrongOrigin, "403"}}) {
        ASSERT_TRUE(Pump([&] { return pClient->strError.contains(szStatus); })) << pClient->strError.toStdString();
        EXPECT_TRUE(pClient->messages.isEmpty());
    }
    Client admitted(m_strBase);
    Open(admitted, WsUrl());
    ASSERT_TRUE(Pump([&] { return admitted.messages.size() == 2; }));
    Client extra(m_strBase);
    Open(extra, WsUrl());
    ASSERT_TRUE(Pump([&] { return extra.bClosed; }));
    EXPECT_EQ(extra.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(extra.messages.isEmpty());
    EXPECT_FALSE(admitted.bClosed);
}

TEST_F(AWebServer, WithUsersAdmitsWebSocketsOnlyWithASession)
{
    AddUsers();
    ASSERT_TRUE(Start());
    Client stranger(m_strBase);
    Open(stranger, WsUrl());
    ASSERT_TRUE(Pump([&] { return stranger.strError.contains("401"); })) << stranger.strError.toStdString();
    EXPECT_TRUE(stranger.messages.isEmpty());

    Client member(m_strBase);
    Open(member, WsUrl(), Login("anna", "s3cret"));
    EXPECT_TRUE(Pump([&] { return member.messages.size() == 2; }));
}

TEST_F(AWebServer, RefusesToListenBeyondLoopbackWithoutTlsAndLogins)
{
    const std::string strLine = "PyrolanWeb: refusing to listen on 0.0.0.0: beyond loopback TLS (CertificateFile, "
                                "KeyFile) and logins (UsersFile) are required";
    m_config.m_strAddress = "0.0.0.0";
    {
        LogCapture log;
        EXPECT_FALSE(Start());
        EXPECT_TRUE(log.Contains(strLine));
    }
    AddUsers();
    {
        LogCapture log;
        EXPECT_FALSE(Start());  // logins without TLS
        EXPECT_TRUE(log.Contains(strLine));
    }
    m_config.m_strAddress = "::1";
    EXPECT_TRUE(CWebServer::MayListen(m_config, CWebUsers()));
}

#ifdef PYROLAN_OPENSSL
TEST_F(AWebServer, ServesOverTlsWithASecureCookie)
{
    QProcess openssl;
    openssl.start(PYROLAN_OPENSSL,
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout",
                   QString::fromStdString(m_dir.File("key.pem")), "-out", QString::fromStdString(m_dir.File("cert.pem"))});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    m_config.m_strCertificateFile = m_dir.File("cert.pem");
    m_config.m_strKeyFile = m_dir.File("key.pem");
    AddUsers();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(m_strBase.startsWith("https://127.0.0.1:")) << m_strBase.toStdString();

    const Reply page = Request("GET", "/login.html");
    EXPECT_EQ(page.nStatus, 200);
    EXPECT_EQ(page.body, "content of login.html");
    EXPECT_EQ(page.headers.value("x-frame-options"), "DENY");
    EXPECT_EQ(Request("GET", "/").nStatus, 401);
    const Reply login = Request("POST", "/api/login", "{\"user\":\"anna\",\"password\":\"s3cret\"}");
    ASSERT_EQ(login.nStatus, 204);
    EXPECT_TRUE(login.headers.value("set-cookie").contains("; Secure"));
    const QByteArray cookie = login.headers.value("set-cookie").split(';').value(0);
    EXPECT_EQ(Request("GET", "/", {}, cookie).nStatus, 200);

    Client member(m_strBase);
    Open(member, QString(m_strBase).replace(QLatin1String("https"), QLatin1String("wss")) + "/ws", cookie);
    EXPECT_TRUE(Pump([&] { return member.messages.size() == 2; }));
}
#endif
