#include "CViewerPainter.h"

#include "ViewerRect.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>

const QColor CViewerPainter::kValueBoxAbsent(192, 192, 192);
const QColor CViewerPainter::kAlarm(255, 128, 0);
const QColor CViewerPainter::kAlarmMark(255, 0, 0);

namespace {

QPalette PaletteOf(const QWidget* pWidget) { return pWidget != nullptr ? pWidget->palette() : QApplication::palette(); }

QStyle* StyleOf(const QWidget* pWidget) { return pWidget != nullptr ? pWidget->style() : QApplication::style(); }

void DrawTick(QPainter& painter, const CAxisTick& tick) { painter.drawLine(tick.ptFrom, tick.ptTo); }

} // namespace

QColor CViewerPainter::ButtonFace(const QWidget* pWidget) { return PaletteOf(pWidget).color(QPalette::Button); }

void CViewerPainter::DrawBackground(QPainter& painter, const QRect& rcBounds, const QWidget* pWidget)
{
    if (!HasArea(rcBounds))
        return;
    painter.fillRect(rcBounds, ButtonFace(pWidget));
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rcBounds.adjusted(0, 0, -1, -1));
    painter.restore();
}

void CViewerPainter::DrawPicture(QPainter& painter, const CViewerLayout& layout, const QImage& imagePicture)
{
    if (HasArea(layout.m_rcImage) && !imagePicture.isNull())
        painter.drawImage(layout.m_rcImage.topLeft(), imagePicture);
}

void CViewerPainter::DrawColdSpots(QPainter& painter, const std::vector<CColdSpot>& vSpots, const QFont& fontMain,
    const QFont& fontSmall)
{
    if (vSpots.empty())
        return;
    painter.save();
    painter.setPen(kAlarm);
    for (const CColdSpot& spot : vSpots) {
        painter.setFont(fontSmall);
        painter.drawText(spot.rcCentre, Qt::AlignCenter | Qt::TextDontClip, spot.strCentre);
        painter.drawText(spot.rcArea, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, spot.strArea);
        painter.setFont(fontMain);
        painter.drawText(spot.rcTemperature, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextDontClip, spot.strTemperature);
    }
    painter.restore();
}

QString CViewerPainter::ScaleLabel(float fLowest, float fHighest, int k, int m)
{
    const float fRange = fHighest - fLowest;
    const float fValue = m > 0 ? fHighest - (static_cast<float>(k) * fRange) / static_cast<float>(m) : fHighest;
    return QString::asprintf(fValue >= 0.0F ? "+%.1f   " : "%.1f   ", static_cast<double>(fValue));
}

void CViewerPainter::DrawScale(QPainter& painter, const CViewerLayout& layout, const QImage& imageScale,
    float fLowest, float fHighest)
{
    if (!(fHighest - fLowest > 0.001F))
        return;
    if (HasArea(layout.m_rcScale) && !imageScale.isNull())
        painter.drawImage(layout.m_rcScale.topLeft(), imageScale);
    const int m = static_cast<int>(layout.m_vScaleTicks.size()) - 1;
    for (int k = 0; k <= m; ++k) {
        const CAxisTick& tick = layout.m_vScaleTicks[static_cast<std::size_t>(k)];
        painter.drawText(tick.rcText, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
            ScaleLabel(fLowest, fHighest, k, m));
        DrawTick(painter, tick);
    }
}

void CViewerPainter::DrawAxes(QPainter& painter, const CViewerLayout& layout)
{
    for (const CAxisTick& tick : layout.m_vTicksY) {
        painter.drawText(tick.rcText, Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, tick.strLabel);
        DrawTick(painter, tick);
    }
    for (const CAxisTick& tick : layout.m_vTicksX) {
        painter.drawText(tick.rcText, Qt::AlignCenter | Qt::TextDontClip, tick.strLabel);
        DrawTick(painter, tick);
    }
}

void CViewerPainter::DrawPushButton(QPainter& painter, const QRect& rc, const QString& strText, eButtonLook eLook,
    const QWidget* pWidget)
{
    if (!HasArea(rc))
        return;
    QStyleOptionButton option;
    option.rect = rc;
    option.palette = PaletteOf(pWidget);
    option.fontMetrics = painter.fontMetrics();
    switch (eLook) {
    case eButtonPushed: option.state = QStyle::State_Enabled | QStyle::State_Sunken | QStyle::State_On; break;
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
    if (!strText.isEmpty())
        painter.drawText(rc, Qt::AlignCenter | Qt::TextDontClip, strText);
}

void CViewerPainter::DrawPlanePanel(QPainter& painter, std::array<CPlaneRow, CViewerLayout::kPlaneRows>& vPlaneRows,
    const std::array<PlaneColumn, CViewerLayout::kPlaneRows>& aColumns, int nPlaneIndex, const QWidget* pWidget)
{
    const QString strHistory = QStringLiteral("История");
    for (int k = 0; k < CViewerLayout::kPlaneRows; ++k) {
        CPlaneRow& row = vPlaneRows[static_cast<std::size_t>(k)];
        const PlaneColumn& column = aColumns[static_cast<std::size_t>(k)];
        row.bAbsent = !column.bPresent;
        if (row.bAbsent) {
            DrawPushButton(painter, row.rcName, row.strName, eButtonFlatInactive, pWidget);
            if (HasArea(row.rcMax))
                painter.fillRect(row.rcMax, kValueBoxAbsent);
            if (HasArea(row.rcMin))
                painter.fillRect(row.rcMin, kValueBoxAbsent);
            DrawPushButton(painter, row.rcHistory, QString(), eButtonFlatInactive, pWidget);
            continue;
        }
        const bool bShown = k == nPlaneIndex;
        DrawPushButton(painter, row.rcName, row.strName, bShown ? eButtonPushed : eButtonNormal, pWidget);
        if (column.fHighest - column.fLowest > 0.001F) {
            if (HasArea(row.rcMax)) {
                painter.fillRect(row.rcMax, Qt::white);
                painter.drawText(row.rcMax, Qt::AlignCenter | Qt::TextDontClip,
                    QString::asprintf("%.1f", static_cast<double>(column.fHighest)));
            }
            if (HasArea(row.rcMin)) {
                painter.fillRect(row.rcMin, column.fThreshold > column.fLowest ? kAlarm : QColor(Qt::white));
                painter.drawText(row.rcMin, Qt::AlignCenter | Qt::TextDontClip,
                    QString::asprintf("%.1f", static_cast<double>(column.fLowest)));
            }
        } else {
            if (HasArea(row.rcMax))
                painter.fillRect(row.rcMax, kValueBoxAbsent);
            if (HasArea(row.rcMin))
                painter.fillRect(row.rcMin, kValueBoxAbsent);
        }
        DrawPushButton(painter, row.rcHistory, strHistory, bShown ? eButtonNormal : eButtonFlatInactive, pWidget);
    }
}

void CViewerPainter::DrawHistoryButtons(QPainter& painter, const CViewerLayout& layout, const QWidget* pWidget)
{
    for (const CHistoryButton& button : layout.m_aHistoryButtons)
        DrawPushButton(painter, button.rc, button.strLabel, button.bEnabled ? eButtonNormal : eButtonFlatInactive,
            pWidget);
}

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
    const int midY = top + (bottom - top) / 4;
    painter.drawLine(left, midY, right - 1, midY);

    for (const CAlarmInterval& interval : vAlarms) {
        int x0 = 0;
        int x1 = 0;
        if (CHistoryTimeline::AlarmMark(window, left, right, interval, x0, x1) && midY - 2 > top + 2)
            painter.fillRect(RectLTRB(x0, top + 2, x1, midY - 2), kAlarmMark);
    }

    const int lw = layout.m_sizeTime.width();
    const CHistoryTimeline::Ticks ticks = CHistoryTimeline::CalcTicks(window, bw, lw);
    for (FILETIME64 ft = ticks.ftFirst; ft < window.ftTo; ft += ticks.ftInterval) {
        const int x = CHistoryTimeline::X(window, left, bw, ft);
        const int textLeft = std::max(left, x - lw / 2);
        const int textRight = std::min(right, x - lw / 2 + lw);
        if (textRight > textLeft)
            painter.drawText(RectLTRB(textLeft, midY, textRight, bottom), Qt::AlignCenter,
                QString::fromStdString(CHistoryTimeline::TickLabel(ft, ticks.eForm)));
        painter.drawLine(x, midY + 4, x, midY);
        painter.drawLine(x, bottom - 4, x, bottom);
    }

    const int xShown = CHistoryTimeline::X(window, left, bw, ftShown);
    painter.save();
    painter.setPen(QPen(kAlarmMark, 3));
    painter.drawLine(xShown, top, xShown, bottom);
    painter.restore();

    qDrawShadeRect(&painter, rcBar, PaletteOf(pWidget), false, 1);
}

void CViewerPainter::DrawStatusText(QPainter& painter, const QRect& rcBounds, const QString& strText,
    const QWidget* pWidget)
{
    if (!HasArea(rcBounds) || strText.isEmpty())
        return;
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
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
