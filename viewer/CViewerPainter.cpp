/*
 * Draws each part of the viewer control with a QPainter into the rectangles a CViewerLayout has
 * computed, fitting texts through CTextFit so that they shrink or get cut rather than overflow.
 * Most drawers only read the layout, but DrawPlanePanel and DrawHistoryButtons write back into its
 * rows and buttons: bAbsent, which ChooseCursor reads, and the cut flags. Under a clip those two
 * redraw only the buttons the clip touches. The anonymous helpers share the fit-then-draw step:
 * FitInto measures, DrawFitted draws inside the padded rectangle and FittedTextRect reports where
 * the text landed.
 */
#include "CViewerPainter.h"

#include "CTextFit.h"
#include "ViewerRect.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>
#include <vector>

const QColor CViewerPainter::kValueBoxAbsent(192, 192, 192);
const QColor CViewerPainter::kAlarm(255, 128, 0);
const QColor CViewerPainter::kAlarmMark(255, 0, 0);
const QString CViewerPainter::kHistoryLabel = QStringLiteral("История");

namespace {

// Without a widget the application's palette and style are used, so every drawer accepts a null
// pWidget.
QPalette PaletteOf(const QWidget* pWidget) { return pWidget != nullptr ? pWidget->palette() : QApplication::palette(); }

QStyle* StyleOf(const QWidget* pWidget) { return pWidget != nullptr ? pWidget->style() : QApplication::style(); }

void DrawTick(QPainter& painter, const CAxisTick& tick) { painter.drawLine(tick.ptFrom, tick.ptTo); }

// Room kept free between a text and the sides of its button or box.
constexpr int kButtonPad = 3;
constexpr int kBoxPad = 2;
constexpr int kMarkerWidth = 3;

// The text in the painter's font, made smaller or cut so that it fits the rectangle less the pad on
// either side.
CTextFit::Fitted FitInto(const QPainter& painter, const QRect& rc, const QString& strText, int nPad)
{
    return CTextFit::Fit(painter.font(), strText, rc.width() - 2 * nPad);
}

// Where a fitted text lands in its rectangle.
QRect FittedTextRect(const CTextFit::Fitted& fitted, const QRect& rc, int flags, int nPad)
{
    // Uses the same shrunken rectangle and flags as DrawFitted, so the result matches the pixels
    // the text really covers; DrawAxes relies on this to detect overlaps.
    return QFontMetrics(fitted.font).boundingRect(rc.adjusted(nPad, 0, -nPad, 0), flags, fitted.strText);
}

void DrawFitted(QPainter& painter, const CTextFit::Fitted& fitted, const QRect& rc, int flags, int nPad)
{
    if (fitted.strText.isEmpty())
        return;
    // save/restore leaves the caller's font in place after drawing in the fitted one.
    painter.save();
    painter.setFont(fitted.font);
    painter.drawText(rc.adjusted(nPad, 0, -nPad, 0), flags, fitted.strText);
    painter.restore();
}

// Draws the text fitted to the rectangle; answers whether it was cut.
bool DrawFittedText(QPainter& painter, const QRect& rc, int flags, const QString& strText, int nPad)
{
    const CTextFit::Fitted fitted = FitInto(painter, rc, strText, nPad);
    DrawFitted(painter, fitted, rc, flags, nPad);
    return fitted.bCut;
}

} // namespace

QColor CViewerPainter::ButtonFace(const QWidget* pWidget) { return PaletteOf(pWidget).color(QPalette::Button); }

void CViewerPainter::DrawBackground(QPainter& painter, const QRect& rcBounds, const QWidget* pWidget)
{
    if (!HasArea(rcBounds))
        return;
    painter.fillRect(rcBounds, ButtonFace(pWidget));
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel outline of a w x h rectangle reaches one pixel past its right and bottom edges;
    // shrinking by one keeps the outline inside the bounds.
    painter.drawRect(rcBounds.adjusted(0, 0, -1, -1));
    painter.restore();
}

void CViewerPainter::DrawPicture(QPainter& painter, const CViewerLayout& layout, const QImage& imagePicture)
{
    if (HasArea(layout.m_rcImage) && !imagePicture.isNull())
        painter.drawImage(layout.m_rcImage.topLeft(), imagePicture);
}

QString CViewerPainter::ScaleLabel(float fLowest, float fHighest, int k, int m)
{
    const float fRange = fHighest - fLowest;
    // Tick 0 is the highest value and tick m the lowest; for example, lowest 20, highest 30, m = 4
    // and k = 1 give 30 - 10 / 4 = 27.5, that is "+27.5   ". With m = 0 there is no division and
    // the highest value is used.
    const float fValue = m > 0 ? fHighest - (static_cast<float>(k) * fRange) / static_cast<float>(m) : fHighest;
    return QString::asprintf(fValue >= 0.0F ? "+%.1f   " : "%.1f   ", static_cast<double>(fValue));
}

void CViewerPainter::DrawScale(QPainter& painter, const CViewerLayout& layout, const QImage& imageScale,
    float fLowest, float fHighest)
{
    // Written as a negation so that a NaN range also returns; a flat or inverted range draws
    // neither the bitmap nor any label.
    if (!(fHighest - fLowest > 0.001F))
        return;
    if (HasArea(layout.m_rcScale) && !imageScale.isNull())
        painter.drawImage(layout.m_rcScale.topLeft(), imageScale);
    // m counts intervals, one less than the ticks; with no ticks it is -1 and nothing more is
    // drawn.
    const int m = static_cast<int>(layout.m_vScaleTicks.size()) - 1;
    if (m < 0)
        return;
    // One size for every label of the scale, the one the widest needs.
    QStringList vLabels;
    for (int k = 0; k <= m; ++k)
        vLabels << ScaleLabel(fLowest, fHighest, k, m);
    painter.save();
    // The width of tick 0's text rectangle stands for every label.
    painter.setFont(CTextFit::FitFont(painter.font(), vLabels, layout.m_vScaleTicks[0].rcText.width()));
    for (int k = 0; k <= m; ++k) {
        const CAxisTick& tick = layout.m_vScaleTicks[static_cast<std::size_t>(k)];
        // Drawing still goes through the fit, so a label that stays too wide at the shared size is
        // cut here.
        DrawFittedText(painter, tick.rcText, Qt::AlignLeft | Qt::AlignVCenter, vLabels[k], 0);
        DrawTick(painter, tick);
    }
    painter.restore();
}

void CViewerPainter::DrawAxes(QPainter& painter, const CViewerLayout& layout)
{
    std::vector<QRect> vTaken;
    // Horizontal labels go first, and the rectangles they actually cover are collected for the
    // overlap test below.
    for (const CAxisTick& tick : layout.m_vTicksX) {
        const CTextFit::Fitted fitted = FitInto(painter, tick.rcText, tick.strLabel, 0);
        DrawFitted(painter, fitted, tick.rcText, Qt::AlignCenter, 0);
        vTaken.push_back(FittedTextRect(fitted, tick.rcText, Qt::AlignCenter, 0));
        DrawTick(painter, tick);
    }
    // Both axes begin at the picture's corner, where the lowest vertical label would run into the first
    // horizontal one: a label that would lie over another is left out.
    for (const CAxisTick& tick : layout.m_vTicksY) {
        const int flags = Qt::AlignRight | Qt::AlignVCenter;
        const CTextFit::Fitted fitted = FitInto(painter, tick.rcText, tick.strLabel, 0);
        const QRect rcText = FittedTextRect(fitted, tick.rcText, flags, 0);
        // Only the label is dropped; its tick line is still drawn.
        if (std::none_of(vTaken.begin(), vTaken.end(), [&](const QRect& rc) { return rc.intersects(rcText); }))
            DrawFitted(painter, fitted, tick.rcText, flags, 0);
        DrawTick(painter, tick);
    }
}

void CViewerPainter::DrawTicksInto(QPainter& painter, const CViewerLayout& layout, const QRect& rc)
{
    for (const auto* pTicks : {&layout.m_vTicksX, &layout.m_vTicksY})
        for (const CAxisTick& tick : *pTicks)
            if (QRect(tick.ptFrom, tick.ptTo).normalized().intersects(rc))
                DrawTick(painter, tick);
}

bool CViewerPainter::DrawPushButton(QPainter& painter, const QRect& rc, const QString& strText, eButtonLook eLook,
    const QWidget* pWidget)
{
    if (!HasArea(rc))
        return false;
    QStyleOptionButton option;
    option.rect = rc;
    option.palette = PaletteOf(pWidget);
    option.fontMetrics = painter.fontMetrics();
    switch (eLook) {
    case eButtonPushed: option.state = QStyle::State_Enabled | QStyle::State_Sunken | QStyle::State_On; break;
    // State_None leaves the button disabled, so the style draws it without an enabled look.
    case eButtonFlatInactive: option.state = QStyle::State_None; option.features = QStyleOptionButton::Flat; break;
    case eButtonNormal:
    default: option.state = QStyle::State_Enabled | QStyle::State_Raised; break;
    }
    StyleOf(pWidget)->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, pWidget);
    if (eLook == eButtonFlatInactive) {
        // A flat style bevel draws nothing; a thin frame still shows where the button would be.
        painter.save();
        painter.setPen(option.palette.color(QPalette::Mid));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rc.adjusted(0, 0, -1, -1));
        painter.restore();
    }
    // An empty text counts as not cut, and no fitting is done for it.
    return !strText.isEmpty() && DrawFittedText(painter, rc, Qt::AlignCenter, strText, kButtonPad);
}

void CViewerPainter::DrawPlanePanel(QPainter& painter, std::array<CPlaneRow, CViewerLayout::kPlaneRows>& vPlaneRows,
    const std::array<PlaneColumn, CViewerLayout::kPlaneRows>& aColumns, int nPlaneIndex, const QWidget* pWidget)
{
    // Under a clip only the buttons it touches are drawn, so that redrawing the value boxes alone lays
    // out no name; a button left out keeps its cut flag from when it was drawn.
    const QRectF rcClip = painter.hasClipping() ? painter.clipBoundingRect() : QRectF();
    const auto needed = [&](const QRect& rc) { return !painter.hasClipping() || rcClip.intersects(QRectF(rc)); };
    // Names are fitted only when at least one name button is to be redrawn; otherwise fontNames is
    // never used.
    const bool bNames = std::any_of(vPlaneRows.begin(), vPlaneRows.end(),
                                    [&](const CPlaneRow& row) { return needed(row.rcName); });
    // The names share one size, and so do the values, so that a narrow panel stays even.
    const int nInner = vPlaneRows[0].rcName.width() - 2 * kButtonPad;
    QStringList vNames, vValues;
    for (std::size_t k = 0; k < vPlaneRows.size(); ++k) {
        if (bNames)
            vNames << vPlaneRows[k].strName;
        // Only present columns with a real range feed the shared value font, both their highest
        // and lowest texts.
        if (aColumns[k].bPresent && aColumns[k].fHighest - aColumns[k].fLowest > 0.001F)
            vValues << ValueText(aColumns[k].fHighest) << ValueText(aColumns[k].fLowest);
    }
    const QFont fontPanel = painter.font();
    const QFont fontNames = bNames ? CTextFit::FitFont(fontPanel, vNames, nInner) : fontPanel;
    const QFont fontValues = CTextFit::FitFont(fontPanel, vValues, vPlaneRows[0].rcMax.width() - 2 * kBoxPad);
    for (int k = 0; k < CViewerLayout::kPlaneRows; ++k) {
        CPlaneRow& row = vPlaneRows[static_cast<std::size_t>(k)];
        const PlaneColumn& column = aColumns[static_cast<std::size_t>(k)];
        // Set on every row, even outside the clip, so that the cursor logic always sees the
        // current columns.
        row.bAbsent = !column.bPresent;
        const bool bShown = k == nPlaneIndex;
        if (needed(row.rcName)) {
            painter.setFont(fontNames);
            row.bNameCut = DrawPushButton(painter, row.rcName, row.strName,
                row.bAbsent ? eButtonFlatInactive : bShown ? eButtonPushed : eButtonNormal, pWidget);
        }
        painter.setFont(fontValues);
        const bool bValues = !row.bAbsent && column.fHighest - column.fLowest > 0.001F;
        if (bValues) {
            if (HasArea(row.rcMax)) {
                painter.fillRect(row.rcMax, Qt::white);
                DrawFittedText(painter, row.rcMax, Qt::AlignCenter, ValueText(column.fHighest), kBoxPad);
            }
            if (HasArea(row.rcMin)) {
                // The lowest box turns orange when the threshold lies above the lowest value; for
                // example, threshold 5.0 and lowest 3.2 raise the alarm.
                painter.fillRect(row.rcMin, column.fThreshold > column.fLowest ? kAlarm : QColor(Qt::white));
                DrawFittedText(painter, row.rcMin, Qt::AlignCenter, ValueText(column.fLowest), kBoxPad);
            }
        } else {
            if (HasArea(row.rcMax))
                painter.fillRect(row.rcMax, kValueBoxAbsent);
            if (HasArea(row.rcMin))
                painter.fillRect(row.rcMin, kValueBoxAbsent);
        }
        if (needed(row.rcHistory)) {
            painter.setFont(fontPanel);
            // An absent row gets a flat button without text and a false cut flag; only the shown
            // plane's button looks active.
            row.bHistoryCut = !row.bAbsent && DrawPushButton(painter, row.rcHistory,
                row.bAbsent ? QString() : kHistoryLabel, row.bAbsent || !bShown ? eButtonFlatInactive : eButtonNormal,
                pWidget);
        }
    }
    // Hands the painter back with the font it came in with.
    painter.setFont(fontPanel);
}

void CViewerPainter::DrawHistoryButtons(QPainter& painter, CViewerLayout& layout, const QWidget* pWidget)
{
    auto& aButtons = layout.m_aHistoryButtons;
    // Under a clip only the buttons it touches are drawn; a button left out keeps its cut flag.
    const QRectF rcClip = painter.hasClipping() ? painter.clipBoundingRect() : QRectF();
    const auto needed = [&](const QRect& rc) { return !painter.hasClipping() || rcClip.intersects(QRectF(rc)); };
    // The two alarm buttons stand side by side with labels of one kind: they share a size.
    const QFont fontPanel = painter.font();
    // Both alarm buttons are fitted to the width of the previous-alarm button, and only when at
    // least one of them is redrawn.
    const bool bAlarms = needed(aButtons[CHistoryButton::eIdPrevAlarm].rc) ||
                         needed(aButtons[CHistoryButton::eIdNextAlarm].rc);
    const QFont fontAlarms = bAlarms ? CTextFit::FitFont(fontPanel,
        {aButtons[CHistoryButton::eIdPrevAlarm].strLabel, aButtons[CHistoryButton::eIdNextAlarm].strLabel},
        aButtons[CHistoryButton::eIdPrevAlarm].rc.width() - 2 * kButtonPad) : fontPanel;
    for (CHistoryButton& button : aButtons) {
        if (!needed(button.rc))
            continue;
        const bool bAlarm = button.nId == CHistoryButton::eIdPrevAlarm || button.nId == CHistoryButton::eIdNextAlarm;
        painter.setFont(bAlarm ? fontAlarms : fontPanel);
        // The shown time matters more than its caption and its date: a narrow time button drops
        // "Время: " first, then the date.
        QStringList vForms{button.strLabel};
        const QString strCaption = QStringLiteral("Время: ");
        // For a label made of the caption and then A B, the forms are the whole label, then A B,
        // then B: everything after the last space.
        if (button.nId == CHistoryButton::eIdTime && button.strLabel.startsWith(strCaption)) {
            const QString strTime = button.strLabel.mid(strCaption.size());
            vForms << strTime << strTime.section(QLatin1Char(' '), -1);
        }
        const int nInner = button.rc.width() - 2 * kButtonPad;
        // The search leaves out the last form, so it never returns end(). When no earlier form
        // fits, the last one is drawn and DrawPushButton cuts it further; a one-form button always
        // gets its own label.
        const auto form = std::find_if(vForms.begin(), vForms.end() - 1,
            [&](const QString& strForm) { return !CTextFit::Fit(painter.font(), strForm, nInner).bCut; });
        // Choosing a shorter form counts as cut even when that form was drawn whole.
        button.bCut = DrawPushButton(painter, button.rc, *form, button.bEnabled ? eButtonNormal : eButtonFlatInactive,
                          pWidget) ||
                      form != vForms.begin();
    }
    painter.setFont(fontPanel);
}

QString CViewerPainter::ValueText(float fValue) { return QString::asprintf("%.1f", static_cast<double>(fValue)); }

void CViewerPainter::DrawHistoryPanel(QPainter& painter, const CViewerLayout& layout,
    const CHistoryTimeline::Window& window, FILETIME64 ftShown, const std::vector<CAlarmInterval>& vAlarms,
    const QWidget* pWidget)
{
    const QRect& rcBar = layout.m_rcTimeBar;
    if (!HasArea(rcBar))
        return;
    const int left = rcBar.x();
    const int top = rcBar.y();
    const int right = RightEdge(rcBar);
    const int bottom = BottomEdge(rcBar);
    const int bw = right - left;
    painter.fillRect(rcBar, Qt::white);
    // The mid line lies a quarter of the way down: alarm marks go above it, tick labels below it.
    const int midY = top + (bottom - top) / 4;
    painter.drawLine(left, midY, right - 1, midY);

    for (const CAlarmInterval& interval : vAlarms) {
        int x0 = 0;
        int x1 = 0;
        // A mark is drawn only when the strip between top + 2 and midY - 2 has height.
        if (CHistoryTimeline::AlarmMark(window, left, right, interval, x0, x1) && midY - 2 > top + 2)
            painter.fillRect(RectLTRB(x0, top + 2, x1, midY - 2), kAlarmMark);
    }

    const int lw = layout.m_sizeTime.width();
    const CHistoryTimeline::Ticks ticks = CHistoryTimeline::CalcTicks(window, bw, lw);
    for (FILETIME64 ft = ticks.ftFirst; ft < window.ftTo; ft += ticks.ftInterval) {
        const int x = CHistoryTimeline::X(window, left, bw, ft);
        // A label cut by the bar's ends says nothing: it is drawn only whole, made smaller if need be.
        const int textLeft = std::max(left + 1, x - lw / 2);
        const int textRight = std::min(right - 1, x - lw / 2 + lw);
        const QString strLabel = QString::fromStdString(CHistoryTimeline::TickLabel(ft, ticks.eForm));
        const CTextFit::Fitted fitted = CTextFit::Fit(painter.font(), strLabel, textRight - textLeft);
        if (textRight > textLeft && !fitted.bCut) {
            painter.save();
            painter.setFont(fitted.font);
            painter.drawText(RectLTRB(textLeft, midY, textRight, bottom), Qt::AlignCenter, fitted.strText);
            painter.restore();
        }
        // The 4-pixel tick stubs at the mid line and at the bottom are drawn even when the label
        // was dropped.
        painter.drawLine(x, midY + 4, x, midY);
        painter.drawLine(x, bottom - 4, x, bottom);
    }

    // Drawn after the contents so that the raised edge lies on top of them.
    qDrawShadeRect(&painter, rcBar, PaletteOf(pWidget), false, 1);

    // The shown time's marker, 3 pixels wide, stays inside the edge also at either end of the window,
    // where the newest image is shown on entering.
    const int xShown = CHistoryTimeline::X(window, left, bw, ftShown);
    // For example, with left 0 and right 200, xShown 0 becomes -1, clamped to 1, and xShown 200
    // becomes 199, clamped to 196. The max keeps the upper bound no lower than the lower one in a
    // very narrow bar, as std::clamp requires.
    const int xMarker = std::clamp(xShown - kMarkerWidth / 2, left + 1, std::max(left + 1, right - 1 - kMarkerWidth));
    painter.fillRect(RectLTRB(xMarker, top + 1, std::min(xMarker + kMarkerWidth, right - 1), bottom - 1), kAlarmMark);
}

void CViewerPainter::DrawStatusText(QPainter& painter, const QRect& rcBounds, const QString& strText,
    const QWidget* pWidget)
{
    if (!HasArea(rcBounds) || strText.isEmpty())
        return;
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    // Measured with word wrap inside the bounds less 8 pixels each side; the band then takes the
    // text's height plus 8 pixels above and below, kept within the bounds.
    const QRect rcText = painter.fontMetrics().boundingRect(rcBounds.adjusted(8, 0, -8, 0), flags, strText);
    const QRect rcBand = RectLTRB(rcBounds.x() + 1, rcText.y() - 8, RightEdge(rcBounds) - 1, BottomEdge(rcText) + 8)
                             .intersected(rcBounds);
    painter.save();
    painter.fillRect(rcBand, ButtonFace(pWidget));
    painter.setPen(PaletteOf(pWidget).color(QPalette::Dark));
    painter.drawLine(rcBand.topLeft(), rcBand.topRight());
    painter.drawLine(rcBand.bottomLeft(), rcBand.bottomRight());
    painter.setPen(PaletteOf(pWidget).color(QPalette::ButtonText));
    painter.drawText(rcBounds.adjusted(8, 0, -8, 0), flags, strText);
    painter.restore();
}
