// One labelled cold area of a plane: its three texts, where they are drawn and its box in cells.
#pragma once

#include <QRect>
#include <QString>

struct CColdSpot {
    QString strTemperature;  // lowest temperature of the area, e.g. "-3.5°C"
    QString strCentre;       // "Центр: 25м x 5м"
    QString strArea;         // "Площадь: ~1 кв.м"
    QRect rcTemperature;     // control pixels, stacked top to bottom
    QRect rcCentre;
    QRect rcArea;
    bool bAlarm = false;     // the area is made of cells below the threshold
    float fDepth = 0.0F;     // threshold - lowest temperature of the area
    QRect rcCells;           // bounding box in cells, widened; orders and thins the labels
};
