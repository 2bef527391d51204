// The search for cold areas of a plane that the viewer labels and the server raises alarms for: cell
// mask, widening, connected areas and their figures, in buffers that are kept between searches.
#pragma once

#include "CColdArea.h"

#include <cstdint>
#include <vector>

class CColdAreaSearch {
public:
    // Mask values of a cell.
    static constexpr std::uint8_t kInvalid = 0;
    static constexpr std::uint8_t kCold = 1;
    static constexpr std::uint8_t kOther = 4;
    static constexpr std::uint8_t kCollected = 16;
    // Values below this are no measurement.
    static constexpr float kInvalidBelow = -289.9F;

    // Finds the areas of cells below fThreshold of the W x H plane (line 0 first; the plane nDXmeter x
    // nDYmeter metres), widened by fExpandFraction of each side, in the order of their first cold cell.
    // pMask: 2 x W x H bytes the search may overwrite (the mask and the widening's copy), or nullptr for
    // a buffer of the search's own. The result stays valid until the next search.
    const std::vector<CColdArea>& Find(const float* pfTemperatures, int W, int H, float fThreshold, int nDXmeter,
        int nDYmeter, float fExpandFraction, std::uint8_t* pMask = nullptr);

    // Widening radius of n cells by the fraction.
    static int Radius(int n, float fFraction);

private:
    struct Run {
        int y;
        int x0;
        int x1;  // last cell, inclusive
    };

    std::vector<std::uint8_t> m_vMask;
    std::vector<int> m_vCounts;  // per column, for the widening along the columns
    std::vector<Run> m_vWork;
    std::vector<Run> m_vArea;
    std::vector<CColdArea> m_vAreas;
};
