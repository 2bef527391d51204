// One tick of an axis or of the colour scale: its label, where the label goes and the tick line.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

struct CAxisTick {
    QRect rcText;
    QString strLabel;
    QPoint ptFrom;
    QPoint ptTo;
};
