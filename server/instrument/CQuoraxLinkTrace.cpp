// CQuoraxLinkTrace: the server log's lines about the instrument link.
#include "CQuoraxLinkTrace.h"

#include "DebugPrint.h"

// A socket() failure is logged on its own; every other result passed here is logged as a connect()
// error with the same code.
void CQuoraxLinkTrace::OnConnectFailed(eLinkConnect eResult, int nError)
{
    if (eResult == eLinkSocketFailed)
        DebugPrintW(L"\nERROR: socket() error %d\r\n", nError);
    else
        DebugPrintW(L"\nERROR: connect() error %d\r\n", nError);
}

void CQuoraxLinkTrace::OnShutdownFailed(int nError) { DebugPrintW(L"\nERROR: shutdown() error %d\r\n", nError); }

void CQuoraxLinkTrace::OnReadLoop(bool bStarted)
{
    DebugPrint(bStarted ? "+++ start READ loop +++" : "--- end READ loop ---");
}

void CQuoraxLinkTrace::OnPacket(const CReadBuffer& buffer)
{
    // The referenced flag is read at each call, so per-packet lines follow the sensor's current
    // Debug setting.
    if (!m_bDebug)
        return;
    // Packets of up to 33 bytes are quoted with their content; longer ones show only their id and
    // size.
    if (buffer.nLength <= 33)
        DebugPrint("PyrolanServer::READ[id%d, size=%d]='%s'\n", buffer.nId, buffer.nLength, buffer.pData);
    else
        DebugPrint("PyrolanServer::READ[id%d, size=%d]\n", buffer.nId, buffer.nLength);
}

void CQuoraxLinkTrace::OnReceiveCancelled() { DebugPrintW(L"ReadLoop:: recv() cancel by MainLoop\r\n"); }

void CQuoraxLinkTrace::OnReceiveFailed(int nError) { DebugPrintW(L"\nERROR: recv() error %d\r\n", nError); }

void CQuoraxLinkTrace::OnSend(const char* szCommand)
{
    if (m_bDebug)
        DebugPrint(">>> SendRequest '%s'\n", szCommand);
}

void CQuoraxLinkTrace::OnSendFailed(int nError) { DebugPrintW(L"\nERROR: send() error %d\r\n", nError); }

void CQuoraxLinkTrace::OnAnswer(const std::string& strAnswer, std::int32_t nId)
{
    if (m_bDebug)
        DebugPrint("<<< FindAnswer '%s' into data[%d]\n", strAnswer.c_str(), nId);
}
