// Reading the web program's configuration; numbers are read locale-free.
#include "CWebConfig.h"

#include "ConfigFilePath.h"
#include "WebLog.h"

#include <arpa/inet.h>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <strings.h>
#include <unistd.h>

namespace {

// Longer files are not configuration files.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Strips spaces, tabs and carriage returns at both ends, so lines of CRLF files read like LF ones;
// an all-blank text gives an empty view.
std::string_view Trim(std::string_view text)
{
    const std::size_t nBegin = text.find_first_not_of(" \t\r");
    if (nBegin == std::string_view::npos)
        return {};
    const std::size_t nEnd = text.find_last_not_of(" \t\r");
    return text.substr(nBegin, nEnd - nBegin + 1);
}

bool SameKey(std::string_view key, const char* szName)
{
    // The length is compared first, so "Port" does not match "PortX" and strncasecmp never reads
    // past the key.
    return key.size() == std::char_traits<char>::length(szName) &&
           ::strncasecmp(key.data(), szName, key.size()) == 0;
}

// The whole text must be a decimal number in range, or nValue keeps its earlier value; for
// example, "8080x" fails on end and "70000" fails the port's range, and from_chars accepts no
// leading '+' or blanks.
bool ParseInt(std::string_view text, int nMin, int nMax, int& nValue)
{
    int n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < nMin || n > nMax)
        return false;
    nValue = n;
    return true;
}

bool ParseAddress(std::string_view text, std::string& strValue)
{
    const std::string strText(text);
    // The buffer is sized for IPv6, which covers IPv4 as well; only the text as written is kept.
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, strText.c_str(), address) != 1 && inet_pton(AF_INET6, strText.c_str(), address) != 1)
        return false;
    strValue = strText;
    return true;
}

// Rejects empty names, names longer than PATH_MAX and names with an embedded NUL.
bool ParseName(std::string_view text, std::string& strValue)
{
    if (text.empty() || text.size() > PATH_MAX || text.find('\0') != std::string_view::npos)
        return false;
    strValue = text;
    return true;
}

std::string ProgramFolder()
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length; on
    // failure the current folder stands in.
    const ssize_t nLength = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (nLength <= 0)
        return ".";
    return std::filesystem::path(std::string(path, static_cast<std::size_t>(nLength))).parent_path().string();
}

} // namespace

bool CWebConfig::Read(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::string strText;
    if (file) {
        // One byte more than the limit is asked for, so an over-long file shows itself without
        // being read to its end.
        strText.resize(kMaxFileBytes + 1);
        file.read(strText.data(), static_cast<std::streamsize>(strText.size()));
        strText.resize(static_cast<std::size_t>(file.gcount()));
    }
    // A short read sets both failbit and eofbit and passes here; a file that could not be opened
    // has no eofbit and returns false with every value untouched.
    if (!file && !file.eof()) {
        WebLog("configuration '%s' not read, defaults in use", strPath.c_str());
        return false;
    }
    if (strText.size() > kMaxFileBytes) {
        WebLog("configuration '%s' is longer than %zu bytes, defaults in use", strPath.c_str(), kMaxFileBytes);
        return false;
    }
    ReadText(strText);
    const std::filesystem::path folder = std::filesystem::path(strPath).parent_path();
    // Relative names are resolved against the configuration file's folder; for example,
    // "certs/web.pem" in /etc/pyrolan/PyrolanWeb.ini becomes /etc/pyrolan/certs/web.pem.
    for (std::string* pName : {&m_strCertificateFile, &m_strKeyFile, &m_strUsersFile, &m_strStaticFolder})
        if (!pName->empty() && std::filesystem::path(*pName).is_relative())
            *pName = (folder / *pName).lexically_normal().string();
    return true;
}

// Later lines overwrite earlier ones, and a rejected value leaves its field as it was; a last line
// with no newline is still read.
void CWebConfig::ReadText(std::string_view text)
{
    int nLineNumber = 0;
    while (!text.empty()) {
        const std::size_t nEnd = text.find('\n');
        std::string_view line = text.substr(0, nEnd);
        text = nEnd == std::string_view::npos ? std::string_view() : text.substr(nEnd + 1);
        ++nLineNumber;
        // A UTF-8 byte order mark is stripped, only from the first line.
        if (nLineNumber == 1 && line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3);
        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[')
            continue;
        const std::size_t nEqual = line.find('=');
        // Logged lines are cut to 200 characters.
        const std::string strLine(line.substr(0, 200));
        if (nEqual == std::string_view::npos) {
            WebLog("configuration line %d ignored (needs Key=Value): '%s'", nLineNumber, strLine.c_str());
            continue;
        }
        const std::string_view key = Trim(line.substr(0, nEqual));
        const std::string_view value = Trim(line.substr(nEqual + 1));
        bool bOk = true;
        const char* szRule = nullptr;
        if (SameKey(key, "Address")) {
            szRule = "an IPv4 or IPv6 address";
            bOk = ParseAddress(value, m_strAddress);
        } else if (SameKey(key, "Port")) {
            szRule = "a port from 0 to 65535";
            bOk = ParseInt(value, 0, 65535, m_nPort);
        } else if (SameKey(key, "CertificateFile")) {
            szRule = "a file name";
            bOk = ParseName(value, m_strCertificateFile);
        } else if (SameKey(key, "KeyFile")) {
            szRule = "a file name";
            bOk = ParseName(value, m_strKeyFile);
        } else if (SameKey(key, "UsersFile")) {
            szRule = "a file name";
            bOk = ParseName(value, m_strUsersFile);
        } else if (SameKey(key, "SessionMinutes")) {
            szRule = "minutes from 1 to 10080";
            bOk = ParseInt(value, 1, 10080, m_nSessionMinutes);
        } else if (SameKey(key, "StaticFolder")) {
            szRule = "a folder name";
            bOk = ParseName(value, m_strStaticFolder);
        } else if (SameKey(key, "MaxClients")) {
            szRule = "a count from 1 to 1000";
            bOk = ParseInt(value, 1, 1000, m_nMaxClients);
        } else if (SameKey(key, "IdleSeconds")) {
            szRule = "seconds from 1 to 3600";
            bOk = ParseInt(value, 1, 3600, m_nIdleSeconds);
        } else {
            szRule = "a known key";
            bOk = false;
        }
        if (!bOk)
            WebLog("configuration line %d ignored (needs %s): '%s'", nLineNumber, szRule, strLine.c_str());
    }
}

bool CWebConfig::Loopback() const
{
    in_addr address4{};
    if (inet_pton(AF_INET, m_strAddress.c_str(), &address4) == 1)
        return (ntohl(address4.s_addr) >> 24) == 127;
    in6_addr address6{};
    return inet_pton(AF_INET6, m_strAddress.c_str(), &address6) == 1 && IN6_IS_ADDR_LOOPBACK(&address6);
}

std::string CWebConfig::DefaultPath()
{
    // getenv yields null when PYROLAN_WEB_INI is unset.
    return ChooseConfigPath(std::getenv("PYROLAN_WEB_INI"), ProgramFolder() + "/PyrolanWeb.ini",
                      PYROLAN_SYSCONFDIR "/pyrolan/PyrolanWeb.ini");
}

std::string CWebConfig::DefaultStaticFolder()
{
    const std::string strBeside = ProgramFolder() + "/static";
    std::error_code error;
    // The error_code overload does not throw, so a missing or unreadable folder beside the program
    // falls back to the installed data folder.
    if (std::filesystem::is_directory(strBeside, error))
        return strBeside;
    return PYROLAN_DATADIR "/pyrolan/web";
}
