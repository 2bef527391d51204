// Creation of the broker by its class identifier or either program identifier.
#pragma once

#include "IPyrolanBroker.h"
#include "IPyrolanBrokerCallTimeout.h"

#include <QDBusConnection>

#include <functional>
#include <string>

// Accepts the class identifier (with or without braces, any case), "PyrolanServer.PyrolanBroker" or
// "PyrolanServer.PyrolanBroker.1" and answers a broker proxy that holds the broker until the last
// reference to it goes. An unknown identifier answers REGDB_E_CLASSNOTREG, text that is none
// CO_E_CLASSSTRING; a broker that cannot be reached or created answers that failure. fnStop, when
// given, bounds the creation: it is asked about every 20 ms while the server is started and
// acquired, and once it answers true the call gives up with E_ABORT (a worker thread that is told to
// stop need not wait for a server that is slow to answer). nCallTimeoutMs bounds each wait for the
// server, Acquire's and every later call's (RPC_E_TIMEOUT); change it with QueryBrokerCallTimeout.
HRESULT CreatePyrolanBroker(const std::string& strIdentifier, std::shared_ptr<IPyrolanBroker>* ppBroker,
                            const QDBusConnection& connection = QDBusConnection::sessionBus(),
                            const std::function<bool()>& fnStop = {},
                            std::int32_t nCallTimeoutMs = kBrokerDefaultCallTimeoutMs);

// True when the text names the broker's class.
bool IsPyrolanBrokerIdentifier(const std::string& strIdentifier);
