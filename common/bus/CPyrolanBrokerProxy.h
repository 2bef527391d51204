// The broker as seen through the session bus: its interfaces forwarded to the server.
#pragma once

#include "IPyrolanBroker.h"
#include "IPyrolanBrokerCallTimeout.h"
#include "IPyrolanBrokerStatus.h"
#include "IPyrolanBrokerStatusWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>

// Holds the broker from Acquire (made by Create) until the last proxy sharing that hold is destroyed,
// which sends Release without waiting for its reply (letting go never blocks the caller).
// Every call after Acquire goes to the server process that answered it (its unique bus name): when
// that server is gone, calls answer RPC_S_SERVER_UNAVAILABLE rather than reaching a new server whose
// regions and holds differ. Each call waits at most the proxy's call time-out (RPC_E_TIMEOUT).
// Safe to use from several threads at once: QDBusConnection is thread-safe, each call waits for its
// own reply, and the only state that changes after Create is the atomic time-out.
class CPyrolanBrokerProxy final : public IPyrolanBroker,
                                  public IPyrolanBrokerHistory,
                                  public IPyrolanBrokerStatus,
                                  public IPyrolanBrokerStatusWatch::ISource,
                                  public IPyrolanBrokerCallTimeout {
public:
    static constexpr int kDefaultCallTimeoutMs = kBrokerDefaultCallTimeoutMs;

    // Acquires the broker (the bus starts the server when none runs). Answers the proxy, or the
    // failure of Acquire. A server that is just ending is asked again for up to five seconds; a server
    // that does not answer within nCallTimeoutMs is not (RPC_E_TIMEOUT). nCallTimeoutMs is also the
    // proxy's waiting time for its calls (E_INVALIDARG unless > 0). fnStop, when given, is asked about
    // every 20 ms while Acquire waits and between attempts: once it answers true, Create answers
    // E_ABORT at once (a hold that the server takes later is released, or ends with the connection).
    static HRESULT Create(const QDBusConnection& connection, std::shared_ptr<CPyrolanBrokerProxy>* ppProxy,
                          const std::function<bool()>& fnStop = {}, int nCallTimeoutMs = kDefaultCallTimeoutMs);
    ~CPyrolanBrokerProxy() override = default;
    CPyrolanBrokerProxy(const CPyrolanBrokerProxy&) = delete;
    CPyrolanBrokerProxy& operator=(const CPyrolanBrokerProxy&) = delete;

    HRESULT get_TankNumber(std::int32_t* pVal) override;
    HRESULT get_PlaneNumber(std::int32_t nTankIndex, std::int32_t* pVal) override;
    HRESULT get_LinesNumber(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t* pVal) override;
    HRESULT GetLineTemperature(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t nLineIndex,
                               float* pfMinTemperature, float* pfMaxTemperature, float* pfAvgTemperature) override;
    HRESULT GetPlaneTemperature(std::int32_t nTankIndex, std::int32_t nPlaneIndex, float* pfMinTemperature,
                                std::int32_t* pnLineIndex4MinTemperature, float* pfMaxTemperature,
                                std::int32_t* pnLineIndex4MaxTemperature, float* pfAvgTemperature,
                                std::int32_t* pnLastValidLine) override;
    HRESULT GetPlaneInfo(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t* pnDXmeter,
                         std::int32_t* pnDYmeter, std::int32_t* pnTermogrammCount4DX,
                         std::int32_t* pnTermogrammCount4DY) override;
    HRESULT GetSharedName(std::string* pstrSharedRegionName, std::int32_t* pDataSize) override;

    HRESULT FindHistory(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH, std::int32_t ftNeedL,
                        std::int32_t bAfter, float fMinTemperatureLimit, float fMaxTemperatureLimit,
                        std::int32_t* pftHasH, std::int32_t* pftHasL, float* pfMinTemperatureHas,
                        float* pfMaxTemperatureHas) override;
    HRESULT GetErrorInterval(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                             std::int32_t ftNeedL, std::int32_t bAfter, float fMinTemperature, float fMaxTemperature,
                             std::int32_t* pftFromH, std::int32_t* pftFromL, std::int32_t* pftToH,
                             std::int32_t* pftToL) override;
    HRESULT GetSharedName4History(std::string* pstrSharedRegionName, std::int32_t* pDataSize) override;
    HRESULT FillHistoryData(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                            std::int32_t ftNeedL, std::int32_t* pftHasH, std::int32_t* pftHasL) override;
    HRESULT GetHistoryState(std::int32_t* pnState) override;

    HRESULT GetInstrumentStatus(bool* pbConnected, double* pdSecondsSinceTrace, std::uint64_t* pnTracesDecoded,
                                std::uint64_t* pnMalformedBlocks, std::uint64_t* pnConnections) override;
    HRESULT GetPlaneAge(std::int32_t nTankIndex, std::int32_t nPlaneIndex, double* pdSeconds) override;
    HRESULT GetPlaneAges(std::vector<double>* pvSeconds) override;

    // The watch of the acquired server through the connection's one status watcher.
    HRESULT WatchStatus(std::shared_ptr<IPyrolanBrokerStatusWatch>* ppWatch) override;

    HRESULT SetCallTimeout(std::int32_t nTimeoutMs) override;
    HRESULT GetCallTimeout(std::int32_t* pnTimeoutMs) override;
    HRESULT CloneWithCallTimeout(std::int32_t nTimeoutMs, std::shared_ptr<IPyrolanBroker>* ppBroker) override;

private:
    // The hold on one server, shared by a proxy and its clones; its end lets the server go.
    struct Hold {
        explicit Hold(const QDBusConnection& connection) : m_connection(connection) {}
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        QDBusConnection m_connection;
        QString m_strOwner;  // the unique bus name of the server that answered Acquire
        bool m_bAcquired = false;
    };

    CPyrolanBrokerProxy(std::shared_ptr<Hold> pHold, std::int32_t nCallTimeoutMs);

    // One Acquire through the bus name (which starts a server when none runs); on success the
    // answering server's unique name becomes the destination of every later call.
    HRESULT Acquire(const std::function<bool()>& fnStop, int nTimeoutMs);
    // Calls a method of the acquired server and answers its HRESULT; on success the reply's values,
    // checked against the expected signature, are in vOut.
    HRESULT Call(const char* szInterface, const char* szMethod, const QList<QVariant>& vIn,
                 const char* szOutSignature, QList<QVariant>& vOut) const;
    // The same on the status side's own object, which answers beside the server's long questions.
    HRESULT CallStatus(const char* szMethod, const QList<QVariant>& vIn, const char* szOutSignature,
                       QList<QVariant>& vOut) const;
    HRESULT CallOn(const char* szPath, const char* szInterface, const char* szMethod, const QList<QVariant>& vIn,
                   const char* szOutSignature, QList<QVariant>& vOut) const;
    // E_POINTER, or the server's failure when it has no HISTORY region (or no sensor): the broker
    // checks that before the pointers in GetSharedName4History and FillHistoryData. Asked through
    // GetSharedName4History, which changes nothing.
    HRESULT HistoryRegionCheck() const;
    // The HRESULT of a reply that came nElapsedMs after its call was sent.
    HRESULT ReplyResult(const QDBusMessage& reply, std::uint32_t nElapsedMs, int nTimeoutMs) const;

    // Set while Create runs alone, read-only once the proxy is handed out.
    std::shared_ptr<Hold> m_pHold;
    std::atomic<std::int32_t> m_nCallTimeoutMs;
};
