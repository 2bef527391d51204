// PyrolanDemoHistory: writes a day of stored images of the demo plant before the demo starts.
#include "CDemoHistoryWriter.h"
#include "TimeSource.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool ParseSeconds(const char* pszText, int& nValue)
{
    char* pEnd = nullptr;
    const long nRead = std::strtol(pszText, &pEnd, 10);
    if (pEnd == pszText || *pEnd != '\0' || nRead < 1 || nRead > 366L * 86400)
        return false;
    nValue = static_cast<int>(nRead);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string strRoot;
    int nHours = 24;
    int nStep = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        bool bOk = i + 1 < argc;
        if (bOk && arg == "--history")
            strRoot = argv[++i];
        else if (bOk && arg == "--hours")
            bOk = ParseSeconds(argv[++i], nHours);
        else if (bOk && arg == "--step-seconds")
            bOk = ParseSeconds(argv[++i], nStep);
        else
            bOk = false;
        if (!bOk) {
            std::fprintf(stderr, "PyrolanDemoHistory: bad argument '%s'\n"
                                 "usage: PyrolanDemoHistory --history DIR [--hours N] [--step-seconds N]\n",
                         argv[i]);
            return 2;
        }
    }
    if (strRoot.empty()) {
        std::fprintf(stderr, "usage: PyrolanDemoHistory --history DIR [--hours N] [--step-seconds N]\n");
        return 2;
    }
    if (strRoot.back() != '/')
        strRoot += '/';

    const auto start = std::chrono::steady_clock::now();
    CDemoHistoryWriter writer(SimPlant::Demo());
    std::string strError;
    const int nFiles = writer.Write(strRoot, TimeSource().SystemFileTime(), nHours * 3600, nStep, strError);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!strError.empty()) {
        std::fprintf(stderr, "PyrolanDemoHistory: %s\n", strError.c_str());
        return 1;
    }
    std::printf("%d images of %d planes over %d h written in %.2f s under %s\n", nFiles, writer.PlaneCount(), nHours,
                dSeconds, strRoot.c_str());
    return 0;
}
