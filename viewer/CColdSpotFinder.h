// Labels the cold areas of a plane (found by the search the server's alarms share) with one CColdSpot
// per area; orders and thins the labels so that overlapping ones do not pile up.
#pragma once

#include "CColdAreaSearch.h"
#include "CColdSpot.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class ITextMeasure;

class CColdSpotFinder {
public:
    // Mask values of a cell.
    static constexpr std::uint8_t kInvalid = CColdAreaSearch::kInvalid;
    static constexpr std::uint8_t kCold = CColdAreaSearch::kCold;
    static constexpr std::uint8_t kOther = CColdAreaSearch::kOther;
    static constexpr std::uint8_t kCollected = CColdAreaSearch::kCollected;

    explicit CColdSpotFinder(const ITextMeasure& measure) : m_measure(measure) {}

    // Appends one spot per area of cold cells of the W x H plane (line 0 first) drawn into rcImage.
    // pMask holds at least 2 x W x H bytes (the mask and the copy the widening needs); it is overwritten.
    void FindColdSpots(const float* pfTemperatures, int W, int H, const QRect& rcImage, float fThreshold,
        int nDXmeter, int nDYmeter, float fExpandFraction, std::uint8_t* pMask,
        std::vector<CColdSpot>& vSpots) const;

    // Deepest first (larger box first at about equal depth); then a spot is dropped when it crosses one
    // kept before it. Alarm spots and others are thinned apart; alarm spots come first.
    static void OrderAndThin(std::vector<CColdSpot>& vSpots, float fCrossFraction);
    // Two boxes in cells cross when they share more than the fraction of either one's area.
    static bool Cross(const QRect& rcA, const QRect& rcB, float fCrossFraction);

private:
    // The texts of the area found at one place in the search's order and their extents, kept with the
    // figures they were made from: a new copy of a plane whose areas stay formats and measures nothing.
    struct AreaTexts {
        bool bMade = false;
        float fLowest = 0.0F;
        std::int64_t nCentreX = 0;
        std::int64_t nCentreY = 0;
        std::int64_t nAreaM2 = 0;
        QString strTemperature;
        QString strCentre;
        QString strArea;
        QSize sizeTemperature;
        QSize sizeCentre;
        QSize sizeArea;
    };

    const ITextMeasure& m_measure;
    // Its buffers and the texts are kept from one search to the next; a search changes nothing else
    // of the finder.
    mutable CColdAreaSearch m_search;
    mutable std::vector<AreaTexts> m_vTexts;
};
