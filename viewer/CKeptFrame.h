// The control's frame around the picture (background, colour scale, axes, plane panel or history row)
// kept drawn in the four strips that surround the picture, and redrawn only where what it shows changed.
#pragma once

#include "CAlarmInterval.h"
#include "CHistoryTimeline.h"
#include "CViewerLayout.h"
#include "CViewerPainter.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <vector>

class QPainter;
class QRegion;
class QStyle;
class QWidget;

class CKeptFrame {
public:
    // What the frame shows besides the layout's rectangles and labels.
    struct Content {
        float fLowest = 999.0F;  // the picture's range, for the scale's labels
        float fHighest = -999.0F;
        QImage imageScale;       // the scale bitmap as shown, greyed or not
        bool bHistoryMode = false;
        // Live: the panel's columns, the plane shown and the columns whose value boxes are veiled.
        std::array<CViewerPainter::PlaneColumn, CViewerLayout::kPlaneRows> aColumns{};
        std::array<bool, CViewerLayout::kPlaneRows> abOld{};
        int nPlaneIndex = -1;
        // History: the timeline's window and the time shown; the buttons are the layout's.
        CHistoryTimeline::Window window;
        FILETIME64 ftShown = 0;
    };

    // The rectangles that hold the frame's parts: every label and tick line of the scale or of both
    // axes, the plane panel, the value boxes alone, the timeline, the history row with its buttons.
    static QRect ScaleArea(const CViewerLayout& layout);
    static QRect AxesArea(const CViewerLayout& layout);
    static QRect PanelArea(const CViewerLayout& layout);
    static QRect ValueBand(const CViewerLayout& layout);
    static QRect TimelineArea(const CViewerLayout& layout);
    static QRect HistoryArea(const CViewerLayout& layout);

    // Brings the strips up to the layout and the content: all of them after a change of the layout's
    // bounds, the font, the palette, the style or the mode, else only the parts whose content differs.
    // Drawing a part sets the layout's cut and absent flags, as painting it directly does. False when
    // the strips' buffers cannot be had.
    bool Update(CViewerLayout& layout, const Content& content, const std::vector<CAlarmInterval>& vAlarms,
                const QFont& font, const QWidget* pWidget);
    // Copies the strips within the region onto the painter: everything of the frame there, nothing of
    // the picture's rectangle.
    void Draw(QPainter& painter, const QRegion& rgn) const;

private:
    struct Strip {
        QRect rc;  // in control pixels
        QImage image;
    };
    // Places the strips around the kept picture rectangle within the kept bounds; false without buffers.
    bool Shape();
    void Redraw(CViewerLayout& layout, const QRegion& rgnDirty, const std::vector<CAlarmInterval>& vAlarms,
                const QWidget* pWidget);

    std::array<Strip, 4> m_aStrips;
    bool m_bValid = false;
    // What the strips show.
    QRect m_rcBounds;
    QSize m_sizeValue;
    QSize m_sizeTime;
    QRect m_rcPicture;
    qreal m_dDevicePixelRatio = 1.0;
    QFont m_font;
    qint64 m_nPalette = 0;
    const QStyle* m_pStyle = nullptr;
    Content m_content;
    std::vector<QString> m_vAxisLabels;
    std::array<QString, CViewerLayout::kHistoryButtons> m_aButtonLabels;
    std::array<bool, CViewerLayout::kHistoryButtons> m_abButtonEnabled{};
    std::vector<CAlarmInterval> m_vAlarms;
};
