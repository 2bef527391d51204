// Client bookkeeping of the broker's bus object.
#include "CBrokerBusObject.h"

#include "BusErrors.h"

#include <QDBusConnectionInterface>

// The watcher reports only unregistrations on this object's own connection, and it watches only
// the names that AddClient gives it, so a client that leaves the bus reaches OnClientGone once.
CBrokerBusObject::CBrokerBusObject(CPyrolanBrokerClassObject& classObject, const QDBusConnection& connection,
                                   std::function<void()> lockModule, std::function<void()> unlockModule,
                                   QObject* pParent)
    : CBrokerCallObject(pParent),
      m_classObject(classObject),
      m_connection(connection),
      m_lockModule(std::move(lockModule)),
      m_unlockModule(std::move(unlockModule))
{
    m_watcher.setConnection(m_connection);
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &CBrokerBusObject::OnClientGone);
}

CBrokerBusObject::~CBrokerBusObject() = default;

// A client that already holds the broker is still served while the server is ending, so that it
// can finish its work; a new client is refused. A client first seen here is entered with zero
// Acquire holds, so it counts as holding the broker until it calls Release or leaves the bus.
HRESULT CBrokerBusObject::BrokerForCall(const QString& strClient, std::shared_ptr<CPyrolanBroker>* ppBroker)
{
    if (m_bRefuseAll || (m_bEnding && !m_clients.contains(strClient)))
        return CO_E_SERVER_STOPPING;
    const HRESULT hr = m_classObject.CreateInstance(ppBroker);
    if (SUCCEEDED(hr) && !m_clients.contains(strClient))
        AddClient(strClient, 0);
    return hr;
}

HRESULT CBrokerBusObject::CallBroker(const QString& strClient, const BrokerWork& work)
{
    std::shared_ptr<CPyrolanBroker> broker;
    const HRESULT hr = BrokerForCall(strClient, &broker);
    // The work runs only when a broker was obtained; otherwise the refusal is returned unchanged.
    return FAILED(hr) ? hr : work(*broker);
}

// Unlike BrokerForCall, this refuses even a client that already holds the broker once the server
// is ending.
HRESULT CBrokerBusObject::Acquire(const QString& strClient)
{
    // The quit is already on its way: a hold taken now would be dropped with the broker.
    if (m_bEnding)
        return CO_E_SERVER_STOPPING;
    std::shared_ptr<CPyrolanBroker> broker;
    const HRESULT hr = m_classObject.CreateInstance(&broker);
    if (FAILED(hr))
        return hr;
    // A client entered by BrokerForCall with 0 holds goes to 1 here.
    if (auto it = m_clients.find(strClient); it != m_clients.end())
        ++it.value();
    else
        AddClient(strClient, 1);
    return S_OK;
}

void CBrokerBusObject::Release(const QString& strClient)
{
    auto it = m_clients.find(strClient);
    if (it == m_clients.end())
        return;
    // A count of 1, or the 0 that BrokerForCall gives, removes the client. A count of 3 only falls
    // to 2.
    if (it.value() > 1)
        --it.value();
    else
        RemoveClient(strClient);
}

// The client is dropped whatever number of holds it still had.
void CBrokerBusObject::OnClientGone(const QString& strClient)
{
    if (m_clients.contains(strClient))
        RemoveClient(strClient);
}

void CBrokerBusObject::AddClient(const QString& strClient, int nAcquired)
{
    m_clients.insert(strClient, nAcquired);
    m_watcher.addWatchedService(strClient);
    // The module is locked only when the list goes from empty to one client.
    if (m_clients.size() == 1 && m_lockModule)
        m_lockModule();
    // A client that closed its connection before the watch was set would never be seen leaving.
    if (m_connection.interface() != nullptr && !m_connection.interface()->isServiceRegistered(strClient).value())
        RemoveClient(strClient);
}

// The early return for an unknown name keeps the unlock to one call for each time the list
// empties. If AddClient removes its own first client at once, the module is locked and unlocked
// again, and the object starts ending.
void CBrokerBusObject::RemoveClient(const QString& strClient)
{
    if (m_clients.remove(strClient) == 0)
        return;
    m_watcher.removeWatchedService(strClient);
    if (m_clients.isEmpty()) {
        // Once set, this flag is not cleared here, so after the last client goes BrokerForCall and
        // Acquire take no new client.
        m_bEnding = true;
        if (m_unlockModule)
            m_unlockModule();
    }
}
