// Formatting of the gateway's log lines.
#include "GatewayLog.h"

#include "DebugOutput.h"
#include "FileTime.h"
#include "TimeSource.h"

#include <cstdarg>
#include <cstdio>

void GatewayLog(const char* szFormat, ...)
{
    CalendarTime now;
    // If the time cannot be converted, the prefix shows a zeroed time.
    if (!FileTimeToLocalCalendar(TimeSource().SystemFileTime(), now))
        now = CalendarTime{};
    char line[1024];
    // The modulos bound each field to the width of the fixed prefix.
    const int nPrefix = std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d: ", now.nHour % 100, now.nMinute % 100,
                                      now.nSecond % 100, now.nMilliseconds % 1000);
    va_list args;
    va_start(args, szFormat);
    const int nWritten = std::vsnprintf(line + nPrefix, sizeof(line) - static_cast<std::size_t>(nPrefix), szFormat, args);
    va_end(args);
    // On a formatting error, only the time prefix is written. A message too long for the buffer is
    // cut off by vsnprintf.
    if (nWritten < 0)
        line[nPrefix] = '\0';
    DebugOutputWrite(line);
}
