// The web program's log: one line per message on standard error, each starting "PyrolanWeb: ".
#pragma once

void WebLog(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
