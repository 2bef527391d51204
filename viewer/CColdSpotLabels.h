// The cold-spot labels laid out once per set of cold spots and drawn from those layouts, so that a
// repaint of an unchanged picture shapes no text and sets no font.
#pragma once

#include "CColdSpot.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QRect>

#include <array>
#include <vector>

class QPainter;

class CColdSpotLabels {
public:
    // Lays the spots' texts out in the fonts (temperature in the main one, the other two in the small
    // one) unless these are the texts, places and fonts laid out last.
    void Prepare(const std::vector<CColdSpot>& vSpots, const QFont& fontMain, const QFont& fontSmall);
    // In list order, orange: centre text centred both ways, area text centred at the top of its
    // rectangle, temperature centred at the bottom of its rectangle, none clipped to its rectangle.
    // Leaves the painter's pen at the labels' one: saving the painter's state costs an allocation on
    // every paint. The painter's font is neither used nor changed.
    void Draw(QPainter& painter) const;
    // Every label's rectangle.
    QRect Area() const { return m_rcArea; }

private:
    struct Label {
        QString strText;
        QRect rc;
        // The shaped text, each run in the font that draws it: drawn as glyph runs, a text needs no
        // font set on the painter, which would resolve a new font at each call.
        QList<QGlyphRun> vRuns;
        QPointF ptAt;  // the text's top-left corner
    };
    // Centre, area, temperature, as they are drawn.
    using SpotLabels = std::array<Label, 3>;
    static bool Same(const SpotLabels& labels, const CColdSpot& spot);

    std::vector<SpotLabels> m_vSpots;
    QPen m_pen;  // made once: a pen made from a colour allocates
    QFont m_fontMain;
    QFont m_fontSmall;
    QRect m_rcArea;
};
