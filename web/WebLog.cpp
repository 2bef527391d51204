// Formatting of the web program's log lines.
#include "WebLog.h"

#include "DebugOutput.h"

#include <cstdarg>
#include <cstdio>

void WebLog(const char* szFormat, ...)
{
    static constexpr char kPrefix[] = "PyrolanWeb: ";
    char line[1024] = "PyrolanWeb: ";
    va_list args;
    va_start(args, szFormat);
    // The message starts after the 12-character prefix, and the size passed (1012) ends exactly at
    // the buffer's end, so longer text is cut but stays zero-terminated.
    const int nWritten = std::vsnprintf(line + sizeof(kPrefix) - 1, sizeof(line) - sizeof(kPrefix) + 1, szFormat, args);
    va_end(args);
    if (nWritten < 0)
        line[sizeof(kPrefix) - 1] = '\0';
    DebugOutputWrite(line);
}
