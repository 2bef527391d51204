// What the process's one status watcher last learnt of the server a broker reference talks to.
#pragma once

#include "IPyrolanBroker.h"

#include <cstdint>
#include <memory>
#include <vector>

// Every control of a process and the gateway read the server's freshness from one watcher, which asks
// the status interface at most three times a second whatever their number, and follows the owner of
// the broker's bus name, so that a server that has gone is told at once from one that is only slow.
class IPyrolanBrokerStatusWatch {
public:
    struct Reading {
        // S_OK: the server answered the last status call; S_FALSE: no answer yet; RPC_E_TIMEOUT: the last
        // call got no answer in time, the server still owns the name (slow, not gone);
        // RPC_S_SERVER_UNAVAILABLE: the server has gone (its bus name lost that owner, or the bus knew it
        // no more); CO_E_SERVER_STOPPING: it refused a call because it is ending.
        HRESULT hrServer = S_FALSE;
        // Milliseconds since the server last answered (since the watch began when it never did).
        std::uint32_t dwSilentMs = 0;
        bool bConnected = false;             // as GetInstrumentStatus answered it last
        double dSecondsSinceTrace = -1.0;    // likewise, as of dwSinceStatusMs ago
        std::uint32_t dwSinceStatusMs = 0;
        std::vector<double> vPlaneAges;      // GetPlaneAges' last answer, global plane order
        std::uint32_t dwSinceAgesMs = 0;     // how long ago it came
        std::uint64_t nAgesRead = 0;         // answers of GetPlaneAges so far: a new one when it changed
    };

    // A broker reference that can give its watch (the bus proxy).
    class ISource {
    public:
        virtual ~ISource() = default;
        virtual HRESULT WatchStatus(std::shared_ptr<IPyrolanBrokerStatusWatch>* ppWatch) = 0;
    };

    virtual ~IPyrolanBrokerStatusWatch() = default;
    // What the watcher holds now; makes no bus call.
    virtual Reading Read() = 0;
};

// The watch of the server the broker reference talks to; E_NOINTERFACE for an object that makes no bus
// calls (a broker in the process), whose status side is asked directly.
inline HRESULT QueryBrokerStatusWatch(const std::shared_ptr<IPyrolanBroker>& pBroker,
                                      std::shared_ptr<IPyrolanBrokerStatusWatch>* ppWatch)
{
    if (ppWatch == nullptr)
        return E_POINTER;
    ppWatch->reset();
    const auto pSource = std::dynamic_pointer_cast<IPyrolanBrokerStatusWatch::ISource>(pBroker);
    return pSource ? pSource->WatchStatus(ppWatch) : E_NOINTERFACE;
}
