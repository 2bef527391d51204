// The status side's own bus object.
#include "CBrokerStatusObject.h"

CBrokerStatusObject::CBrokerStatusObject(CPyrolanBrokerClassObject& classObject) : m_classObject(classObject) {}

CBrokerStatusObject::~CBrokerStatusObject() = default;

HRESULT CBrokerStatusObject::CallBroker(const QString&, const BrokerWork& work)
{
    // Held for the whole call: the broker is not released while its sensor is being read.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bRefuse)
        return CO_E_SERVER_STOPPING;
    const std::shared_ptr<CPyrolanBroker> broker = m_classObject.ExistingInstance();
    if (!broker)
        return E_ACCESSDENIED;
    return work(*broker);
}

void CBrokerStatusObject::RefuseAllCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRefuse = true;
}
