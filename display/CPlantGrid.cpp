// The display's grid from the broker's plant layout.
#include "CPlantGrid.h"

#include "PyrolanBrokerFactory.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

HRESULT CPlantGrid::FromBroker(IPyrolanBroker& broker, std::vector<CPlantCell>& vCells)
{
    // Cleared first so that a repeated call, as the polling loop below makes, starts from an empty
    // list rather than adding to the last try's cells.
    vCells.clear();
    std::int32_t nTanks = 0;
    HRESULT hr = broker.get_TankNumber(&nTanks);
    if (FAILED(hr))
        return hr;
    // The broker's counts are capped, not refused: three tanks of eight planes give tanks 0 and 1
    // with planes 0 to 5 each, twelve cells in tank order.
    for (int nTank = 0; nTank < std::min<std::int32_t>(nTanks, kMaxTanks); ++nTank) {
        std::int32_t nPlanes = 0;
        hr = broker.get_PlaneNumber(nTank, &nPlanes);
        if (FAILED(hr)) {
            // A failing plane count drops the cells already gathered, so the caller gets either a
            // whole layout or none.
            vCells.clear();
            return hr;
        }
        for (int nPlane = 0; nPlane < std::min<std::int32_t>(nPlanes, kMaxPlanes); ++nPlane)
            vCells.push_back({nTank, nPlane});
    }
    return vCells.empty() ? S_FALSE : S_OK;
}

bool CPlantGrid::FromSessionBus(int nTimeoutMs, std::shared_ptr<IPyrolanBroker>& pBroker,
                                std::vector<CPlantCell>& vCells, QString& strError)
{
    QElapsedTimer clock;
    clock.start();
    // One deadline, started before the broker is created, bounds both its creation and the polling
    // below.
    const auto fnTimeUp = [&] { return clock.elapsed() >= nTimeoutMs; };
    HRESULT hr = CreatePyrolanBroker("PyrolanServer.PyrolanBroker", &pBroker, QDBusConnection::sessionBus(), fnTimeUp);
    if (FAILED(hr)) {
        strError = QStringLiteral("cannot create the broker: 0x%1").arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'));
        return false;
    }
    // A server that has just started may not have read its plant yet.
    while ((hr = FromBroker(*pBroker, vCells)) == S_FALSE && !fnTimeUp())
        QThread::msleep(100);
    if (hr != S_OK) {
        strError = hr == S_FALSE ? QStringLiteral("the broker reports no planes")
                                 : QStringLiteral("cannot read the plant layout: 0x%1")
                                       .arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'));
        return false;
    }
    return true;
}
