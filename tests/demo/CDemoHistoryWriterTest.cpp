// The demo's stored day: images of every plane that the server's own search finds and reads, with
// alarms that come and go on walls and tops.
#include "CDemoHistoryWriter.h"
#include "CHistorySearch.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

FILETIME64 LocalTime(int nYear, int nMonth, int nDay, int nHour)
{
    CalendarTime local;
    local.nYear = nYear;
    local.nMonth = nMonth;
    local.nDay = nDay;
    local.nHour = nHour;
    FILETIME64 ft = 0;
    EXPECT_TRUE(LocalCalendarToFileTime(local, ft));
    return ft;
}

} // namespace

TEST(ADemoHistory, HoldsADayOfEveryPlaneWithAlarmsThatComeAndGo)
{
    const TempDir dir;
    const std::string strRoot = dir.Path() + "/PostPlay/";
    const FILETIME64 ftEnd = LocalTime(2026, 6, 15, 12);
    CDemoHistoryWriter writer(SimPlant::Demo());
    ASSERT_EQ(writer.PlaneCount(), 12);
    std::string strError;
    EXPECT_EQ(writer.Write(strRoot, ftEnd, 24 * 3600, 300, strError), 12 * 288);
    EXPECT_EQ(strError, "");

    CHistorySearch search(strRoot);
    const FILETIME64 ftStart = ftEnd - 24ULL * 3600 * kFileTimeTicksPerSecond;
    for (int nPlane = 0; nPlane < 12; ++nPlane) {
        SCOPED_TRACE(nPlane);
        const float fThreshold = nPlane % 6 == 5 ? -26.0f : 2.0f;
        int nImages = 0;
        int nAlarms = 0;
        for (FILETIME64 ft = ftStart;; ft += kFileTimeTicksPerSecond) {
            FILETIME64 ftHas = 0;
            float fMin = 0.0f;
            float fMax = 0.0f;
            if (!search.FindHistory(nPlane, ft, true, 300.0f, -300.0f, ftHas, fMin, fMax))
                break;
            ++nImages;
            nAlarms += fMin < fThreshold ? 1 : 0;
            ft = ftHas;
        }
        EXPECT_EQ(nImages, 288);
        EXPECT_GT(nAlarms, 0);
        EXPECT_LT(nAlarms, nImages / 2);
        FILETIME64 ftFrom = 0;
        FILETIME64 ftTo = 0;
        EXPECT_TRUE(search.GetErrorInterval(nPlane, ftStart, true, fThreshold, 300.0f, ftFrom, ftTo));

        HistoryImage image;
        ASSERT_TRUE(search.FillHistoryData(nPlane, ftStart, image));
        EXPECT_EQ(image.ftTime, ftStart);
        EXPECT_EQ(static_cast<std::int32_t>(image.vCells.size()), image.nWidth * image.nHeight);
        EXPECT_EQ(image.nHeight, 4);
    }
}

TEST(ADemoHistory, StopsWithAnErrorWhenItsFolderCannotBeWritten)
{
    const TempDir dir;
    const std::string strFile = dir.Write("file", "not a folder");
    CDemoHistoryWriter writer(SimPlant::Demo());
    std::string strError;
    EXPECT_EQ(writer.Write(strFile + "/PostPlay/", LocalTime(2026, 6, 15, 12), 3600, 300, strError), 0);
    EXPECT_NE(strError.find("cannot write"), std::string::npos) << strError;
}
