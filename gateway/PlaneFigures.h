// Figures of one plane as the gateway serves them: line statistics and the plane summary, computed
// from the plane's image exactly as the server computes them, so both answer the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct LineFigures {
    float fMin = -300.0F;
    float fMax = -300.0F;
    float fAvg = -300.0F;
    std::int32_t nCount = 0;  // valid points
};

struct PlaneFigures {
    bool bPresent = false;  // the plant has this plane
    std::int32_t nLines = 0;
    std::vector<LineFigures> vLines;
    float fMin = -300.0F;
    float fMax = -300.0F;
    float fAvg = -300.0F;
    std::int32_t nLineOfMin = 0;
    std::int32_t nLineOfMax = 0;
    std::int32_t nFirstEmptyLine = 0xFFFF;
    // Over the lines that have values only: a broken line does not hide a cold one.
    float fLowestValid = -300.0F;
    std::int32_t nLineOfLowestValid = -1;  // negative: no line has values
    std::int32_t nEmptyLines = 0;          // lines without any valid value
    double dAgeSeconds = -1.0;  // since the plane's data were last renewed; negative: not known

    // Line statistics of every line of the image (nLines lines of nPointsPerLine cells each, the
    // vector holding at least that many) and the summary over them.
    void ComputeFromImage(const std::vector<float>& vCells, std::int32_t nPointsPerLine, std::int32_t nLines);
};

// Minimum, maximum and average of the points above -299.0, in double precision as the server sums them.
LineFigures ComputeLineFigures(const float* pPoints, std::size_t nPoints);
