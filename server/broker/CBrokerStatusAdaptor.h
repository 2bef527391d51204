// Interface PyrolanServer.Status of a broker object on the bus: the instrument's link and the planes' ages.
#pragma once

#include "CBrokerCallObject.h"

#include <QDBusAbstractAdaptor>
#include <QList>

class CBrokerStatusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "PyrolanServer.Status")
public:
    explicit CBrokerStatusAdaptor(CBrokerCallObject* pObject);

public slots:
    bool GetInstrumentStatus(double& pdSecondsSinceTrace, qulonglong& pnTracesDecoded, qulonglong& pnMalformedBlocks,
                             qulonglong& pnConnections);
    double GetPlaneAge(qint32 nTankIndex, qint32 nPlaneIndex);
    QList<double> GetPlaneAges();

private:
    // Runs the work for the call being served; sends the error reply for a failure.
    void Serve(const CBrokerCallObject::BrokerWork& work);

    CBrokerCallObject* m_pObject;
};
