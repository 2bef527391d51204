// Bus calls of PyrolanServer.Status, forwarded to the broker on the thread of the object that serves them.
#include "CBrokerStatusAdaptor.h"

#include "BusErrors.h"

CBrokerStatusAdaptor::CBrokerStatusAdaptor(CBrokerCallObject* pObject) : QDBusAbstractAdaptor(pObject), m_pObject(pObject)
{
}

// Passes the calling client's bus name with the work. A failing HRESULT becomes the bus error
// reply, named and worded from that HRESULT, and Qt then sends it in place of the slot's return
// value.
void CBrokerStatusAdaptor::Serve(const CBrokerCallObject::BrokerWork& work)
{
    const HRESULT hr = m_pObject->CallBroker(m_pObject->message().service(), work);
    if (FAILED(hr))
        m_pObject->sendErrorReply(BusErrorName(hr), BusErrorMessage(hr));
}

bool CBrokerStatusAdaptor::GetInstrumentStatus(double& pdSecondsSinceTrace, qulonglong& pnTracesDecoded,
                                               qulonglong& pnMalformedBlocks, qulonglong& pnConnections)
{
    // These are the answers when the work fails: disconnected, -1 seconds and zero counts. They
    // are returned only alongside the error reply.
    bool bConnected = false;
    double dSeconds = -1.0;
    std::uint64_t nTraces = 0, nMalformed = 0, nConnections = 0;
    Serve([&](CPyrolanBroker& broker) {
        return broker.GetInstrumentStatus(&bConnected, &dSeconds, &nTraces, &nMalformed, &nConnections);
    });
    pdSecondsSinceTrace = dSeconds;
    pnTracesDecoded = nTraces;
    pnMalformedBlocks = nMalformed;
    pnConnections = nConnections;
    return bConnected;
}

double CBrokerStatusAdaptor::GetPlaneAge(qint32 nTankIndex, qint32 nPlaneIndex)
{
    double dSeconds = -1.0;
    Serve([&](CPyrolanBroker& broker) { return broker.GetPlaneAge(nTankIndex, nPlaneIndex, &dSeconds); });
    return dSeconds;
}

QList<double> CBrokerStatusAdaptor::GetPlaneAges()
{
    std::vector<double> vSeconds;
    Serve([&](CPyrolanBroker& broker) { return broker.GetPlaneAges(&vSeconds); });
    // Copies the broker's ages in plane order. A failed call leaves the vector empty, so the list
    // is empty too.
    return QList<double>(vSeconds.begin(), vSeconds.end());
}
