// The demo's stored day: images of every plane that the server's own search finds and reads, with
// alarms that come and go on walls and tops.
#include "CDemoHistoryWriter.h"
#include "CHistorySearch.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Builds a FILETIME64 from a local calendar hour. Only year, month, day and hour are set; the
// other CalendarTime fields keep their defaults. A failed conversion fails the test through
// EXPECT_TRUE, but the function still returns what ft then holds.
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

TEST(ADemoHistory, HoldsImagesOfEveryPlaneWithAlarmsThatComeAndGo)
{
    const TempDir dir;
    const std::string strRoot = dir.Path() + "/PostPlay/";
    const FILETIME64 ftEnd = LocalTime(2026, 6, 15, 12);
    CDemoHistoryWriter writer(SimPlant::Demo());
    // The demo plant has twelve planes. Twelve images each makes the 12 * 12 that Write must
    // report.
    ASSERT_EQ(writer.PlaneCount(), 12);
    std::string strError;
    // Six hours, an image every half hour: the files are flushed one by one, so the test keeps to few.
    EXPECT_EQ(writer.Write(strRoot, ftEnd, 6 * 3600, 1800, strError), 12 * 12);
    EXPECT_EQ(strError, "");

    CHistorySearch search(strRoot);
    // This is the same six hours that Write was given, counted back from ftEnd in ticks. The 6ULL
    // keeps the product in unsigned 64 bits; in int it would overflow.
    const FILETIME64 ftStart = ftEnd - 6ULL * 3600 * kFileTimeTicksPerSecond;
    int nWallAlarms = 0;
    int nTopAlarms = 0;
    for (int nPlane = 0; nPlane < 12; ++nPlane) {
        SCOPED_TRACE(nPlane);
        // Planes whose index modulo 6 is 5 (here 5 and 11) are the tops and are judged against -26
        // °C. All other planes are walls and are judged against 2 °C.
        const float fThreshold = nPlane % 6 == 5 ? -26.0f : 2.0f;
        int nImages = 0;
        int nAlarms = 0;
        // Walks the stored images in time order. Each search returns the time of the image it
        // found in ftHas. The loop jumps there and then one second further, so the same image is
        // never found twice. It stops when no later image exists.
        for (FILETIME64 ft = ftStart;; ft += kFileTimeTicksPerSecond) {
            FILETIME64 ftHas = 0;
            float fMin = 0.0f;
            float fMax = 0.0f;
            if (!search.FindHistory(nPlane, ft, true, 300.0f, -300.0f, ftHas, fMin, fMax))
                break;
            ++nImages;
            // An image counts as an alarm when its lowest cell is below the plane's threshold.
            nAlarms += fMin < fThreshold ? 1 : 0;
            ft = ftHas;
        }
        // Six hours at one image every 1800 s gives 6 * 3600 / 1800 = 12 images per plane.
        EXPECT_EQ(nImages, 12);
        // Fewer than half alarming shows that alarms come and go, rather than staying for the
        // whole day.
        EXPECT_LT(nAlarms, nImages / 2);
        (nPlane % 6 == 5 ? nTopAlarms : nWallAlarms) += nAlarms;
        FILETIME64 ftFrom = 0;
        FILETIME64 ftTo = 0;
        // An error interval must be found exactly when at least one image of the plane alarmed.
        EXPECT_EQ(search.GetErrorInterval(nPlane, ftStart, true, fThreshold, 300.0f, ftFrom, ftTo), nAlarms > 0);

        HistoryImage image;
        // The first image is read back whole. Its cell vector must match its width times height,
        // and it must be four rows high.
        ASSERT_TRUE(search.FillHistoryData(nPlane, ftStart, image));
        EXPECT_EQ(image.ftTime, ftStart);
        EXPECT_EQ(static_cast<std::int32_t>(image.vCells.size()), image.nWidth * image.nHeight);
        EXPECT_EQ(image.nHeight, 4);
    }
    EXPECT_GT(nWallAlarms, 0);
    EXPECT_GT(nTopAlarms, 0);
}

TEST(ADemoHistory, StopsWithAnErrorWhenItsFolderCannotBeWritten)
{
    const TempDir dir;
    // A regular file takes the place where the folder should be, so no folder can be created below
    // it.
    const std::string strFile = dir.Write("file", "not a folder");
    CDemoHistoryWriter writer(SimPlant::Demo());
    std::string strError;
    // Nothing is written, and the count is zero. The error text names the failure.
    EXPECT_EQ(writer.Write(strFile + "/PostPlay/", LocalTime(2026, 6, 15, 12), 3600, 300, strError), 0);
    EXPECT_NE(strError.find("cannot write"), std::string::npos) << strError;
}
