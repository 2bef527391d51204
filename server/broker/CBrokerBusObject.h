// The broker's object on the bus: hands the adaptors the broker and keeps the list of clients that
// hold it. The first client locks the server module, the last one gone unlocks it.
#pragma once

#include "CBrokerCallObject.h"
#include "CPyrolanBrokerClassObject.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class CBrokerBusObject : public CBrokerCallObject {
    Q_OBJECT
public:
    CBrokerBusObject(CPyrolanBrokerClassObject& classObject, const QDBusConnection& connection,
                     std::function<void()> lockModule, std::function<void()> unlockModule, QObject* pParent = nullptr);
    ~CBrokerBusObject() override;

    // The broker for a call of a client; a client that was not holding it holds it from now on.
    HRESULT BrokerForCall(const QString& strClient, std::shared_ptr<CPyrolanBroker>* ppBroker);
    // The work on the broker of BrokerForCall.
    HRESULT CallBroker(const QString& strClient, const BrokerWork& work) override;
    // One more hold of the client on the broker.
    HRESULT Acquire(const QString& strClient);
    // One hold less; a client without holds lets go.
    void Release(const QString& strClient);

    int ClientCount() const { return static_cast<int>(m_clients.size()); }
    // The server ends without a client having come and gone: no new client is taken from now on.
    void BeginEnding() { m_bEnding = true; }
    // The event loop has ended and the broker goes: every call is answered CO_E_SERVER_STOPPING.
    void RefuseAllCalls()
    {
        m_bEnding = true;
        m_bRefuseAll = true;
    }

private:
    void OnClientGone(const QString& strClient);
    void AddClient(const QString& strClient, int nAcquired);
    void RemoveClient(const QString& strClient);

    CPyrolanBrokerClassObject& m_classObject;
    QDBusConnection m_connection;
    std::function<void()> m_lockModule;
    std::function<void()> m_unlockModule;
    QDBusServiceWatcher m_watcher;
    // Holding clients by unique bus name, with the number of Acquire calls not yet released.
    QMap<QString, int> m_clients;
    // Set when the last client let go: the process is ending and takes no new client.
    bool m_bEnding = false;
    bool m_bRefuseAll = false;
};
