// Fuzz target: the web program's configuration reader on arbitrary text.
#include "CWebConfig.h"
#include "DebugOutput.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Runs once per process, silencing the debug output before the first input is read; the cast
    // below only marks the flag as used.
    static const bool bQuiet = [] {
        SetDebugOutputSink([](std::string_view) {}, false);
        return true;
    }();
    (void)bQuiet;
    CWebConfig config;
    config.ReadText(std::string_view(reinterpret_cast<const char*>(data), size));
    // Any text must leave the port, the client count and the session minutes within their ranges.
    if (config.m_nPort < 0 || config.m_nPort > 65535 || config.m_nMaxClients < 1 || config.m_nMaxClients > 1000 ||
        config.m_nSessionMinutes < 1 || config.m_nSessionMinutes > 10080)
        __builtin_trap();
    return 0;
}
