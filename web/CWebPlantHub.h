// The plant as the page sees it, made from the follower's snapshots on the follower's thread: the
// layout message, one binary frame per plane image (with its cold-spot labels and lowest and highest
// values), the planes' freshness and the active alarms. Keeps the latest of each for a new page, and
// hands on only what changed.
#pragma once

#include "PlantSnapshot.h"
#include "WebTypes.h"

#include <functional>
#include <memory>
#include <mutex>

class CWebPlantHub {
public:
    // Called on the follower's thread with the messages that changed, in order; must not block.
    using BroadcastFunction = std::function<void(WebMessages)>;

    explicit CWebPlantHub(BroadcastFunction fnBroadcast);
    ~CWebPlantHub();
    CWebPlantHub(const CWebPlantHub&) = delete;
    CWebPlantHub& operator=(const CWebPlantHub&) = delete;

    // Takes one snapshot (the follower's publish function).
    void Update(std::shared_ptr<const PlantSnapshot> pSnapshot);
    // Everything a page that has just connected needs to show the whole plant now, in order: layout,
    // status, alarms, then one frame per plane that has an image. Any thread.
    WebMessages Welcome() const;

private:
    struct State;
    BroadcastFunction m_fnBroadcast;
    mutable std::mutex m_mutex;
    std::unique_ptr<State> m_pState;
};
