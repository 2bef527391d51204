// Judges each plane's new picture against the alarm rules and says, as journal rows, which alarms were
// raised, deepened or cleared; keeps the active alarms and their acknowledgements. One thread uses it.
//
// The areas are those the viewer labels (CColdAreaSearch at the plane's threshold), less those that
// the widening alone made (no cell below the threshold). An area is followed from trace to trace by
// the overlap of its widened box (clamped to the plane) with the box where it was last seen:
// - an active alarm continues with the overlapping area it shares the most cells with (the deeper one
//   at a tie); alarms are served oldest first, so when two areas merge the older alarm continues and
//   the younger, whose box now overlaps only an area taken, clears; when one splits, the alarm goes on
//   with the part it shares the most cells with, and the other is a new area that must persist first;
// - an active alarm that overlaps no area below the threshold stays while any valid cell of its last
//   box is colder than threshold + deadband (the box stays where the area was last seen), else clears;
// - an area no alarm takes is counted in consecutive traces and raised on the Persistence-th.
// Rows carry the lowest cell's place in metres as the middle of that cell, (x + 0.5) x DX / W along
// and (line + 0.5) x DY / H up the plane, and the area in square metres as the labels round it.
#pragma once

#include "AlarmTypes.h"
#include "CAlarmSettings.h"
#include "CColdAreaSearch.h"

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
    const std::vector<CActiveAlarm>& Active() const { return m_vActive; }

private:
    // An area not yet raised: where it was seen last and in how many traces in a row.
    struct Track {
        CAlarmCells cells;
        std::int32_t nSeen = 0;
        bool bTaken = false;
    };
    struct PlaneTracks {
        std::int32_t nTank = 0;
        std::int32_t nPlane = 0;
        std::vector<Track> vTracks;
    };

    PlaneTracks& TracksOf(int nTank, int nPlane);

    CAlarmSettings m_settings;
    std::vector<CActiveAlarm> m_vActive;
    std::int64_t m_nNextAlarmId = 1;
    CColdAreaSearch m_search;
    std::vector<PlaneTracks> m_vPlanes;
    // Per trace, kept for their capacity: which areas an alarm or a track took, the tracks of the next
    // trace, whether an active alarm was cleared.
    std::vector<std::uint8_t> m_vAreaTaken;
    std::vector<Track> m_vNextTracks;
    std::vector<std::uint8_t> m_vCleared;
};
