// The broker's freshness interface: is the instrument connected, and how old is each plane's picture.
#pragma once

#include "IPyrolanBroker.h"

#include <cstdint>
#include <memory>
#include <vector>

// Null [out] pointers are skipped; a method answers E_POINTER when all of them are null. Without a
// sensor the broker answers E_ACCESSDENIED, as the layout methods do.
class IPyrolanBrokerStatus {
public:
    virtual ~IPyrolanBrokerStatus() = default;

    // pbConnected: the instrument answers (the simulated sensor: always); pdSecondsSinceTrace: since the
    // last trace was decoded, -1 before the first; then the traces decoded, the malformed data blocks
    // skipped and the connections made since the server started.
    virtual HRESULT GetInstrumentStatus(bool* pbConnected, double* pdSecondsSinceTrace,
                                        std::uint64_t* pnTracesDecoded, std::uint64_t* pnMalformedBlocks,
                                        std::uint64_t* pnConnections) = 0;
    // Seconds since any line of the plane was last renewed, -1 when never; E_INVALIDARG for a plane
    // that does not exist (as GetPlaneInfo).
    virtual HRESULT GetPlaneAge(std::int32_t nTankIndex, std::int32_t nPlaneIndex, double* pdSeconds) = 0;
    // Every plane's age at once, in global plane order (tank x 6 + plane), one entry per plane the
    // broker has: a watcher asks once instead of once per plane.
    virtual HRESULT GetPlaneAges(std::vector<double>* pvSeconds) = 0;
};

// The status side of a broker, sharing its ownership. E_NOINTERFACE when the object has none.
inline HRESULT QueryBrokerStatus(const std::shared_ptr<IPyrolanBroker>& pBroker,
                                 std::shared_ptr<IPyrolanBrokerStatus>* ppStatus)
{
    if (ppStatus == nullptr)
        return E_POINTER;
    *ppStatus = std::dynamic_pointer_cast<IPyrolanBrokerStatus>(pBroker);
    return *ppStatus ? S_OK : E_NOINTERFACE;
}
