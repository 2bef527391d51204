/*
 * Tests the simulated thermal sensor and its static CSV reader. The sensor has two tanks of six
 * planes, each a grid of temperature points, and refreshes one plane per poll period in a fixed
 * cycle. The fixture installs a ManualTimeSource starting at 5000 ms through a ScopedTimeSource,
 * so every Poll sees only the time the test has advanced. Refresh steps exactly one refresh period
 * and then polls. DummySensor exposes the planes by flat index, tank times six plus plane, and
 * copies an image under the plane's mutex. Each sensor test calls InitSensor before reading dirty
 * flags, images or line statistics.
 */
#include "CTermoSensorDummy.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ::testing::ElementsAreArray;

namespace {

// The simulated sensor with its planes open to the test.
class DummySensor : public CTermoSensorDummy {
public:
    explicit DummySensor(std::string strCsvPath) : CTermoSensorDummy(std::move(strCsvPath)) {}
    // The flat index matches the j / 6, j % 6 split the tests use: index 7 is tank 1, plane 1.
    CPlaneInfo& Plane(int index) { return *m_vPlanes[static_cast<std::size_t>(index)]; }
    std::vector<float> Image(int index)
    {
        // The lock keeps a concurrent Poll from rewriting the vector while it is copied. Returning
        // a copy lets the caller read it without holding the lock.
        std::lock_guard<std::mutex> guard(Plane(index).m_mutex);
        return Plane(index).m_vImage;
    }
};

class ASimulatedSensor : public ::testing::Test {
protected:
    std::shared_ptr<ManualTimeSource> m_clock = std::make_shared<ManualTimeSource>(5000);
    ScopedTimeSource m_scope{m_clock};
    TempDir m_dir;

    // This path lies inside the empty temporary folder, so the sensor finds no CSV and falls back
    // to its synthetic picture of 10 lines by 100 points.
    std::string NoCsv() const { return m_dir.File("missing.csv"); }
    // Refreshes the next plane.
    void Refresh(DummySensor& sensor)
    {
        m_clock->Advance(CTermoSensorDummy::kRefreshPeriodMs);
        sensor.Poll();
    }
};

// The base of a synthetic picture: line 0 is flat at the base (dropouts aside).
float LineZeroLevel(const std::vector<float>& image)
{
    float level = kInvalidTemperature;
    for (int i = 0; i < 100; ++i)
        level = std::max(level, image[static_cast<std::size_t>(i)]);
    return level;
}

TEST_F(ASimulatedSensor, BuildsTwelveInvalidPlanesOfTenLinesByHundredPointsWithoutCsv)
{
    DummySensor sensor(NoCsv());
    ASSERT_EQ(sensor.InitSensor(), S_OK);
    EXPECT_EQ(sensor.GetTankCount(), 2);
    EXPECT_EQ(sensor.GetPlaneCount(0), 6);
    EXPECT_EQ(sensor.GetPlaneCount(1), 6);
    for (int j = 0; j < 12; ++j) {
        EXPECT_EQ(sensor.GetLineCount(j / 6, j % 6), 10);
        EXPECT_EQ(sensor.GetPointsPerLine(j / 6, j % 6), 100);
        // Freshly built planes are not dirty; only a refresh marks them.
        EXPECT_FALSE(sensor.IsDirty(j));
        const auto image = sensor.Image(j);
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](float v) { return v == kInvalidTemperature; }));
    }
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    // The plane size is reported apart from the line and point counts and does not follow from
    // them.
    sensor.GetPlaneSize(1, 3, dx, dy);
    EXPECT_EQ(dx, 137);
    EXPECT_EQ(dy, 24);
}

TEST_F(ASimulatedSensor, RefreshesPlaneZeroAtOnceAndThenOnePlaneEveryThirtySeconds)
{
    DummySensor sensor(NoCsv());
    sensor.InitSensor();
    // Before any refresh, the time since the last trace is -1, meaning no trace yet.
    EXPECT_EQ(sensor.Status().GetSnapshot().dSecondsSinceTrace, -1.0);
    // The first Poll, at clock 5000, refreshes plane 0 at once without waiting a full period.
    sensor.Poll();
    EXPECT_TRUE(sensor.IsDirty(0));
    EXPECT_FALSE(sensor.IsDirty(1));

    // 29.9 s later plane 1 is not due yet; 100 ms more makes 30 s, and then it refreshes.
    m_clock->Advance(29'900);
    sensor.Poll();
    EXPECT_FALSE(sensor.IsDirty(1));
    // Its freshness: connected from the start, each refresh a trace that renews its plane.
    const CSensorStatus::Snapshot status = sensor.Status().GetSnapshot();
    EXPECT_TRUE(status.bConnected);
    EXPECT_EQ(status.nConnections, 1U);
    EXPECT_EQ(status.nTracesDecoded, 1U);
    EXPECT_DOUBLE_EQ(status.dSecondsSinceTrace, 29.9);
    EXPECT_DOUBLE_EQ(sensor.Status().GetPlaneAge(0), 29.9);
    EXPECT_EQ(sensor.Status().GetPlaneAge(1), -1.0);
    m_clock->Advance(100);
    sensor.Poll();
    EXPECT_TRUE(sensor.IsDirty(1));
    // A plane just refreshed has age 0, while plane 0 has aged to 30 s.
    EXPECT_EQ(sensor.Status().GetPlaneAge(1), 0.0);
    EXPECT_DOUBLE_EQ(sensor.Status().GetPlaneAge(0), 30.0);
    EXPECT_EQ(sensor.Status().GetSnapshot().nTracesDecoded, 2U);

    for (int j = 2; j < 12; ++j)
        Refresh(sensor);
    // Copying plane 0 out clears its dirty flag. The flag seen after the next refresh must
    // therefore come from plane 0 being refreshed again.
    std::vector<float> scratch(1000);
    sensor.CopyPlaneImage(0, 0, scratch.data(), 1000);
    ASSERT_FALSE(sensor.IsDirty(0));
    Refresh(sensor);
    EXPECT_TRUE(sensor.IsDirty(0)) << "after plane 11 comes plane 0 again";
}

TEST_F(ASimulatedSensor, DrawsTheSinePictureAroundThePlaneBaseWithMatchingLineStatistics)
{
    DummySensor sensor(NoCsv());
    sensor.InitSensor();
    sensor.Poll();
    const auto image = sensor.Image(0);
    int checked = 0;
    // Each line e has amplitude a = sin(e·3.14/10), and each point i has the wave
    // sin(i·9.42/100)·a. Positive values are stretched tenfold and negative ones kept, then the
    // base 2.0 is added. For e = 0, a = 0 and every point is 2.0.
    for (int e = 0; e < 10; ++e) {
        const double a = std::sin(e * 3.14 * (1.0 / 10));
        for (int i = 0; i < 100; ++i) {
            const float point = image[static_cast<std::size_t>(e * 100 + i)];
            if (point == kInvalidTemperature)
                continue;  // a dropout
            const double g = std::sin((1.0 / 100) * (i * 9.42)) * a;
            // The values are compared for exact float equality, so the test computes the formula
            // in double and converts to float once.
            ASSERT_EQ(point, static_cast<float>((g > 0 ? g * 10 : g) + 2.0)) << e << "," << i;
            ++checked;
        }
        const CLineStat expected = ComputeLineStat(image.data() + e * 100, 100);
        float fMin = 0;
        float fMax = 0;
        float fAvg = 0;
        sensor.GetLineTemperature(0, 0, e, fMin, fMax, fAvg);
        EXPECT_EQ(fMin, expected.fMin);
        EXPECT_EQ(fMax, expected.fMax);
        EXPECT_EQ(fAvg, expected.fAvg);
    }
    // Up to 10 of the 1000 points may be dropouts.
    EXPECT_GE(checked, 990);
}

TEST_F(ASimulatedSensor, DriftsPlaneSixFromThreeUpToJustAboveSixAndDownToJustBelowOne)
{
    DummySensor sensor(NoCsv());
    sensor.InitSensor();
    std::vector<float> bases;
    // Runs 250 full cycles of twelve refreshes. Plane 6 is sampled once per cycle, so consecutive
    // bases lie one cycle apart.
    for (int refresh = 0; refresh < 12 * 250; ++refresh) {
        Refresh(sensor);
        if (refresh % 12 == 6)
            bases.push_back(LineZeroLevel(sensor.Image(6)));
    }
    ASSERT_FALSE(bases.empty());
    // The base starts at 3.0 and grows by 0.05 per cycle, giving 3.05 after one cycle.
    EXPECT_FLOAT_EQ(bases[0], 3.0f);
    EXPECT_FLOAT_EQ(bases[1], 3.05f);
    const auto top = std::max_element(bases.begin(), bases.end());
    EXPECT_GT(*top, 6.0f);
    EXPECT_LT(*top, 6.06f);
    // Searching from the peak onward finds the low point of the downward swing, not an earlier
    // value.
    const auto bottom = std::min_element(top, bases.end());
    EXPECT_LT(*bottom, 1.0f);
    EXPECT_GT(*bottom, 0.94f);
    // A sample must follow the bottom and be higher than it, which shows the drift turns back up.
    ASSERT_NE(bottom + 1, bases.end());
    EXPECT_GT(*(bottom + 1), *bottom) << "rises again after the bottom";
    // Plane 0 has no drift.
    EXPECT_FLOAT_EQ(LineZeroLevel(sensor.Image(0)), 2.0f);
}

TEST_F(ASimulatedSensor, DropsOutOnePointInAtMost32768)
{
    DummySensor sensor(NoCsv());
    sensor.InitSensor();
    long sinceLast = 0;
    long longest = 0;
    int dropouts = 0;
    for (int refresh = 0; refresh < 120; ++refresh) {
        Refresh(sensor);
        const int plane = (refresh + 11) % 12;
        // The points of all planes read are counted as one running sequence, so a gap between
        // dropouts may span several planes.
        for (const float v : sensor.Image(plane)) {
            ++sinceLast;
            if (v == kInvalidTemperature) {
                ++dropouts;
                longest = std::max(longest, sinceLast);
                sinceLast = 0;
            }
        }
    }
    // 120 refreshes read 120000 points. At least three dropouts are required, with no gap longer
    // than 32768 points.
    EXPECT_GE(dropouts, 3);
    EXPECT_LE(longest, 32768);
}

struct CsvCase {
    const char* text;
    std::int32_t rows;
    std::int32_t columns;
    std::vector<float> matrix;
};

TEST_F(ASimulatedSensor, ReadsCsvRowsUpToTheFirstFieldThatIsNoNumber)
{
    // Columns is the widest row, and shorter rows are padded with 0, as in {4,5,0}. A field that
    // is no number ends its row, so "1;abc;3" keeps only 1, and an empty field reads as 0. Leading
    // blanks and text after a number are accepted, and "1e2" reads as 100 even without a final
    // newline. An empty file, and one holding only "abc", still return true with 0 rows and 0
    // columns.
    const CsvCase cases[] = {
        {"1;2;3\n4;5\n", 2, 3, {1, 2, 3, 4, 5, 0}},
        {"1;abc;3\n", 1, 1, {1}},
        {"\n", 1, 1, {0}},
        {"1;2;\n", 1, 3, {1, 2, 0}},
        {"  7.5 degrees; 8\r\n", 1, 2, {7.5f, 8}},
        {"abc\n2\n", 2, 1, {0, 2}},
        {"1;2\nabc\nx;1\n", 1, 2, {1, 2}},
        {"-1.5;1e2", 1, 2, {-1.5f, 100}},
        {"", 0, 0, {}},
        {"abc\n", 0, 0, {}},
    };
    for (const CsvCase& c : cases) {
        std::vector<float> matrix;
        // Starting the outputs at -1 shows that the reader sets them even for an empty result.
        std::int32_t rows = -1;
        std::int32_t columns = -1;
        ASSERT_TRUE(CTermoSensorDummy::ReadCsvFile(m_dir.Write("case.csv", c.text), matrix, rows, columns));
        EXPECT_EQ(rows, c.rows) << c.text;
        EXPECT_EQ(columns, c.columns) << c.text;
        EXPECT_THAT(matrix, ElementsAreArray(c.matrix)) << c.text;
    }
}

TEST_F(ASimulatedSensor, CutsLongLinesIntoPiecesAndIgnoresRowsBeyondTheThousandth)
{
    // A line of 1027 characters: a piece of 1023 with 512 values, then a row "2;3".
    std::string line;
    // 511 times "1;" gives 1022 characters. The '1' of "12" completes the 1023-character piece as
    // its 512th value, so its '2' starts the next row.
    for (int i = 0; i < 511; ++i)
        line += "1;";
    line += "12;3\n";
    std::vector<float> matrix;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    ASSERT_TRUE(CTermoSensorDummy::ReadCsvFile(m_dir.Write("long.csv", line), matrix, rows, columns));
    ASSERT_EQ(rows, 2);
    ASSERT_EQ(columns, 512);
    EXPECT_EQ(matrix[511], 1.0f);
    EXPECT_EQ(matrix[512], 2.0f);
    EXPECT_EQ(matrix[513], 3.0f);
    EXPECT_EQ(matrix[514], 0.0f);

    std::string many;
    // Writes rows "0" to "4999", one number each. Only the first kCsvMaxRows rows are kept, so the
    // last kept value is 999, and exactly one message reports the cut.
    for (int r = 0; r < 5000; ++r)
        many += std::to_string(r) + "\n";
    LogCapture log;
    ASSERT_TRUE(CTermoSensorDummy::ReadCsvFile(m_dir.Write("many.csv", many), matrix, rows, columns));
    EXPECT_EQ(rows, CTermoSensorDummy::kCsvMaxRows);
    EXPECT_EQ(matrix.back(), 999.0f);
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_NE(messages[0].find("more than 1000 rows, the rest is ignored"), std::string::npos) << messages[0];
}

TEST_F(ASimulatedSensor, ShapesEveryPlaneByTheCsvMatrixAndPublishesItAsRefreshed)
{
    // With a CSV file present, every plane takes the file's 2 by 3 shape instead of 10 by 100.
    DummySensor sensor(m_dir.Write("PyrolanServer.csv", "1;2;3\n4;5\n"));
    sensor.InitSensor();
    for (int j = 0; j < 12; ++j) {
        EXPECT_EQ(sensor.GetLineCount(j / 6, j % 6), 2);
        EXPECT_EQ(sensor.GetPointsPerLine(j / 6, j % 6), 3);
    }
    sensor.Poll();
    const auto image = sensor.Image(0);
    const std::vector<float> expected{1, 2, 3, 4, 5, 0};
    // Dropouts may land on any point, so only valid points are compared with the matrix.
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (image[k] != kInvalidTemperature) {
            EXPECT_EQ(image[k], expected[k]);
        }
    }
    float fMin = 0;
    float fMax = 0;
    float fAvg = 0;
    sensor.GetLineTemperature(0, 0, 1, fMin, fMax, fAvg);
    const CLineStat line1 = ComputeLineStat(image.data() + 3, 3);
    EXPECT_EQ(fMax, line1.fMax);
    EXPECT_EQ(fAvg, line1.fAvg);
}

TEST_F(ASimulatedSensor, TakesAFifoOrAFolderInPlaceOfItsCsvFileAsMissingWithoutWaiting)
{
    // A FIFO named like the CSV file would make a plain open wait for a writer. ReadCsvFile must
    // instead return false at once.
    const std::string fifo = m_dir.File("PyrolanServer.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> bDone{false};
    bool bRead = true;
    std::thread reader([&] {
        std::vector<float> matrix;
        std::int32_t rows = 0;
        std::int32_t columns = 0;
        bRead = CTermoSensorDummy::ReadCsvFile(fifo, matrix, rows, columns);
        bDone = true;
    });
    const bool bReturned = WaitUntil([&] { return bDone.load(); }, std::chrono::milliseconds(3000));
    if (!bReturned) {
        // A reader blocked in the FIFO is let go by a writer that comes and goes.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    reader.join();
    EXPECT_TRUE(bReturned) << "reading the FIFO blocked";
    EXPECT_FALSE(bRead);

    // The temporary folder itself, passed as the CSV path, is treated as a missing file too.
    // InitSensor still succeeds with the synthetic shape.
    DummySensor sensor(m_dir.Path());
    ASSERT_EQ(sensor.InitSensor(), S_OK);
    EXPECT_EQ(sensor.GetLineCount(0, 0), 10) << "the synthetic picture, as without a file";
    EXPECT_EQ(sensor.GetPointsPerLine(0, 0), 100);
}

}  // namespace
