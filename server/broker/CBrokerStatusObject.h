// A bus object of the broker's side (the status, the alarms) on an object path of its own, served on a
// thread of its own, so that its answers never wait behind a long history question on the main thread.
#pragma once

#include "CBrokerCallObject.h"
#include "CPyrolanBrokerClassObject.h"

#include <mutex>

// Its calls read the sensor's atomics or the alarm monitor only and take no hold on the broker: the
// clients that ask it hold the broker through the main object.
class CBrokerStatusObject : public CBrokerCallObject {
    Q_OBJECT
public:
    explicit CBrokerStatusObject(CPyrolanBrokerClassObject& classObject);
    ~CBrokerStatusObject() override;

    // E_ACCESSDENIED before the broker exists (as without a sensor), CO_E_SERVER_STOPPING once refused.
    HRESULT CallBroker(const QString& strClient, const BrokerWork& work) override;
    // Every later call is answered CO_E_SERVER_STOPPING. Returns once no call is being served, so that
    // the broker may go.
    void RefuseAllCalls();

private:
    CPyrolanBrokerClassObject& m_classObject;
    std::mutex m_mutex;
    bool m_bRefuse = false;
};
