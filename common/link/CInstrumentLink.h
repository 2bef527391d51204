// The instrument link of the server and of the configuration tool: a connection made without
// blocking, its READ loop over the pool of ten receive buffers, commands, their answers and the
// numbers in them. The owner's stop predicate ends every wait; reports go to the owner's ILinkTrace.
#pragma once

#include "CReadBufferPool.h"
#include "ILinkTrace.h"
#include "LinkSocket.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CInstrumentLink {
public:
    using StopPredicate = CReadBufferPool::StopPredicate;

    // stopped: the owner's own stop (and cancel) flags, asked from the link's threads; none: only
    // Disconnect stops the link.
    explicit CInstrumentLink(ILinkTrace& trace, StopPredicate stopped = {});
    ~CInstrumentLink();  // Disconnect
    CInstrumentLink(const CInstrumentLink&) = delete;
    CInstrumentLink& operator=(const CInstrumentLink&) = delete;

    bool AllocateBuffers() { return m_buffers.Allocate(); }
    void ReleaseBuffers() { m_buffers.Release(); }
    CReadBufferPool& Buffers() { return m_buffers; }
    const CReadBufferPool& Buffers() const { return m_buffers; }

    // Connects to dwAddress (network byte order) and wPort without blocking, looking at the stop
    // predicate and at waiting (when given: e.g. a window that handles its events and answers true once
    // the user cancelled) at least every nSliceMs (at most kLinkConnectSliceMs). Answers the connected
    // socket, or -1 with eResult and nError; nError is ECANCELED when the wait was given up. Failures
    // other than a stop go to the trace.
    int Connect(std::uint32_t dwAddress, std::uint16_t wPort, eLinkConnect& eResult, int& nError,
                const StopPredicate& waiting = {}, int nSliceMs = kLinkConnectSliceMs);
    // Keeps the socket as the link's connection and starts the READ loop thread on it. Throws
    // std::system_error as std::thread does when no thread can be made (the socket is then closed).
    void StartReading(int nSocket);
    // Ends the connection: marks the link stopped, shuts the socket down so that a blocked receive
    // returns (trace on failure), wakes the waits, joins the READ loop, then closes the socket.
    void Disconnect();
    bool IsConnected() const { return m_socket.load() >= 0; }

    // The READ loop: receives packets into free buffers until stopped or a receive error ends it.
    void ReadLoop(int nSocket);
    // Sends the command and its zero byte; the send tick is taken before sending.
    bool SendRequest(int nSocket, const char* szCommand, std::uint32_t& dwSendTick);
    bool SendRequest(const char* szCommand, std::uint32_t& dwSendTick);
    // The first packet that arrived at or after the send tick, without trailing zero, LF and CR bytes;
    // empty when none came within about one second.
    std::string FindAnswer(std::uint32_t dwSendTick);
    // Wakes every wait of the link so that it looks at the stop predicate again.
    void Wake() { m_buffers.Wake(); }
    bool Stopped() const;

    // Numbers in answers, read as atoi and atof read them in the C locale: leading blanks, an optional
    // sign, digits (and fraction and exponent); no number gives 0. Integers saturate at 32 bits.
    static std::int32_t AnswerInteger(const std::string& strAnswer);
    static double AnswerReal(const std::string& strAnswer);

private:
    ILinkTrace& m_trace;
    StopPredicate m_stopped;
    CReadBufferPool m_buffers;
    std::atomic<int> m_socket{-1};
    std::atomic<bool> m_bDisconnect{false};
    std::thread m_threadRead;
};
