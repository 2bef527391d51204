// Singleton creation of the broker.
#include "CPyrolanBrokerClassObject.h"

#include <new>

CPyrolanBrokerClassObject::CPyrolanBrokerClassObject(CPyrolanBroker::SensorFactory factory)
    : m_factory(std::move(factory))
{
}

CPyrolanBrokerClassObject::~CPyrolanBrokerClassObject() { ReleaseInstance(); }

// Creation is tried only once. Every later call gets the same broker, or a null pointer with the
// same failing HRESULT. A failed FinalConstruct leaves m_pBroker empty.
HRESULT CPyrolanBrokerClassObject::CreateInstance(std::shared_ptr<CPyrolanBroker>* ppBroker)
{
    if (ppBroker == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_bCreated) {
        // The flag is set before the attempt, so a bad_alloc or a failed FinalConstruct is
        // remembered and not retried.
        m_bCreated = true;
        try {
            auto broker = std::make_shared<CPyrolanBroker>(m_factory);
            m_hrCreate = broker->FinalConstruct();
            if (SUCCEEDED(m_hrCreate))
                m_pBroker = std::move(broker);
        } catch (const std::bad_alloc&) {
            m_hrCreate = E_OUTOFMEMORY;
        }
    }
    *ppBroker = m_pBroker;
    return m_hrCreate;
}

std::shared_ptr<CPyrolanBroker> CPyrolanBrokerClassObject::ExistingInstance()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pBroker;
}

// The broker is taken out under the lock but released outside it, so FinalRelease does not hold
// m_mutex while it runs.
void CPyrolanBrokerClassObject::ReleaseInstance()
{
    std::shared_ptr<CPyrolanBroker> broker;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        broker = std::move(m_pBroker);
    }
    if (broker)
        broker->FinalRelease();
}
