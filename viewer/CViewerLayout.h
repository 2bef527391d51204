// The control's layout for given bounds: picture, colour scale, axis ticks, plane panel and the
// rectangles of history mode, computed from the extents of two reference texts so that no font is
// needed to compute it.
#pragma once

#include "CAxisTick.h"
#include "CHistoryButton.h"
#include "CPlaneRow.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <vector>

class CViewerLayout {
public:
    static constexpr int kPlaneRows = 6;
    static constexpr int kHistoryButtons = 8;
    // The texts whose extents in the main font size everything: a value and a time label.
    static const QString kValueText;  // "+99.9 "
    static const QString kTimeText;   // "    23:59:59    "
    static QString PlaneName(int nPlaneNumber);

    CViewerLayout();

    // Lays everything out for the bounds. sizeValue is the extent of kValueText (tw, th), sizeTime that
    // of kTimeText (only its width lw is used). Rectangles may come out empty or inverted for small
    // bounds; painters draw nothing there (HasArea).
    void Calc(const QRect& rcBounds, QSize sizeValue, QSize sizeTime);
    // Metre labels of both axes for a plane of DX x DY metres (0, 0 when there is no plane).
    void UpdateAxisLabels(int nDXmeter, int nDYmeter);

    // The picture and the colour scale have room to be drawn.
    bool HasPicture() const;

    QRect m_rcLastBounds;
    QSize m_sizeValue;  // tw, th
    QSize m_sizeTime;   // lw
    QRect m_rcImage;
    QRect m_rcScale;
    std::vector<CAxisTick> m_vTicksY;      // tick 0 at the bottom
    std::vector<CAxisTick> m_vTicksX;      // tick 0 at the left
    std::vector<CAxisTick> m_vScaleTicks;  // tick 0 at the top; labels are made while painting
    std::array<CPlaneRow, kPlaneRows> m_vPlaneRows;
    QRect m_rcTimeBar;
    std::array<CHistoryButton, kHistoryButtons> m_aHistoryButtons;
};
