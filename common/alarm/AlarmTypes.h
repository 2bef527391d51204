// The plant's alarms as the server keeps them and its clients read them: an alarm still active, and
// one row of the alarm journal.
#pragma once

#include "FileTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A cold area of a plane, or a plane that gets no data (link down, or stale).
enum class eAlarmType : std::int32_t { Cold = 0, NoData = 1 };
// What a journal row records.
enum class eAlarmEvent : std::int32_t { Raised = 0, Deepened = 1, Cleared = 2, Acknowledged = 3 };

// A cold area's box in the plane's cells (line 0 first), inclusive; what follows an area from trace
// to trace by its overlap.
struct CAlarmCells {
    std::int32_t nLeft = 0;
    std::int32_t nTop = 0;
    std::int32_t nRight = -1;
    std::int32_t nBottom = -1;
    bool operator==(const CAlarmCells&) const = default;
};

struct CAlarmRow {
    std::int64_t nRow = 0;  // journal row id, given when the row is written; increasing
    FILETIME64 ftTime = 0;
    std::int32_t nTank = 0;
    std::int32_t nPlane = 0;  // 0..5, 5 the top plane
    std::int64_t nAlarmId = 0;
    eAlarmType type = eAlarmType::Cold;
    eAlarmEvent event = eAlarmEvent::Raised;
    // Cold alarms: the area's lowest value (°C), where it lies in metres along and up the plane, the
    // area in square metres; no-data alarms: NaN, 0, 0, 0.
    float fLowest = 0.0F;
    float fXMetres = 0.0F;
    float fYMetres = 0.0F;
    float fAreaM2 = 0.0F;
    float fThreshold = 0.0F;
    CAlarmCells cells;
    // Acknowledgements: who acknowledged (from the bus's credentials of the caller) and why.
    std::uint32_t nUid = 0;
    std::string strUser;
    std::string strComment;
};

struct CActiveAlarm {
    std::int64_t nAlarmId = 0;
    std::int32_t nTank = 0;
    std::int32_t nPlane = 0;
    eAlarmType type = eAlarmType::Cold;
    FILETIME64 ftSince = 0;  // when it was raised
    float fLowest = 0.0F;    // lowest value recorded so far (the raise's, or the last deepening's)
    float fXMetres = 0.0F;
    float fYMetres = 0.0F;
    float fAreaM2 = 0.0F;
    float fThreshold = 0.0F;
    CAlarmCells cells;       // where the area was last seen
    bool bAcknowledged = false;
    FILETIME64 ftAcknowledged = 0;
    std::uint32_t nAckUid = 0;
    std::string strAckUser;
    std::string strAckComment;
};

// Names as the bus and the journal's exports carry them: "cold", "nodata"; "raised", "deepened",
// "cleared", "acknowledged".
std::string_view AlarmTypeName(eAlarmType type);
std::string_view AlarmEventName(eAlarmEvent event);
std::optional<eAlarmType> ParseAlarmType(std::string_view name);
std::optional<eAlarmEvent> ParseAlarmEvent(std::string_view name);
