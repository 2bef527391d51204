// An object of the broker on the bus: the context of the call being served, and how an adaptor of it
// reaches the broker for that call.
#pragma once

#include "CPyrolanBroker.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

// QtDBus keeps the context of the call on the registered object, not on its adaptors.
class CBrokerCallObject : public QObject, public QDBusContext {
    Q_OBJECT
public:
    using BrokerWork = std::function<HRESULT(CPyrolanBroker&)>;

    explicit CBrokerCallObject(QObject* pParent = nullptr);
    ~CBrokerCallObject() override;

    // Runs the work on the broker for a call of the client and answers its result, or answers why the
    // call is refused without running it.
    virtual HRESULT CallBroker(const QString& strClient, const BrokerWork& work) = 0;
};
