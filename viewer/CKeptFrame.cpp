/*
 * Keeps the frame around the picture as up to four off-screen strip images, repainting only what
 * changed and copying the strips to the widget on paint. Update compares the layout, style and
 * content with copies kept from its last call. A change of bounds, sizes, picture, pixel ratio,
 * font, palette, style or mode reshapes the strips through Shape and repaints everything. Other
 * changes add only the scale, the axes, the plane panel, the value band, the timeline or a single
 * button to the dirty region. Redraw paints that region into each strip it touches, and Draw
 * copies the strips onto a painter.
 */
#include "CKeptFrame.h"

#include "CFreshnessPainter.h"
#include "ViewerRect.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The union of every tick's label and line; an empty list gives an empty rect, which adds nothing
// when united.
QRect TicksArea(const std::vector<CAxisTick>& vTicks)
{
    QRect rc;
    for (const CAxisTick& tick : vTicks)
        rc = rc.united(tick.rcText).united(QRect(tick.ptFrom, tick.ptTo).normalized());
    return rc;
}

// Compares the kept labels, X ticks and then Y ticks, with the layout's in the same order; a
// different count alone counts as changed.
bool SameLabels(const std::vector<QString>& vKept, const CViewerLayout& layout)
{
    if (vKept.size() != layout.m_vTicksX.size() + layout.m_vTicksY.size())
        return false;
    auto kept = vKept.begin();
    for (const auto* pTicks : {&layout.m_vTicksX, &layout.m_vTicksY})
        for (const CAxisTick& tick : *pTicks)
            if (*kept++ != tick.strLabel)
                return false;
    return true;
}

}  // namespace

QRect CKeptFrame::ScaleArea(const CViewerLayout& layout)
{
    return TicksArea(layout.m_vScaleTicks).united(layout.m_rcScale);
}

QRect CKeptFrame::AxesArea(const CViewerLayout& layout)
{
    return TicksArea(layout.m_vTicksX).united(TicksArea(layout.m_vTicksY));
}

QRect CKeptFrame::PanelArea(const CViewerLayout& layout)
{
    QRect rc;
    for (const CPlaneRow& row : layout.m_vPlaneRows)
        rc = rc.united(row.rcName).united(row.rcMax).united(row.rcMin).united(row.rcHistory);
    return rc;
}

// Runs from the first row's max box across to the last row's, and down to the bottom of the first
// row's min box. It requires at least one plane row.
QRect CKeptFrame::ValueBand(const CViewerLayout& layout)
{
    const auto& rows = layout.m_vPlaneRows;
    return RectLTRB(rows.front().rcMax.x(), rows.front().rcMax.y(), RightEdge(rows.back().rcMax),
                    BottomEdge(rows.front().rcMin));
}

QRect CKeptFrame::TimelineArea(const CViewerLayout& layout)
{
    // The timeline's tick lines end on the row below its bar.
    return layout.m_rcTimeBar.adjusted(0, 0, 0, 1);
}

// The time bar together with every history button; Redraw paints history mode only when a strip's
// dirty part meets it.
QRect CKeptFrame::HistoryArea(const CViewerLayout& layout)
{
    QRect rc = layout.m_rcTimeBar;
    for (const CHistoryButton& button : layout.m_aHistoryButtons)
        rc = rc.united(button.rc);
    return rc;
}

bool CKeptFrame::Update(CViewerLayout& layout, const Content& content, const std::vector<CAlarmInterval>& vAlarms,
                        const QFont& font, const QWidget* pWidget)
{
    // Without a widget, the application's palette and style and a pixel ratio of 1 are used.
    const QPalette palette = pWidget != nullptr ? pWidget->palette() : QApplication::palette();
    const QStyle* pStyle = pWidget != nullptr ? pWidget->style() : QApplication::style();
    const qreal dDevicePixelRatio = pWidget != nullptr ? pWidget->devicePixelRatioF() : 1.0;
    // The picture's area is excluded from the strips; without a picture one strip covers the whole
    // bounds.
    const QRect rcPicture = layout.HasPicture() ? layout.m_rcImage.intersected(layout.m_rcLastBounds) : QRect();
    // Any of these changes alters the strips' shape or every pixel in them, so the whole bounds
    // are redrawn. The palette is compared by cacheKey, the style by pointer.
    const bool bWhole = !m_bValid || layout.m_rcLastBounds != m_rcBounds || layout.m_sizeValue != m_sizeValue ||
                        layout.m_sizeTime != m_sizeTime || rcPicture != m_rcPicture ||
                        dDevicePixelRatio != m_dDevicePixelRatio || font != m_font ||
                        palette.cacheKey() != m_nPalette || pStyle != m_pStyle ||
                        content.bHistoryMode != m_content.bHistoryMode;
    QRegion rgnDirty;
    if (bWhole) {
        rgnDirty = QRegion(layout.m_rcLastBounds);
    } else {
        // Only the parts whose inputs differ join the dirty region; the colour scale's image is
        // compared by cacheKey.
        if (content.fLowest != m_content.fLowest || content.fHighest != m_content.fHighest ||
            content.imageScale.cacheKey() != m_content.imageScale.cacheKey())
            rgnDirty += ScaleArea(layout);
        if (!SameLabels(m_vAxisLabels, layout))
            rgnDirty += AxesArea(layout);
        if (!content.bHistoryMode) {
            // The name and history buttons follow the plane shown and the planes present; the value
            // boxes their columns' figures.
            const bool bButtons = content.nPlaneIndex != m_content.nPlaneIndex ||
                                  !std::equal(content.aColumns.begin(), content.aColumns.end(),
                                              m_content.aColumns.begin(), [](const auto& a, const auto& b) {
                                                  return a.bPresent == b.bPresent;
                                              });
            // A button change repaints the whole panel, figures included, so the value band is
            // checked only when the buttons stay the same.
            if (bButtons)
                rgnDirty += PanelArea(layout);
            else if (content.aColumns != m_content.aColumns || content.abOld != m_content.abOld)
                rgnDirty += ValueBand(layout);
        } else {
            // The timeline follows its window, the shown time and the alarms; a button its label and
            // whether it is enabled, so that one button disabled redraws that button alone.
            const bool bAlarms = !std::equal(vAlarms.begin(), vAlarms.end(), m_vAlarms.begin(), m_vAlarms.end(),
                                             [](const CAlarmInterval& a, const CAlarmInterval& b) {
                                                 return a.ftFrom == b.ftFrom && a.ftTo == b.ftTo;
                                             });
            if (bAlarms || content.window != m_content.window || content.ftShown != m_content.ftShown)
                rgnDirty += TimelineArea(layout);
            // Each button is compared with the label and enabled state kept at its index, so a
            // change dirties only that button's rectangle.
            for (std::size_t k = 0; k < m_aButtonLabels.size(); ++k) {
                const CHistoryButton& button = layout.m_aHistoryButtons[k];
                if (m_aButtonLabels[k] != button.strLabel || m_abButtonEnabled[k] != button.bEnabled)
                    rgnDirty += button.rc;
            }
        }
    }
    // Nothing changed: the strips already show this content, and success is reported.
    if (rgnDirty.isEmpty())
        return true;

    if (bWhole) {
        // Cleared first so that a failing Shape leaves the frame invalid, and the next Update then
        // redraws everything.
        m_bValid = false;
        m_rcBounds = layout.m_rcLastBounds;
        m_sizeValue = layout.m_sizeValue;
        m_sizeTime = layout.m_sizeTime;
        m_rcPicture = rcPicture;
        m_dDevicePixelRatio = dDevicePixelRatio;
        m_font = font;
        m_nPalette = palette.cacheKey();
        m_pStyle = pStyle;
        if (!Shape())
            return false;
    }
    // The copies are stored before Redraw, which paints from m_content; the next Update compares
    // against them.
    m_content = content;
    m_vAxisLabels.resize(layout.m_vTicksX.size() + layout.m_vTicksY.size());
    auto label = m_vAxisLabels.begin();
    for (const auto* pTicks : {&layout.m_vTicksX, &layout.m_vTicksY})
        for (const CAxisTick& tick : *pTicks)
            *label++ = tick.strLabel;
    for (std::size_t k = 0; k < m_aButtonLabels.size(); ++k) {
        m_aButtonLabels[k] = layout.m_aHistoryButtons[k].strLabel;
        m_abButtonEnabled[k] = layout.m_aHistoryButtons[k].bEnabled;
    }
    m_vAlarms.assign(vAlarms.begin(), vAlarms.end());
    // m_bValid is set only after the strips have been painted with the kept content.
    Redraw(layout, rgnDirty, vAlarms, pWidget);
    m_bValid = true;
    return true;
}

bool CKeptFrame::Shape()
{
    // Above and below the picture across the whole width, left and right of it between those.
    const QRect& rcB = m_rcBounds;
    const QRect& rcP = m_rcPicture;
    if (HasArea(rcP)) {
        m_aStrips[0].rc = RectLTRB(rcB.x(), rcB.y(), RightEdge(rcB), rcP.y());
        m_aStrips[1].rc = RectLTRB(rcB.x(), BottomEdge(rcP), RightEdge(rcB), BottomEdge(rcB));
        m_aStrips[2].rc = RectLTRB(rcB.x(), rcP.y(), rcP.x(), BottomEdge(rcP));
        m_aStrips[3].rc = RectLTRB(RightEdge(rcP), rcP.y(), RightEdge(rcB), BottomEdge(rcP));
    } else {
        // Without a picture, strip 0 takes the whole bounds and the other strips are emptied.
        m_aStrips[0].rc = rcB;
        for (std::size_t k = 1; k < m_aStrips.size(); ++k)
            m_aStrips[k].rc = QRect();
    }
    for (Strip& strip : m_aStrips) {
        if (!HasArea(strip.rc)) {
            strip.image = QImage();
            continue;
        }
        // Sized in device pixels, rounded up. Example: a width of 101 at a ratio of 1.5 gives 152.
        const QSize size(static_cast<int>(std::ceil(strip.rc.width() * m_dDevicePixelRatio)),
                         static_cast<int>(std::ceil(strip.rc.height() * m_dDevicePixelRatio)));
        // An image of the right size is kept and painted over; only a size change reallocates, and
        // a null allocation fails the update.
        if (strip.image.size() != size) {
            strip.image = QImage(size, QImage::Format_RGB32);
            if (strip.image.isNull())
                return false;
        }
        strip.image.setDevicePixelRatio(m_dDevicePixelRatio);
    }
    return true;
}

void CKeptFrame::Redraw(CViewerLayout& layout, const QRegion& rgnDirty, const std::vector<CAlarmInterval>& vAlarms,
                        const QWidget* pWidget)
{
    for (Strip& strip : m_aStrips) {
        // Only strips that the dirty region touches are painted, each clipped to its own part of
        // that region.
        if (!HasArea(strip.rc) || !rgnDirty.intersects(strip.rc))
            continue;
        const QRegion rgn = rgnDirty.intersected(strip.rc);
        QPainter painter(&strip.image);
        // The pen a painter on the widget itself starts with: the palette's text colour.
        if (pWidget != nullptr)
            painter.setPen(pWidget->palette().color(pWidget->foregroundRole()));
        // Layout rectangles are in widget coordinates; translating by the strip's origin maps them
        // into the strip image.
        painter.translate(-strip.rc.topLeft());
        painter.setClipRegion(rgn);
        // The background is painted over the clip first, so each part is drawn onto a fresh
        // background rather than over old pixels.
        CViewerPainter::DrawBackground(painter, m_rcBounds, pWidget);
        painter.setBackground(CViewerPainter::ButtonFace(pWidget));
        painter.setFont(m_font);
        painter.setBackgroundMode(Qt::TransparentMode);
        // Each part is painted only where its area meets this strip's dirty region. Live mode
        // paints the plane panel and greys old values; history mode paints the buttons and the
        // timeline.
        if (rgn.intersects(ScaleArea(layout)))
            CViewerPainter::DrawScale(painter, layout, m_content.imageScale, m_content.fLowest, m_content.fHighest);
        if (rgn.intersects(AxesArea(layout)))
            CViewerPainter::DrawAxes(painter, layout);
        if (!m_content.bHistoryMode && rgn.intersects(PanelArea(layout))) {
            CViewerPainter::DrawPlanePanel(painter, layout.m_vPlaneRows, m_content.aColumns, m_content.nPlaneIndex,
                                           pWidget);
            CFreshnessPainter::GreyValueBoxes(painter, layout.m_vPlaneRows, m_content.abOld);
        } else if (m_content.bHistoryMode && rgn.intersects(HistoryArea(layout))) {
            CViewerPainter::DrawHistoryButtons(painter, layout, pWidget);
            // The timeline lies within HistoryArea, so it is tested only once the history area is
            // known to be dirty.
            if (rgn.intersects(TimelineArea(layout)))
                CViewerPainter::DrawHistoryPanel(painter, layout, m_content.window, m_content.ftShown, vAlarms,
                                                 pWidget);
        }
    }
}

void CKeptFrame::Draw(QPainter& painter, const QRegion& rgn) const
{
    // Each update rectangle is cut to each strip and copied from that strip's image, with the
    // source offset and size scaled to device pixels; the picture's area, covered by no strip, is
    // not drawn here.
    for (const QRect& rcUpdate : rgn)
        for (const Strip& strip : m_aStrips) {
            const QRect rc = rcUpdate.intersected(strip.rc);
            if (rc.isEmpty())
                continue;
            const QPointF ptSource = QPointF(rc.topLeft() - strip.rc.topLeft()) * m_dDevicePixelRatio;
            painter.drawImage(QPointF(rc.topLeft()), strip.image,
                              QRectF(ptSource, QSizeF(rc.size()) * m_dDevicePixelRatio));
        }
}
