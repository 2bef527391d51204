/*
 * Keeps each spot's three labels as shaped glyph runs with their top-left positions, so that Draw
 * only sets the pen and draws runs. Prepare rebuilds everything when the fonts or any spot's texts
 * or rectangles differ from those stored, and otherwise returns at once. Draw uses whatever the
 * last Prepare stored, so Prepare must follow any change of spots or fonts.
 */
#include "CColdSpotLabels.h"

#include "CViewerPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace {

// These flags are used only to find the top-left corner where drawText would put each text. The
// runs themselves are drawn unclipped.
constexpr int kCentreFlags = Qt::AlignCenter | Qt::TextDontClip;
constexpr int kAreaFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip;
constexpr int kTemperatureFlags = Qt::AlignHCenter | Qt::AlignBottom | Qt::TextDontClip;

}  // namespace

bool CColdSpotLabels::Same(const SpotLabels& labels, const CColdSpot& spot)
{
    // Index 0 holds the centre, 1 the area and 2 the temperature, the same order Prepare fills
    // them in.
    return labels[0].strText == spot.strCentre && labels[0].rc == spot.rcCentre && labels[1].strText == spot.strArea &&
           labels[1].rc == spot.rcArea && labels[2].strText == spot.strTemperature &&
           labels[2].rc == spot.rcTemperature;
}

void CColdSpotLabels::Prepare(const std::vector<CColdSpot>& vSpots, const QFont& fontMain, const QFont& fontSmall)
{
    // The size check comes first so that std::equal never reads past the end of m_vSpots.
    if (fontMain == m_fontMain && fontSmall == m_fontSmall && vSpots.size() == m_vSpots.size() &&
        std::equal(vSpots.begin(), vSpots.end(), m_vSpots.begin(),
                   [](const CColdSpot& spot, const SpotLabels& labels) { return Same(labels, spot); }))
        return;
    m_fontMain = fontMain;
    m_fontSmall = fontSmall;
    m_pen = QPen(CViewerPainter::kAlarm);
    m_vSpots.resize(vSpots.size());
    // A default QRect contributes nothing when united, so an empty spot list leaves the area
    // empty.
    m_rcArea = QRect();
    const QFontMetricsF metricsMain(fontMain);
    const QFontMetricsF metricsSmall(fontSmall);
    // Each text where drawText would put it in its rectangle.
    auto lay = [](Label& label, const QString& strText, const QRect& rc, const QFont& font,
                  const QFontMetricsF& metrics, int flags) {
        label.strText = strText;
        label.rc = rc;
        // A single line laid out with no width keeps the whole text on one line, which matches
        // drawText for texts without line breaks.
        QTextLayout layout(strText, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        label.vRuns = layout.glyphRuns();
        label.ptAt = metrics.boundingRect(QRectF(rc), flags, strText).topLeft();
    };
    for (std::size_t k = 0; k < vSpots.size(); ++k) {
        const CColdSpot& spot = vSpots[k];
        SpotLabels& labels = m_vSpots[k];
        lay(labels[0], spot.strCentre, spot.rcCentre, fontSmall, metricsSmall, kCentreFlags);
        lay(labels[1], spot.strArea, spot.rcArea, fontSmall, metricsSmall, kAreaFlags);
        lay(labels[2], spot.strTemperature, spot.rcTemperature, fontMain, metricsMain, kTemperatureFlags);
        // The area is the union of the label rectangles, not of the glyphs, which may reach beyond
        // them.
        m_rcArea = m_rcArea.united(spot.rcTemperature).united(spot.rcCentre).united(spot.rcArea);
    }
}

void CColdSpotLabels::Draw(QPainter& painter) const
{
    // With no labels the painter's pen is left untouched.
    if (m_vSpots.empty())
        return;
    painter.setPen(m_pen);
    for (const SpotLabels& labels : m_vSpots)
        for (const Label& label : labels)
            for (const QGlyphRun& run : label.vRuns)
                painter.drawGlyphRun(label.ptAt, run);
}
