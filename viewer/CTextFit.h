// Fitting texts into a width: a smaller font down to a legible floor, then an ellipsis.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class CTextFit {
public:
    // The smallest pixel size a fitted font takes: five eighths of the font's own, never below 9 px.
    static int FloorPixels(const QFont& font);
    // The largest font, from the given one down to its floor in whole pixels, in which every text fits
    // the width; blanks at either end do not count. The floor when none does.
    static QFont FitFont(const QFont& font, const QStringList& vTexts, int nWidth);
    // The text without its end blanks as it fits the width in the font: whole, or cut with an ellipsis.
    static QString Elide(const QFont& font, const QString& strText, int nWidth);
    // Both steps for one text: the font it takes and what of it is drawn.
    struct Fitted {
        QFont font;
        QString strText;
        bool bCut = false;  // the ellipsis stands for part of the text
    };
    static Fitted Fit(const QFont& font, const QString& strText, int nWidth);
};
