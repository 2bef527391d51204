// What an instrument link reports while it works; each program writes its own texts for it.
#pragma once

#include "CReadBuffer.h"
#include "LinkSocket.h"

#include <cstdint>
#include <string>

class ILinkTrace {
public:
    virtual ~ILinkTrace() = default;
    // socket() or connect() failed; not called for a connect abandoned because the link was stopped.
    virtual void OnConnectFailed(eLinkConnect /*eResult*/, int /*nError*/) {}
    virtual void OnShutdownFailed(int /*nError*/) {}
    // The READ loop thread began or ended.
    virtual void OnReadLoop(bool /*bStarted*/) {}
    // A packet was received and numbered.
    virtual void OnPacket(const CReadBuffer& /*buffer*/) {}
    // A receive interrupted by a signal when the link was being stopped.
    virtual void OnReceiveCancelled() {}
    // A receive error ends the READ loop.
    virtual void OnReceiveFailed(int /*nError*/) {}
    // Before a command is sent.
    virtual void OnSend(const char* /*szCommand*/) {}
    virtual void OnSendFailed(int /*nError*/) {}
    virtual void OnAnswer(const std::string& /*strAnswer*/, std::int32_t /*nId*/) {}
};
