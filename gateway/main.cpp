// PyrolanModbusGateway: serves the live figures of the plant over Modbus TCP and holds the broker, so
// that the server keeps acquiring and saving history while no display runs. Ends on SIGTERM or SIGINT.
#include "CGatewayConfig.h"
#include "CModbusGateway.h"
#include "GatewayLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> g_bStopRequested{false};

void OnStopSignal(int) { g_bStopRequested = true; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: PyrolanModbusGateway\n  configuration: PYROLAN_GATEWAY_INI or "
                             "PyrolanModbusGateway.ini beside the program or, without one,\n  " PYROLAN_SYSCONFDIR
                             "/pyrolan/PyrolanModbusGateway.ini\n");
        return 2;
    }
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGPIPE, SIG_IGN);

    CGatewayConfig config;
    config.Read(CGatewayConfig::DefaultPath());
    CModbusGateway gateway(config, QDBusConnection::sessionBus());
    if (!gateway.Start())
        return 1;
    std::printf("listening on %s:%d\n", config.m_strListenAddress.c_str(), gateway.Port());
    std::fflush(stdout);

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (g_bStopRequested)
            app.quit();
    });
    timer.start(100);
    app.exec();
    gateway.Stop();
    GatewayLog("PyrolanModbusGateway: stopped");
    return 0;
}
