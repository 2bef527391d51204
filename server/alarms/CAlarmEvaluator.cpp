/*
 * Follows cold areas in each plane's temperatures from trace to trace and turns them into journal
 * rows. JudgePlane runs the area search, then serves the plane's active cold alarms in m_vActive
 * order against the areas, clears those left without one, and counts the remaining areas in
 * per-plane tracks until they persist long enough to be raised. JudgeData keeps the plane's
 * no-data alarm and empties its tracks on a gap, and Acknowledge stamps an active alarm.
 * m_vActive, m_nNextAlarmId and m_vPlanes are shared by all of them. Restore replaces the active
 * list and drops every track, so it belongs before the first trace.
 */
#include "CAlarmEvaluator.h"

#include <algorithm>
#include <limits>

namespace {

// The area's widened box within the plane.
CAlarmCells BoxOf(const CColdArea& area, int W, int H)
{
    // Clamps the area's box to the plane, e.g. nLeft -2 and nRight 9 with W 8 give 0 and 7; the
    // other edges are clamped alike.
    return {std::max(area.nLeft, 0), std::max(area.nTop, 0), std::min(area.nRight, W - 1),
        std::min(area.nBottom, H - 1)};
}

// Cells the two boxes share.
std::int64_t Overlap(const CAlarmCells& a, const CAlarmCells& b)
{
    // Bounds are inclusive, hence the + 1: columns 0..3 and 2..5 share columns 2 and 3, w = 3 - 2
    // + 1 = 2. Disjoint boxes give w or h <= 0 and so 0.
    const std::int64_t w = std::min(a.nRight, b.nRight) - std::max(a.nLeft, b.nLeft) + 1;
    const std::int64_t h = std::min(a.nBottom, b.nBottom) - std::max(a.nTop, b.nTop) + 1;
    return w > 0 && h > 0 ? w * h : 0;
}

// Whether a valid cell of the box (limited to the plane) is below fLimit.
bool AnyBelow(const float* pfTemperatures, int W, int H, const CAlarmCells& cells, float fLimit)
{
    // The box is clamped again because alarm.cells may come from Restore rather than from BoxOf on
    // this picture. Cells at or below kInvalidBelow are skipped, so an invalid cell never keeps an
    // alarm alive.
    for (int y = std::max(cells.nTop, 0); y <= std::min(cells.nBottom, H - 1); ++y) {
        const float* pLine = pfTemperatures + static_cast<std::size_t>(y) * W;
        for (int x = std::max(cells.nLeft, 0); x <= std::min(cells.nRight, W - 1); ++x)
            if (pLine[x] > CColdAreaSearch::kInvalidBelow && pLine[x] < fLimit)
                return true;
    }
    return false;
}

// A journal row of the alarm as it stands.
CAlarmRow Row(const CActiveAlarm& alarm, eAlarmEvent event, FILETIME64 ftNow)
{
    // nUid, strUser and strComment stay at their defaults; only Acknowledge fills them.
    CAlarmRow row;
    row.ftTime = ftNow;
    row.nTank = alarm.nTank;
    row.nPlane = alarm.nPlane;
    row.nAlarmId = alarm.nAlarmId;
    row.type = alarm.type;
    row.event = event;
    row.fLowest = alarm.fLowest;
    row.fXMetres = alarm.fXMetres;
    row.fYMetres = alarm.fYMetres;
    row.fAreaM2 = alarm.fAreaM2;
    row.fThreshold = alarm.fThreshold;
    row.cells = alarm.cells;
    return row;
}

} // namespace

CAlarmEvaluator::CAlarmEvaluator(const CAlarmSettings& settings) : m_settings(settings) {}

void CAlarmEvaluator::Restore(const std::vector<CActiveAlarm>& vActive, std::int64_t nNextAlarmId)
{
    // Ids are handed out in increasing order, so sorting by id puts the oldest alarm first, which
    // is the order JudgePlane serves alarms in when areas merge.
    m_vActive = vActive;
    std::stable_sort(m_vActive.begin(), m_vActive.end(),
        [](const CActiveAlarm& a, const CActiveAlarm& b) { return a.nAlarmId < b.nAlarmId; });
    m_nNextAlarmId = nNextAlarmId;
    // Tracks are not in the journal: an area not yet raised starts its count again after a
    // restore.
    m_vPlanes.clear();
}

// Linear search over the planes seen so far; the first call for a plane adds an empty entry. The
// reference lasts until the next push_back into m_vPlanes.
CAlarmEvaluator::PlaneTracks& CAlarmEvaluator::TracksOf(int nTank, int nPlane)
{
    for (PlaneTracks& plane : m_vPlanes)
        if (plane.nTank == nTank && plane.nPlane == nPlane)
            return plane;
    m_vPlanes.push_back({nTank, nPlane, {}});
    return m_vPlanes.back();
}

void CAlarmEvaluator::JudgePlane(int nTank, int nPlane, const float* pfTemperatures, int W, int H, int nDXmeter,
    int nDYmeter, FILETIME64 ftNow, std::vector<CAlarmRow>& vRows)
{
    // A missing or empty picture changes nothing: no rows, alarms and tracks as they were.
    if (pfTemperatures == nullptr || W <= 0 || H <= 0)
        return;
    const float fThreshold = m_settings.Threshold(nPlane);
    const std::vector<CColdArea>& vAreas =
        m_search.Find(pfTemperatures, W, H, fThreshold, nDXmeter, nDYmeter, m_settings.m_fExpandFraction);
    // Areas that only the widening made hold no cold cell: nothing to raise.
    m_vAreaTaken.resize(vAreas.size());
    // Areas with nLowestX < 0 are marked taken from the start, so neither an alarm nor a track can
    // take them.
    for (std::size_t i = 0; i < vAreas.size(); ++i)
        m_vAreaTaken[i] = vAreas[i].nLowestX < 0 ? 1 : 0;

    // Example: nLowestX 3, nDXmeter 20 and W 40 give (3 + 0.5) x 20 / 40 = 1.75 m.
    const auto measure = [&](CActiveAlarm& alarm, const CColdArea& area) {
        alarm.fLowest = area.fLowest;
        alarm.fXMetres = static_cast<float>((area.nLowestX + 0.5) * nDXmeter / W);
        alarm.fYMetres = static_cast<float>((area.nLowestY + 0.5) * nDYmeter / H);
        alarm.fAreaM2 = static_cast<float>(area.nAreaM2);
        alarm.fThreshold = fThreshold;
    };

    m_vCleared.assign(m_vActive.size(), 0);
    // Only this plane's cold alarms are served; no-data alarms belong to JudgeData.
    for (std::size_t a = 0; a < m_vActive.size(); ++a) {
        CActiveAlarm& alarm = m_vActive[a];
        if (alarm.nTank != nTank || alarm.nPlane != nPlane || alarm.type != eAlarmType::Cold)
            continue;
        std::size_t best = vAreas.size();
        std::int64_t nBestOverlap = 0;
        bool bOverlapsAny = false;
        for (std::size_t i = 0; i < vAreas.size(); ++i) {
            // Widening-only areas are skipped before bOverlapsAny is set, so overlapping one of
            // them alone does not clear an alarm.
            if (vAreas[i].nLowestX < 0)
                continue;
            const std::int64_t nOverlap = Overlap(alarm.cells, BoxOf(vAreas[i], W, H));
            if (nOverlap == 0)
                continue;
            bOverlapsAny = true;
            // An area an older alarm already took still counts as overlapped, which later clears
            // this younger alarm as merged.
            if (m_vAreaTaken[i] != 0)
                continue;
            // Largest overlap wins; at equal overlap the colder area wins.
            if (best == vAreas.size() || nOverlap > nBestOverlap
                || (nOverlap == nBestOverlap && vAreas[i].fLowest < vAreas[best].fLowest)) {
                best = i;
                nBestOverlap = nOverlap;
            }
        }
        if (best < vAreas.size()) {
            const CColdArea& area = vAreas[best];
            m_vAreaTaken[best] = 1;
            // The box follows the area every trace, even when nothing is reported.
            alarm.cells = BoxOf(area, W, H);
            // The measurements change only on a deepening, so fLowest stays at the last reported
            // value and slow cooling adds up. Example: fLowest -5, step 1, area -6.5: 1.5 > 1
            // raises Deepened and sets fLowest to -6.5. A warmer area changes nothing.
            if (alarm.fLowest - area.fLowest > m_settings.m_fDeepenStep) {
                measure(alarm, area);
                vRows.push_back(Row(alarm, eAlarmEvent::Deepened, ftNow));
            }
        } else if (bOverlapsAny || !AnyBelow(pfTemperatures, W, H, alarm.cells, fThreshold + m_settings.m_fDeadband)) {
            // Merged into an area an older alarm goes on with, or warm beyond the deadband.
            m_vCleared[a] = 1;
            vRows.push_back(Row(alarm, eAlarmEvent::Cleared, ftNow));
        }
    }
    // Removes the cleared alarms in place and keeps the others in their order, so the oldest-first
    // order survives.
    std::size_t nKept = 0;
    for (std::size_t a = 0; a < m_vActive.size(); ++a)
        if (m_vCleared[a] == 0) {
            if (nKept != a)
                m_vActive[nKept] = std::move(m_vActive[a]);
            ++nKept;
        }
    m_vActive.resize(nKept);

    PlaneTracks& plane = TracksOf(nTank, nPlane);
    for (Track& track : plane.vTracks)
        track.bTaken = false;
    m_vNextTracks.clear();
    // Areas no alarm took are matched to last trace's tracks by largest overlap; each track goes
    // to at most one area.
    for (std::size_t i = 0; i < vAreas.size(); ++i) {
        if (m_vAreaTaken[i] != 0)
            continue;
        const CColdArea& area = vAreas[i];
        const CAlarmCells cells = BoxOf(area, W, H);
        Track* pBest = nullptr;
        std::int64_t nBestOverlap = 0;
        for (Track& track : plane.vTracks) {
            // Starting from nBestOverlap 0 with a strict >, a track with no shared cell never
            // matches, and a taken track counts as 0.
            const std::int64_t nOverlap = track.bTaken ? 0 : Overlap(track.cells, cells);
            if (nOverlap > nBestOverlap) {
                pBest = &track;
                nBestOverlap = nOverlap;
            }
        }
        // Example with Persistence 3: an area seen in traces 1 and 2 is only tracked, and on trace
        // 3 nSeen reaches 3 and it is raised. A Persistence of 1 or less raises at first sight.
        std::int32_t nSeen = 1;
        if (pBest != nullptr) {
            pBest->bTaken = true;
            nSeen = pBest->nSeen + 1;
        }
        if (nSeen < m_settings.m_nPersistence) {
            // A raised area gets no track; it goes on as an active alarm. Tracks matched by no
            // area are not carried over, which breaks their run.
            m_vNextTracks.push_back({cells, nSeen, false});
            continue;
        }
        CActiveAlarm alarm;
        alarm.nAlarmId = m_nNextAlarmId++;
        alarm.nTank = nTank;
        alarm.nPlane = nPlane;
        alarm.type = eAlarmType::Cold;
        alarm.ftSince = ftNow;
        alarm.cells = cells;
        measure(alarm, area);
        vRows.push_back(Row(alarm, eAlarmEvent::Raised, ftNow));
        m_vActive.push_back(std::move(alarm));
    }
    // Swapping hands the old tracks' storage to m_vNextTracks, which is cleared and refilled next
    // trace.
    plane.vTracks.swap(m_vNextTracks);
}

// Cold alarms are left alone here; only the plane's no-data alarm is raised or cleared, at most
// one at a time.
void CAlarmEvaluator::JudgeData(int nTank, int nPlane, bool bHasData, FILETIME64 ftNow, std::vector<CAlarmRow>& vRows)
{
    const auto it = std::find_if(m_vActive.begin(), m_vActive.end(), [&](const CActiveAlarm& alarm) {
        return alarm.nTank == nTank && alarm.nPlane == nPlane && alarm.type == eAlarmType::NoData;
    });
    if (bHasData) {
        if (it != m_vActive.end()) {
            vRows.push_back(Row(*it, eAlarmEvent::Cleared, ftNow));
            m_vActive.erase(it);
        }
        return;
    }
    // A gap in the data breaks the run of traces an area must be seen in.
    TracksOf(nTank, nPlane).vTracks.clear();
    if (it != m_vActive.end())
        return;
    CActiveAlarm alarm;
    alarm.nAlarmId = m_nNextAlarmId++;
    alarm.nTank = nTank;
    alarm.nPlane = nPlane;
    alarm.type = eAlarmType::NoData;
    alarm.ftSince = ftNow;
    // NaN marks that there is no lowest value; the journal stores it as NULL.
    alarm.fLowest = std::numeric_limits<float>::quiet_NaN();
    alarm.fThreshold = m_settings.Threshold(nPlane);
    vRows.push_back(Row(alarm, eAlarmEvent::Raised, ftNow));
    m_vActive.push_back(std::move(alarm));
}

// An alarm may be acknowledged again: each call overwrites the stamp and appends another row.
bool CAlarmEvaluator::Acknowledge(std::int64_t nAlarmId, std::uint32_t nUid, const std::string& strUser,
    const std::string& strComment, FILETIME64 ftNow, std::vector<CAlarmRow>& vRows)
{
    const auto it = std::find_if(
        m_vActive.begin(), m_vActive.end(), [&](const CActiveAlarm& alarm) { return alarm.nAlarmId == nAlarmId; });
    if (it == m_vActive.end())
        return false;
    it->bAcknowledged = true;
    it->ftAcknowledged = ftNow;
    it->nAckUid = nUid;
    it->strAckUser = strUser;
    it->strAckComment = strComment;
    CAlarmRow row = Row(*it, eAlarmEvent::Acknowledged, ftNow);
    row.nUid = nUid;
    row.strUser = strUser;
    row.strComment = strComment;
    vRows.push_back(std::move(row));
    return true;
}
