// One column of the plane panel: name button, highest and lowest value boxes, history button.
#pragma once

#include <QRect>
#include <QString>

struct CPlaneRow {
    QRect rcName;
    QRect rcMin;
    QRect rcMax;
    QRect rcHistory;
    QString strName;
    bool bAbsent = false;  // the tank shown has no plane of this number; set while painting
    bool bNameCut = false;     // the name or the history label was drawn cut, so a tooltip
    bool bHistoryCut = false;  // gives it whole; set while painting
};
