#include "CColdAreaSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool Joins(std::uint8_t value) { return value == CColdAreaSearch::kCold || value == CColdAreaSearch::kInvalid; }

// Widens the 1-cells of every line by r cells sideways (reading src, writing dst, which holds a copy of
// src), leaving cells within r of an edge as they are. Cold cells are few: each widens into the cells
// after the part already written, and lines without one are passed over.
void WidenLines(const std::uint8_t* src, std::uint8_t* dst, int W, int H, int r)
{
    const int last = W - r - 1;  // last cell a window fits around
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* line = src + static_cast<std::ptrdiff_t>(y) * W;
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * W;
        int written = r - 1;
        const std::uint8_t* pCold = line;
        while ((pCold = static_cast<const std::uint8_t*>(
                    std::memchr(pCold, CColdAreaSearch::kCold, static_cast<std::size_t>(line + W - pCold))))
            != nullptr) {
            const int x = static_cast<int>(pCold - line);
            const int from = std::max(x - r, written + 1);
            const int to = std::min(x + r, last);
            if (from <= to) {
                std::memset(out + from, CColdAreaSearch::kCold, static_cast<std::size_t>(to - from + 1));
                written = to;
            }
            ++pCold;
        }
    }
}

// The same along the columns, by r lines up and down: a count per column of the 1-cells in the lines
// y - r .. y + r, carried from line to line so that every pass runs along a line.
void WidenColumns(const std::uint8_t* src, std::uint8_t* dst, int W, int H, int r, std::vector<int>& vCounts)
{
    vCounts.assign(static_cast<std::size_t>(W), 0);
    int* counts = vCounts.data();
    auto add = [&](int y, int sign) {
        const std::uint8_t* line = src + static_cast<std::ptrdiff_t>(y) * W;
        for (int x = 0; x < W; ++x)
            counts[x] += sign * (line[x] == CColdAreaSearch::kCold ? 1 : 0);
    };
    for (int i = 0; i < 2 * r + 1 && i < H; ++i)
        add(i, 1);
    for (int y = r; y < H - r; ++y) {
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * W;
        for (int x = 0; x < W; ++x)
            out[x] = counts[x] > 0 ? CColdAreaSearch::kCold : out[x];
        add(y - r, -1);
        if (y + r + 1 < H)
            add(y + r + 1, 1);
    }
}

} // namespace

// Truncation of n x fraction + 0.499. A fraction from a settings file may be anything; beyond the
// plane's own size it widens no further, and no number widens nothing.
int CColdAreaSearch::Radius(int n, float fFraction)
{
    const double r = static_cast<double>(static_cast<float>(n) * fFraction) + 0.499;
    if (std::isnan(r))
        return 0;
    return static_cast<int>(std::clamp(r, -static_cast<double>(n), static_cast<double>(n)));
}

const std::vector<CColdArea>& CColdAreaSearch::Find(const float* pfTemperatures, int W, int H, float fThreshold,
    int nDXmeter, int nDYmeter, float fExpandFraction, std::uint8_t* pMask)
{
    m_vAreas.clear();
    if (W <= 0 || H <= 0)
        return m_vAreas;
    const std::size_t nCells = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    if (pMask == nullptr) {
        if (m_vMask.size() < 2 * nCells)
            m_vMask.resize(2 * nCells);
        pMask = m_vMask.data();
    }
    std::uint8_t* mask = pMask;
    std::uint8_t* copy = pMask + nCells;
    for (std::size_t i = 0; i < nCells; ++i) {
        const float v = pfTemperatures[i];
        mask[i] = v < kInvalidBelow ? kInvalid : (v < fThreshold ? kCold : kOther);
    }

    const int rx = Radius(W, fExpandFraction);
    const int ry = Radius(H, fExpandFraction);
    if (rx > 0 || ry > 0) {
        std::memcpy(copy, mask, nCells);
        if (rx > 0) {
            WidenLines(mask, copy, W, H, rx);
            std::memcpy(mask, copy, nCells);
        }
        if (ry > 0)
            WidenColumns(copy, mask, W, H, ry, m_vCounts);
    }

    auto cell = [&](int x, int y) -> std::uint8_t& { return mask[static_cast<std::size_t>(y) * W + x]; };
    // Marks the run found and queues it; marking at once keeps a run from being queued twice.
    auto take = [&](int y, int x0, int x1) {
        for (int x = x0; x <= x1; ++x)
            cell(x, y) = kCollected;
        m_vWork.push_back({y, x0, x1});
        m_vArea.push_back({y, x0, x1});
    };
    auto scanLine = [&](int y, int x0, int x1) {
        if (y < 0 || y >= H)
            return;
        for (int x = x0; x <= x1; ++x) {
            if (!Joins(cell(x, y)))
                continue;
            int from = x;
            while (from > 0 && Joins(cell(from - 1, y)))
                --from;
            int to = x;
            while (to + 1 < W && Joins(cell(to + 1, y)))
                ++to;
            take(y, from, to);
            x = to;
        }
    };

    const std::int64_t cellsTotal = static_cast<std::int64_t>(W) * H;
    std::size_t nSeed = 0;
    for (;;) {
        const void* pSeed = std::memchr(mask + nSeed, kCold, nCells - nSeed);
        if (pSeed == nullptr)
            break;
        nSeed = static_cast<std::size_t>(static_cast<const std::uint8_t*>(pSeed) - mask);
        const int seedY = static_cast<int>(nSeed / static_cast<std::size_t>(W));
        const int seedX = static_cast<int>(nSeed % static_cast<std::size_t>(W));
        // Invalid cells before the seed touch it too; they belong to its area.
        int seedStart = seedX;
        while (seedStart > 0 && Joins(cell(seedStart - 1, seedY)))
            --seedStart;
        int seedEnd = seedX;
        while (seedEnd + 1 < W && Joins(cell(seedEnd + 1, seedY)))
            ++seedEnd;
        m_vWork.clear();
        m_vArea.clear();
        take(seedY, seedStart, seedEnd);
        while (!m_vWork.empty()) {
            const Run run = m_vWork.back();
            m_vWork.pop_back();
            scanLine(run.y - 1, run.x0, run.x1);
            scanLine(run.y + 1, run.x0, run.x1);
        }

        CColdArea area;
        area.fLowest = fThreshold;
        area.nX0 = W;
        area.nY0 = H;
        std::int64_t n = 0, Sx = 0, Sy = 0;
        for (const Run& run : m_vArea) {
            for (int x = run.x0; x <= run.x1; ++x) {
                const float v = pfTemperatures[static_cast<std::size_t>(run.y) * W + x];
                if (v > kInvalidBelow && v < area.fLowest) {
                    area.fLowest = v;
                    area.nLowestX = x;
                    area.nLowestY = run.y;
                }
                cell(x, run.y) = kOther;
            }
            const std::int64_t length = run.x1 - run.x0 + 1;
            area.nX0 = std::min(area.nX0, run.x0);
            area.nX1 = std::max(area.nX1, run.x1);
            area.nY0 = std::min(area.nY0, run.y);
            area.nY1 = std::max(area.nY1, run.y);
            n += length;
            Sx += length * (run.x0 + run.x1) / 2;
            Sy += length * run.y;
        }
        area.nLeft = area.nX0 - rx;
        area.nTop = area.nY0 - ry;
        area.nRight = area.nX1 + rx;
        area.nBottom = area.nY1 + ry;
        area.nCells = n;
        area.nCentreX = (Sx * nDXmeter) / (static_cast<std::int64_t>(W) * n);
        area.nCentreY = (Sy * nDYmeter) / (static_cast<std::int64_t>(H) * n);
        area.nAreaM2 = (n * nDXmeter * nDYmeter + cellsTotal / 2) / cellsTotal;
        m_vAreas.push_back(area);
    }
    return m_vAreas;
}
