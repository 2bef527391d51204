// The simulated sensor's planes, its CSV reader and its periodic refresh.
#include "CTermoSensorDummy.h"

#include "CPlaneInfo.h"
#include "DebugPrint.h"
#include "NumberText.h"
#include "ServerFilePaths.h"
#include "TimeSource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0 ... 32767 whatever RAND_MAX is, so that about one point in 16,000 drops out.
std::int32_t DropoutDistance() { return std::rand() & 0x7FFF; }

// Shared by every picture of the process; counts down to the next invalid point.
std::atomic<std::int32_t>& DropoutCounter()
{
    // Initialised once, on the first call from any thread, with the first random distance.
    static std::atomic<std::int32_t> counter{DropoutDistance()};
    return counter;
}

float ApplyDropout(float value)
{
    std::atomic<std::int32_t>& counter = DropoutCounter();
    // fetch_sub returns the value before the decrement. A distance of 2 lets two points through,
    // and the third finds 0, becomes invalid and draws a new distance.
    if (counter.fetch_sub(1, std::memory_order_relaxed) != 0)
        return value;
    counter.store(DropoutDistance(), std::memory_order_relaxed);
    return kInvalidTemperature;
}

// One piece of a line: numbers separated by ';' up to the first field that is no number, each read as
// scanf's "%f" reads it in the C locale. A field of nothing but white space ends the row with a 0.
std::vector<float> ParseRow(const char* piece)
{
    std::vector<float> row;
    const char* position = piece;
    for (;;) {
        // Skips spaces and '\t' through '\r', line ends included.
        while (*position == ' ' || (*position >= '\t' && *position <= '\r'))
            ++position;
        // A field that is empty up to the line end adds a 0: "1;2;\n" gives {1, 2, 0}, and a blank
        // line gives {0}, not an empty row.
        if (*position == '\0') {
            row.push_back(0.0f);
            break;
        }
        std::size_t nUsed = 0;
        const float value = ReadFloat(position, &nUsed);
        // A field that is not a number ends the row. A line that starts with text gives an empty
        // row.
        if (nUsed == 0)
            break;
        row.push_back(value);
        // The search starts at the number, so text between the number and the next ';' is skipped:
        // "3.5x;4" gives {3.5, 4}.
        const char* separator = std::strchr(position, ';');
        if (separator == nullptr)
            break;
        position = separator + 1;
    }
    return row;
}

}  // namespace

// An empty path falls back to ServerCsvPath().
CTermoSensorDummy::CTermoSensorDummy(std::string strCsvPath)
    : m_strCsvPath(strCsvPath.empty() ? ServerCsvPath() : std::move(strCsvPath))
{
}

bool CTermoSensorDummy::ReadCsvFile(const std::string& strPath, std::vector<float>& vMatrix, std::int32_t& nRows,
                                    std::int32_t& nColumns)
{
    vMatrix.clear();
    nRows = 0;
    nColumns = 0;
    if (strPath.empty())
        return false;
    // Without O_NONBLOCK a FIFO would block the open until a writer came; only a regular file is
    // read, anything else counts as missing.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    std::FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) {
        ::close(fd);
        return false;
    }
    std::vector<std::vector<float>> rows;
    {
        char piece[kCsvPieceLength + 1];
        // A line longer than kCsvPieceLength arrives as several pieces, and each piece becomes a
        // row of its own.
        while (std::fgets(piece, sizeof(piece), file) != nullptr) {
            // The check comes before the push, so at most kCsvMaxRows rows are kept. The message
            // appears only when a further piece exists.
            if (rows.size() == static_cast<std::size_t>(kCsvMaxRows)) {
                DebugPrint("CTermoSensorDummy::InitSensor: '%s' has more than %d rows, the rest is ignored\n",
                           strPath.c_str(), kCsvMaxRows);
                break;
            }
            rows.push_back(ParseRow(piece));
        }
    }
    std::fclose(file);
    // Only trailing empty rows are dropped; empty rows in the middle stay and become rows of
    // zeros.
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::size_t columns = 0;
    for (const auto& row : rows)
        columns = std::max(columns, row.size());
    // A file without numbers still answers true, with an empty matrix and 0 x 0.
    if (columns == 0)
        return true;
    // Short rows are padded with 0: the rows {1,2,3} and {4} give 3 columns and the matrix 1 2 3 4
    // 0 0.
    vMatrix.assign(rows.size() * columns, 0.0f);
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::copy(rows[r].begin(), rows[r].end(), vMatrix.begin() + static_cast<std::ptrdiff_t>(r * columns));
    nRows = static_cast<std::int32_t>(rows.size());
    nColumns = static_cast<std::int32_t>(columns);
    return true;
}

HRESULT CTermoSensorDummy::InitSensor()
{
    // The result is not checked. A failure and an empty file both leave the matrix empty, which
    // selects 10 rows of 100 synthetic points.
    ReadCsvFile(m_strCsvPath, m_vCsvMatrix, m_nCsvRows, m_nCsvColumns);
    if (m_vCsvMatrix.empty()) {
        m_nCsvColumns = 100;
        m_nCsvRows = 10;
    }
    const auto cells = static_cast<std::size_t>(m_nCsvRows) * static_cast<std::size_t>(m_nCsvColumns);
    m_vScratchImage.assign(cells, 0.0f);
    m_vScratchStat.assign(static_cast<std::size_t>(m_nCsvRows), CLineStat{});
    m_vBase.assign(kPlaneCount, 0.0);
    m_vDrift.assign(kPlaneCount, 0.0);
    m_vRising.fill(true);
    m_vPlanes.clear();
    for (int j = 0; j < kPlaneCount; ++j) {
        std::int32_t dx = 0;
        std::int32_t dy = 0;
        CPlaneInfo::NominalExtents(j, dx, dy);
        m_vPlanes.push_back(std::make_shared<CPlaneInfo>(dx, dy, m_nCsvRows, m_nCsvColumns, false));
        // Plane j starts at 2 + j/6 and moves by 0.1 * j/12 each refresh. Plane 6 starts at 3.0
        // with a step of 0.05; plane 0 has no step and stays at 2.
        m_vBase[static_cast<std::size_t>(j)] = 2.0 + 2.0 * j / 12.0;
        m_vDrift[static_cast<std::size_t>(j)] = 0.1 * j / 12.0;
    }
    // Must follow the plane list, since the flags are sized to it.
    ResetDirtyFlags();
    m_nCurrentPlane = 0;
    // A last poll of 0 makes the first Poll refresh at once.
    m_dwLastPoll = 0;
    // Nothing to connect to: the simulated instrument is there from the start.
    m_status.NoteConnection();
    m_status.SetConnected(true);
    return S_OK;
}

void CTermoSensorDummy::GenerateSynthetic(double dBase)
{
    const auto rows = static_cast<std::size_t>(m_nCsvRows);
    const auto columns = static_cast<std::size_t>(m_nCsvColumns);
    for (std::size_t e = 0; e < rows; ++e) {
        // a is a hump over the rows, from 0 at row 0 up to its top in the middle. g swings over
        // the columns and is scaled by a. Positive values are multiplied by 10 and negative ones
        // kept, so with a base of 2, g = 0.5 gives 7 and g = -0.5 gives 1.5.
        const double a = std::sin(static_cast<double>(e) * 3.14 * (1.0 / static_cast<double>(rows)));
        float* line = m_vScratchImage.data() + e * columns;
        for (std::size_t i = 0; i < columns; ++i) {
            const double g = std::sin((1.0 / static_cast<double>(columns)) * (static_cast<double>(i) * 9.42)) * a;
            line[i] = ApplyDropout(static_cast<float>((g > 0.0 ? g * 10.0 : g) + dBase));
        }
        m_vScratchStat[e] = ComputeLineStat(line, columns);
    }
}

void CTermoSensorDummy::GenerateFromCsv()
{
    // The scratch image has rows x columns cells, the same count as the CSV matrix.
    for (std::size_t k = 0; k < m_vScratchImage.size(); ++k)
        m_vScratchImage[k] = ApplyDropout(m_vCsvMatrix[k]);
    const auto columns = static_cast<std::size_t>(m_nCsvColumns);
    for (std::size_t e = 0; e < m_vScratchStat.size(); ++e)
        m_vScratchStat[e] = ComputeLineStat(m_vScratchImage.data() + e * columns, columns);
}

void CTermoSensorDummy::Poll()
{
    // Before InitSensor there are no planes, so Poll does nothing.
    if (m_vPlanes.size() != static_cast<std::size_t>(kPlaneCount))
        return;
    const std::uint32_t now = TimeSource().TickCount();
    // The signed difference survives a tick wrap: a last poll of 0xFFFFFFF0 and a now of 0x10
    // differ by 32 ms, which is still inside the period.
    if (m_dwLastPoll != 0 && static_cast<std::int32_t>(now - m_dwLastPoll) < static_cast<std::int32_t>(kRefreshPeriodMs))
        return;
    // 0 is reserved for "never polled", so it is stored as 1.
    m_dwLastPoll = now != 0 ? now : 1;
    // One plane is refreshed per period, in turn, so each plane is renewed once every kPlaneCount
    // periods.
    const int p = m_nCurrentPlane;
    const auto index = static_cast<std::size_t>(p);
    const double base = m_vBase[index];

    if (m_vCsvMatrix.empty())
        GenerateSynthetic(base);
    else
        GenerateFromCsv();

    CPlaneInfo& plane = *m_vPlanes[index];
    {
        // SetDirty requires the plane's mutex. The scratch buffers are copied in under the lock,
        // so they can be reused on the next refresh.
        std::lock_guard<std::mutex> guard(plane.m_mutex);
        plane.m_vLineStat = m_vScratchStat;
        plane.m_vImage = m_vScratchImage;
        SetDirty(p);
    }
    // Each refresh counts as one decoded trace that renewed this plane.
    m_status.NotePlaneRenewed(p);
    m_status.NoteTraceDecoded();

    // The base climbs by the drift until it passes 6, then falls until it drops below 1, and so
    // bounces between those bounds.
    double g = 0.0;
    if (m_vRising[index]) {
        g = base + m_vDrift[index];
        if (g > 6.0)
            m_vRising[index] = false;
    } else {
        g = base - m_vDrift[index];
        if (g < 1.0)
            m_vRising[index] = true;
    }
    m_vBase[index] = g;
    // After the last plane the turn goes back to plane 0.
    m_nCurrentPlane = p + 1 < kPlaneCount ? p + 1 : 0;
}
