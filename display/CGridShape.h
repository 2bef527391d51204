// How many columns and rows of viewer controls fit an area best.
#pragma once

#include <QSize>

class CGridShape {
public:
    // What a control needs for its picture, scale, axes and plane panel.
    static constexpr int kControlWidth = 320;
    static constexpr int kControlHeight = 360;

    // Columns (width) and rows (height) for nCount controls in the area: the grid whose cells hold the
    // largest control of the nominal proportions; among equals the one with fewer empty cells, then the
    // one with more columns (a tank of six to a row). At least 1 x 1.
    static QSize Choose(int nCount, const QSize& area);
};
