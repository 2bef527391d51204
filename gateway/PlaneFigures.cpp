// Line statistics and plane summary with the server's rules: strict comparisons (the lowest line index
// wins among equals), lines without values take part with -300.0.
#include "PlaneFigures.h"

#include "PlantTypes.h"

// Points that IsValidTemperature rejects are skipped, and the sums run in double before the result
// is narrowed to float. When no point is valid, the defaults stay: -300.0 for all three figures
// and a count of 0. For example, {10, -300, 12} gives min 10, max 12, average 11 and count 2.
LineFigures ComputeLineFigures(const float* pPoints, std::size_t nPoints)
{
    LineFigures figures;
    double dSum = 0.0, dMin = 0.0, dMax = 0.0;
    std::int32_t nCount = 0;
    for (std::size_t i = 0; i < nPoints; ++i) {
        const float v = pPoints[i];
        if (!IsValidTemperature(v))
            continue;
        // The first valid point seeds the sum, minimum and maximum, so no sentinel value is
        // needed.
        if (nCount == 0) {
            dSum = dMin = dMax = v;
        } else {
            dSum += v;
            if (v < dMin)
                dMin = v;
            if (v > dMax)
                dMax = v;
        }
        ++nCount;
    }
    if (nCount > 0) {
        figures.fMin = static_cast<float>(dMin);
        figures.fMax = static_cast<float>(dMax);
        figures.fAvg = static_cast<float>(dSum / nCount);
        figures.nCount = nCount;
    }
    return figures;
}

// Negative counts are clamped to zero. A line whose cells would run past the end of vCells keeps
// its default LineFigures (count 0, -300.0), so it counts as an empty line.
void PlaneFigures::ComputeFromImage(const std::vector<float>& vCells, std::int32_t nPointsPerLine,
                                    std::int32_t nLineCount)
{
    nLines = nLineCount > 0 ? nLineCount : 0;
    const std::size_t nWidth = nPointsPerLine > 0 ? static_cast<std::size_t>(nPointsPerLine) : 0;
    vLines.assign(static_cast<std::size_t>(nLines), LineFigures{});
    for (std::size_t l = 0; l < vLines.size(); ++l) {
        if ((l + 1) * nWidth <= vCells.size())
            vLines[l] = ComputeLineFigures(vCells.data() + l * nWidth, nWidth);
    }
    fMin = fMax = fAvg = kInvalidTemperature;
    nLineOfMin = nLineOfMax = 0;
    nFirstEmptyLine = 0xFFFF;
    fLowestValid = kInvalidTemperature;
    nLineOfLowestValid = -1;
    nEmptyLines = 0;
    if (vLines.empty())
        return;
    fMin = vLines[0].fMin;
    fMax = vLines[0].fMax;
    float fSum = vLines[0].fAvg;
    for (std::size_t l = 1; l < vLines.size(); ++l) {
        if (fMin > vLines[l].fMin) {
            fMin = vLines[l].fMin;
            nLineOfMin = static_cast<std::int32_t>(l);
        }
        if (vLines[l].fMax > fMax) {
            fMax = vLines[l].fMax;
            nLineOfMax = static_cast<std::int32_t>(l);
        }
        fSum += vLines[l].fAvg;
    }
    fAvg = fSum / static_cast<float>(vLines.size());
    // This second pass looks only at the valid count. It counts the empty lines and records the
    // first one. The lowest minimum is taken over lines that have values, and the first such line
    // seeds it because nLineOfLowestValid starts negative.
    for (std::size_t l = 0; l < vLines.size(); ++l) {
        if (vLines[l].nCount == 0) {
            if (nEmptyLines++ == 0)
                nFirstEmptyLine = static_cast<std::int32_t>(l);
        } else if (nLineOfLowestValid < 0 || vLines[l].fMin < fLowestValid) {
            fLowestValid = vLines[l].fMin;
            nLineOfLowestValid = static_cast<std::int32_t>(l);
        }
    }
}
