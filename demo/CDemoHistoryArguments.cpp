// Reading PyrolanDemoHistory's command line.
#include "CDemoHistoryArguments.h"

#include <cstdlib>
#include <string_view>

namespace {

// A whole number from 1 to nMax, nothing after it.
bool ParseCount(const char* pszText, int nMax, int& nValue)
{
    // strtol leaves pEnd at the first unread character: pEnd == pszText means no digits, and *pEnd
    // != '\0' means text after them, so "" and "12h" fail, and "0" fails the range test.
    char* pEnd = nullptr;
    const long nRead = std::strtol(pszText, &pEnd, 10);
    if (pEnd == pszText || *pEnd != '\0' || nRead < 1 || nRead > nMax)
        return false;
    nValue = static_cast<int>(nRead);
    return true;
}

} // namespace

const char* CDemoHistoryArguments::Usage()
{
    return "usage: PyrolanDemoHistory --history DIR [--hours N] [--step-seconds N]\n";
}

bool CDemoHistoryArguments::Parse(int argc, const char* const* argv, CDemoHistoryArguments& arguments,
                                  std::string& strError)
{
    // Resetting first means a failed parse never leaves values from before, and any option left
    // out keeps its default of 24 h and 600 s.
    arguments = CDemoHistoryArguments{};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        // Every option takes a value, so an option given last fails, and so does any unknown word;
        // after ++i the message names the value that failed, e.g. "--hours 0" reports '0'.
        bool bOk = i + 1 < argc;
        if (bOk && arg == "--history")
            arguments.m_strRoot = argv[++i];
        else if (bOk && arg == "--hours")
            bOk = ParseCount(argv[++i], kMaxHours, arguments.m_nHours);
        else if (bOk && arg == "--step-seconds")
            bOk = ParseCount(argv[++i], kMaxStepSeconds, arguments.m_nStepSeconds);
        else
            bOk = false;
        if (!bOk) {
            strError = "bad argument '" + std::string(argv[i]) + "'";
            return false;
        }
    }
    if (arguments.m_strRoot.empty()) {
        strError = "no history folder (--history DIR)";
        return false;
    }
    // The slash is added so that names can be joined to the root directly, as the header's "ends
    // in '/'" promises.
    if (arguments.m_strRoot.back() != '/')
        arguments.m_strRoot += '/';
    return true;
}
