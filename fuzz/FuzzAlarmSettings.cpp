// Fuzz target: the alarm rules reader on arbitrary file content.
#include "CAlarmSettings.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CAlarmSettings settings;
    std::vector<std::string> vErrors;
    settings.Read(std::string_view(reinterpret_cast<const char*>(data), size), vErrors);
    // Whatever the file says, the rules stay usable: finite numbers within their ranges.
    const bool bUsable = std::isfinite(settings.m_fAlarm4Top) && std::isfinite(settings.m_fAlarm4Other)
        && settings.m_fExpandFraction >= 0.0F && settings.m_fExpandFraction <= 1.0F && settings.m_fDeadband >= 0.0F
        && settings.m_fDeadband <= 100.0F && settings.m_nPersistence >= 1 && settings.m_fDeepenStep > 0.0F
        && settings.m_fDeepenStep <= 100.0F && settings.m_nNoDataSeconds >= 1 && settings.m_nRetentionDays >= 1;
    if (!bUsable)
        __builtin_trap();
    return 0;
}
