// Interface PyrolanServer.Status of the broker's bus object: the instrument's link and the planes' ages.
#pragma once

#include "CBrokerBusObject.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>

class CBrokerStatusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "PyrolanServer.Status")
public:
    explicit CBrokerStatusAdaptor(CBrokerBusObject* pObject);

public slots:
    bool GetInstrumentStatus(double& pdSecondsSinceTrace, qulonglong& pnTracesDecoded, qulonglong& pnMalformedBlocks,
                             qulonglong& pnConnections);
    double GetPlaneAge(qint32 nTankIndex, qint32 nPlaneIndex);

private:
    // The broker for this call, or nullptr after an error reply was sent.
    std::shared_ptr<CPyrolanBroker> Broker();
    // Sends the error reply for a failing result; answers true when the call succeeded.
    bool Succeeded(HRESULT hr);

    CBrokerBusObject* m_pObject;
};
