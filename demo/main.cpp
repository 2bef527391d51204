// PyrolanDemoHistory: writes a day of stored images of the demo plant before the demo starts.
#include "CDemoHistoryArguments.h"
#include "CDemoHistoryWriter.h"
#include "TimeSource.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    CDemoHistoryArguments arguments;
    std::string strError;
    // Exits with 2 and the usage text for a bad command line, and with 1 for a failed write.
    if (!CDemoHistoryArguments::Parse(argc, argv, arguments, strError)) {
        std::fprintf(stderr, "PyrolanDemoHistory: %s\n%s", strError.c_str(), CDemoHistoryArguments::Usage());
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    // The timing includes the writer's construction, which reads the demo plant's configuration;
    // the seed is the default 1.
    CDemoHistoryWriter writer(SimPlant::Demo());
    // The history ends at the current system time, where a simulator started next takes over.
    const int nFiles = writer.Write(arguments.m_strRoot, TimeSource().SystemFileTime(), arguments.SpanSeconds(),
                                    arguments.m_nStepSeconds, strError);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Failure is judged by strError, since Write also answers a count of the files written before
    // it stopped.
    if (!strError.empty()) {
        std::fprintf(stderr, "PyrolanDemoHistory: %s\n", strError.c_str());
        return 1;
    }
    std::printf("%d images of %d planes over %d h written in %.2f s under %s\n", nFiles, writer.PlaneCount(),
                arguments.m_nHours, dSeconds, arguments.m_strRoot.c_str());
    return 0;
}
