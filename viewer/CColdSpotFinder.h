// Finds the connected areas of a plane's cells below the alarm threshold, widens them, and makes one
// labelled CColdSpot per area; orders and thins the labels so that overlapping ones do not pile up.
#pragma once

#include "CColdSpot.h"

#include <QRect>

#include <cstdint>
#include <vector>

class ITextMeasure;

class CColdSpotFinder {
public:
    // Mask values of a cell.
    static constexpr std::uint8_t kInvalid = 0;
    static constexpr std::uint8_t kCold = 1;
    static constexpr std::uint8_t kOther = 4;
    static constexpr std::uint8_t kCollected = 16;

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
    const ITextMeasure& m_measure;
};
