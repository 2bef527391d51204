// The gateway's configuration file: listen address, port, unit id, alarm thresholds and client limits.
#pragma once

#include "CRegisterImage.h"

#include <string>

class CGatewayConfig {
public:
    std::string m_strListenAddress = "127.0.0.1";
    int m_nPort = 1502;  // 0: a free port (tests)
    int m_nUnitId = 1;
    AlarmThresholds m_thresholds;
    int m_nMaxClients = 16;
    int m_nIdleTimeoutSeconds = 60;  // a client that sends no whole request for this long is closed

    // Reads "Key=value" lines (keys matched by their beginning without regard to case, the last one
    // counts; other lines are ignored). A value that does not fit keeps the default and is logged.
    // False, with a log line, when the file cannot be read: every value keeps its default.
    bool Read(const std::string& strPath);
    // PYROLAN_GATEWAY_INI when set, else the program's path with its extension replaced by ".ini"
    // when that file exists, else the installation's PyrolanModbusGateway.ini under <sysconfdir>/pyrolan.
    static std::string DefaultPath();
};
