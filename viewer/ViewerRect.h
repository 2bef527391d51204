// Rectangles given by their edges: left and top belong to the rectangle, right and bottom do not.
#pragma once

#include <QRect>

inline QRect RectLTRB(int nLeft, int nTop, int nRight, int nBottom)
{
    return QRect(nLeft, nTop, nRight - nLeft, nBottom - nTop);
}
// The first column and row outside the rectangle.
inline int RightEdge(const QRect& rc) { return rc.x() + rc.width(); }
inline int BottomEdge(const QRect& rc) { return rc.y() + rc.height(); }
// Something can be drawn there: both extents positive.
inline bool HasArea(const QRect& rc) { return rc.width() > 0 && rc.height() > 0; }
