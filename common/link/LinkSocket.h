// The socket calls of an instrument link: IPv4 TCP client, commands with their zero byte, receives
// into a pool buffer. Errors come back as errno values; messages are the caller's.
#pragma once

#include "CReadBuffer.h"

#include <cstdint>
#include <functional>

enum eLinkConnect {
    eLinkConnected,
    eLinkSocketFailed,   // socket() failed
    eLinkConnectFailed,  // connect() failed (or was abandoned: ECANCELED); the socket is already closed
};

// Longest real wait between two looks at the stop function while a connect is in progress.
constexpr int kLinkConnectSliceMs = 100;

// Connects to dwAddress (network byte order) and wPort and answers a blocking socket. The address
// 255.255.255.255 never connects: it fails with EADDRNOTAVAIL before any socket call. The connect runs
// non-blocking and is waited for in slices of kLinkConnectSliceMs; when stopped answers true between
// two slices the attempt is abandoned with ECANCELED. Without stopped it waits as long as the system's
// own connect time-out (about two minutes for a peer that never answers). nSliceMs shortens the slices
// for a caller that does more between two looks (a window handling its events).
eLinkConnect LinkConnect(std::uint32_t dwAddress, std::uint16_t wPort, int& nSocket, int& nError,
                         const std::function<bool()>& stopped = {}, int nSliceMs = kLinkConnectSliceMs);
// Sends the text and its terminating zero byte, completing short sends; never raises SIGPIPE.
bool LinkSend(int nSocket, const char* szCommand, int& nError);
// One receive of up to nCapacity bytes: the count, 0 when the peer closed, -1 with nError on error.
int LinkReceive(int nSocket, CReadBuffer& buffer, int& nError);
// Shuts both directions down, which wakes a receive blocked on another thread.
bool LinkShutdown(int nSocket, int& nError);
void LinkClose(int nSocket);
