/*
 * Computes the viewer control's pixel geometry from its bounds and two measured text sizes: the
 * picture and its colour scale, ticks along both picture axes and the scale, a column of value
 * boxes per plane, a row of eight history buttons and a time bar. Calc clears and rebuilds every
 * rectangle and tick list from its arguments and keeps those arguments. UpdateAxisLabels only
 * labels the tick lists Calc built, so it has to run again after each Calc.
 */
#include "CViewerLayout.h"

#include "ViewerRect.h"

#include <algorithm>
#include <utility>

const QString CViewerLayout::kValueText = QStringLiteral("+99.9 ");
const QString CViewerLayout::kTimeText = QStringLiteral("    23:59:59    ");

// Plane numbers 0 to 5 have a name; any other number gets an empty string.
QString CViewerLayout::PlaneName(int nPlaneNumber)
{
    switch (nPlaneNumber) {
    case 0: return QStringLiteral("Основание");
    case 1: return QStringLiteral("Запад");
    case 2: return QStringLiteral("Восток");
    case 3: return QStringLiteral("Север");
    case 4: return QStringLiteral("Юг");
    case 5: return QStringLiteral("Верх");
    default: return {};
    }
}

CViewerLayout::CViewerLayout()
{
    // Each button's id is its index in this table, so the label order fixes what each id means;
    // Calc places the buttons by these same ids.
    static const char16_t* const kLabels[kHistoryButtons] = {
        u"Пред. авария", u"След. авария", u"Время: ", u"Выход", u"+", u"-", u"<<", u">>"};
    for (int i = 0; i < kHistoryButtons; ++i) {
        CHistoryButton& button = m_aHistoryButtons[static_cast<std::size_t>(i)];
        button.nId = i;
        button.strLabel = QString::fromUtf16(kLabels[i]);
    }
    for (int k = 0; k < kPlaneRows; ++k)
        m_vPlaneRows[static_cast<std::size_t>(k)].strName = PlaneName(k);
}

// A picture needs both the image and the scale rectangle to have area; a control too small for its
// margins has none.
bool CViewerLayout::HasPicture() const { return HasArea(m_rcImage) && HasArea(m_rcScale); }

void CViewerLayout::Calc(const QRect& rcBounds, QSize sizeValue, QSize sizeTime)
{
    m_rcLastBounds = rcBounds;
    m_sizeValue = sizeValue;
    m_sizeTime = sizeTime;
    const int L = rcBounds.x();
    const int T = rcBounds.y();
    const int W = rcBounds.width();
    const int H = rcBounds.height();
    const int tw = sizeValue.width();
    const int th = sizeValue.height();

    // The picture's left and the scale's right each leave a text width for labels, and the bottom
    // leaves six text heights for the X labels and the rows beneath. Example with L=0, W=600,
    // tw=40: pictureLeft 48, scaleRight 552, scaleLeft 532, pictureRight 512.
    const int top = T + th / 2 + 4;
    const int bottom = T + H - 6 * th - 16;
    const int pictureLeft = L + 8 + tw;
    const int scaleRight = L + W - 8 - tw;
    const int scaleLeft = scaleRight - tw / 2;
    const int pictureRight = scaleLeft - tw / 2;
    m_rcImage = RectLTRB(pictureLeft, top, pictureRight, bottom);
    m_rcScale = RectLTRB(scaleLeft, top, scaleRight, bottom);
    const int pw = pictureRight - pictureLeft;
    const int ph = bottom - top;
    const int sh = bottom - top;

    m_vTicksY.clear();
    m_vTicksX.clear();
    m_vScaleTicks.clear();
    // A zero text height (no font) must not divide by zero: such a layout is only ever empty.
    const int nStepY = std::max(1, 2 * th);
    const int nStepX = std::max(1, (3 * tw) / 2);

    // Each axis gets at least two intervals, so at least three ticks; Y tick 0 sits at bottom-1
    // and tick n at top. Example with ph=200, th=16: step 32, n=199/32=6, seven ticks. Y ticks run
    // upward, scale ticks downward from top.
    int n = std::max(2, (ph - 1) / nStepY);
    for (int i = 0; i <= n; ++i) {
        const int y = bottom - 1 - (i * (ph - 1)) / n;
        CAxisTick tick;
        tick.ptFrom = QPoint(pictureLeft - 4, y);
        tick.ptTo = QPoint(pictureLeft, y);
        tick.rcText = RectLTRB(L + 4, y - th / 2, L + 4 + tw, y - th / 2 + th);
        m_vTicksY.push_back(tick);
    }
    n = std::max(2, (pw - 1) / nStepX);
    for (int i = 0; i <= n; ++i) {
        const int x = pictureLeft + (i * (pw - 1)) / n;
        CAxisTick tick;
        tick.ptFrom = QPoint(x, bottom);
        tick.ptTo = QPoint(x, bottom + 4);
        tick.rcText = RectLTRB(x - tw / 2, bottom + 4, x - tw / 2 + tw, bottom + 4 + th);
        m_vTicksX.push_back(tick);
    }
    n = std::max(2, (sh - 1) / nStepY);
    for (int i = 0; i <= n; ++i) {
        const int y = top + (i * (sh - 1)) / n;
        CAxisTick tick;
        tick.ptFrom = QPoint(scaleRight, y);
        tick.ptTo = QPoint(scaleRight + 4, y);
        tick.rcText = RectLTRB(scaleRight + 4, y - th / 2, scaleRight + 4 + tw, y - th / 2 + th);
        m_vScaleTicks.push_back(tick);
    }

    // Each column is a sixth of the width, inset 4 pixels per side. Its boxes stack upward from P:
    // history, minimum, maximum, then name with 6 more pixels of gap. The history box shares the
    // button row's band.
    const int cw = W / 6;
    const int P = T + H - 4;
    for (int k = 0; k < kPlaneRows; ++k) {
        CPlaneRow& row = m_vPlaneRows[static_cast<std::size_t>(k)];
        const int left = L + 4 + k * cw;
        const int right = L - 4 + cw + k * cw;
        row.rcHistory = RectLTRB(left, P - th - 6, right, P);
        row.rcMin = RectLTRB(left, P - 2 * th - 6, right, P - th - 6);
        row.rcMax = RectLTRB(left, P - 3 * th - 6, right, P - 2 * th - 6);
        row.rcName = RectLTRB(left, P - 4 * th - 12, right, P - 3 * th - 6);
        row.strName = PlaneName(k);
    }

    const int bw = (2 * tw) / 3;
    const int buttonTop = P - th - 6;
    auto place = [&](int nId, int nLeft, int nRight) {
        m_aHistoryButtons[static_cast<std::size_t>(nId)].rc = RectLTRB(nLeft, buttonTop, nRight, P);
    };
    // The alarm buttons fill the first two columns and exit takes half a column at the right edge.
    // Leftward from exit, after a text width's gap, come minus, plus, >> and <<, each two thirds
    // of a text width with 4-pixel gaps. The time button takes the rest from the third column on.
    place(0, L + 4, L + cw);
    place(1, L + cw + 4, L + 2 * cw);
    const int left3 = L + W - cw / 2;
    place(3, left3, L + W - 4);
    const int right5 = left3 - tw;
    place(5, right5 - bw, right5);
    const int right4 = right5 - bw - 4;
    place(4, right4 - bw, right4);
    const int right7 = right4 - bw - 4;
    place(7, right7 - bw, right7);
    const int right6 = right7 - bw - 4;
    place(6, right6 - bw, right6);
    place(2, L + 4 + 2 * cw, right6 - bw - 4);
    if (right6 - bw - 4 - (L + 4 + 2 * cw) < sizeTime.width()) {
        // A narrow control: the time button would have no room for a time, or the step and zoom buttons
        // would run into the alarm buttons. The eight share the row instead, each by its weight, with the
        // time button widest.
        static constexpr std::array<std::pair<int, int>, kHistoryButtons> kRow = {{{CHistoryButton::eIdPrevAlarm, 3},
            {CHistoryButton::eIdNextAlarm, 3}, {CHistoryButton::eIdTime, 6}, {CHistoryButton::eIdStepBack, 2},
            {CHistoryButton::eIdStepForward, 2}, {CHistoryButton::eIdZoomIn, 1}, {CHistoryButton::eIdZoomOut, 1},
            {CHistoryButton::eIdExit, 2}}};
        constexpr int kGap = 2;
        // The weights sum to kWeights, and i gaps of 2 pixels shift each button. Neighbours share
        // nBefore, so their edges line up. Example with W=400: nWidths=378; the first button spans
        // L+4 to L+60, the second L+62 to L+119.
        const int nWidths = std::max(0, W - 8 - (kHistoryButtons - 1) * kGap);
        constexpr int kWeights = 20;
        int nBefore = 0;
        for (int i = 0; i < kHistoryButtons; ++i) {
            const auto& [nId, nWeight] = kRow[static_cast<std::size_t>(i)];
            const int nLeft = L + 4 + i * kGap + (nWidths * nBefore) / kWeights;
            nBefore += nWeight;
            place(nId, nLeft, L + 4 + i * kGap + (nWidths * nBefore) / kWeights);
        }
    }
    // The time bar spans the full width over the name, maximum and minimum rows, ending 4 pixels
    // above the button row.
    m_rcTimeBar = RectLTRB(L + 4, P - 4 * th - 12, L + W - 4, P - th - 10);
}

void CViewerLayout::UpdateAxisLabels(int nDXmeter, int nDYmeter)
{
    // Whole metres, rounded: tick i of e intervals stands at i/e of the plane's extent.
    auto label = [](std::vector<CAxisTick>& vTicks, int nMeters, const char* szFormat) {
        // Adding e/2 before dividing rounds to the nearest metre for non-negative extents: 10
        // metres over e=3 gives 0, 3, 7, 10. A list with fewer than two ticks stays unlabelled.
        const int e = static_cast<int>(vTicks.size()) - 1;
        if (e <= 0)
            return;
        for (int i = 0; i <= e; ++i)
            vTicks[static_cast<std::size_t>(i)].strLabel = QString::asprintf(szFormat, (e / 2 + i * nMeters) / e);
    };
    label(m_vTicksX, nDXmeter, "   %dм   ");
    label(m_vTicksY, nDYmeter, "     %dм");
}
