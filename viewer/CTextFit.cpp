/*
 * Shrinks a font one whole pixel at a time, from its own size down to its floor, until every text
 * fits the width, then elides what still does not fit; Fit runs both steps for one text and
 * reports whether the ellipsis was used.
 */
#include "CTextFit.h"

#include <QFontInfo>
#include <QFontMetricsF>

#include <algorithm>

namespace {

// A font set in points has no pixel size of its own, so the size it resolves to is asked for.
int PixelSize(const QFont& font) { return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize(); }

// Widths are compared unrounded, as the ellipsis measures them: a text whose rounded width fits
// would otherwise still be cut.
bool AllFit(const QFont& font, const QStringList& vTexts, int nWidth)
{
    const QFontMetricsF metrics(font);
    return std::all_of(vTexts.begin(), vTexts.end(),
                       [&](const QString& strText) { return metrics.horizontalAdvance(strText.trimmed()) <= nWidth; });
}

}  // namespace

// For example, 16 px gives 10; 12 px gives 7, which is raised to 9.
int CTextFit::FloorPixels(const QFont& font) { return std::max(9, (PixelSize(font) * 5) / 8); }

QFont CTextFit::FitFont(const QFont& font, const QStringList& vTexts, int nWidth)
{
    QFont fitted(font);
    if (AllFit(fitted, vTexts, nWidth))
        return fitted;
    const int nFloor = FloorPixels(font);
    for (int nPixels = PixelSize(font) - 1; nPixels >= nFloor; --nPixels) {
        fitted.setPixelSize(nPixels);
        if (AllFit(fitted, vTexts, nWidth))
            return fitted;
    }
    return fitted;
}

QString CTextFit::Elide(const QFont& font, const QString& strText, int nWidth)
{
    // A negative width is taken as zero.
    return QFontMetricsF(font).elidedText(strText.trimmed(), Qt::ElideRight, std::max(0, nWidth));
}

CTextFit::Fitted CTextFit::Fit(const QFont& font, const QString& strText, int nWidth)
{
    Fitted fitted;
    fitted.font = FitFont(font, {strText}, nWidth);
    fitted.strText = Elide(fitted.font, strText, nWidth);
    // Compared with the trimmed text, so blanks dropped at the ends alone do not count as a cut.
    fitted.bCut = fitted.strText != strText.trimmed();
    return fitted;
}
