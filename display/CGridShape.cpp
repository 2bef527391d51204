// Choosing the display's grid for the shape of its area.
#include "CGridShape.h"

#include <algorithm>
#include <cstdint>

QSize CGridShape::Choose(int nCount, const QSize& area)
{
    const int nControls = std::max(nCount, 1);
    const std::int64_t nWidth = std::max(area.width(), 1);
    const std::int64_t nHeight = std::max(area.height(), 1);
    QSize best(nControls, 1);
    std::int64_t nBestScale = -1;
    int nBestEmpty = 0;
    for (int nColumns = nControls; nColumns >= 1; --nColumns) {
        const int nRows = (nControls + nColumns - 1) / nColumns;
        // A grid that would leave a whole row empty is the same as one with fewer rows.
        if ((nRows - 1) * nColumns >= nControls)
            continue;
        // The control's scale in the cell, in integers: the smaller of cell width / kControlWidth and cell
        // height / kControlHeight, both multiplied by kControlWidth * kControlHeight.
        const std::int64_t nScale = std::min(nWidth / nColumns * kControlHeight, nHeight / nRows * kControlWidth);
        const int nEmpty = nColumns * nRows - nControls;
        if (nScale > nBestScale || (nScale == nBestScale && nEmpty < nBestEmpty)) {
            best = QSize(nColumns, nRows);
            nBestScale = nScale;
            nBestEmpty = nEmpty;
        }
    }
    return best;
}
