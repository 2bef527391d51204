// Arithmetic of the history timeline over FILETIME values: the shown window and how it follows the
// image shown, zooming, the tick labels of the bar, positions on the bar and the alarm marks.
#pragma once

#include "CAlarmInterval.h"
#include "FileTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CHistoryTimeline {
public:
    static constexpr std::int64_t kEnterSpanSeconds = 86'400;
    static constexpr std::int64_t kMinSpanSeconds = 3'600;
    static constexpr std::int64_t kMaxSpanSeconds = 604'800;
    static constexpr int kMinAlarmMarkWidth = 8;

    struct Window {
        FILETIME64 ftFrom = 0;  // t0
        FILETIME64 ftTo = 0;    // t1
        bool operator==(const Window&) const = default;
    };

    // The window on entering history mode: the day before now.
    static Window Enter(FILETIME64 ftNow);
    // Centred on the shown time in whole seconds, unless it would end after now: then it ends now.
    static Window Centre(const Window& window, FILETIME64 ftShown, FILETIME64 ftNow);
    // Moved only when the shown time comes within about 1/33 of the window from an edge.
    static Window KeepInside(const Window& window, FILETIME64 ftShown);

    struct Zoomed {
        bool bAtLimit = false;  // nothing changed: the pressed button is to be disabled
        Window window;
    };
    // Halves (bIn) or doubles the span within one hour and one week, the shown time at the same place.
    static Zoomed Zoom(const Window& window, FILETIME64 ftShown, bool bIn);

    enum eTickForm {
        eTickSeconds,      // "%02d:%02d:%02d"
        eTickDayMinutes,   // "%d,%02d:%02d" (day of the month)
        eTickMinutes,      // "%02d:%02d"
    };
    struct Ticks {
        std::int64_t nStepSeconds = 1;
        FILETIME64 ftInterval = 0;  // between two ticks
        FILETIME64 ftFirst = 0;
        eTickForm eForm = eTickMinutes;
    };
    // Ticks for a bar nBarWidth pixels wide whose labels are nLabelWidth pixels wide.
    static Ticks CalcTicks(const Window& window, int nBarWidth, int nLabelWidth);
    // The label of a tick in local time.
    static std::string TickLabel(FILETIME64 ft, eTickForm eForm);
    // "%04d.%02d.%02d %02d:%02d:%02d" in local time; empty when the time cannot be converted.
    static std::string FullTimeText(FILETIME64 ft);

    // x(t) = left + ((t - t0) x width) / span; times far outside the window are held a span beyond it.
    static int X(const Window& window, int nLeft, int nWidth, FILETIME64 ft);
    // The time under x on a bar from nLeft to nRight (a click on the bar).
    static FILETIME64 TimeAtX(const Window& window, int nLeft, int nRight, int x);
    // The mark of an alarm interval on the bar from nLeft to nRight: at least 8 pixels wide, centred on
    // the interval, within the bar. False when nothing of it lies on the bar.
    static bool AlarmMark(const Window& window, int nLeft, int nRight, const CAlarmInterval& interval,
        int& x0, int& x1);

    // One question to the history: the alarm interval before (bAfter false) or after the cursor.
    using IntervalQuery = std::function<bool(FILETIME64 ftCursor, bool bAfter, CAlarmInterval& interval)>;
    // The alarm intervals of the window, searched backward from the shown time and then forward.
    static std::vector<CAlarmInterval> CollectAlarmIntervals(const Window& window, FILETIME64 ftShown,
        const IntervalQuery& query);
};
