// The web server over TLS, with a certificate made for the test. Apart from the other server tests:
// under ThreadSanitizer, OpenSSL's uninstrumented calls hide the server thread's locks while it
// answers over TLS, which shows as races that are not there.
#include "WebServerFixture.h"

#include <QProcess>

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
    EXPECT_EQ(Request("POST", "/api/login", "{\"user\":\"" + QByteArray(20 * 1024, 'a') + "\"}").nStatus, 413);

    Client member(m_strBase);
    Open(member, QString(m_strBase).replace(QLatin1String("https"), QLatin1String("wss")) + "/ws", cookie);
    EXPECT_TRUE(Pump([&] { return member.messages.size() == 2; }));
}
