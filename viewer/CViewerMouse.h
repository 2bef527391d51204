// What the mouse shows: the readout of the cell under the pointer and the cursor a click there deserves.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

class CViewerLayout;

class CViewerMouse {
public:
    enum eCursor {
        eCursorWait,
        eCursorArrow,
        eCursorHand,
        eCursorShownPlane,  // over the name button of the plane shown: a click does nothing there
        eCursorCross,
        eCursorBusy,        // a history request runs: the window answers, history clicks wait
    };

    // The readout for a point of the control over a plane of X x Y cells (line 0 first) drawn in rcImage:
    // " " outside the picture or without a plane.
    static QString HoverText(QPoint pt, const QRect& rcImage, const float* pfTemperatures, int X, int Y);

    struct CursorState {
        bool bReady = false;        // the control is Ready
        bool bLayoutValid = false;
        bool bTracking = false;     // the button went down over the picture
        bool bHistoryMode = false;
        int nPlaneIndex = 0;        // plane number shown
        bool bHistoryBusy = false;  // a history request runs
    };
    // First match wins: wait, cross while tracking, busy while a history request runs, then history mode's bar and enabled buttons, or live
    // mode's plane panel (columns of absent planes take nothing).
    static eCursor ChooseCursor(const CursorState& state, QPoint pt, const CViewerLayout& layout);
    static Qt::CursorShape Shape(eCursor eCursorChosen);
};
