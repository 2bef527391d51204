// Opening a shared region by the name its server answers, accepted only as that server's own object.
#pragma once

#include "CHistoryRegionReader.h"
#include "CLiveRegionReader.h"
#include "HResult.h"
#include "IPyrolanBroker.h"
#include "RegionStatus.h"

#include <cstdint>
#include <string>

// What opening came to.
struct ServerRegionOpen {
    // The server's answer to the name question, the first or the confirming one; a failure leaves the
    // reader closed and status NotOpen.
    HRESULT hrName = E_FAIL;
    // Ok: the reader maps the server's object. Replaced: the object at the name was not held by a
    // running server, or the server answered another name the second time. Else the reader's refusal.
    eRegionStatus status = eRegionStatus_NotOpen;
    std::string strName;
    std::int32_t nSize = 0;
};

// Asks for the region's name and size (GetSharedName, GetSharedName4History), opens it with the reader
// and asks once more. Calls through a broker reach only the server that answered Acquire, and a server
// holds its regions locked as long as it runs, so that no other server can take their names: when the
// same server answers the same name again, the object opened in between was its own. A reader that was
// not accepted is closed.
ServerRegionOpen OpenServerRegion(IPyrolanBroker& broker, CLiveRegionReader& reader);
ServerRegionOpen OpenServerRegion(IPyrolanBrokerHistory& history, CHistoryRegionReader& reader);
