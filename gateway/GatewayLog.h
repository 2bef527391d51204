// The gateway's log: one line per message with the local time to the millisecond, on the debugger output.
#pragma once

void GatewayLog(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
