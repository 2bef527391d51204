// The gateway: its Modbus server fed by its data side, started and stopped together.
#pragma once

#include "CBrokerDataSource.h"
#include "CGatewayConfig.h"
#include "CModbusServer.h"

#include <QDBusConnection>

class CModbusGateway {
public:
    CModbusGateway(const CGatewayConfig& config, const QDBusConnection& connection);
    ~CModbusGateway();
    CModbusGateway(const CModbusGateway&) = delete;
    CModbusGateway& operator=(const CModbusGateway&) = delete;

    // Listens, then starts creating the broker; false when the server cannot listen.
    bool Start();
    // Lets go of the broker and closes every connection.
    void Stop();
    int Port() const { return m_server.Port(); }
    int ClientCount() const { return m_server.ClientCount(); }

private:
    CModbusServer m_server;
    CBrokerDataSource m_source;
};
