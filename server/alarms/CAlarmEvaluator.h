// Judges each plane's new picture against the alarm rules and says, as journal rows, which alarms were
// raised, deepened or cleared; keeps the active alarms and their acknowledgements. One thread uses it.
#pragma once

#include "AlarmTypes.h"
#include "CAlarmSettings.h"

#include <cstdint>
#include <string>
#include <vector>

class CAlarmEvaluator {
public:
    explicit CAlarmEvaluator(const CAlarmSettings& settings);

    // Takes up the alarms that the journal left active: an area seen again where one of them was goes
    // on as that alarm, with no second raise. nNextAlarmId: the first id not yet used.
    void Restore(const std::vector<CActiveAlarm>& vActive, std::int64_t nNextAlarmId);

    // One new picture of a plane: W x H temperatures, line 0 first, the plane nDXmeter x nDYmeter metres.
    // Appends a row for each raise, deepening and clear.
    void JudgePlane(int nTank, int nPlane, const float* pfTemperatures, int W, int H, int nDXmeter,
        int nDYmeter, FILETIME64 ftNow, std::vector<CAlarmRow>& vRows);

    // Whether the plane gets data (link up and renewed within the rules' time); raises or clears its
    // "no data" alarm.
    void JudgeData(int nTank, int nPlane, bool bHasData, FILETIME64 ftNow, std::vector<CAlarmRow>& vRows);

    // Records who acknowledged an active alarm; false (and no row) for an id that is not active.
    bool Acknowledge(std::int64_t nAlarmId, std::uint32_t nUid, const std::string& strUser,
        const std::string& strComment, FILETIME64 ftNow, std::vector<CAlarmRow>& vRows);

    // The active alarms, in the order they were raised.
    const std::vector<CActiveAlarm>& Active() const;
};
