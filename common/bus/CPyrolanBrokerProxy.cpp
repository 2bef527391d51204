// The bus proxy of the broker: argument packing, reply checking and the [out] pointer rules.
#include "CPyrolanBrokerProxy.h"

#include "BusErrors.h"
#include "BusValues.h"
#include "CBrokerStatusWatcher.h"
#include "PyrolanBusNames.h"
#include "TimeSource.h"

#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusPendingCall>

namespace {

// An ending server stops its sensor before it gives up the name, which can take seconds on a loaded
// machine; a new server is started only once the name is free.
constexpr std::uint32_t kEndingServerWaitMs = 5000;
// Pause between Acquire attempts in Create; it is slept in kStopPollMs steps so that fnStop is
// still asked while waiting, e.g. 100 / 20 gives five sleeps of 20 ms.
constexpr std::uint32_t kAcquireRetryMs = 100;
constexpr std::uint32_t kStopPollMs = 20;

// Answers of a server that is ending or has just gone; a time-out is none of them: asking a server
// that does not answer again would only wait again.
bool IsEndingServerAnswer(HRESULT hr)
{
    // Only these three answers lead Create to try again; any other failure, including
    // RPC_E_TIMEOUT, is returned to the caller at once.
    return hr == CO_E_SERVER_STOPPING || hr == RPC_S_SERVER_UNAVAILABLE || hr == E_NOTIMPL;
}

// Writes value only when the caller passed a place for it, so any [out] pointer of a multi-value
// getter may be null.
template <typename T>
void Put(T* pOut, const T& value)
{
    if (pOut != nullptr)
        *pOut = value;
}

// The bus carries temperatures as doubles (signature "d"); they are turned back into the float the
// interface hands out.
float FloatOf(const QVariant& value) { return BusDoubleToFloat(value.toDouble()); }
std::int32_t IntOf(const QVariant& value) { return static_cast<std::int32_t>(value.toInt()); }

} // namespace

CPyrolanBrokerProxy::CPyrolanBrokerProxy(std::shared_ptr<Hold> pHold, std::int32_t nCallTimeoutMs)
    : m_pHold(std::move(pHold)), m_nCallTimeoutMs(nCallTimeoutMs)
{
}

HRESULT CPyrolanBrokerProxy::Create(const QDBusConnection& connection, std::shared_ptr<CPyrolanBrokerProxy>* ppProxy,
                                    const std::function<bool()>& fnStop, int nCallTimeoutMs)
{
    // Checked before anything else, because the failure paths below write through ppProxy.
    if (ppProxy == nullptr)
        return E_POINTER;
    // Cleared first so that every failure return leaves the caller with an empty pointer.
    ppProxy->reset();
    if (nCallTimeoutMs <= 0)
        return E_INVALIDARG;
    if (!connection.isConnected())
        return RPC_S_SERVER_UNAVAILABLE;
    // The proxy owns a new Hold whose m_bAcquired is still false, so dropping it on a failure
    // return sends no Release.
    std::shared_ptr<CPyrolanBrokerProxy> proxy(
        new CPyrolanBrokerProxy(std::make_shared<Hold>(connection), nCallTimeoutMs));
    // Start of the five-second window; later elapsed times use unsigned subtraction, which keeps
    // the difference right when the 32-bit tick count wraps.
    const std::uint32_t dwStart = TimeSource().TickCount();
    for (;;) {
        // Asked before each attempt, so a stop that arrives during a retry pause or right after a
        // failed attempt ends Create without another Acquire.
        if (fnStop && fnStop())
            return E_ABORT;
        // Each attempt may itself wait up to nCallTimeoutMs, so Create can run past
        // kEndingServerWaitMs by about one call time-out plus one pause.
        const HRESULT hr = proxy->Acquire(fnStop, nCallTimeoutMs);
        // On success Acquire has already stored the answering server's unique name in the Hold.
        if (SUCCEEDED(hr))
            break;
        // A server that is just ending after its last client still owns the name for a moment and
        // refuses or drops the call; asking again once it has let go starts a new one.
        if (!IsEndingServerAnswer(hr) || !connection.isConnected() ||
            TimeSource().TickCount() - dwStart >= kEndingServerWaitMs)
            return hr;
        // Five rounds for the current constants (0, 20, 40, 60, 80), each checking fnStop before
        // it sleeps.
        for (std::uint32_t dwWaited = 0; dwWaited < kAcquireRetryMs; dwWaited += kStopPollMs) {
            if (fnStop && fnStop())
                return E_ABORT;
            TimeSource().Sleep(kStopPollMs);
        }
    }
    // Set only now, after a successful Acquire, so the Hold destructor sends Release exactly for
    // holds the server granted.
    proxy->m_pHold->m_bAcquired = true;
    *ppProxy = std::move(proxy);
    return S_OK;
}

HRESULT CPyrolanBrokerProxy::Acquire(const std::function<bool()>& fnStop, int nTimeoutMs)
{
    // Sent to the well-known bus name rather than a unique name: the bus routes it to the current
    // owner or starts a server when none runs.
    const QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kBrokerBusName),
                                                                QString::fromLatin1(kBrokerObjectPath),
                                                                QString::fromLatin1(kLifetimeInterface),
                                                                QStringLiteral("Acquire"));
    // Send time, so ReplyResult can tell an immediate "no reply" from one that came at the end of
    // the time-out.
    const std::uint32_t dwSent = TimeSource().TickCount();
    QDBusMessage reply;
    // Without fnStop the call simply blocks for up to nTimeoutMs.
    if (!fnStop) {
        reply = m_pHold->m_connection.call(message, QDBus::Block, nTimeoutMs);
    } else {
        // The reply is stored by the connection's own thread, so it can be watched without an event loop.
        QDBusPendingCall pending = m_pHold->m_connection.asyncCall(message, nTimeoutMs);
        // Polled every kStopPollMs, so a stop is noticed within about 20 ms while the server is
        // still starting or answering.
        while (!pending.isFinished()) {
            if (fnStop()) {
                // Delivered after the Acquire when the same server has it; a server the bus is still
                // starting never sees it, and its hold ends with this connection.
                QDBusMessage release = QDBusMessage::createMethodCall(QString::fromLatin1(kBrokerBusName),
                                                                      QString::fromLatin1(kBrokerObjectPath),
                                                                      QString::fromLatin1(kLifetimeInterface),
                                                                      QStringLiteral("Release"));
                // This Release must not start a server itself if none is running.
                release.setAutoStartService(false);
                // Not waited for; Create returns E_ABORT and the proxy with its unacquired Hold is
                // dropped, so the destructor sends no second Release.
                m_pHold->m_connection.send(release);
                return E_ABORT;
            }
            TimeSource().Sleep(kStopPollMs);
        }
        // Taken only once isFinished is true, so this does not block.
        reply = pending.reply();
    }
    // m_strOwner is still empty here, so ReplyResult never maps ServiceUnknown or NameHasNoOwner
    // to RPC_S_SERVER_UNAVAILABLE for Acquire; those go through HResultFromBusError.
    const HRESULT hr = ReplyResult(reply, TimeSource().TickCount() - dwSent, nTimeoutMs);
    // Acquire returns no values, so a successful reply must have an empty signature; a reply that
    // carries values is treated as E_UNEXPECTED.
    if (hr == S_OK && reply.signature().isEmpty()) {
        // On a connection without a bus (peer to peer) replies name no sender.
        m_pHold->m_strOwner = reply.service().isEmpty() ? QString::fromLatin1(kBrokerBusName) : reply.service();
        return S_OK;
    }
    // Keeps a real failure as it is and turns every other non-success outcome into E_UNEXPECTED.
    return FAILED(hr) ? hr : E_UNEXPECTED;
}

CPyrolanBrokerProxy::Hold::~Hold()
{
    // Nothing to release when Acquire never succeeded or the connection has already closed.
    if (!m_bAcquired || !m_connection.isConnected())
        return;
    // Addressed to the unique name recorded by Acquire, so the Release reaches the same server
    // process that granted the hold.
    QDBusMessage message = QDBusMessage::createMethodCall(m_strOwner, QString::fromLatin1(kBrokerObjectPath),
                                                          QString::fromLatin1(kLifetimeInterface),
                                                          QStringLiteral("Release"));
    // Letting go must never start a server again, for instance one that is just ending.
    message.setAutoStartService(false);
    // Sent without waiting for the reply: a server that is slow or stopped must not hold up the thread
    // that lets go. The connection sends it in order after this thread's earlier calls; a Release that
    // never arrives is made up for by the server when this connection closes.
    m_connection.send(message);
}

// Zero or negative values are rejected, so m_nCallTimeoutMs always stays positive.
HRESULT CPyrolanBrokerProxy::SetCallTimeout(std::int32_t nTimeoutMs)
{
    if (nTimeoutMs <= 0)
        return E_INVALIDARG;
    // Atomic store; it affects only calls that read the time-out after this point, and clones keep
    // their own values.
    m_nCallTimeoutMs = nTimeoutMs;
    return S_OK;
}

HRESULT CPyrolanBrokerProxy::GetCallTimeout(std::int32_t* pnTimeoutMs)
{
    if (pnTimeoutMs == nullptr)
        return E_POINTER;
    *pnTimeoutMs = m_nCallTimeoutMs.load();
    return S_OK;
}

HRESULT CPyrolanBrokerProxy::CloneWithCallTimeout(std::int32_t nTimeoutMs, std::shared_ptr<IPyrolanBroker>* ppBroker)
{
    if (ppBroker == nullptr)
        return E_POINTER;
    // Cleared before the time-out check so that a failure leaves no old broker in the caller's
    // pointer.
    ppBroker->reset();
    if (nTimeoutMs <= 0)
        return E_INVALIDARG;
    *ppBroker = std::shared_ptr<CPyrolanBrokerProxy>(new CPyrolanBrokerProxy(m_pHold, nTimeoutMs));
    return S_OK;
}

HRESULT CPyrolanBrokerProxy::ReplyResult(const QDBusMessage& reply, std::uint32_t nElapsedMs, int nTimeoutMs) const
{
    // Error replies include both errors from the server and errors produced by the bus or by
    // QtDBus itself, such as a time-out.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        // The bus no longer knows the unique name of the server that answered Acquire: it has gone.
        if (!m_pHold->m_strOwner.isEmpty() && (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                                      name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")))
            return RPC_S_SERVER_UNAVAILABLE;
        const HRESULT hr = HResultFromBusError(name, reply.errorMessage());
        // The bus answers "no reply" at once when the server's connection closes during the call;
        // only an answer at the end of the waiting time is a time-out.
        if (hr == RPC_E_TIMEOUT && static_cast<std::int64_t>(nElapsedMs) * 10 < static_cast<std::int64_t>(nTimeoutMs) * 9)
            return RPC_S_SERVER_UNAVAILABLE;
        return hr;
    }
    // Any type other than a method reply or an error, such as an invalid message, is E_UNEXPECTED.
    return reply.type() == QDBusMessage::ReplyMessage ? S_OK : E_UNEXPECTED;
}

HRESULT CPyrolanBrokerProxy::Call(const char* szInterface, const char* szMethod, const QList<QVariant>& vIn,
                                  const char* szOutSignature, QList<QVariant>& vOut) const
{
    // Calls on the broker's main object path; CallStatus uses a separate object.
    return CallOn(kBrokerObjectPath, szInterface, szMethod, vIn, szOutSignature, vOut);
}

HRESULT CPyrolanBrokerProxy::CallStatus(const char* szMethod, const QList<QVariant>& vIn, const char* szOutSignature,
                                        QList<QVariant>& vOut) const
{
    return CallOn(kBrokerStatusObjectPath, kBrokerStatusInterface, szMethod, vIn, szOutSignature, vOut);
}

HRESULT CPyrolanBrokerProxy::CallOn(const char* szPath, const char* szInterface, const char* szMethod,
                                    const QList<QVariant>& vIn, const char* szOutSignature,
                                    QList<QVariant>& vOut) const
{
    // The destination is the unique name from Acquire, so calls never reach a newer server that
    // took over the well-known name.
    QDBusMessage message = QDBusMessage::createMethodCall(m_pHold->m_strOwner, QString::fromLatin1(szPath),
                                                          QString::fromLatin1(szInterface),
                                                          QString::fromLatin1(szMethod));
    message.setArguments(vIn);
    // Loaded once so that the wait and the elapsed-time test in ReplyResult use the same value
    // even if SetCallTimeout runs meanwhile.
    const int nTimeoutMs = m_nCallTimeoutMs.load();
    const std::uint32_t dwSent = TimeSource().TickCount();
    const QDBusMessage reply = m_pHold->m_connection.call(message, QDBus::Block, nTimeoutMs);
    const HRESULT hr = ReplyResult(reply, TimeSource().TickCount() - dwSent, nTimeoutMs);
    if (FAILED(hr))
        return hr;
    // An exact signature match guarantees the number and types of values that callers index in
    // vOut; e.g. "dididi" means vOut[0] through vOut[5] exist.
    if (reply.signature() != QLatin1String(szOutSignature))
        return E_UNEXPECTED;
    // vOut is written only on success, so callers read it only when S_OK is returned.
    vOut = reply.arguments();
    return S_OK;
}

HRESULT CPyrolanBrokerProxy::get_TankNumber(std::int32_t* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerInterface, "get_TankNumber", {}, "i", vOut);
    // Only S_OK writes *pVal; on failure the caller's value is left unchanged.
    if (hr == S_OK)
        *pVal = IntOf(vOut[0]);
    return hr;
}

HRESULT CPyrolanBrokerProxy::get_PlaneNumber(std::int32_t nTankIndex, std::int32_t* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerInterface, "get_PlaneNumber", {QVariant::fromValue(nTankIndex)}, "i", vOut);
    if (hr == S_OK)
        *pVal = IntOf(vOut[0]);
    return hr;
}

HRESULT CPyrolanBrokerProxy::get_LinesNumber(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerInterface, "get_LinesNumber",
                            {QVariant::fromValue(nTankIndex), QVariant::fromValue(nPlaneIndex)}, "i", vOut);
    if (hr == S_OK)
        *pVal = IntOf(vOut[0]);
    return hr;
}

HRESULT CPyrolanBrokerProxy::GetLineTemperature(std::int32_t nTankIndex, std::int32_t nPlaneIndex,
                                                std::int32_t nLineIndex, float* pfMinTemperature,
                                                float* pfMaxTemperature, float* pfAvgTemperature)
{
    // Only fails when all three outputs are null; any subset may be requested.
    if (pfMinTemperature == nullptr && pfMaxTemperature == nullptr && pfAvgTemperature == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerInterface, "GetLineTemperature",
                            {QVariant::fromValue(nTankIndex), QVariant::fromValue(nPlaneIndex),
                             QVariant::fromValue(nLineIndex)},
                            "ddd", vOut);
    if (hr == S_OK) {
        // The order of vOut follows the signature "ddd": minimum, maximum, average.
        Put(pfMinTemperature, FloatOf(vOut[0]));
        Put(pfMaxTemperature, FloatOf(vOut[1]));
        Put(pfAvgTemperature, FloatOf(vOut[2]));
    }
    return hr;
}

HRESULT CPyrolanBrokerProxy::GetPlaneTemperature(std::int32_t nTankIndex, std::int32_t nPlaneIndex,
                                                 float* pfMinTemperature, std::int32_t* pnLineIndex4MinTemperature,
                                                 float* pfMaxTemperature, std::int32_t* pnLineIndex4MaxTemperature,
                                                 float* pfAvgTemperature, std::int32_t* pnLastValidLine)
{
    // With six optional outputs, E_POINTER is returned only when none of them is given.
    if (pfMinTemperature == nullptr && pnLineIndex4MinTemperature == nullptr && pfMaxTemperature == nullptr &&
        pnLineIndex4MaxTemperature == nullptr && pfAvgTemperature == nullptr && pnLastValidLine == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerInterface, "GetPlaneTemperature",
                            {QVariant::fromValue(nTankIndex), QVariant::fromValue(nPlaneIndex)}, "dididi", vOut);
    if (hr == S_OK) {
        // Even positions carry doubles and odd ones ints, as in "dididi": each temperature is
        // followed by its line index, and the last value is the last valid line.
        Put(pfMinTemperature, FloatOf(vOut[0]));
        Put(pnLineIndex4MinTemperature, IntOf(vOut[1]));
        Put(pfMaxTemperature, FloatOf(vOut[2]));
        Put(pnLineIndex4MaxTemperature, IntOf(vOut[3]));
        Put(pfAvgTemperature, FloatOf(vOut[4]));
        Put(pnLastValidLine, IntOf(vOut[5]));
    }
    return hr;
}

HRESULT CPyrolanBrokerProxy::GetPlaneInfo(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t* pnDXmeter,
                                          std::int32_t* pnDYmeter, std::int32_t* pnTermogrammCount4DX,
                                          std::int32_t* pnTermogrammCount4DY)
{
    // E_POINTER is returned only when all four pointers are null.
    if (pnDXmeter == nullptr && pnDYmeter == nullptr && pnTermogrammCount4DX == nullptr &&
        pnTermogrammCount4DY == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerInterface, "GetPlaneInfo",
                            {QVariant::fromValue(nTankIndex), QVariant::fromValue(nPlaneIndex)}, "iiii", vOut);
    if (hr == S_OK) {
        Put(pnDXmeter, IntOf(vOut[0]));
        Put(pnDYmeter, IntOf(vOut[1]));
        Put(pnTermogrammCount4DX, IntOf(vOut[2]));
        Put(pnTermogrammCount4DY, IntOf(vOut[3]));
    }
    return hr;
}

HRESULT CPyrolanBrokerProxy::GetSharedName(std::string* pstrSharedRegionName, std::int32_t* pDataSize)
{
    if (pstrSharedRegionName == nullptr && pDataSize == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    // "si" is the region name followed by its data size.
    const HRESULT hr = Call(kBrokerInterface, "GetSharedName", {}, "si", vOut);
    if (hr == S_OK) {
        Put(pstrSharedRegionName, vOut[0].toString().toStdString());
        Put(pDataSize, IntOf(vOut[1]));
    }
    return hr;
}

HRESULT CPyrolanBrokerProxy::FindHistory(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                                         std::int32_t ftNeedL, std::int32_t bAfter, float fMinTemperatureLimit,
                                         float fMaxTemperatureLimit, std::int32_t* pftHasH, std::int32_t* pftHasL,
                                         float* pfMinTemperatureHas, float* pfMaxTemperatureHas)
{
    // The rule that any non-null output is enough is checked before the call, so an all-null
    // request never reaches the server.
    if (pftHasH == nullptr && pftHasL == nullptr && pfMinTemperatureHas == nullptr && pfMaxTemperatureHas == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    HRESULT hr = Call(kBrokerHistoryInterface, "FindHistory",
                      {QVariant::fromValue(nTankIndex), QVariant::fromValue(nPlaneIndex), QVariant::fromValue(ftNeedH),
                       QVariant::fromValue(ftNeedL), QVariant::fromValue(bAfter),
                       QVariant::fromValue(static_cast<double>(fMinTemperatureLimit)),
                       QVariant::fromValue(static_cast<double>(fMaxTemperatureLimit))},
                      "biidd", vOut);
    if (hr != S_OK)
        return hr;
    // A false first value means nothing was found: the method returns S_FALSE and leaves every
    // output untouched.
    if (!vOut[0].toBool())
        return S_FALSE;
    Put(pftHasH, IntOf(vOut[1]));
    Put(pftHasL, IntOf(vOut[2]));
    Put(pfMinTemperatureHas, FloatOf(vOut[3]));
    Put(pfMaxTemperatureHas, FloatOf(vOut[4]));
    return S_OK;
}

HRESULT CPyrolanBrokerProxy::GetErrorInterval(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                                              std::int32_t ftNeedL, std::int32_t bAfter, float fMinTemperature,
                                              float fMaxTemperature, std::int32_t* pftFromH, std::int32_t* pftFromL,
                                              std::int32_t* pftToH, std::int32_t* pftToL)
{
    // E_POINTER only when all four interval outputs are null.
    if (pftFromH == nullptr && pftFromL == nullptr && pftToH == nullptr && pftToL == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    HRESULT hr = Call(kBrokerHistoryInterface, "GetErrorInterval",
                      {QVariant::fromValue(nTankIndex), QVariant::fromValue(nPlaneIndex), QVariant::fromValue(ftNeedH),
                       QVariant::fromValue(ftNeedL), QVariant::fromValue(bAfter),
                       QVariant::fromValue(static_cast<double>(fMinTemperature)),
                       QVariant::fromValue(static_cast<double>(fMaxTemperature))},
                      "biiii", vOut);
    if (hr != S_OK)
        return hr;
    // As in FindHistory, a false flag gives S_FALSE with no output written.
    if (!vOut[0].toBool())
        return S_FALSE;
    Put(pftFromH, IntOf(vOut[1]));
    Put(pftFromL, IntOf(vOut[2]));
    Put(pftToH, IntOf(vOut[3]));
    Put(pftToL, IntOf(vOut[4]));
    return S_OK;
}

HRESULT CPyrolanBrokerProxy::HistoryRegionCheck() const
{
    QList<QVariant> vOut;
    // Its reply values are thrown away; only a failure matters, and success becomes E_POINTER.
    const HRESULT hr = Call(kBrokerHistoryInterface, "GetSharedName4History", {}, "si", vOut);
    // A server failure such as a missing HISTORY region takes precedence over the pointer error,
    // so the answer matches what the broker itself would return.
    return FAILED(hr) ? hr : E_POINTER;
}

HRESULT CPyrolanBrokerProxy::GetSharedName4History(std::string* pstrSharedRegionName, std::int32_t* pDataSize)
{
    // Both pointers null is checked against the server first instead of returning E_POINTER
    // straight away.
    if (pstrSharedRegionName == nullptr && pDataSize == nullptr)
        return HistoryRegionCheck();
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerHistoryInterface, "GetSharedName4History", {}, "si", vOut);
    if (hr == S_OK) {
        Put(pstrSharedRegionName, vOut[0].toString().toStdString());
        Put(pDataSize, IntOf(vOut[1]));
    }
    return hr;
}

HRESULT CPyrolanBrokerProxy::FillHistoryData(std::int32_t nTankIndex, std::int32_t nPlaneIndex, std::int32_t ftNeedH,
                                             std::int32_t ftNeedL, std::int32_t* pftHasH, std::int32_t* pftHasL)
{
    // Unlike the other getters, both outputs are required here; if either is null the region check
    // decides the answer.
    if (pftHasH == nullptr || pftHasL == nullptr)
        return HistoryRegionCheck();
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerHistoryInterface, "FillHistoryData",
                            {QVariant::fromValue(nTankIndex), QVariant::fromValue(nPlaneIndex),
                             QVariant::fromValue(ftNeedH), QVariant::fromValue(ftNeedL)},
                            "bii", vOut);
    if (hr != S_OK)
        return hr;
    // A false flag gives S_FALSE and leaves both outputs as they were.
    if (!vOut[0].toBool())
        return S_FALSE;
    *pftHasH = IntOf(vOut[1]);
    *pftHasL = IntOf(vOut[2]);
    return S_OK;
}

HRESULT CPyrolanBrokerProxy::GetHistoryState(std::int32_t* pnState)
{
    if (pnState == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    const HRESULT hr = Call(kBrokerHistoryInterface, "GetHistoryState", {}, "i", vOut);
    if (hr == S_OK)
        *pnState = IntOf(vOut[0]);
    return hr;
}

HRESULT CPyrolanBrokerProxy::GetInstrumentStatus(bool* pbConnected, double* pdSecondsSinceTrace,
                                                 std::uint64_t* pnTracesDecoded, std::uint64_t* pnMalformedBlocks,
                                                 std::uint64_t* pnConnections)
{
    if (pbConnected == nullptr && pdSecondsSinceTrace == nullptr && pnTracesDecoded == nullptr &&
        pnMalformedBlocks == nullptr && pnConnections == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    // Served by the status object, which answers while the main object is busy with long requests.
    const HRESULT hr = CallStatus("GetInstrumentStatus", {}, "bdttt", vOut);
    if (hr == S_OK) {
        // "bdttt": connected flag, seconds since the last trace, then three unsigned 64-bit
        // counters.
        Put(pbConnected, vOut[0].toBool());
        Put(pdSecondsSinceTrace, vOut[1].toDouble());
        Put(pnTracesDecoded, static_cast<std::uint64_t>(vOut[2].toULongLong()));
        Put(pnMalformedBlocks, static_cast<std::uint64_t>(vOut[3].toULongLong()));
        Put(pnConnections, static_cast<std::uint64_t>(vOut[4].toULongLong()));
    }
    return hr;
}

HRESULT CPyrolanBrokerProxy::GetPlaneAge(std::int32_t nTankIndex, std::int32_t nPlaneIndex, double* pdSeconds)
{
    if (pdSeconds == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    const HRESULT hr =
        CallStatus("GetPlaneAge", {QVariant::fromValue(nTankIndex), QVariant::fromValue(nPlaneIndex)}, "d", vOut);
    if (hr == S_OK)
        *pdSeconds = vOut[0].toDouble();
    return hr;
}

HRESULT CPyrolanBrokerProxy::GetPlaneAges(std::vector<double>* pvSeconds)
{
    if (pvSeconds == nullptr)
        return E_POINTER;
    QList<QVariant> vOut;
    // "ad" is one array of doubles, received as a single value in vOut[0].
    const HRESULT hr = CallStatus("GetPlaneAges", {}, "ad", vOut);
    if (hr == S_OK) {
        // The array arrives wrapped in a QDBusArgument, and qdbus_cast unpacks it into a list.
        const QList<double> vAges = qdbus_cast<QList<double>>(vOut[0]);
        // Replaces the vector's contents; an empty array yields an empty vector.
        pvSeconds->assign(vAges.begin(), vAges.end());
    }
    return hr;
}

HRESULT CPyrolanBrokerProxy::WatchStatus(std::shared_ptr<IPyrolanBrokerStatusWatch>* ppWatch)
{
    // Uses the recorded unique name, so the watch follows the acquired server and not a later
    // owner of the bus name.
    return CBrokerStatusWatcher::Watch(m_pHold->m_connection, m_pHold->m_strOwner, ppWatch);
}
