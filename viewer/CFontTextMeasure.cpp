/*
 * Measures texts with two QFontMetrics made once at construction; an extent is the text's advance
 * paired with its font's line height. It also builds the main font from the settings and the small
 * font from the main one.
 */
#include "CFontTextMeasure.h"

#include "CViewerSettings.h"

CFontTextMeasure::CFontTextMeasure(const QFont& fontMain, const QFont& fontSmall)
    : m_metricsMain(fontMain), m_metricsSmall(fontSmall)
{
}

QSize CFontTextMeasure::MainExtent(const QString& strText) const
{
    return {m_metricsMain.horizontalAdvance(strText), m_metricsMain.height()};
}

QSize CFontTextMeasure::SmallExtent(const QString& strText) const
{
    return {m_metricsSmall.horizontalAdvance(strText), m_metricsSmall.height()};
}

QFont CFontTextMeasure::MakeMainFont(const CViewerSettings& settings)
{
    QFont font(QString::fromStdU16String(settings.m_strFontName));
    if (settings.m_nFontSize > 0)
        font.setPixelSize(settings.m_nFontSize);
    font.setWeight(QFont::Normal);
    return font;
}

QFont CFontTextMeasure::MakeSmallFont(const QFont& fontMain)
{
    QFont font(fontMain);
    // A font sized in points is measured by its line height. If the quarter-lower size is not
    // positive, the main font's size is kept.
    const int nHeight = fontMain.pixelSize() > 0 ? fontMain.pixelSize() : QFontMetrics(fontMain).height();
    const int nSmall = nHeight - nHeight / 4;
    if (nSmall > 0)
        font.setPixelSize(nSmall);
    return font;
}
