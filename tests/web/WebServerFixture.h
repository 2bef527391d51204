// A web server on 127.0.0.1 with a fake plant and API, and real HTTP and WebSocket clients of it.
#pragma once

#include "CWebServer.h"
#include "CWebUsers.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>


// The policy allows only the page's own origin for scripts, styles and connections, data: images
// as well, and no framing, base URI or outside form targets.
inline const QByteArray kPolicy = "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                           "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// Qt events run in 5 ms slices between checks, because replies and socket signals only arrive
// through the event loop on this thread.
inline bool Pump(const std::function<bool()>& condition)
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

    // strOrigin is sent as the Origin of the WebSocket handshake; when it is empty, QWebSocket
    // sends its default.
    explicit Client(const QString& strOrigin = {}) : socket(strOrigin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& strText) { messages.push_back(strText.toUtf8()); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& data) { messages.push_back("bin:" + data); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { bClosed = true; });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [this] { strError = socket.errorString(); });
        // SSL errors are ignored so that a test certificate that is not trusted does not stop the
        // connection.
        QObject::connect(&socket, &QWebSocket::sslErrors, [this](const QList<QSslError>&) { socket.ignoreSslErrors(); });
    }
};


class AWebServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char szName[] = "web_tests";
        static char* argv[] = {szName, nullptr};
        // The application object is created once per process, and the static argc and argv outlive
        // it.
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
    }

    void SetUp() override
    {
        // Port 0 lets the system choose a free port, which the server's Url then reports.
        m_config.m_nPort = 0;
        m_config.m_strStaticFolder = m_dir.Path() + "/static";
        // Each file's content names the file, so a response body shows which one was served.
        for (const char* szFile : {"index.html", "app.js", "style.css", "login.html", "login.js", "secret.txt"})
            m_dir.Write(std::string("static/") + szFile, std::string("content of ") + szFile);
    }

    void TearDown() override
    {
        // The server is destroyed first and then every answering thread is joined; a std::thread
        // still joinable when destroyed would call std::terminate.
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
            // The smallest operation and memory limits keep each hash fast in the tests.
            ASSERT_EQ(crypto_pwhash_str(hash, szPassword, std::strlen(szPassword), crypto_pwhash_OPSLIMIT_MIN,
                                        crypto_pwhash_MEMLIMIT_MIN),
                      0);
            strText += std::string(szName) + ":" + hash + "\n";
        }
        // The users file holds one "name:hash" line per user.
        ASSERT_TRUE(m_users.Read(m_dir.Write("users", strText)));
    }

    bool Start()
    {
        // The API answers on a thread of its own, as the real one does.
        m_pServer = std::make_unique<CWebServer>(
            m_config, m_users,
            [] {
                // The welcome supplier gives every page a plant message and one binary frame.
                return WebMessages{std::make_shared<const WebMessage>(WebMessage{false, "{\"type\":\"plant\"}"}),
                                   std::make_shared<const WebMessage>(WebMessage{true, "frame0"})};
            },
            [this](const QString& strPath, const QUrlQuery& query, const QString& strClient, WebRespond fnRespond) {
                m_apiCalls.push_back(strPath + "?" + query.toString() + " from " + strClient);
                // With m_bHoldAnswers set, the respond function is kept unanswered, so the request
                // stays open until a test answers it.
                if (m_bHoldAnswers) {
                    m_held.push_back(std::move(fnRespond));
                    return;
                }
                // Otherwise the request is answered from a new thread with 200 and the body
                // "frame", and that thread is joined in TearDown.
                m_threads.emplace_back([fnRespond = std::move(fnRespond)] {
                    fnRespond(WebResponse{200, "application/octet-stream", "frame"});
                });
            });
        if (!m_pServer->Start())
            return false;
        // Url ends in '/', which is cut off so that paths starting with '/' can be appended.
        m_strBase = m_pServer->Url().chopped(1);
        return true;
    }

    Reply Request(const QByteArray& verb, const QString& strPath, const QByteArray& body = {},
                  const QByteArray& cookie = {})
    {
        QNetworkRequest request(QUrl(m_strBase + strPath));
        // With manual cookie control the manager neither sends nor stores cookies; only the Cookie
        // header set here is sent.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // HTTP/2 is turned off, so every exchange uses HTTP/1.1.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* pReply = m_network.sendCustomRequest(request, verb, body);
        QObject::connect(pReply, &QNetworkReply::sslErrors, pReply, [pReply] { pReply->ignoreSslErrors(); });
        // A timeout fails the expectation with the path, and the reply is read all the same.
        EXPECT_TRUE(Pump([&] { return pReply->isFinished(); })) << strPath.toStdString();
        Reply reply;
        reply.nStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply.body = pReply->readAll();
        reply.error = pReply->error();
        // Header names are lowered, so lookups use lower case whatever case the server sent.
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
        // Only the name=value pair before the first ';' is kept, ready to send back as a Cookie
        // header.
        return reply.headers.value("set-cookie").split(';').value(0);
    }

    QString WsUrl(const char* szPath = "/ws") const
    {
        // Every "http" in the base becomes "ws", so https becomes wss.
        return QString(m_strBase).replace(QLatin1String("http"), QLatin1String("ws")) + szPath;
    }

    void Open(Client& client, const QString& strUrl, const QByteArray& cookie = {})
    {
        QNetworkRequest request{QUrl(strUrl)};
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        // open() returns at once, and the connection and its messages arrive only while events are
        // pumped.
        client.socket.open(request);
    }

    TempDir m_dir;
    CWebConfig m_config;
    CWebUsers m_users;
    std::unique_ptr<CWebServer> m_pServer;
    QString m_strBase;
    QNetworkAccessManager m_network;
    QStringList m_apiCalls;
    bool m_bHoldAnswers = false;
    std::vector<WebRespond> m_held;
    std::vector<std::thread> m_threads;
};

