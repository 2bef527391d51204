// One connected area of a plane's cold cells as the cold-area search finds it: its cells, its box,
// its lowest value and where that lies, and its centre and size in metres.
#pragma once

#include <cstdint>

struct CColdArea {
    // The area's cells after widening, inclusive: first and last column and line.
    std::int32_t nX0 = 0;
    std::int32_t nY0 = 0;
    std::int32_t nX1 = -1;
    std::int32_t nY1 = -1;
    // The same box widened once more by the widening radii, inclusive and not limited to the plane: what
    // labels are thinned by and alarms followed by, so that an area that moves a little still overlaps.
    std::int32_t nLeft = 0;
    std::int32_t nTop = 0;
    std::int32_t nRight = -1;
    std::int32_t nBottom = -1;
    // The lowest valid value of the area, the threshold when no cell of it is below the threshold (an
    // area made by the widening alone); its cell, -1 and -1 in that case.
    float fLowest = 0.0F;
    std::int32_t nLowestX = -1;
    std::int32_t nLowestY = -1;
    std::int64_t nCells = 0;  // cold and invalid cells of the area
    // Mean cell in whole metres along and up the plane, and the area in whole square metres, in the
    // integer arithmetic the viewer's labels show.
    std::int64_t nCentreX = 0;
    std::int64_t nCentreY = 0;
    std::int64_t nAreaM2 = 0;
};
