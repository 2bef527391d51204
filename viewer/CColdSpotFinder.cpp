#include "CColdSpotFinder.h"

#include "ITextMeasure.h"
#include "ViewerRect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kInvalidBelow = -289.9F;

struct Run {
    int y;
    int x0;
    int x1;  // last cell, inclusive
};

bool Joins(std::uint8_t value) { return value == CColdSpotFinder::kCold || value == CColdSpotFinder::kInvalid; }

// Widens the 1-cells of every line by r cells sideways (reading src, writing dst), leaving cells within
// r of an edge as they are.
void WidenLines(const std::uint8_t* src, std::uint8_t* dst, int W, int H, int r)
{
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* line = src + static_cast<std::ptrdiff_t>(y) * W;
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * W;
        int count = 0;  // 1-cells in the window x - r .. x + r
        for (int i = 0; i < 2 * r + 1 && i < W; ++i)
            count += line[i] == CColdSpotFinder::kCold ? 1 : 0;
        for (int x = r; x < W - r; ++x) {
            if (count > 0)
                out[x] = CColdSpotFinder::kCold;
            count -= line[x - r] == CColdSpotFinder::kCold ? 1 : 0;
            if (x + r + 1 < W)
                count += line[x + r + 1] == CColdSpotFinder::kCold ? 1 : 0;
        }
    }
}

// The same along the columns, by r lines up and down.
void WidenColumns(const std::uint8_t* src, std::uint8_t* dst, int W, int H, int r)
{
    for (int x = 0; x < W; ++x) {
        auto at = [&](int y) { return src[static_cast<std::ptrdiff_t>(y) * W + x] == CColdSpotFinder::kCold ? 1 : 0; };
        int count = 0;
        for (int i = 0; i < 2 * r + 1 && i < H; ++i)
            count += at(i);
        for (int y = r; y < H - r; ++y) {
            if (count > 0)
                dst[static_cast<std::ptrdiff_t>(y) * W + x] = CColdSpotFinder::kCold;
            count -= at(y - r);
            if (y + r + 1 < H)
                count += at(y + r + 1);
        }
    }
}

// Widening radius of n cells: truncation of n x fraction + 0.499. A fraction from the settings file may
// be anything; beyond the plane's own size it widens no further, and no number widens nothing.
int Radius(int n, float fFraction)
{
    const double r = static_cast<double>(static_cast<float>(n) * fFraction) + 0.499;
    if (std::isnan(r))
        return 0;
    return static_cast<int>(std::clamp(r, -static_cast<double>(n), static_cast<double>(n)));
}

// Moves [nFrom, nTo) so that it is at least nSize long, staying within [0, nLimit) where it can.
void FitSpan(int& nFrom, int& nTo, int nSize, int nLimit)
{
    const int d = (nSize - (nTo - nFrom) + 1) / 2;
    if (d <= 0)
        return;
    if (nFrom < d) {
        nFrom = 0;
        nTo = nSize;
    } else if (nTo + d > nLimit) {
        nFrom = nLimit - nSize;
        nTo = nLimit;
    } else {
        nFrom -= d;
        nTo += d;
    }
}

} // namespace

void CColdSpotFinder::FindColdSpots(const float* pfTemperatures, int W, int H, const QRect& rcImage,
    float fThreshold, int nDXmeter, int nDYmeter, float fExpandFraction, std::uint8_t* pMask,
    std::vector<CColdSpot>& vSpots) const
{
    if (W <= 0 || H <= 0)
        return;
    const std::size_t nCells = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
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
            WidenColumns(copy, mask, W, H, ry);
    }

    const int pw = rcImage.width();
    const int ph = rcImage.height();
    std::vector<Run> vWork;
    std::vector<Run> vArea;
    auto cell = [&](int x, int y) -> std::uint8_t& { return mask[static_cast<std::size_t>(y) * W + x]; };
    // Marks the run found and queues it; marking at once keeps a run from being queued twice.
    auto take = [&](int y, int x0, int x1) {
        for (int x = x0; x <= x1; ++x)
            cell(x, y) = kCollected;
        vWork.push_back({y, x0, x1});
        vArea.push_back({y, x0, x1});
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

    std::size_t nSeed = 0;
    for (;;) {
        while (nSeed < nCells && mask[nSeed] != kCold)
            ++nSeed;
        if (nSeed >= nCells)
            break;
        const int seedY = static_cast<int>(nSeed / static_cast<std::size_t>(W));
        const int seedX = static_cast<int>(nSeed % static_cast<std::size_t>(W));
        // Invalid cells before the seed touch it too; they belong to its area.
        int seedStart = seedX;
        while (seedStart > 0 && Joins(cell(seedStart - 1, seedY)))
            --seedStart;
        int seedEnd = seedX;
        while (seedEnd + 1 < W && Joins(cell(seedEnd + 1, seedY)))
            ++seedEnd;
        vWork.clear();
        vArea.clear();
        take(seedY, seedStart, seedEnd);
        while (!vWork.empty()) {
            const Run run = vWork.back();
            vWork.pop_back();
            scanLine(run.y - 1, run.x0, run.x1);
            scanLine(run.y + 1, run.x0, run.x1);
        }

        float fLowest = fThreshold;
        int x0 = W, x1 = -1, y0 = H, y1 = -1;
        std::int64_t n = 0, Sx = 0, Sy = 0;
        for (const Run& run : vArea) {
            for (int x = run.x0; x <= run.x1; ++x) {
                const float v = pfTemperatures[static_cast<std::size_t>(run.y) * W + x];
                if (v > kInvalidBelow && v < fLowest)
                    fLowest = v;
                cell(x, run.y) = kOther;
            }
            const std::int64_t length = run.x1 - run.x0 + 1;
            x0 = std::min(x0, run.x0);
            x1 = std::max(x1, run.x1);
            y0 = std::min(y0, run.y);
            y1 = std::max(y1, run.y);
            n += length;
            Sx += length * (run.x0 + run.x1) / 2;
            Sy += length * run.y;
        }

        CColdSpot spot;
        spot.bAlarm = true;
        spot.fDepth = fThreshold - fLowest;
        int cellsRight = x1 + rx;
        int cellsBottom = y1 + ry;
        if (x0 - rx == cellsRight)
            ++cellsRight;
        if (y0 - ry == cellsBottom)
            ++cellsBottom;
        spot.rcCells = RectLTRB(x0 - rx, y0 - ry, cellsRight, cellsBottom);

        const std::int64_t cellsTotal = static_cast<std::int64_t>(W) * H;
        const std::int64_t centreX = (Sx * nDXmeter) / (static_cast<std::int64_t>(W) * n);
        const std::int64_t centreY = (Sy * nDYmeter) / (static_cast<std::int64_t>(H) * n);
        const std::int64_t area = (n * nDXmeter * nDYmeter + cellsTotal / 2) / cellsTotal;
        spot.strTemperature = QString::asprintf(fLowest >= 0.0F ? "+%.1f°C" : "%.1f°C", static_cast<double>(fLowest));
        spot.strCentre = QString::asprintf("Центр: %lldм x %lldм", static_cast<long long>(centreX),
            static_cast<long long>(centreY));
        spot.strArea = QString::asprintf("Площадь: ~%lld кв.м", static_cast<long long>(area));

        int left = static_cast<int>((static_cast<std::int64_t>(x0) * pw) / W);
        int right = static_cast<int>((static_cast<std::int64_t>(x1 + 1) * pw) / W);
        int top = ph - static_cast<int>((static_cast<std::int64_t>(y1 + 1) * ph) / H);
        int bottom = ph - static_cast<int>((static_cast<std::int64_t>(y0) * ph) / H);

        const QSize size0 = m_measure.MainExtent(spot.strTemperature);
        const QSize size1 = m_measure.SmallExtent(spot.strCentre);
        const QSize size2 = m_measure.SmallExtent(spot.strArea);
        const int lw = std::max({size0.width(), size1.width(), size2.width()});
        const int lh = size0.height() + size1.height() + size2.height();
        FitSpan(left, right, lw, pw);
        FitSpan(top, bottom, lh, ph);
        left += rcImage.x();
        right += rcImage.x();
        top += rcImage.y();
        bottom += rcImage.y();
        const int mid = (top + bottom) / 2 - lh / 2 + size0.height();
        spot.rcTemperature = RectLTRB(left, top, right, mid);
        spot.rcCentre = RectLTRB(left, mid, right, mid + size1.height());
        spot.rcArea = RectLTRB(left, mid + size1.height(), right, bottom);
        vSpots.push_back(std::move(spot));
    }
}

bool CColdSpotFinder::Cross(const QRect& rcA, const QRect& rcB, float fCrossFraction)
{
    const QRect rcCommon = rcA.intersected(rcB);
    if (rcCommon.isEmpty())
        return false;
    const auto area = [](const QRect& rc) { return static_cast<float>(rc.width()) * static_cast<float>(rc.height()); };
    const float fCommon = area(rcCommon);
    return fCommon > fCrossFraction * area(rcA) || fCommon > fCrossFraction * area(rcB);
}

void CColdSpotFinder::OrderAndThin(std::vector<CColdSpot>& vSpots, float fCrossFraction)
{
    const auto area = [](const QRect& rc) {
        return static_cast<std::int64_t>(rc.width()) * static_cast<std::int64_t>(rc.height());
    };
    // The tolerance makes this order not transitive; a merge sort stays within the list whatever the
    // comparisons answer, where an introsort may not.
    std::stable_sort(vSpots.begin(), vSpots.end(), [&](const CColdSpot& a, const CColdSpot& b) {
        if (std::abs(a.fDepth - b.fDepth) > 0.01F)
            return a.fDepth > b.fDepth;
        return area(a.rcCells) > area(b.rcCells);
    });
    std::vector<CColdSpot> vAlarm;
    std::vector<CColdSpot> vOther;
    for (CColdSpot& spot : vSpots) {
        std::vector<CColdSpot>& vKept = spot.bAlarm ? vAlarm : vOther;
        const bool bCrosses = std::any_of(vKept.begin(), vKept.end(),
            [&](const CColdSpot& kept) { return Cross(kept.rcCells, spot.rcCells, fCrossFraction); });
        if (!bCrosses)
            vKept.push_back(std::move(spot));
    }
    vSpots = std::move(vAlarm);
    std::move(vOther.begin(), vOther.end(), std::back_inserter(vSpots));
}
