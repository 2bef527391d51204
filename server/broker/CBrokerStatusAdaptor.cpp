// Bus calls of PyrolanServer.Status, forwarded to the broker on the main thread.
#include "CBrokerStatusAdaptor.h"

#include "BusErrors.h"

CBrokerStatusAdaptor::CBrokerStatusAdaptor(CBrokerBusObject* pObject) : QDBusAbstractAdaptor(pObject), m_pObject(pObject)
{
}

std::shared_ptr<CPyrolanBroker> CBrokerStatusAdaptor::Broker()
{
    std::shared_ptr<CPyrolanBroker> broker;
    if (!Succeeded(m_pObject->BrokerForCall(m_pObject->message().service(), &broker)))
        return nullptr;
    return broker;
}

bool CBrokerStatusAdaptor::Succeeded(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return true;
    m_pObject->sendErrorReply(BusErrorName(hr), BusErrorMessage(hr));
    return false;
}

bool CBrokerStatusAdaptor::GetInstrumentStatus(double& pdSecondsSinceTrace, qulonglong& pnTracesDecoded,
                                               qulonglong& pnMalformedBlocks, qulonglong& pnConnections)
{
    bool bConnected = false;
    double dSeconds = -1.0;
    std::uint64_t nTraces = 0, nMalformed = 0, nConnections = 0;
    if (auto broker = Broker())
        Succeeded(broker->GetInstrumentStatus(&bConnected, &dSeconds, &nTraces, &nMalformed, &nConnections));
    pdSecondsSinceTrace = dSeconds;
    pnTracesDecoded = nTraces;
    pnMalformedBlocks = nMalformed;
    pnConnections = nConnections;
    return bConnected;
}

double CBrokerStatusAdaptor::GetPlaneAge(qint32 nTankIndex, qint32 nPlaneIndex)
{
    double dSeconds = -1.0;
    if (auto broker = Broker())
        Succeeded(broker->GetPlaneAge(nTankIndex, nPlaneIndex, &dSeconds));
    return dSeconds;
}
