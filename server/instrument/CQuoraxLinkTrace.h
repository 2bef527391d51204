// The server's texts about its instrument link: failures always, commands, packets and answers only
// with Debug on.
#pragma once

#include "ILinkTrace.h"

class CQuoraxLinkTrace : public ILinkTrace {
public:
    // bDebug: the sensor's Debug key, set before the link's threads start.
    explicit CQuoraxLinkTrace(const bool& bDebug) : m_bDebug(bDebug) {}

    void OnConnectFailed(eLinkConnect eResult, int nError) override;
    void OnShutdownFailed(int nError) override;
    void OnReadLoop(bool bStarted) override;
    void OnPacket(const CReadBuffer& buffer) override;
    void OnReceiveCancelled() override;
    void OnReceiveFailed(int nError) override;
    void OnSend(const char* szCommand) override;
    void OnSendFailed(int nError) override;
    void OnAnswer(const std::string& strAnswer, std::int32_t nId) override;

private:
    const bool& m_bDebug;
};
