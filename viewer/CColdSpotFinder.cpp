#include "CColdSpotFinder.h"

#include "ITextMeasure.h"
#include "ViewerRect.h"

#include <algorithm>
#include <cmath>

namespace {

// Moves [nFrom, nTo) so that it is at least nSize long, staying within [0, nLimit) where it can.
void FitSpan(int& nFrom, int& nTo, int nSize, int nLimit)
{
    // d is half the shortfall, rounded up. Example: span 10..20 with nSize 15 gives d = (15 - 10 +
    // 1) / 2 = 3, so the span becomes 7..23, 16 long. A span already long enough gives d <= 0 and
    // stays as it is.
    const int d = (nSize - (nTo - nFrom) + 1) / 2;
    if (d <= 0)
        return;
    // The left edge is checked first, so a span too near both edges is pinned to 0..nSize.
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
    const int pw = rcImage.width();
    const int ph = rcImage.height();
    std::size_t nArea = 0;
    for (const CColdArea& area : m_search.Find(pfTemperatures, W, H, fThreshold, nDXmeter, nDYmeter,
             fExpandFraction, pMask)) {
        const float fLowest = area.fLowest;
        const int x0 = area.nX0, x1 = area.nX1, y0 = area.nY0, y1 = area.nY1;
        CColdSpot spot;
        spot.bAlarm = true;
        // Positive when the area's lowest cell is below the threshold; OrderAndThin sorts on it.
        spot.fDepth = fThreshold - fLowest;
        // A one-cell-wide box would have no width as a rectangle.
        const int cellsRight = area.nRight == area.nLeft ? area.nRight + 1 : area.nRight;
        const int cellsBottom = area.nBottom == area.nTop ? area.nBottom + 1 : area.nBottom;
        spot.rcCells = RectLTRB(area.nLeft, area.nTop, cellsRight, cellsBottom);

        // m_vTexts only grows, to the largest number of areas seen so far. Slots past the current
        // count keep their texts for a later plane.
        if (m_vTexts.size() <= nArea)
            m_vTexts.resize(nArea + 1);
        AreaTexts& texts = m_vTexts[nArea++];
        // A new slot has bMade false. Any exact change in the lowest value, the centre or the area
        // formats and measures all three texts again.
        if (!texts.bMade || texts.fLowest != fLowest || texts.nCentreX != area.nCentreX ||
            texts.nCentreY != area.nCentreY || texts.nAreaM2 != area.nAreaM2) {
            // Zero and positive values get an explicit plus sign; negative ones carry the minus
            // from %.1f.
            texts.strTemperature =
                QString::asprintf(fLowest >= 0.0F ? "+%.1f°C" : "%.1f°C", static_cast<double>(fLowest));
            texts.strCentre = QString::asprintf("Центр: %lldм x %lldм", static_cast<long long>(area.nCentreX),
                static_cast<long long>(area.nCentreY));
            texts.strArea = QString::asprintf("Площадь: ~%lld кв.м", static_cast<long long>(area.nAreaM2));
            // The temperature is measured in the main font and the other two texts in the small
            // one, matching how CColdSpotLabels lays them out.
            texts.sizeTemperature = m_measure.MainExtent(texts.strTemperature);
            texts.sizeCentre = m_measure.SmallExtent(texts.strCentre);
            texts.sizeArea = m_measure.SmallExtent(texts.strArea);
            texts.fLowest = fLowest;
            texts.nCentreX = area.nCentreX;
            texts.nCentreY = area.nCentreY;
            texts.nAreaM2 = area.nAreaM2;
            texts.bMade = true;
        }
        spot.strTemperature = texts.strTemperature;
        spot.strCentre = texts.strCentre;
        spot.strArea = texts.strArea;

        // Columns x0..x1 inclusive map to [x0*pw/W, (x1+1)*pw/W). The 64-bit product keeps it from
        // overflowing. Example: W=32, pw=640, x0=3, x1=4 gives 60..100.
        int left = static_cast<int>((static_cast<std::int64_t>(x0) * pw) / W);
        int right = static_cast<int>((static_cast<std::int64_t>(x1 + 1) * pw) / W);
        int top = ph - static_cast<int>((static_cast<std::int64_t>(y1 + 1) * ph) / H);
        int bottom = ph - static_cast<int>((static_cast<std::int64_t>(y0) * ph) / H);

        const QSize size0 = texts.sizeTemperature;
        const QSize size1 = texts.sizeCentre;
        const QSize size2 = texts.sizeArea;
        // The text block is as wide as its widest line and as tall as the three lines together.
        const int lw = std::max({size0.width(), size1.width(), size2.width()});
        const int lh = size0.height() + size1.height() + size2.height();
        // Widening happens relative to the image, so the limits are pw and ph; the rcImage offset
        // is added afterwards.
        FitSpan(left, right, lw, pw);
        FitSpan(top, bottom, lh, ph);
        left += rcImage.x();
        right += rcImage.x();
        top += rcImage.y();
        bottom += rcImage.y();
        // mid is the bottom of the temperature line once the block is centred vertically. Example:
        // top 440, bottom 480, lh 36, temperature height 14 gives 460 - 18 + 14 = 456. The
        // temperature band runs 440..456, the centre band follows it, and the area band reaches
        // down to 480.
        const int mid = (top + bottom) / 2 - lh / 2 + size0.height();
        spot.rcTemperature = RectLTRB(left, top, right, mid);
        spot.rcCentre = RectLTRB(left, mid, right, mid + size1.height());
        spot.rcArea = RectLTRB(left, mid + size1.height(), right, bottom);
        vSpots.push_back(std::move(spot));
    }
}

// Either fraction is enough, so a small box lying mostly inside a large one crosses it. Example: a
// 2x2 box inside a 10x10 box at fraction 0.5 shares 4, which is more than 0.5*4.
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
    // Alarm spots first, then deepest first, larger box first at about equal depth. An insertion sort
    // in place: stable, no buffer as a merge sort takes, and it stays within the list whatever the
    // comparisons answer, which the depth's tolerance leaves not transitive. The lists are short.
    const auto before = [&](const CColdSpot& a, const CColdSpot& b) {
        // Alarm spots sort before non-alarm spots whatever their depth.
        if (a.bAlarm != b.bAlarm)
            return a.bAlarm;
        // Depths within 0.01 count as equal, and the larger cell box then goes first.
        if (std::abs(a.fDepth - b.fDepth) > 0.01F)
            return a.fDepth > b.fDepth;
        return area(a.rcCells) > area(b.rcCells);
    };
    for (std::size_t i = 1; i < vSpots.size(); ++i)
        for (std::size_t j = i; j > 0 && before(vSpots[j], vSpots[j - 1]); --j)
            std::swap(vSpots[j], vSpots[j - 1]);
    // A spot stays unless it crosses one of its kind kept before it; the kept move up in place.
    std::size_t nKept = 0;
    // Each spot is tested only against the first nKept entries, which are the kept ones, so a
    // dropped spot never suppresses another.
    for (std::size_t i = 0; i < vSpots.size(); ++i) {
        const CColdSpot& spot = vSpots[i];
        const bool bCrosses = std::any_of(vSpots.begin(), vSpots.begin() + static_cast<std::ptrdiff_t>(nKept),
            [&](const CColdSpot& kept) {
                return kept.bAlarm == spot.bAlarm && Cross(kept.rcCells, spot.rcCells, fCrossFraction);
            });
        if (bCrosses)
            continue;
        // nKept never exceeds i, so moving into slot nKept never overwrites a spot that is still
        // to be tested.
        if (nKept != i)
            vSpots[nKept] = std::move(vSpots[i]);
        ++nKept;
    }
    vSpots.erase(vSpots.begin() + static_cast<std::ptrdiff_t>(nKept), vSpots.end());
}
