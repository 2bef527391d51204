// The web server with real HTTP and WebSocket clients on 127.0.0.1: the page and its headers, logins,
// sessions and their bounds, the request bound, the WebSocket's checks and messages, and the refusal
// to listen beyond loopback unprotected.
#include "WebServerFixture.h"

#include <QTest>

// Covers each file the page needs, paths that must not reach the folder and one API path, then
// checks that the four security headers come on the 404s as well as the 200s.
TEST_F(AWebServer, ServesOnlyThePagesFilesAndPutsTheSecurityHeadersOnEveryAnswer)
{
    ASSERT_TRUE(Start());
    struct Case {
        const char* szPath;
        int nStatus;
        const char* szType;
        const char* szBody;
    };
    // A null szBody skips the body check; every 404 is JSON whatever was asked, and /static/ is
    // not a prefix that files are served under.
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
        // kPolicy comes from the fixture and is expected unchanged on every answer, the 404s
        // included.
        EXPECT_EQ(reply.headers.value("content-security-policy"), kPolicy) << c.szPath;
        EXPECT_EQ(reply.headers.value("x-frame-options"), "DENY") << c.szPath;
        EXPECT_EQ(reply.headers.value("x-content-type-options"), "nosniff") << c.szPath;
        EXPECT_EQ(reply.headers.value("referrer-policy"), "no-referrer") << c.szPath;
    }
    // A static file only takes GET, so POST gets 405.
    EXPECT_EQ(Request("POST", "/app.js", "{}").nStatus, 405);
}

TEST_F(AWebServer, HandsApiRequestsOnAndSendsTheAnswerMadeOnAnotherThread)
{
    ASSERT_TRUE(Start());
    // The part after /api/ and its query reach the fixture's handler unchanged, and without users
    // the call is tagged with the peer address.
    const Reply reply = Request("GET", "/api/history?tank=0&plane=1&op=load&time=5");
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.body, "frame");
    EXPECT_EQ(reply.headers.value("content-type"), "application/octet-stream");
    // API answers are marked no-store and still carry the security policy.
    EXPECT_EQ(reply.headers.value("cache-control"), "no-store");
    EXPECT_EQ(reply.headers.value("content-security-policy"), kPolicy);
    ASSERT_EQ(m_apiCalls.size(), 1);
    EXPECT_EQ(m_apiCalls[0], "history?tank=0&plane=1&op=load&time=5 from 127.0.0.1");
}

TEST_F(AWebServer, DropsAnAnswerThatComesAfterItsConnectionEnded)
{
    // The fixture keeps each API answer callback in m_held instead of calling it, so the answer
    // can come after the client is gone.
    m_bHoldAnswers = true;
    ASSERT_TRUE(Start());
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_pServer->Port());
        ASSERT_TRUE(Pump([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write("GET /api/journal HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(Pump([&] { return m_held.size() == 1; }));
        // abort drops the connection at once, without a graceful close, while its answer is still
        // held.
        socket.abort();
    }
    // Qt deletes the server's side of the connection once it saw the end.
    ASSERT_TRUE(Pump([&] { return m_pServer->findChildren<QTcpSocket*>().isEmpty(); }));
    // The late answer is sent from a thread other than the server's; the server has to drop it,
    // since its connection is gone.
    std::thread late([&] { m_held[0](WebResponse{200, "application/json", "{}"}); });
    late.join();
    // Queued after the late answer: when it is answered, the late one has been dealt with.
    m_bHoldAnswers = false;
    // A 200 here shows the server still serves after dropping the late answer.
    EXPECT_EQ(Request("GET", "/api/journal").nStatus, 200);
}

TEST_F(AWebServer, WithUsersAnswersEveryPathButTheLoginPage401UntilALogin)
{
    AddUsers();
    ASSERT_TRUE(Start());
    // /nothing and /ws get 401 too, not 404 or a handshake, so the session check comes before the
    // path is looked at.
    for (const char* szPath : {"/", "/index.html", "/app.js", "/api/session", "/api/history?tank=0", "/nothing", "/ws"}) {
        const Reply reply = Request("GET", szPath);
        EXPECT_EQ(reply.nStatus, 401) << szPath;
        EXPECT_EQ(reply.headers.value("content-security-policy"), kPolicy) << szPath;
    }
    // Logout needs a session as well.
    EXPECT_EQ(Request("POST", "/api/logout").nStatus, 401);
    // Only the login page and the two files it loads are open without a session.
    for (const char* szPath : {"/login.html", "/login.js", "/style.css"})
        EXPECT_EQ(Request("GET", szPath).nStatus, 200) << szPath;
    // A wrong password gets 401 and a body without a password gets 400; neither reaches the API
    // handler, so m_apiCalls stays empty.
    EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"anna\",\"password\":\"wrong\"}").nStatus, 401);
    EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"anna\"}").nStatus, 400);
    EXPECT_TRUE(m_apiCalls.isEmpty());

    // The password is non-ASCII, sent as UTF-8 in the JSON body; a good login answers 204 and sets
    // the cookie.
    const Reply login = Request("POST", "/api/login", "{\"user\":\"boris\",\"password\":\"пароль\"}");
    ASSERT_EQ(login.nStatus, 204);
    const QByteArray setCookie = login.headers.value("set-cookie");
    EXPECT_TRUE(setCookie.startsWith("pyrolan_session=")) << setCookie.constData();
    EXPECT_TRUE(setCookie.contains("; HttpOnly")) << setCookie.constData();
    EXPECT_TRUE(setCookie.contains("; SameSite=Strict")) << setCookie.constData();
    // Over plain HTTP the cookie has no Secure flag; the TLS test expects one.
    EXPECT_FALSE(setCookie.contains("Secure")) << setCookie.constData();
    // Keeps name=value, the part before the first semicolon, as a browser sends it back.
    const QByteArray cookie = setCookie.split(';').value(0);

    EXPECT_EQ(Request("GET", "/", {}, cookie).nStatus, 200);
    EXPECT_EQ(Request("GET", "/api/session", {}, cookie).body, "{\"logins\":true,\"user\":\"boris\"}");
    EXPECT_EQ(Request("GET", "/api/journal?limit=3", {}, cookie).nStatus, 200);
    ASSERT_EQ(m_apiCalls.size(), 1);
    // With users the call is tagged with the session id instead of the peer: mid(16) skips the 16
    // characters of "pyrolan_session=", leaving the id.
    EXPECT_EQ(m_apiCalls[0], "journal?limit=3 from " + QString::fromLatin1(cookie.mid(16)));
    // An id that is well formed, 64 characters long, but was never given out is refused.
    EXPECT_EQ(Request("GET", "/", {}, "pyrolan_session=" + QByteArray(64, 'a')).nStatus, 401);

    EXPECT_EQ(Request("POST", "/api/logout", {}, cookie).nStatus, 204);
    // After the logout the same cookie is refused.
    EXPECT_EQ(Request("GET", "/", {}, cookie).nStatus, 401);
}

TEST_F(AWebServer, RefusesLoginsWith429AfterFiveFailuresAMinute)
{
    AddUsers();
    ASSERT_TRUE(Start());
    // Five wrong passwords from one peer within the minute each get 401.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"anna\",\"password\":\"guess\"}").nStatus, 401) << i;
    // The sixth try gets 429 even with the right password, so the bound is checked before the
    // password; boris is refused too because the bound also counts per peer, and every request
    // here comes from 127.0.0.1.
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
        // 15 KiB of padding keeps the request under the 16 KiB bound, and 20 KiB puts it over.
        const QByteArray request = "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(nPad, 'x') + "\r\n\r\n";
        // In pieces, as a slow client sends it.
        for (qsizetype nAt = 0; nAt < request.size() && socket.state() == QAbstractSocket::ConnectedState; nAt += 4000) {
            socket.write(request.mid(nAt, 4000));
            Pump([&] { return socket.bytesToWrite() == 0; });
        }
        QByteArray answer;
        // Reads until the end of the answer's headers or until the connection has ended.
        Pump([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        });
        const bool bClosed = bWaitForClose && Pump([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        // The answer up to its first CRLF is the status line.
        return std::pair{answer.left(answer.indexOf("\r\n")), bClosed};
    };
    EXPECT_EQ(send(15 * 1024, false).first, "HTTP/1.1 200 OK");
    const auto [statusLine, bClosed] = send(20 * 1024, true);
    EXPECT_EQ(statusLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_TRUE(bClosed);
    // A 1 MiB request gets the same 413 and the connection ends as well.
    const auto [hugeLine, bHugeClosed] = send(1024 * 1024, true);
    EXPECT_EQ(hugeLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_TRUE(bHugeClosed);
}

TEST_F(AWebServer, WelcomesEachWebSocketClientThenBroadcastsAndClosesOnAnythingButPing)
{
    ASSERT_TRUE(Start());
    // A Client given m_strBase sends the server's own origin; on opening, each client gets two
    // welcome messages.
    Client first(m_strBase);
    Open(first, WsUrl());
    ASSERT_TRUE(Pump([&] { return first.messages.size() == 2; }));
    EXPECT_EQ(first.messages[0], "{\"type\":\"plant\"}");
    EXPECT_EQ(first.messages[1], "bin:frame0");

    Client second;  // no Origin, as programs other than browsers
    Open(second, WsUrl());
    ASSERT_TRUE(Pump([&] { return second.messages.size() == 2; }));
    // Broadcast is called from a thread other than the server's, and each open client gets the
    // message as its third.
    std::thread broadcaster([&] {
        m_pServer->Broadcast({std::make_shared<const WebMessage>(WebMessage{false, "{\"type\":\"status\"}"})});
    });
    broadcaster.join();
    ASSERT_TRUE(Pump([&] { return first.messages.size() == 3 && second.messages.size() == 3; }));
    EXPECT_EQ(second.messages[2], "{\"type\":\"status\"}");

    // A ping with spaces around it is accepted, while 2000 characters exceed the bound on incoming
    // messages and close with CloseCodeTooMuchData.
    first.socket.sendTextMessage(" {\"type\": \"ping\"} ");
    second.socket.sendTextMessage(QString(2000, 'x'));
    ASSERT_TRUE(Pump([&] { return second.bClosed; }));
    EXPECT_EQ(second.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_FALSE(first.bClosed);
    // Clients counts open WebSockets, so it drops to 1 once the second is closed.
    EXPECT_TRUE(Pump([&] { return m_pServer->Clients() == 1; }));

    // Any type but ping, here history, closes with CloseCodePolicyViolated.
    first.socket.sendTextMessage("{\"type\":\"history\"}");
    ASSERT_TRUE(Pump([&] { return first.bClosed; }));
    EXPECT_EQ(first.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(Pump([&] { return m_pServer->Clients() == 0; }));
}

TEST_F(AWebServer, ClosesAnIdleConnectionButNotOneWaitingForItsAnswerNorAWebSocket)
{
    // An idle time of one second; answers are held so that waiting keeps a request open without an
    // answer.
    m_config.m_nIdleSeconds = 1;
    m_bHoldAnswers = true;
    ASSERT_TRUE(Start());
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, m_pServer->Port());
    ASSERT_TRUE(Pump([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    // No blank line ends the headers, so the request never completes and the connection only sits
    // idle.
    slow.write("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // never finished
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, m_pServer->Port());
    ASSERT_TRUE(Pump([&] { return waiting.state() == QAbstractSocket::ConnectedState; }));
    waiting.write("GET /api/journal HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(Pump([&] { return m_held.size() == 1; }));
    Client page;
    Open(page, WsUrl());
    // Each ping below is 15 characters, 21 bytes with the masked frame header, so 1200 of them are
    // 25200 bytes, more than 16384.
    ASSERT_TRUE(Pump([&] { return page.messages.size() == 2; }));
    // More than a request's bound of pings: a WebSocket's frames are not counted as a request.
    for (int i = 0; i < 1200; ++i)
        page.socket.sendTextMessage(QStringLiteral("{\"type\":\"ping\"}"));

    // Only the unfinished request is closed for being idle.
    ASSERT_TRUE(Pump([&] { return slow.state() == QAbstractSocket::UnconnectedState; }));
    // Past two idle times the connection that waits and the WebSocket are still there.
    QTest::qWait(2000);
    EXPECT_EQ(waiting.state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(page.bClosed);
    // The held answer, sent after two seconds without traffic, still reaches its client.
    m_held[0](WebResponse{200, "application/json", "{}"});
    ASSERT_TRUE(Pump([&] { return waiting.bytesAvailable() > 0; }));
    EXPECT_TRUE(waiting.readAll().startsWith("HTTP/1.1 200"));
    // Here Broadcast runs on the test thread, and the WebSocket still gets the message.
    m_pServer->Broadcast({std::make_shared<const WebMessage>(WebMessage{false, "{\"type\":\"status\"}"})});
    ASSERT_TRUE(Pump([&] { return page.messages.size() == 3; }));
    EXPECT_FALSE(page.bClosed);
}

TEST_F(AWebServer, DropsAWebSocketClientThatDoesNotReadBeforeItsMessagesPassTheBound)
{
    ASSERT_TRUE(Start());
    QTcpSocket stalled;
    stalled.setReadBufferSize(1024);  // reads no more than this: the rest waits in the kernel, then at the server
    stalled.connectToHost(QHostAddress::LocalHost, m_pServer->Port());
    ASSERT_TRUE(Pump([&] { return stalled.state() == QAbstractSocket::ConnectedState; }));
    // A raw handshake from a socket that reads no more than 1024 bytes, which the server counts as
    // a client.
    stalled.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(Pump([&] { return m_pServer->Clients() == 1; }));
    Client reader;
    Open(reader, WsUrl());
    ASSERT_TRUE(Pump([&] { return reader.messages.size() == 2; }));

    LogCapture log;
    const auto pFrame = std::make_shared<const WebMessage>(WebMessage{true, QByteArray(1024 * 1024, 'f')});
    // The reader already has its two welcome messages, and each 1 MiB broadcast must reach it
    // before the next one is sent.
    qsizetype nSent = 2;
    // At most 64 MiB is sent; the loop ends as soon as the stalled client is dropped, once more
    // than 16777216 bytes, 16 MiB, wait for it at the server.
    for (int i = 0; i < 64 && m_pServer->Clients() == 2; ++i) {
        m_pServer->Broadcast({pFrame});
        ++nSent;
        ASSERT_TRUE(Pump([&] { return reader.messages.size() == nSent; })) << i;
    }
    EXPECT_EQ(m_pServer->Clients(), 1);
    EXPECT_TRUE(log.Contains("PyrolanWeb: client 127.0.0.1 dropped: more than 16777216 bytes waiting to be sent"));
    // Dropping the stalled client leaves the one that reads open.
    EXPECT_FALSE(reader.bClosed);
}

TEST_F(AWebServer, RefusesWebSocketsOfOtherPathsOrOriginsAndBeyondMaxClients)
{
    // One WebSocket client at most.
    m_config.m_nMaxClients = 1;
    ASSERT_TRUE(Start());
    Client wrongPath;
    Open(wrongPath, WsUrl("/other"));
    Client wrongOrigin(QStringLiteral("http://evil.example:%1").arg(m_pServer->Port()));
    Open(wrongOrigin, WsUrl());
    // A wrong path is refused at the handshake with 404 and a foreign origin with 403; neither
    // counts toward the one client.
    for (auto [pClient, szStatus] : {std::pair{&wrongPath, "404"}, std::pair{&wrongOrigin, "403"}}) {
        ASSERT_TRUE(Pump([&] { return pClient->strError.contains(szStatus); })) << pClient->strError.toStdString();
        EXPECT_TRUE(pClient->messages.isEmpty());
    }
    Client admitted(m_strBase);
    Open(admitted, WsUrl());
    ASSERT_TRUE(Pump([&] { return admitted.messages.size() == 2; }));
    Client extra(m_strBase);
    Open(extra, WsUrl());
    // A client past the bound is closed with CloseCodePolicyViolated and gets no welcome, while
    // the admitted one stays open.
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
    // Without a session the handshake is refused with 401.
    ASSERT_TRUE(Pump([&] { return stranger.strError.contains("401"); })) << stranger.strError.toStdString();
    EXPECT_TRUE(stranger.messages.isEmpty());

    Client member(m_strBase);
    const QByteArray cookie = Login("anna", "s3cret");
    // The cookie from Login goes with the handshake.
    Open(member, WsUrl(), cookie);
    EXPECT_TRUE(Pump([&] { return member.messages.size() == 2; }));
    Client other(m_strBase);
    Open(other, WsUrl(), Login("boris", "пароль"));
    EXPECT_TRUE(Pump([&] { return other.messages.size() == 2; }));

    // A logout ends the live page of that session at once, and only that one.
    EXPECT_EQ(Request("POST", "/api/logout", {}, cookie).nStatus, 204);
    ASSERT_TRUE(Pump([&] { return member.bClosed; }));
    EXPECT_EQ(member.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_FALSE(other.bClosed);
}

TEST_F(AWebServer, RefusesToListenBeyondLoopbackWithoutTlsAndLogins)
{
    // The same line is logged whether both logins and TLS are missing or only TLS is.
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
    // ::1 is loopback, so listening there needs neither TLS nor users.
    EXPECT_TRUE(CWebServer::MayListen(m_config, CWebUsers()));
}
