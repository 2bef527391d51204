// The PyrolanWeb program itself: the refusal to listen beyond loopback unprotected, the password hash
// it prints, and the address line it prints once it listens.
#include "TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <sodium.h>

namespace {

// The system environment is kept except for PYROLAN_WEB_INI, which points the program at the
// test's own ini.
QProcessEnvironment Environment(const std::string& strIni)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PYROLAN_WEB_INI", QString::fromStdString(strIni));
    // The program must not find the desktop's own bus.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pyrolan-web-test");
    return environment;
}

} // namespace

// The ini asks for every address on a free port, with no certificate, key or users file, so the
// program has to stop by itself with code 1 and say why on standard error.
TEST(ThePyrolanWebProgram, RefusesToListenBeyondLoopbackWithoutTlsAndLoginsAndEndsWith1)
{
    TempDir dir;
    QProcess program;
    program.setProcessEnvironment(Environment(dir.Write("PyrolanWeb.ini", "Address=0.0.0.0\nPort=0\n")));
    program.start(PYROLAN_WEB_PATH, QStringList());
    // Thirty seconds covers a slow start; if the program has not ended by then, the test fails.
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAllStandardError().contains(
        "PyrolanWeb: refusing to listen on 0.0.0.0: beyond loopback TLS (CertificateFile, KeyFile) and logins "
        "(UsersFile) are required\n"));
}

TEST(ThePyrolanWebProgram, PrintsTheHashOfThePasswordOnStandardInput)
{
    QProcess program;
    program.start(PYROLAN_WEB_PATH, {"--hash-password"});
    program.write("correct horse\n");
    // Closing the write channel ends the program's input, so it can finish reading the password.
    program.closeWriteChannel();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray hash = program.readAllStandardOutput().trimmed();
    ASSERT_TRUE(hash.startsWith(crypto_pwhash_STRPREFIX)) << hash.constData();
    // libsodium has to be set up in this process before the hash can be checked.
    ASSERT_GE(sodium_init(), 0);
    // 13 is the length of "correct horse" without the newline, so the program must leave the
    // newline out of what it hashes.
    EXPECT_EQ(crypto_pwhash_str_verify(hash.constData(), "correct horse", 13), 0);
}

TEST(ThePyrolanWebProgram, PrintsItsAddressOnceItListensAndEndsOnSigterm)
{
    TempDir dir;
    QProcess program;
    // With no Address line, the line the program prints must name 127.0.0.1.
    program.setProcessEnvironment(Environment(dir.Write("PyrolanWeb.ini", "Port=0\n")));
    program.start(PYROLAN_WEB_PATH, QStringList());
    // The first output on standard output is the address line; if none comes, standard error is
    // shown.
    ASSERT_TRUE(program.waitForReadyRead(30000)) << program.readAllStandardError().constData();
    const QByteArray line = program.readLine();
    EXPECT_TRUE(line.startsWith("listening on http://127.0.0.1:")) << line.constData();
    EXPECT_TRUE(line.endsWith("/\n")) << line.constData();
    // terminate() sends SIGTERM, and the program must answer it with a normal exit and code 0.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
