// The web program's configuration file: listen address and port, TLS files, users file, session
// length, the page's folder and the number of WebSocket clients.
#pragma once

#include <string>
#include <string_view>

class CWebConfig {
public:
    std::string m_strAddress = "127.0.0.1";
    int m_nPort = 8080;  // 0: a free port (tests)
    std::string m_strCertificateFile;
    std::string m_strKeyFile;
    std::string m_strUsersFile;
    int m_nSessionMinutes = 480;
    std::string m_strStaticFolder;  // empty: DefaultStaticFolder()
    int m_nMaxClients = 100;
    // An HTTP connection that sends nothing for this long, and waits for no answer, is closed.
    int m_nIdleSeconds = 60;

    // Reads the file; relative file and folder names in it are taken from the file's folder. False,
    // with a log line, when the file cannot be read: every value keeps its default.
    bool Read(const std::string& strPath);
    // "Key=Value" lines (keys without regard to case, the last one counts); blank lines, section
    // headers and ';' or '#' comments are skipped. Every other line that does not fit keeps the
    // default and is logged with its number.
    void ReadText(std::string_view text);

    // True when TLS is configured (both files named).
    bool Tls() const { return !m_strCertificateFile.empty() && !m_strKeyFile.empty(); }
    // True when the address is a loopback address (127.0.0.0/8 or ::1).
    bool Loopback() const;

    // PYROLAN_WEB_INI when set, else PyrolanWeb.ini beside the program when it exists, else the
    // installation's one under <sysconfdir>/pyrolan.
    static std::string DefaultPath();
    // "static" beside the program when it exists, else the installation's <datadir>/pyrolan/web.
    static std::string DefaultStaticFolder();
};
