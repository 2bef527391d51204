// The history timeline's arithmetic: window rules, zoom, ticks and labels, positions and alarm marks.
#include "CHistoryTimeline.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// FILETIME ticks, so 4'567'000 ticks below are 0.4567 s.
constexpr FILETIME64 kSecond = kFileTimeTicksPerSecond;

// Local time of the tests' zone (TestMain sets Europe/Berlin).
FILETIME64 Local(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    CalendarTime local;
    local.nYear = nYear;
    local.nMonth = nMonth;
    local.nDay = nDay;
    local.nHour = nHour;
    local.nMinute = nMinute;
    local.nSecond = nSecond;
    FILETIME64 ft = 0;
    // A failed conversion is recorded as a test failure, but Local still returns 0.
    EXPECT_TRUE(LocalCalendarToFileTime(local, ft));
    return ft;
}

using Window = CHistoryTimeline::Window;

TEST(HistoryWindow, CentredOnTheShownTimeEndsNoLaterThanNow)
{
    const FILETIME64 ftNow = Local(2026, 12, 14, 12, 0, 0) + 4'567'000;  // 12:00:00.4567
    // Entering history gives a 24-hour window.
    const Window entered = CHistoryTimeline::Enter(ftNow);
    EXPECT_EQ(entered.ftTo - entered.ftFrom, 86'400 * kSecond);

    // Centred on 11:59:30, the window would end at 12:00:30, after now. It is put back to end at
    // now with its fraction of a second dropped, and it keeps its 24 hours.
    const Window window = CHistoryTimeline::Centre(entered, Local(2026, 12, 14, 11, 59, 30), ftNow);
    EXPECT_EQ(window.ftTo, Local(2026, 12, 14, 12, 0, 0));
    EXPECT_EQ(window.ftFrom, Local(2026, 12, 13, 12, 0, 0));

    // Far enough back, the window is centred in whole seconds.
    const Window past = CHistoryTimeline::Centre(entered, Local(2026, 12, 10, 8, 0, 0) + 3'000'000, ftNow);
    EXPECT_EQ(past.ftFrom, Local(2026, 12, 9, 20, 0, 0));
    EXPECT_EQ(past.ftTo, Local(2026, 12, 10, 20, 0, 0));
}

TEST(HistoryWindow, MovesOnlyWhenTheShownTimeNearsAnEdge)
{
    const FILETIME64 t0 = Local(2026, 12, 13, 12, 0, 0);
    const Window day{t0, t0 + 86'400 * kSecond};
    // The margin is a 33rd of the span, truncated to whole seconds: 86,400 / 33 = 2,618.18, so
    // 2,618 s.
    const FILETIME64 q = 2'618 * kSecond;  // 86,400 s / 33, whole seconds
    struct Case {
        const char* szName;
        Window window;
        FILETIME64 ftShown;
        Window expected;
    };
    // A shown time inside a margin moves the window so that the shown time sits one margin from
    // the nearer edge, with the span kept. The 123 ticks of the third case are dropped from the
    // new start. A shown time exactly one margin in leaves the window as it was.
    const Case cases[] = {
        {"middle", day, t0 + 43'200 * kSecond, day},
        {"just inside the start margin", day, t0 + q, day},
        {"within the start margin", day, t0 + 100 * kSecond + 123,
            {t0 + 100 * kSecond - q, t0 + 100 * kSecond - q + 86'400 * kSecond}}, 
        {"before the window", day, t0 - 3'600 * kSecond,
            {t0 - 3'600 * kSecond - q, t0 - 3'600 * kSecond - q + 86'400 * kSecond}},
        {"within the end margin", day, day.ftTo - 10 * kSecond,
            {day.ftTo - 10 * kSecond + q - 86'400 * kSecond, day.ftTo - 10 * kSecond + q}},
        // A window under 33 s keeps a margin of one second.
        {"short window", {t0, t0 + 20 * kSecond}, t0 + kSecond / 2, {t0 - kSecond, t0 + 19 * kSecond}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHistoryTimeline::KeepInside(c.window, c.ftShown), c.expected) << c.szName;
}

TEST(HistoryZoom, HalvesAndDoublesWithinAnHourAndAWeek)
{
    const FILETIME64 t0 = Local(2026, 12, 13, 12, 0, 0);
    struct Case {
        bool bIn;
        std::vector<std::int64_t> spans;  // after each press; the last press reaches the limit
    };
    // Zooming in halves the span down to an hour, with 5,400 clamped to 3,600 rather than 2,700.
    // Zooming out doubles it up to a week, with 691,200 clamped to 604,800. The press after the
    // clamp reports the limit.
    const Case cases[] = {{true, {43'200, 21'600, 10'800, 5'400, 3'600}}, {false, {172'800, 345'600, 604'800}}};
    for (const Case& c : cases) {
        Window window{t0, t0 + 86'400 * kSecond};
        const FILETIME64 ftShown = t0 + 21'600 * kSecond;  // a quarter into the window
        for (const std::int64_t span : c.spans) {
            const CHistoryTimeline::Zoomed zoomed = CHistoryTimeline::Zoom(window, ftShown, c.bIn);
            ASSERT_FALSE(zoomed.bAtLimit) << span;
            window = zoomed.window;
            EXPECT_EQ(static_cast<std::int64_t>((window.ftTo - window.ftFrom) / kSecond), span);
            // The shown time stays a quarter into the window.
            EXPECT_EQ(static_cast<std::int64_t>((ftShown - window.ftFrom) / kSecond), span / 4) << span;
        }
        const CHistoryTimeline::Zoomed limit = CHistoryTimeline::Zoom(window, ftShown, c.bIn);
        EXPECT_TRUE(limit.bAtLimit);
        EXPECT_EQ(limit.window, window);
        const Window empty{t0, t0 + kSecond / 2};
        // A window under a second is at the limit in either direction.
        EXPECT_TRUE(CHistoryTimeline::Zoom(empty, t0, c.bIn).bAtLimit);
    }
}

TEST(HistoryTicks, FollowTheLabelWidthOnTheBar)
{
    const FILETIME64 t0 = Local(2026, 12, 13, 12, 0, 0);
    struct Case {
        std::int64_t nSpan;
        int nBarWidth;
        std::int64_t nStep;
        std::int64_t nInterval;
        CHistoryTimeline::eTickForm eForm;
    };
    // The tick interval is the label's time width truncated to a whole number of steps. For a day
    // on 800 px, 80 px is 8,640 s, which is 14.4 steps of 600 s and becomes 8,400. For a week,
    // 60,480 s is 16.8 steps of 3,600 s and becomes 57,600. A 1 s step gives the seconds form.
    const Case cases[] = {
        {86'400, 800, 600, 8'400, CHistoryTimeline::eTickDayMinutes},
        {3'600, 800, 60, 360, CHistoryTimeline::eTickMinutes},
        {3'600, 4'000, 10, 70, CHistoryTimeline::eTickMinutes},
        {3'600, 8'000, 1, 36, CHistoryTimeline::eTickSeconds},
        {604'800, 800, 3'600, 57'600, CHistoryTimeline::eTickDayMinutes},
        {43'200, 800, 600, 4'200, CHistoryTimeline::eTickMinutes},
    };
    for (const Case& c : cases) {
        const CHistoryTimeline::Ticks ticks =
            CHistoryTimeline::CalcTicks({t0, t0 + static_cast<FILETIME64>(c.nSpan) * kSecond}, c.nBarWidth, 80);
        EXPECT_EQ(ticks.nStepSeconds, c.nStep) << c.nSpan << "/" << c.nBarWidth;
        EXPECT_EQ(static_cast<std::int64_t>(ticks.ftInterval / kSecond), c.nInterval) << c.nSpan << "/" << c.nBarWidth;
        EXPECT_EQ(ticks.ftInterval % kSecond, 0U);
        EXPECT_EQ(ticks.eForm, c.eForm) << c.nSpan << "/" << c.nBarWidth;
    }
    // Without a label width there are still no more ticks than about one per pixel.
    const CHistoryTimeline::Ticks week = CHistoryTimeline::CalcTicks({t0, t0 + 604'800 * kSecond}, 800, 0);
    // 900 leaves room above one tick per pixel of the 800-pixel bar.
    EXPECT_LE(604'800 * kSecond / week.ftInterval, 900U);
    // The first tick: half a label into the bar (4,320 s), down to a whole step.
    const CHistoryTimeline::Ticks day = CHistoryTimeline::CalcTicks({t0, t0 + 86'400 * kSecond}, 800, 80);
    // 12:00 plus 4,320 s is 13:12, taken down to the 10-minute step: 13:10.
    EXPECT_EQ(day.ftFirst, Local(2026, 12, 13, 13, 10, 0));
    // The three forms are "day,hh:mm", "hh:mm" and "hh:mm:ss".
    EXPECT_EQ(CHistoryTimeline::TickLabel(day.ftFirst, day.eForm), "13,13:10");
    EXPECT_EQ(CHistoryTimeline::TickLabel(Local(2026, 12, 14, 9, 20, 0), CHistoryTimeline::eTickDayMinutes), "14,09:20");
    EXPECT_EQ(CHistoryTimeline::TickLabel(Local(2026, 12, 14, 9, 6, 0), CHistoryTimeline::eTickMinutes), "09:06");
    EXPECT_EQ(CHistoryTimeline::TickLabel(Local(2026, 12, 14, 9, 6, 36), CHistoryTimeline::eTickSeconds), "09:06:36");
    // 9,999,999 ticks, just under a second, are dropped, not rounded up to :08.
    EXPECT_EQ(CHistoryTimeline::FullTimeText(Local(2026, 3, 4, 5, 6, 7) + 9'999'999), "2026.03.04 05:06:07");
}

TEST(HistoryBar, PlacesTimesAndWidensShortAlarms)
{
    const FILETIME64 t0 = Local(2026, 12, 13, 12, 0, 0);
    const Window day{t0, t0 + 86'400 * kSecond};
    // X takes the bar's left edge and width: 4 + 800 × half the span = 404. TimeAtX and AlarmMark
    // take the left and right edges, 4 and 804.
    EXPECT_EQ(CHistoryTimeline::X(day, 4, 800, t0), 4);
    EXPECT_EQ(CHistoryTimeline::X(day, 4, 800, t0 + 43'200 * kSecond), 404);
    EXPECT_EQ(CHistoryTimeline::X(day, 4, 800, day.ftTo), 804);
    EXPECT_EQ(CHistoryTimeline::TimeAtX(day, 4, 804, 404), t0 + 43'200 * kSecond);
    EXPECT_EQ(CHistoryTimeline::TimeAtX(day, 4, 804, 4), t0);

    struct Case {
        const char* szName;
        FILETIME64 ftFrom;
        FILETIME64 ftTo;
        bool bShown;
        int x0;
        int x1;
    };
    const FILETIME64 mid = t0 + 43'200 * kSecond;
    // Both alarm edges are placed as times, and a mark under 8 px is widened to 8 around its
    // middle. A 5 s alarm at midday is about 0.05 px wide and becomes 400..408. Near an edge of
    // the bar, the 8 px are kept inside it: 4..8 and 800..804. A mark entirely outside the window
    // is not shown.
    const Case cases[] = {
        {"a few seconds", mid, mid + 5 * kSecond, true, 400, 408},
        {"long", t0 + 21'600 * kSecond, mid, true, 204, 404},
        {"at the start", t0 - 2 * kSecond, t0 + kSecond, true, 4, 8},
        {"at the end", day.ftTo - kSecond, day.ftTo, true, 800, 804},
        {"years before", t0 - 315'360'000 * kSecond, t0 - 315'000'000 * kSecond, false, 0, 0},
        {"years after", day.ftTo + 315'360'000 * kSecond, day.ftTo + 315'360'001 * kSecond, false, 0, 0},
    };
    for (const Case& c : cases) {
        int x0 = 0;
        int x1 = 0;
        EXPECT_EQ(CHistoryTimeline::AlarmMark(day, 4, 804, {c.ftFrom, c.ftTo}, x0, x1), c.bShown) << c.szName;
        if (c.bShown) {
            EXPECT_EQ(x0, c.x0) << c.szName;
            EXPECT_EQ(x1, c.x1) << c.szName;
        }
    }
}

TEST(HistoryAlarmIntervals, AreCollectedBackwardThenForwardWithinTheWindow)
{
    const FILETIME64 t0 = Local(2026, 12, 13, 12, 0, 0);
    const Window day{t0, t0 + 86'400 * kSecond};
    const std::vector<CAlarmInterval> stored = {
        {t0 - 7'200 * kSecond, t0 - 3'600 * kSecond},  // before the window: ends the backward search
        {t0 + 100 * kSecond, t0 + 200 * kSecond},
        {t0 + 1'000 * kSecond, t0 + 2'000 * kSecond},
        {t0 + 50'000 * kSecond, t0 + 50'010 * kSecond},
        {day.ftTo + 10 * kSecond, day.ftTo + 20 * kSecond},  // after the window: ends the forward search
    };
    std::vector<std::pair<FILETIME64, bool>> questions;
    const auto query = [&](FILETIME64 ftCursor, bool bAfter, CAlarmInterval& interval) {
        questions.emplace_back(ftCursor, bAfter);
        if (bAfter) {
            for (const CAlarmInterval& candidate : stored)
                if (candidate.ftTo >= ftCursor) {
                    interval = candidate;
                    return true;
                }
        } else {
            for (auto it = stored.rbegin(); it != stored.rend(); ++it)
                if (it->ftFrom <= ftCursor) {
                    interval = *it;
                    return true;
                }
        }
        return false;
    };
    const std::vector<CAlarmInterval> found =
        CHistoryTimeline::CollectAlarmIntervals(day, t0 + 10'000 * kSecond, query);
    ASSERT_EQ(found.size(), 3U);
    EXPECT_EQ(found[0].ftFrom, stored[2].ftFrom);
    EXPECT_EQ(found[1].ftFrom, stored[1].ftFrom);
    EXPECT_EQ(found[2].ftFrom, stored[3].ftFrom);
    // Each next question starts a second beyond the interval found.
    ASSERT_GE(questions.size(), 3U);
    EXPECT_EQ(questions[1].first, stored[2].ftFrom - kSecond);

    // A history that keeps answering the same interval does not hold the search.
    const auto stuck = [&](FILETIME64, bool, CAlarmInterval& interval) {
        interval = {t0 + 5 * kSecond, t0 + 6 * kSecond};
        return true;
    };
    // The same answer each time must not add intervals without end, so the count stays bounded.
    EXPECT_LE(CHistoryTimeline::CollectAlarmIntervals(day, t0 + 5 * kSecond, stuck).size(), 4U);
}

} // namespace
