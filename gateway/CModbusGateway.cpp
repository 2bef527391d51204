// Wiring of the gateway's two threads.
#include "CModbusGateway.h"

// m_server is declared before m_source, so it is built first and already exists for the source's
// callback, which hands each new image to m_server.Publish.
CModbusGateway::CModbusGateway(const CGatewayConfig& config, const QDBusConnection& connection)
    : m_server(config), m_source(connection, config.m_thresholds,
                                 [this](std::shared_ptr<const CRegisterImage> pImage) { m_server.Publish(std::move(pImage)); })
{
}

CModbusGateway::~CModbusGateway() { Stop(); }

bool CModbusGateway::Start()
{
    if (!m_server.Start())
        return false;
    // Reached only once the server listens, so a failed listen leaves the source unstarted.
    m_source.Start();
    return true;
}

void CModbusGateway::Stop()
{
    m_source.Stop();
    m_server.Stop();
}
