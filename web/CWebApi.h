// The page's read-only API calls: history images with the timeline's window and alarm stretches,
// active alarms and the alarm journal. Bounded per client: one history question at a time and a
// number per minute; answers come on any thread.
#pragma once

#include "WebTypes.h"

#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class IPyrolanBroker;
class QDBusConnection;

class CWebApi {
public:
    // History questions one client may ask per minute.
    static constexpr int kHistoryPerMinute = 120;
    // History questions of all clients together that may run at once.
    static constexpr int kHistoryAtOnce = 8;

    // The broker held now, null without a server (CPlantFollower::Broker); any thread, must not block.
    using BrokerFunction = std::function<std::shared_ptr<IPyrolanBroker>()>;

    CWebApi(const QDBusConnection& connection, BrokerFunction fnBroker);
    ~CWebApi();
    CWebApi(const CWebApi&) = delete;
    CWebApi& operator=(const CWebApi&) = delete;

    // strPath is the part after "/api/" ("history", "journal", ...); strClient tells clients apart (the
    // session, or the peer's address without logins). Unknown paths answer 404, bad queries 400, a
    // client over its bounds 429; fnRespond is called exactly once. Never waits on the server: call it
    // on a thread with an event loop (the journal's bus answer comes through it).
    void Get(const QString& strPath, const QUrlQuery& query, const QString& strClient, WebRespond fnRespond);

private:
    struct State;
    std::unique_ptr<State> m_pState;
};
