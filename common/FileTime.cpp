// FILETIME conversions through the C library's local-time functions.
#include "FileTime.h"

#include <algorithm>
#include <ctime>

FILETIME64 FileTimeFromUnixNanoseconds(std::int64_t nanoseconds)
{
    const std::int64_t seconds = nanoseconds / 1'000'000'000LL;
    const std::int64_t rest = nanoseconds % 1'000'000'000LL;
    return static_cast<FILETIME64>(seconds + kFileTimeEpochOffsetSeconds) * kFileTimeTicksPerSecond +
           static_cast<FILETIME64>(rest / 100);
}

bool FileTimeToLocalCalendar(FILETIME64 ft, CalendarTime& local)
{
    const std::int64_t seconds = static_cast<std::int64_t>(ft / kFileTimeTicksPerSecond) - kFileTimeEpochOffsetSeconds;
    const time_t unixSeconds = static_cast<time_t>(seconds);
    std::tm parts{};
    if (localtime_r(&unixSeconds, &parts) == nullptr)
        return false;
    local.nYear = parts.tm_year + 1900;
    local.nMonth = parts.tm_mon + 1;
    local.nDayOfWeek = parts.tm_wday;
    local.nDay = parts.tm_mday;
    local.nHour = parts.tm_hour;
    local.nMinute = parts.tm_min;
    local.nSecond = parts.tm_sec;
    local.nMilliseconds = static_cast<int>((ft % kFileTimeTicksPerSecond) / 10'000);
    return true;
}

namespace {

// mktime with the daylight-saving flag given; true when the result shows the same local time again.
bool ReadLocalTime(const CalendarTime& local, int nDst, std::int64_t& nSeconds)
{
    std::tm parts{};
    parts.tm_year = local.nYear - 1900;
    parts.tm_mon = local.nMonth - 1;
    parts.tm_mday = local.nDay;
    parts.tm_hour = local.nHour;
    parts.tm_min = local.nMinute;
    parts.tm_sec = local.nSecond;
    parts.tm_isdst = nDst;
    const time_t unixSeconds = mktime(&parts);
    nSeconds = static_cast<std::int64_t>(unixSeconds);
    std::tm back{};
    return localtime_r(&unixSeconds, &back) != nullptr && back.tm_year == local.nYear - 1900 &&
           back.tm_mon == local.nMonth - 1 && back.tm_mday == local.nDay && back.tm_hour == local.nHour &&
           back.tm_min == local.nMinute && back.tm_sec == local.nSecond;
}

int DaysInMonth(int nYear, int nMonth)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nMonth == 2 && bLeap ? 29 : kDays[nMonth - 1];
}

} // namespace

bool LocalCalendarToFileTime(const CalendarTime& local, FILETIME64& ft)
{
    if (local.nMonth < 1 || local.nMonth > 12 || local.nDay < 1 || local.nHour < 0 || local.nHour > 23 ||
        local.nMinute < 0 || local.nMinute > 59 || local.nSecond < 0 || local.nSecond > 59 ||
        local.nMilliseconds < 0 || local.nMilliseconds > 999 || local.nYear < 1601 || local.nYear > 30827 ||
        local.nDay > DaysInMonth(local.nYear, local.nMonth))
        return false;
    // mktime left to guess the daylight-saving flag resolves a time of the hour that the autumn change
    // repeats by whatever its previous call left behind, so one local time would give two. Both readings
    // are tried: of those that show the time again the earlier counts (the first pass through the
    // repeated hour); a time skipped by the spring change shows in neither and takes the later reading,
    // the time the clock showed an hour on.
    std::int64_t summer = 0;
    std::int64_t winter = 0;
    const bool summerShows = ReadLocalTime(local, 1, summer);
    const bool winterShows = ReadLocalTime(local, 0, winter);
    std::int64_t unixSeconds = 0;
    if (summerShows && winterShows)
        unixSeconds = std::min(summer, winter);
    else if (summerShows || winterShows)
        unixSeconds = summerShows ? summer : winter;
    else if (summer != -1 && winter != -1)
        unixSeconds = std::max(summer, winter);
    else
        return false;
    const std::int64_t seconds = unixSeconds + kFileTimeEpochOffsetSeconds;
    if (seconds < 0)
        return false;
    ft = static_cast<FILETIME64>(seconds) * kFileTimeTicksPerSecond +
         static_cast<FILETIME64>(local.nMilliseconds) * 10'000ULL;
    return true;
}
