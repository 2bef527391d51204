// One of the eight buttons of history mode.
#pragma once

#include <QRect>
#include <QString>

struct CHistoryButton {
    enum eId {
        eIdPrevAlarm = 0,
        eIdNextAlarm = 1,
        eIdTime = 2,
        eIdExit = 3,
        eIdZoomIn = 4,
        eIdZoomOut = 5,
        eIdStepBack = 6,
        eIdStepForward = 7,
    };

    QRect rc;
    QString strLabel;
    int nId = 0;
    bool bEnabled = true;
    bool bCut = false;  // the label was drawn cut, so a tooltip gives it whole; set while painting
};
