// Reading the gateway's configuration with the project's text reader; numbers are read locale-free.
#include "CGatewayConfig.h"

#include "CEncodedTextFile.h"
#include "ConfigFilePath.h"
#include "GatewayLog.h"
#include "TextConvert.h"

#include <arpa/inet.h>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace {

// Strips spaces and tabs from both ends; a value of only blanks becomes empty.
std::string_view Trim(std::string_view text)
{
    const std::size_t nBegin = text.find_first_not_of(" \t");
    if (nBegin == std::string_view::npos)
        return {};
    const std::size_t nEnd = text.find_last_not_of(" \t");
    return text.substr(nBegin, nEnd - nBegin + 1);
}

bool ParseInt(std::string_view text, int nMin, int nMax, int& nValue)
{
    int n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole value must be the number: "15x" and "" fail, and "70000" is out of range for the
    // port, so each leaves the setting as it was.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || n < nMin || n > nMax)
        return false;
    nValue = n;
    return true;
}

bool ParseFloat(std::string_view text, float& fValue)
{
    float f = 0.0F;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), f);
    // from_chars reads '.' whatever the locale; "inf" and "nan" parse but fail the finiteness
    // test, and a value too large for a float fails with an error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(f))
        return false;
    fValue = f;
    return true;
}

bool ParseAddress(std::string_view text, std::string& strValue)
{
    // Copied so that inet_pton gets a terminated string; only a four-part dotted address passes,
    // so a host name such as localhost is refused.
    const std::string strText(text);
    in_addr address{};
    if (inet_pton(AF_INET, strText.c_str(), &address) != 1)
        return false;
    strValue = strText;
    return true;
}

} // namespace

bool CGatewayConfig::Read(const std::string& strPath)
{
    CEncodedTextFile file;
    if (!file.OpenRead(strPath)) {
        GatewayLog("PyrolanModbusGateway: configuration '%s' not read, defaults in use", strPath.c_str());
        return false;
    }
    std::u16string strLine;
    int nLineNumber = 0;
    while (file.ReadLine(strLine)) {
        ++nLineNumber;
        // Keys are matched on the wide line, values parsed from its narrowed copy.
        const std::string strNarrow = WideToNarrow(strLine);
        const std::size_t nEqual = strNarrow.find('=');
        // Lines without '=' carry no setting and are skipped without a log line.
        if (nEqual == std::string::npos)
            continue;
        // The value is everything after the first '=', trimmed, so "Port = 1502" gives "1502".
        const std::string_view value = Trim(std::string_view(strNarrow).substr(nEqual + 1));
        bool bOk = true;
        const char* szRule = nullptr;
        // Tried in this order; a line belongs to the first key it begins with.
        if (StartsWithNoCase(strLine, "ListenAddress")) {
            szRule = "a dotted IPv4 address";
            bOk = ParseAddress(value, m_strListenAddress);
        } else if (StartsWithNoCase(strLine, "Port")) {
            szRule = "a port from 0 to 65535";
            bOk = ParseInt(value, 0, 65535, m_nPort);
        } else if (StartsWithNoCase(strLine, "UnitId")) {
            szRule = "a unit id from 0 to 255";
            bOk = ParseInt(value, 0, 255, m_nUnitId);
        } else if (StartsWithNoCase(strLine, "Alarm4Top")) {
            szRule = "a number with '.' as decimal point";
            bOk = ParseFloat(value, m_thresholds.fAlarm4Top);
        } else if (StartsWithNoCase(strLine, "Alarm4Other")) {
            szRule = "a number with '.' as decimal point";
            bOk = ParseFloat(value, m_thresholds.fAlarm4Other);
        } else if (StartsWithNoCase(strLine, "MaxClients")) {
            szRule = "a count from 1 to 256";
            bOk = ParseInt(value, 1, 256, m_nMaxClients);
        } else if (StartsWithNoCase(strLine, "IdleTimeout")) {
            szRule = "seconds from 1 to 86400";
            bOk = ParseInt(value, 1, 86400, m_nIdleTimeoutSeconds);
        }
        // Only a recognised key can clear bOk, so szRule is set whenever a line is logged; a key
        // that no branch knows is ignored silently.
        if (!bOk)
            GatewayLog("PyrolanModbusGateway: configuration line %d ignored (needs %s): '%s'", nLineNumber, szRule,
                       strNarrow.c_str());
    }
    // True once the file was opened, however many lines were ignored.
    return true;
}

std::string CGatewayConfig::DefaultPath()
{
    std::string strBeside = "PyrolanModbusGateway.ini";
    char path[PATH_MAX];
    // readlink does not terminate the path, hence the byte left free and the length passed to
    // assign; on failure the bare file name remains.
    if (const ssize_t nLength = readlink("/proc/self/exe", path, sizeof(path) - 1); nLength > 0) {
        strBeside.assign(path, static_cast<std::size_t>(nLength));
        const std::size_t nSlash = strBeside.rfind('/');
        const std::size_t nDot = strBeside.rfind('.');
        // An extension is dropped only when its dot comes after the last slash:
        // "/opt/gw.d/gateway" keeps its name and becomes "/opt/gw.d/gateway.ini".
        if (nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash))
            strBeside.erase(nDot);
        strBeside += ".ini";
    }
    return ChooseConfigPath(std::getenv("PYROLAN_GATEWAY_INI"), strBeside,
                      PYROLAN_SYSCONFDIR "/pyrolan/PyrolanModbusGateway.ini");
}

