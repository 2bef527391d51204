// CScannerLinkTrace: "SEND" and "READ" lines on the debugger output.
#include "CScannerLinkTrace.h"

#include "DebugOutput.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {
constexpr std::size_t kTraceSize = 512;
} // namespace

void CScannerLinkTrace::OnPacket(const CReadBuffer& buffer)
{
    const char* const szFormat = "READ[id%d, size=%d]='%.*s'\n";
    // A packet too long for the trace buffer is shown by its beginning, the line still closed.
    const int nFrame = std::snprintf(nullptr, 0, szFormat, buffer.nId, buffer.nLength, 0, "");
    const int nRoom = static_cast<int>(kTraceSize) - 1 - nFrame;
    char text[kTraceSize];
    const int n =
        std::snprintf(text, sizeof(text), szFormat, buffer.nId, buffer.nLength, nRoom > 0 ? nRoom : 0, buffer.pData);
    if (n > 0)
        DebugOutputWrite(std::string_view(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(text) - 1)));
}

void CScannerLinkTrace::OnSend(const char* szCommand) { DebugOutputWrite(std::string("SEND '") + szCommand + "'\n"); }
