// A minimal loopback peer of the simulator for tests: sends commands, collects what arrives.
#pragma once

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// A minimal peer: sends raw bytes, collects what arrives and remembers how many receives returned data.
class TestClient {
public:
    explicit TestClient(std::uint16_t wPort)
    {
        m_nSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bConnected = connect(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TestClient() { close(m_nSocket); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connected() const { return m_bConnected; }
    void SendRaw(const std::string& strBytes) { ASSERT_EQ(send(m_nSocket, strBytes.data(), strBytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(strBytes.size())); }
    // A command as the server and the tool send it: the text and its zero byte.
    void Send(const std::string& strCommand) { SendRaw(strCommand + '\0'); }

    // Collects until nBytes are in; answers what came (also when less came before the time-out).
    std::string Receive(std::size_t nBytes, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
    {
        WaitUntil([&] { return Poll() || m_strReceived.size() >= nBytes; }, timeout);
        return Take();
    }
    // Collects everything that arrives within a short real-time window.
    std::string ReceiveAll(std::chrono::milliseconds window = std::chrono::milliseconds(150))
    {
        WaitUntil([&] { return Poll(); }, window);
        return Take();
    }
    // True when the peer closed the connection.
    bool WaitForClose()
    {
        WaitUntil([&] { return Poll(); });
        return m_bClosed;
    }
    int Receives() const { return m_nReceives; }

private:
    // Drains the socket without blocking; answers true once the peer has closed.
    bool Poll()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(m_nSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_strReceived.append(buffer, static_cast<std::size_t>(n));
                ++m_nReceives;
                continue;
            }
            if (n == 0)
                m_bClosed = true;
            return m_bClosed;
        }
    }
    std::string Take()
    {
        std::string strOut;
        strOut.swap(m_strReceived);
        return strOut;
    }

    int m_nSocket = -1;
    bool m_bConnected = false;
    bool m_bClosed = false;
    int m_nReceives = 0;
    std::string m_strReceived;
};
