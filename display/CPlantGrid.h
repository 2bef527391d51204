// The planes of the plant that the display shows, in plant order (tank by tank).
#pragma once

#include "IPyrolanBroker.h"

#include <QString>

#include <memory>
#include <vector>

struct CPlantCell {
    int nTankIndex = 0;
    int nPlaneIndex = 0;
};

class CPlantGrid {
public:
    // At most two tanks of six planes are shown, as the broker and the regions hold no more.
    static constexpr int kMaxTanks = 2;
    static constexpr int kMaxPlanes = 6;

    // Asks the broker for the tanks and their planes. S_OK with the cells; S_FALSE (no cells) while the
    // broker has no plant yet; a failing call's HRESULT.
    static HRESULT FromBroker(IPyrolanBroker& broker, std::vector<CPlantCell>& vCells);
    // Creates the broker on the session bus (the bus starts the server) and asks it until it has a plant,
    // for at most nTimeoutMs. The broker is handed out so that the server stays while controls connect.
    // False with a message in strError.
    static bool FromSessionBus(int nTimeoutMs, std::shared_ptr<IPyrolanBroker>& pBroker,
                               std::vector<CPlantCell>& vCells, QString& strError);
};
