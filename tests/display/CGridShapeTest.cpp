// The display's grid for the shape of its area and the number of planes.
#include "CGridShape.h"

#include <gtest/gtest.h>

TEST(TheDisplayGrid, SuitsTheAreasShapeAndThePlaneCount)
{
    struct Case {
        QSize area;
        int nPlanes;
        QSize grid;  // columns, rows
    };
    const Case cases[] = {
        {{1920, 1080}, 12, {6, 2}},  // wide: a tank to a row
        {{1920, 1040}, 12, {6, 2}},  // wide, less a task bar
        {{2560, 1080}, 12, {6, 2}},
        {{1920, 720}, 12, {6, 2}},
        {{1024, 768}, 12, {4, 3}},  // 4:3
        {{1600, 1200}, 12, {4, 3}},
        {{1080, 1920}, 12, {3, 4}},  // upright
        {{1920, 1080}, 6, {3, 2}},   // one tank of six
        {{1024, 768}, 6, {3, 2}},
        {{1920, 1080}, 7, {4, 2}},  // six and one
        {{800, 600}, 1, {1, 1}},
        {{800, 600}, 0, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGridShape::Choose(c.nPlanes, c.area), c.grid)
            << c.nPlanes << " planes on " << c.area.width() << " x " << c.area.height();
}
