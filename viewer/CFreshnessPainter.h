// What the control draws on top when its data are not current: a greyed picture, greyed value boxes
// and a translucent band with the reason across the top of the picture.
#pragma once

#include "CPlaneRow.h"
#include "CViewerLayout.h"
#include "FileTime.h"
#include "ViewerFreshness.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QStringList>

#include <array>

class QPainter;

class CFreshnessPainter {
public:
    // What is known of the shown plane's data.
    struct ShownPlane {
        bool bStale = false;    // older than the stale limit
        int nAgeSeconds = -1;   // since the server renewed it, -1 when not known
        bool bWaiting = false;  // no data of this server yet
        bool bOldData = false;  // the last copy of a server that has gone is on display
    };
    // What the band says, one text a line: the server's loss with the time of the last data, the
    // instrument's loss, the shown plane's age when it is stale, its wait for its first data and, over
    // an earlier server's copy, the time of that copy when it is known. Empty when there is nothing to say. ftNow
    // decides whether the time of the last data needs its date.
    static QStringList BandLines(ViewerFreshness freshness, const ShownPlane& shown, FILETIME64 ftLastData,
                                 FILETIME64 ftNow);
    // The picture is greyed when its data are old: the server has gone, the shown plane is stale, or it
    // is an earlier server's copy.
    static bool PictureGreyed(ViewerFreshness freshness, const ShownPlane& shown)
    {
        return freshness == ViewerFreshness::NoServer || shown.bStale || shown.bOldData;
    }
    // Mostly grey with a quarter of the colour left, in place (RGB32 or ARGB32): cold and warm cells
    // stay apart and the cold-spot labels stay legible.
    static void GreyImage(QImage& image);
    // The band across the top of the picture: dark and translucent so that the cells under it still
    // show, white text in the given font, drawn last.
    static void DrawBand(QPainter& painter, const QRect& rcPicture, const QStringList& vLines, const QFont& font);
    // A translucent grey over the highest and lowest boxes of the columns marked old.
    static void GreyValueBoxes(QPainter& painter, const std::array<CPlaneRow, CViewerLayout::kPlaneRows>& vRows,
                               const std::array<bool, CViewerLayout::kPlaneRows>& abOld);
};
