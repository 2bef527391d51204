// A viewer control's history request: the broker's searches, the image's copy and the alarm intervals.
#include "CHistoryRequest.h"

#include "FillAndCopyHistory.h"
#include "HResult.h"
#include "TimeSource.h"

namespace {

// Splits a 64-bit FILETIME into the signed 32-bit halves the broker's calls take; Join casts back
// through unsigned, so a half with its top bit set keeps its bits.
std::int32_t High(FILETIME64 ft) { return static_cast<std::int32_t>(FileTimeHigh(ft)); }
std::int32_t Low(FILETIME64 ft) { return static_cast<std::int32_t>(FileTimeLow(ft)); }
FILETIME64 Join(std::int32_t nHigh, std::int32_t nLow)
{
    return MakeFileTime(static_cast<std::uint32_t>(nHigh), static_cast<std::uint32_t>(nLow));
}

}  // namespace

CHistoryRequest::CHistoryRequest(Done done) : m_done(std::move(done)) {}

// Stop cancels and joins, so the thread, which captures this, has ended before the members are
// destroyed.
CHistoryRequest::~CHistoryRequest() { Stop(); }

std::uint64_t CHistoryRequest::Start(Query query)
{
    // A second request is refused rather than queued. Serials are pre-incremented from 0, so the
    // first is 1 and a refusal's 0 stands apart.
    if (m_bBusy.load())
        return 0;
    // The previous request has reported: its thread is ending, if not gone.
    if (m_thread.joinable())
        m_thread.join();
    // Both flags are set before the thread exists, so Busy is true as soon as Start returns, and a
    // Cancel made before this Start does not reach this request.
    m_bCancel.store(false);
    m_bBusy.store(true);
    const std::uint64_t nSerial = ++m_nSerial;
    m_thread = std::thread([this, nSerial, query = std::move(query)] {
        Result result;
        try {
            result = Run(query, m_bCancel);
        } catch (...) {
            // Nothing found; the report below still comes.
            result = Result{};
            // An exception from the broker or the copy is reported as a cancelled, empty result,
            // so the caller still gets its one report and m_bBusy is cleared.
            result.query = query;
            result.bCancelled = true;
        }
        result.nSerial = nSerial;
        // The references go with the request, on this thread: letting go of the broker may talk to the bus.
        result.query.pHistory.reset();
        result.query.pRegion.reset();
        // A Cancel that arrived after Run's last check of bStop still marks the result cancelled.
        result.bCancelled = result.bCancelled || m_bCancel.load();
        // Busy is cleared before the report, so a handler that checks Busy sees this request as
        // ended.
        m_bBusy.store(false);
        if (m_done)
            m_done(std::move(result));
    });
    return nSerial;
}

void CHistoryRequest::Cancel() { m_bCancel.store(true); }

void CHistoryRequest::Stop()
{
    Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

CHistoryRequest::Result CHistoryRequest::Run(const Query& query, const std::atomic<bool>& bStop)
{
    Result result;
    result.query = query;
    result.window = query.window;
    result.ftShown = query.ftTime;
    // Without a broker nothing is asked: the result keeps the query's window and time, with no
    // image.
    if (!query.pHistory)
        return result;
    if (query.kind == eKind::Load) {
        Load(query, query.ftTime, query.bCentre, bStop, result);
        return result;
    }
    // The search starts one second beyond the shown time, so the image already shown is not found
    // again.
    const FILETIME64 ftStart =
        query.bForward ? query.ftTime + kFileTimeTicksPerSecond : query.ftTime - kFileTimeTicksPerSecond;
    const bool bAlarm = query.kind == eKind::FindAlarm;
    std::int32_t nHasH = 0, nHasL = 0;
    float fMin = 0.0f, fMax = 0.0f;
    // FindAlarm searches between the plane's threshold and kAlarmUpper, while Step uses the limits
    // that select every stored image. Only S_OK counts as found. Otherwise the result keeps the
    // query's window and time with no image.
    result.bSearchFound =
        query.pHistory->FindHistory(query.nTank, query.nPlane, High(ftStart), Low(ftStart), query.bForward ? 1 : 0,
                                    bAlarm ? query.fAlarmLower : kAnyImageMin, bAlarm ? kAlarmUpper : kAnyImageMax,
                                    &nHasH, &nHasL, &fMin, &fMax) == S_OK;
    // The found time is loaded and always centred, whatever query.bCentre holds.
    if (result.bSearchFound && !bStop.load())
        Load(query, Join(nHasH, nHasL), true, bStop, result);
    return result;
}

void CHistoryRequest::Load(const Query& query, FILETIME64 ftTime, bool bCentre, const std::atomic<bool>& bStop,
                           Result& result)
{
    IPyrolanBrokerHistory& history = *query.pHistory;
    // Only S_OK counts. A server that let one call run out of time is not asked again in this request,
    // so that a silent server costs the operator one time-out per click.
    bool bSilent = false;
    // Each broker call below goes through answered, so that a time-out on any of them sets bSilent
    // and goOn ends the rest.
    auto answered = [&bSilent](HRESULT hr) {
        bSilent = bSilent || hr == RPC_E_TIMEOUT;
        return hr == S_OK;
    };
    auto goOn = [&] { return !bSilent && !bStop.load(); };
    std::int32_t nHasH = 0, nHasL = 0;
    float fMin = 0.0f, fMax = 0.0f;
    bool bFound = answered(history.FindHistory(query.nTank, query.nPlane, High(ftTime), Low(ftTime), 1, kAnyImageMin,
                                               kAnyImageMax, &nHasH, &nHasL, &fMin, &fMax));
    // First the image at or after ftTime (direction 1, as Run uses for forward), then, only if
    // none was found and the server still answers, the one before it.
    if (!bFound && goOn())
        bFound = answered(history.FindHistory(query.nTank, query.nPlane, High(ftTime), Low(ftTime), 0, kAnyImageMin,
                                              kAnyImageMax, &nHasH, &nHasL, &fMin, &fMax));
    result.bImage = false;
    // The copy needs a region reader and a non-empty buffer. A found image is not copied once a
    // stop has been asked.
    if (bFound && !bStop.load() && query.pRegion && query.nBufferCells > 0) {
        result.vCells.resize(query.nBufferCells);
        result.bImage = answered(FillAndCopyHistory(history, *query.pRegion, query.nTank, query.nPlane, nHasH, nHasL,
                                                    result.vCells.data(), result.vCells.size(), &result.info));
    }
    if (result.bImage) {
        // The buffer was sized to the plane's capacity and is cut to the cell count the copy
        // reported; ftShown becomes the image's own time rather than the time asked for.
        result.vCells.resize(static_cast<std::size_t>(result.info.nCellCount));
        result.ftShown = result.info.Time();
    } else {
        result.vCells.clear();
        result.ftShown = ftTime;
    }

    const FILETIME64 ftNow = TimeSource().SystemFileTime();
    // Centre may slide the window so that it ends at now; KeepInside leaves it unchanged unless
    // the shown time is near an edge.
    result.window = bCentre ? CHistoryTimeline::Centre(query.window, result.ftShown, ftNow)
                            : CHistoryTimeline::KeepInside(query.window, result.ftShown);

    // A server that is slow to answer costs at most the collection's time; what was found stays.
    const std::uint32_t dwStart = TimeSource().TickCount();
    // Each query stops the collection once the server went silent, a stop was asked, or
    // kAlarmCollectionMs has passed. The unsigned subtraction of tick counts stays correct across
    // a wrap of the counter.
    result.vIntervals = CHistoryTimeline::CollectAlarmIntervals(
        result.window, result.ftShown, [&](FILETIME64 ftCursor, bool bAfter, CAlarmInterval& interval) {
            if (!goOn() || TimeSource().TickCount() - dwStart >= kAlarmCollectionMs)
                return false;
            std::int32_t nFromH = 0, nFromL = 0, nToH = 0, nToL = 0;
            if (!answered(history.GetErrorInterval(query.nTank, query.nPlane, High(ftCursor), Low(ftCursor),
                                                   bAfter ? 1 : 0, query.fAlarmLower, kAlarmUpper, &nFromH, &nFromL,
                                                   &nToH, &nToL)))
                return false;
            interval.ftFrom = Join(nFromH, nFromL);
            interval.ftTo = Join(nToH, nToL);
            return true;
        });
}
