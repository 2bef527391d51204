// The Modbus TCP server: one thread that polls libmodbus's listening socket and every client's socket,
// answers whole requests from the latest register image, and limits clients and their idle time.
#pragma once

#include "CGatewayConfig.h"
#include "CRegisterImage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct _modbus;

class CModbusServer {
public:
    explicit CModbusServer(const CGatewayConfig& config);
    ~CModbusServer();
    CModbusServer(const CModbusServer&) = delete;
    CModbusServer& operator=(const CModbusServer&) = delete;

    // Listens and starts the serving thread; false, with a log line, when the address cannot be bound.
    bool Start();
    // Closes every connection and the listener and joins the thread.
    void Stop();
    // The port listened on (the one bound when 0 was configured); 0 before Start.
    int Port() const { return m_nPort; }
    // Replaces the image that requests are answered from; callable from any thread.
    void Publish(std::shared_ptr<const CRegisterImage> pImage);
    // Connections being served now.
    int ClientCount() const { return m_nClients; }

private:
    void Loop();
    std::shared_ptr<const CRegisterImage> CurrentImage();

    CGatewayConfig m_config;
    _modbus* m_pListenContext = nullptr;
    int m_nListenSocket = -1;
    std::atomic<int> m_nPort{0};
    std::atomic<int> m_nClients{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::mutex m_imageMutex;
    std::shared_ptr<const CRegisterImage> m_pImage;
};
