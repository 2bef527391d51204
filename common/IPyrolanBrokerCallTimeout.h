// How long the calls through one broker reference wait for the server; offered by the bus proxy only.
#pragma once

#include "IPyrolanBroker.h"

#include <cstdint>
#include <memory>

// The waiting time of a call unless the caller chose another (libdbus's own default).
inline constexpr std::int32_t kBrokerDefaultCallTimeoutMs = 25000;

// A call that gets no reply within its waiting time answers RPC_E_TIMEOUT; a server that is gone
// answers RPC_S_SERVER_UNAVAILABLE at once, whatever the waiting time.
class IPyrolanBrokerCallTimeout {
public:
    virtual ~IPyrolanBrokerCallTimeout() = default;

    // The waiting time of every later call through this reference (all of its interfaces), in ms;
    // E_INVALIDARG unless nTimeoutMs > 0. Calls already waiting keep theirs.
    virtual HRESULT SetCallTimeout(std::int32_t nTimeoutMs) = 0;
    virtual HRESULT GetCallTimeout(std::int32_t* pnTimeoutMs) = 0;
    // Another reference to the same broker (the same hold on the same server) with a waiting time of
    // its own, so that two threads can wait differently: a worker's short polls beside a
    // user-interface thread's history requests. The hold ends when the last reference of all goes.
    virtual HRESULT CloneWithCallTimeout(std::int32_t nTimeoutMs, std::shared_ptr<IPyrolanBroker>* ppBroker) = 0;
};

// The waiting-time side of a broker reference (any of its interfaces), sharing its ownership.
// E_NOINTERFACE for an object that makes no bus calls (the broker in the server's own process).
template <typename TInterface>
HRESULT QueryBrokerCallTimeout(const std::shared_ptr<TInterface>& pBroker,
                               std::shared_ptr<IPyrolanBrokerCallTimeout>* ppTimeout)
{
    if (ppTimeout == nullptr)
        return E_POINTER;
    *ppTimeout = std::dynamic_pointer_cast<IPyrolanBrokerCallTimeout>(pBroker);
    return *ppTimeout ? S_OK : E_NOINTERFACE;
}
