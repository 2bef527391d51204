// Bus calls of PyrolanServer.IPyrolanBrokerHistory, forwarded to the broker on the main thread.
#include "CBrokerHistoryAdaptor.h"

#include "BusErrors.h"
#include "BusValues.h"
#include "NumberText.h"
#include "TimeSource.h"

#include <cstdlib>

namespace {

// Test seam: PYROLAN_HISTORY_DELAY_MS makes each search of the stored images take that much longer
// (on the server's clock), as one over a large history on a cold disk does, so that tests can see
// what a server busy with a long history question does to its other clients.
std::uint32_t HistoryDelayMs()
{
    // The variable is read once, on the first search, and kept for the life of the process. An
    // unset variable, zero or a negative number gives no delay.
    static const std::uint32_t s_dwDelay = [] {
        const char* szText = std::getenv("PYROLAN_HISTORY_DELAY_MS");
        const std::int32_t nDelay = szText != nullptr ? ReadInt32(szText) : 0;
        return nDelay > 0 ? static_cast<std::uint32_t>(nDelay) : 0U;
    }();
    return s_dwDelay;
}

void SearchDelay()
{
    // The wait uses the server's time source, so a test clock governs it too.
    if (const std::uint32_t dwDelay = HistoryDelayMs(); dwDelay > 0)
        TimeSource().Sleep(dwDelay);
}

} // namespace

// The bus object is the adaptor's parent. Its QDBusContext holds the message of the call being
// served.
CBrokerHistoryAdaptor::CBrokerHistoryAdaptor(CBrokerBusObject* pObject)
    : QDBusAbstractAdaptor(pObject), m_pObject(pObject)
{
}

// The result is null when the call is refused. By then Succeeded has already sent the error reply,
// so callers only skip the work.
std::shared_ptr<CPyrolanBroker> CBrokerHistoryAdaptor::Broker()
{
    std::shared_ptr<CPyrolanBroker> broker;
    if (!Succeeded(m_pObject->BrokerForCall(m_pObject->message().service(), &broker)))
        return nullptr;
    return broker;
}

// A failure is answered by an error reply, which QtDBus sends in place of the slot's return value.
// A success sends nothing here.
bool CBrokerHistoryAdaptor::Succeeded(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return true;
    m_pObject->sendErrorReply(BusErrorName(hr), BusErrorMessage(hr));
    return false;
}

bool CBrokerHistoryAdaptor::FindHistory(qint32 nTankIndex, qint32 nPlaneIndex, qint32 ftNeedH, qint32 ftNeedL,
                                        qint32 bAfter, double fMinTemperatureLimit, double fMaxTemperatureLimit,
                                        qint32& pftHasH, qint32& pftHasL, double& pfMinTemperatureHas,
                                        double& pfMaxTemperatureHas)
{
    std::int32_t ftH = 0, ftL = 0;
    float fMin = 0.0f, fMax = 0.0f;
    // hr starts at S_FALSE, so a refused call returns false. Only S_OK returns true: an S_FALSE
    // from the broker gives false with no error reply.
    HRESULT hr = S_FALSE;
    // The delay comes before the broker is looked up, so it applies even to a call that is then
    // refused.
    SearchDelay();
    if (auto broker = Broker())
        Succeeded(hr = broker->FindHistory(nTankIndex, nPlaneIndex, ftNeedH, ftNeedL, bAfter,
                                           BusDoubleToFloat(fMinTemperatureLimit),
                                           BusDoubleToFloat(fMaxTemperatureLimit), &ftH, &ftL, &fMin, &fMax));
    // The outputs stay zero when no broker was obtained. Otherwise they hold whatever the broker
    // wrote.
    pftHasH = ftH;
    pftHasL = ftL;
    // The broker's floats are widened to doubles for the bus.
    pfMinTemperatureHas = fMin;
    pfMaxTemperatureHas = fMax;
    return hr == S_OK;
}

bool CBrokerHistoryAdaptor::GetErrorInterval(qint32 nTankIndex, qint32 nPlaneIndex, qint32 ftNeedH, qint32 ftNeedL,
                                             qint32 bAfter, double fMinTemperature, double fMaxTemperature,
                                             qint32& pftFromH, qint32& pftFromL, qint32& pftToH, qint32& pftToL)
{
    std::int32_t ftFromH = 0, ftFromL = 0, ftToH = 0, ftToL = 0;
    HRESULT hr = S_FALSE;
    // The same delay as for FindHistory. The time pair is returned only when the broker answers
    // S_OK.
    SearchDelay();
    if (auto broker = Broker())
        Succeeded(hr = broker->GetErrorInterval(nTankIndex, nPlaneIndex, ftNeedH, ftNeedL, bAfter,
                                                BusDoubleToFloat(fMinTemperature), BusDoubleToFloat(fMaxTemperature),
                                                &ftFromH, &ftFromL, &ftToH, &ftToL));
    pftFromH = ftFromH;
    pftFromL = ftFromL;
    pftToH = ftToH;
    pftToL = ftToL;
    return hr == S_OK;
}

// There is no delay here, and the name comes back empty with size 0 when the call is refused or
// the broker writes nothing.
QString CBrokerHistoryAdaptor::GetSharedName4History(qint32& pDataSize)
{
    std::string strName;
    std::int32_t nSize = 0;
    if (auto broker = Broker())
        Succeeded(broker->GetSharedName4History(&strName, &nSize));
    pDataSize = nSize;
    return QString::fromStdString(strName);
}

bool CBrokerHistoryAdaptor::FillHistoryData(qint32 nTankIndex, qint32 nPlaneIndex, qint32 ftNeedH, qint32 ftNeedL,
                                            qint32& pftHasH, qint32& pftHasL)
{
    std::int32_t ftH = 0, ftL = 0;
    HRESULT hr = S_FALSE;
    // Same pattern as FindHistory: zeros are returned unless the broker fills them, and true comes
    // only from S_OK.
    SearchDelay();
    if (auto broker = Broker())
        Succeeded(hr = broker->FillHistoryData(nTankIndex, nPlaneIndex, ftNeedH, ftNeedL, &ftH, &ftL));
    pftHasH = ftH;
    pftHasL = ftL;
    return hr == S_OK;
}

// The state reads 0 both when the call is refused and when the broker reports 0.
qint32 CBrokerHistoryAdaptor::GetHistoryState()
{
    std::int32_t nState = 0;
    if (auto broker = Broker())
        Succeeded(broker->GetHistoryState(&nState));
    return nState;
}
