// How current the control's picture is, shared by the control, its worker and containers.
#pragma once

#include <cstdint>

// Unknown: no plane list yet, or the worker has ended. Live: the server answers, the instrument is
// connected and the shown plane was renewed within the last 30 s. Stale: the shown plane is older.
// NoInstrument: the server has no link to the instrument. NoServer: the server has gone; the worker
// keeps trying to reach a new one. Waiting: the server answers and the instrument is connected, but the
// shown plane has no data of this server yet (never measured since it started, or the control still
// shows the last copy of a server that has gone).
enum class ViewerFreshness : std::int32_t {
    Unknown = 0,
    Live = 1,
    Stale = 2,
    NoInstrument = 3,
    NoServer = 4,
    Waiting = 5,
};
