/*
 * Computes the history timeline's window, zoom, tick layout, bar positions and alarm marks as
 * static functions of FILETIME values, keeping no state between calls. Window arithmetic is done
 * in signed 64-bit ticks and converted back through Unsigned, which floors negative results at
 * zero. Centre and KeepInside place a moved window on whole-second multiples of ticks, while Zoom
 * keeps the shown time's exact tick. X, TimeAtX and AlarmMark map between times and pixels for
 * painting and clicks. CollectAlarmIntervals walks outward from the shown time through a query the
 * caller supplies, so it does no broker work itself.
 */
#include "CHistoryTimeline.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::int64_t kTicks = static_cast<std::int64_t>(kFileTimeTicksPerSecond);

// Whole seconds, truncated toward zero as C++ integer division does.
std::int64_t Seconds(std::int64_t ft) { return ft / kTicks; }
std::int64_t Signed(FILETIME64 ft) { return static_cast<std::int64_t>(ft); }
// A window reaching before time zero is floored at 0 here, which shortens it.
FILETIME64 Unsigned(std::int64_t ft) { return static_cast<FILETIME64>(std::max<std::int64_t>(0, ft)); }

} // namespace

CHistoryTimeline::Window CHistoryTimeline::Enter(FILETIME64 ftNow)
{
    // Ends exactly at ftNow and starts kEnterSpanSeconds before it.
    return {Unsigned(Signed(ftNow) - kEnterSpanSeconds * kTicks), ftNow};
}

CHistoryTimeline::Window CHistoryTimeline::Centre(const Window& window, FILETIME64 ftShown, FILETIME64 ftNow)
{
    // The span is taken in whole seconds, and the shown second is put at its middle. Example: a
    // 3,600 s span shown at second 100,000 gives seconds 98,200 to 101,800.
    const std::int64_t span = Seconds(Signed(window.ftTo) - Signed(window.ftFrom));
    std::int64_t t0 = (Seconds(Signed(ftShown)) - span / 2) * kTicks;
    std::int64_t t1 = t0 + span * kTicks;
    // A window that would end after now slides back to end on now's whole second and keeps its
    // span, so the shown time then lies right of centre.
    if (t1 > Signed(ftNow)) {
        t1 = Seconds(Signed(ftNow)) * kTicks;
        t0 = t1 - span * kTicks;
    }
    return {Unsigned(t0), Unsigned(t1)};
}

CHistoryTimeline::Window CHistoryTimeline::KeepInside(const Window& window, FILETIME64 ftShown)
{
    const std::int64_t t0 = Signed(window.ftFrom);
    const std::int64_t t1 = Signed(window.ftTo);
    const std::int64_t T = Signed(ftShown);
    const std::int64_t d = t1 - t0;
    // q is the edge margin in seconds: one per 330,000,000 ticks of window, and at least 1.
    // Example: a window of 3,300,000,000 ticks gives q = 10.
    const std::int64_t q = d >= 330'000'000 ? d / 330'000'000 : 1;
    // spanR is the new window's length in seconds, taken after adding 5,000,000 ticks to the old
    // span.
    const std::int64_t spanR = (d + 5'000'000) / kTicks;
    // Near the left edge, the window starts q seconds before the shown second and runs spanR
    // seconds; the right-edge case below mirrors it, ending q seconds after.
    if (T < t0 + q * kTicks) {
        const std::int64_t from = (Seconds(T) - q) * kTicks;
        return {Unsigned(from), Unsigned(from + spanR * kTicks)};
    }
    if (T > t1 - q * kTicks) {
        const std::int64_t to = (Seconds(T) + q) * kTicks;
        return {Unsigned(to - spanR * kTicks), Unsigned(to)};
    }
    return window;
}

CHistoryTimeline::Zoomed CHistoryTimeline::Zoom(const Window& window, FILETIME64 ftShown, bool bIn)
{
    const std::int64_t span = Seconds(Signed(window.ftTo) - Signed(window.ftFrom));
    // A window shorter than a second has no place to keep the shown time at.
    if (span <= 0)
        return {true, window};
    std::int64_t next = 0;
    if (bIn) {
        if (span <= kMinSpanSeconds)
            return {true, window};
        // Halving stops at the minimum: 5,000 s becomes 3,600 s, not 2,500.
        next = std::max(span / 2, kMinSpanSeconds);
    } else {
        if (span >= kMaxSpanSeconds)
            return {true, window};
        // Doubling stops at the maximum: 400,000 s becomes 604,800 s.
        next = std::min(2 * span, kMaxSpanSeconds);
    }
    // The shown time keeps its fraction of the window. Example: shown 1,800 s into a 3,600 s
    // window that is zoomed out to 7,200 s gives an offset of 3,600 s, still the middle.
    const std::int64_t offset = (Seconds(Signed(ftShown) - Signed(window.ftFrom)) * next) / span;
    const std::int64_t t0 = Signed(ftShown) - offset * kTicks;
    return {false, {Unsigned(t0), Unsigned(t0 + next * kTicks)}};
}

CHistoryTimeline::Ticks CHistoryTimeline::CalcTicks(const Window& window, int nBarWidth, int nLabelWidth)
{
    Ticks ticks;
    const std::int64_t span = Signed(window.ftTo) - Signed(window.ftFrom);
    // An empty bar or window still yields usable ticks: one second apart, starting at the window's
    // end.
    if (nBarWidth <= 0 || span <= 0) {
        ticks.ftInterval = kTicks;
        ticks.ftFirst = window.ftTo;
        return ticks;
    }
    // A label at least a pixel wide keeps the ticks at most one per pixel.
    nLabelWidth = std::max(1, nLabelWidth);
    // t is the time one label's width covers on the bar. The step follows from it: above 14,400 s
    // hourly, above 2,400 s ten minutes, above 240 s a minute, above 40 s ten seconds, otherwise
    // one second.
    const std::int64_t t = (static_cast<std::int64_t>(nLabelWidth) * span) / nBarWidth;
    std::int64_t step = 1;
    if (t > 14'400 * kTicks)
        step = 3'600;
    else if (t > 2'400 * kTicks)
        step = 600;
    else if (t > 240 * kTicks)
        step = 60;
    else if (t > 40 * kTicks)
        step = 10;
    const std::int64_t stepTicks = step * kTicks;
    // The interval is t rounded down to a multiple of the step, and at least one step. Example: t
    // of 900 s falls in the minute step and gives 900 s.
    const std::int64_t interval = std::max(stepTicks, (t / stepTicks) * stepTicks);
    // The first tick lies half a label's width into the window and is then rounded down to a step
    // boundary.
    const std::int64_t first = Signed(window.ftFrom) + (static_cast<std::int64_t>(nLabelWidth / 2) * span) / nBarWidth;
    ticks.nStepSeconds = step;
    ticks.ftInterval = static_cast<FILETIME64>(interval);
    ticks.ftFirst = Unsigned((first / stepTicks) * stepTicks);
    // Ticks less than a minute apart show seconds; a window longer than 43,200 s adds the day of
    // the month.
    if (interval < 60 * kTicks)
        ticks.eForm = eTickSeconds;
    else if (span > 43'200 * kTicks)
        ticks.eForm = eTickDayMinutes;
    else
        ticks.eForm = eTickMinutes;
    return ticks;
}

std::string CHistoryTimeline::TickLabel(FILETIME64 ft, eTickForm eForm)
{
    CalendarTime local;
    // A time that cannot be converted to local calendar time gives an empty label.
    if (!FileTimeToLocalCalendar(ft, local))
        return {};
    char text[32];
    switch (eForm) {
    case eTickSeconds:
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.nHour, local.nMinute, local.nSecond);
        break;
    case eTickDayMinutes:
        std::snprintf(text, sizeof text, "%d,%02d:%02d", local.nDay, local.nHour, local.nMinute);
        break;
    case eTickMinutes:
    default:
        std::snprintf(text, sizeof text, "%02d:%02d", local.nHour, local.nMinute);
        break;
    }
    return text;
}

std::string CHistoryTimeline::FullTimeText(FILETIME64 ft)
{
    CalendarTime local;
    if (!FileTimeToLocalCalendar(ft, local))
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", local.nYear, local.nMonth, local.nDay,
        local.nHour, local.nMinute, local.nSecond);
    return text;
}

int CHistoryTimeline::X(const Window& window, int nLeft, int nWidth, FILETIME64 ft)
{
    const std::int64_t t0 = Signed(window.ftFrom);
    const std::int64_t span = Signed(window.ftTo) - t0;
    // An empty or reversed window puts every time at the left edge.
    if (span <= 0)
        return nLeft;
    // Held within a span of the window, the product stays far inside 64 bits.
    const std::int64_t t = std::clamp(Signed(ft), t0 - span, t0 + 2 * span);
    return nLeft + static_cast<int>(((t - t0) * nWidth) / span);
}

FILETIME64 CHistoryTimeline::TimeAtX(const Window& window, int nLeft, int nRight, int x)
{
    // A bar with no width answers the window's start.
    if (nRight <= nLeft)
        return window.ftFrom;
    const std::int64_t t0 = Signed(window.ftFrom);
    const std::int64_t span = Signed(window.ftTo) - t0;
    // x is not clamped, so a click beyond the bar answers a time beyond the window, floored at
    // zero when negative.
    return Unsigned(t0 + (span * (x - nLeft)) / (nRight - nLeft));
}

bool CHistoryTimeline::AlarmMark(const Window& window, int nLeft, int nRight, const CAlarmInterval& interval,
    int& x0, int& x1)
{
    const int nWidth = nRight - nLeft;
    x0 = X(window, nLeft, nWidth, interval.ftFrom);
    x1 = X(window, nLeft, nWidth, interval.ftTo);
    // A mark narrower than kMinAlarmMarkWidth is widened around its centre. Example: x0 10 and x1
    // 12 become 7 and 15.
    if (x1 - x0 < kMinAlarmMarkWidth) {
        x0 -= (x0 - x1 + kMinAlarmMarkWidth) / 2;
        x1 = x0 + kMinAlarmMarkWidth;
    }
    // Clipping to the bar happens after widening, so a mark at an edge can end up narrower than
    // the minimum.
    x0 = std::max(x0, nLeft);
    x1 = std::min(x1, nRight);
    return x1 > x0;
}

std::vector<CAlarmInterval> CHistoryTimeline::CollectAlarmIntervals(const Window& window, FILETIME64 ftShown,
    const IntervalQuery& query)
{
    std::vector<CAlarmInterval> vIntervals;
    CAlarmInterval interval;
    std::int64_t cursor = Signed(ftShown);
    // Backward walk: the walk stops when the query fails or the interval ends at or before the
    // window's start; otherwise the cursor moves to one second before that interval's start.
    while (cursor > Signed(window.ftFrom)) {
        if (!query(Unsigned(cursor), false, interval) || Signed(interval.ftTo) <= Signed(window.ftFrom))
            break;
        vIntervals.push_back(interval);
        const std::int64_t next = Signed(interval.ftFrom) - kTicks;
        // An answer that does not move the cursor back would ask the same question for ever.
        if (next >= cursor)
            break;
        cursor = next;
    }
    cursor = Signed(ftShown);
    // Forward walk, in the same way: the cursor moves to one second past each interval's end. The
    // result lists the backward intervals first and then the forward ones, not sorted by time.
    while (cursor < Signed(window.ftTo)) {
        if (!query(Unsigned(cursor), true, interval) || Signed(interval.ftFrom) >= Signed(window.ftTo))
            break;
        vIntervals.push_back(interval);
        const std::int64_t next = Signed(interval.ftTo) + kTicks;
        if (next <= cursor)
            break;
        cursor = next;
    }
    return vIntervals;
}
