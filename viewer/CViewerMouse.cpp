/*
 * Turns a pointer position into what the control shows for it. HoverText maps the point back to
 * the nearest cell of the temperature grid and formats that cell's value. ChooseCursor tests the
 * layout's rectangles in a fixed order of priority to pick a kind of cursor, and Shape turns that
 * kind into a Qt cursor shape.
 */
#include "CViewerMouse.h"

#include "CViewerLayout.h"

#include <algorithm>
#include <cstdint>

QString CViewerMouse::HoverText(QPoint pt, const QRect& rcImage, const float* pfTemperatures, int X, int Y)
{
    if (!rcImage.contains(pt) || pfTemperatures == nullptr || X <= 0 || Y <= 0)
        return QStringLiteral(" ");
    const std::int64_t w = rcImage.width();
    const std::int64_t h = rcImage.height();
    // Rounds to the nearest cell and uses 64-bit products so that large images cannot overflow.
    // For example, with a width of 200 and X = 100, an offset of 3 gives (300 + 100) / 200 = 2,
    // while an offset of 199 gives 100, which the min clamps to 99.
    const int cx = static_cast<int>(std::min<std::int64_t>(X - 1, ((pt.x() - rcImage.x()) * std::int64_t{X} + w / 2) / w));
    // Lines count from the picture's bottom edge, as the picture shows them.
    const int line = Y - 1 - static_cast<int>(std::min<std::int64_t>(Y - 1, ((pt.y() - rcImage.y()) * std::int64_t{Y} + h / 2) / h));
    const float v = pfTemperatures[static_cast<std::size_t>(line) * static_cast<std::size_t>(X) + static_cast<std::size_t>(cx)];
    // Values under -289.9 are taken as no data, so the readout names the cell without a value.
    if (v < -289.9F)
        return QString::asprintf("Нет данных для x=%d/%d y=%d/%d", cx, X, line, Y);
    return QString::asprintf(v < 0.0F ? "%.1f°C для x=%d/%d y=%d/%d" : "+%.1f°C для x=%d/%d y=%d/%d",
        static_cast<double>(v), cx, X, line, Y);
}

CViewerMouse::eCursor CViewerMouse::ChooseCursor(const CursorState& state, QPoint pt, const CViewerLayout& layout)
{
    if (!state.bReady || !state.bLayoutValid)
        return eCursorWait;
    if (state.bTracking)
        return eCursorCross;
    if (state.bHistoryBusy)
        return eCursorBusy;
    if (state.bHistoryMode) {
        if (layout.m_rcTimeBar.contains(pt))
            return eCursorHand;
        for (const CHistoryButton& button : layout.m_aHistoryButtons)
            if (button.bEnabled && button.rc.contains(pt))
                return eCursorHand;
        return eCursorArrow;
    }
    for (int k = 0; k < CViewerLayout::kPlaneRows; ++k) {
        const CPlaneRow& row = layout.m_vPlaneRows[static_cast<std::size_t>(k)];
        if (row.bAbsent)
            continue;
        if (row.rcName.contains(pt))
            return k == state.nPlaneIndex ? eCursorShownPlane : eCursorHand;
        // Only the shown plane's history button reacts; other rows' history buttons show the
        // arrow.
        if (k == state.nPlaneIndex && row.rcHistory.contains(pt))
            return eCursorHand;
    }
    return eCursorArrow;
}

Qt::CursorShape CViewerMouse::Shape(eCursor eCursorChosen)
{
    switch (eCursorChosen) {
    case eCursorWait: return Qt::WaitCursor;
    case eCursorHand: return Qt::PointingHandCursor;
    case eCursorCross: return Qt::CrossCursor;
    case eCursorBusy: return Qt::BusyCursor;
    case eCursorArrow:
    // eCursorShownPlane looks like the arrow; it stays a kind of its own only so that callers can
    // tell the two apart.
    case eCursorShownPlane:
    default: return Qt::ArrowCursor;
    }
}
