// The configuration tool's traces of its instrument link: every command and every packet; the tool
// reports failures only through the link's results.
#pragma once

#include "ILinkTrace.h"

class CScannerLinkTrace : public ILinkTrace {
public:
    void OnPacket(const CReadBuffer& buffer) override;
    void OnSend(const char* szCommand) override;
};
