// Drawing of the control's parts with a QPainter into the rectangles of a CViewerLayout: background,
// picture, colour scale, axes, plane panel, history buttons and timeline, status text.
// Texts and lines use the painter's current pen and font unless a colour of their own is named; parts
// whose rectangle has no area are skipped.
#pragma once

#include "CAlarmInterval.h"
#include "CHistoryTimeline.h"
#include "CViewerLayout.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <vector>

class QPainter;
class QWidget;

class CViewerPainter {
public:
    static const QColor kValueBoxAbsent;  // light grey (192, 192, 192)
    static const QColor kAlarm;           // orange (255, 128, 0)
    static const QColor kAlarmMark;       // red (255, 0, 0)
    static const QString kHistoryLabel;   // "История", the label of the shown plane's history button

    enum eButtonLook { eButtonNormal, eButtonPushed, eButtonFlatInactive };

    // The button-face colour of the widget's palette (of the application without a widget).
    static QColor ButtonFace(const QWidget* pWidget);
    // Fills the bounds with the button face and outlines them with the current pen.
    static void DrawBackground(QPainter& painter, const QRect& rcBounds, const QWidget* pWidget);
    // The picture at the picture's top-left corner.
    static void DrawPicture(QPainter& painter, const CViewerLayout& layout, const QImage& imagePicture);
    // The scale bitmap, its labels and tick lines, only when highest - lowest > 0.001.
    static void DrawScale(QPainter& painter, const CViewerLayout& layout, const QImage& imageScale, float fLowest,
        float fHighest);
    // Label of scale tick k of m intervals (0 at the top): "+%.1f   " or "%.1f   ", '.' whatever the locale.
    static QString ScaleLabel(float fLowest, float fHighest, int k, int m);
    // Both axes: vertical labels right-aligned, horizontal ones centred, and their tick lines.
    static void DrawAxes(QPainter& painter, const CViewerLayout& layout);
    // Only the axes' tick lines that reach into the rectangle: the vertical axis's end on the picture's
    // first column, so they are drawn again over a picture drawn after them.
    static void DrawTicksInto(QPainter& painter, const CViewerLayout& layout, const QRect& rc);

    // One column of the plane panel as the shown tank has it.
    struct PlaneColumn {
        bool bPresent = false;
        float fLowest = -299.9F;
        float fHighest = -299.9F;
        float fThreshold = 0.0F;
        bool operator==(const PlaneColumn&) const = default;
    };
    // The six columns: name buttons, highest and lowest boxes, "История" buttons; sets each row's
    // bAbsent from its column and marks the labels that had to be cut. Texts that do not fit their
    // rectangle are drawn smaller, down to a legible floor, then cut with an ellipsis.
    static void DrawPlanePanel(QPainter& painter, std::array<CPlaneRow, CViewerLayout::kPlaneRows>& vPlaneRows,
        const std::array<PlaneColumn, CViewerLayout::kPlaneRows>& aColumns, int nPlaneIndex, const QWidget* pWidget);
    // The eight buttons of history mode, flat and inactive when disabled; marks the labels that had to be cut.
    static void DrawHistoryButtons(QPainter& painter, CViewerLayout& layout, const QWidget* pWidget);
    // The timeline in the layout's bar: white ground, mid line, alarm marks, tick labels, the red marker
    // of the shown time and a raised edge.
    static void DrawHistoryPanel(QPainter& painter, const CViewerLayout& layout,
        const CHistoryTimeline::Window& window, FILETIME64 ftShown, const std::vector<CAlarmInterval>& vAlarms,
        const QWidget* pWidget);
    // A push button with its text centred in the current pen, fitted to the button; answers whether
    // the text had to be cut.
    static bool DrawPushButton(QPainter& painter, const QRect& rc, const QString& strText, eButtonLook eLook,
        const QWidget* pWidget);
    // A panel value: "%.1f", '.' whatever the locale.
    static QString ValueText(float fValue);
    // The status text of a control that is not Ready, centred on an opaque band across the bounds so
    // that it stays legible over whatever was painted before it. Meant to be drawn last.
    static void DrawStatusText(QPainter& painter, const QRect& rcBounds, const QString& strText,
        const QWidget* pWidget);
};
