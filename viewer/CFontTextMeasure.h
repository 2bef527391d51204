// Text extents measured with the control's two fonts, and the making of those fonts from the settings.
#pragma once

#include "ITextMeasure.h"

#include <QFont>
#include <QFontMetrics>

class CViewerSettings;

class CFontTextMeasure : public ITextMeasure {
public:
    CFontTextMeasure(const QFont& fontMain, const QFont& fontSmall);
    QSize MainExtent(const QString& strText) const override;
    QSize SmallExtent(const QString& strText) const override;

    // The main font: the configured face at the configured pixel height (0: the platform's default),
    // normal weight.
    static QFont MakeMainFont(const CViewerSettings& settings);
    // The main font made a quarter lower (16 gives 12).
    static QFont MakeSmallFont(const QFont& fontMain);

private:
    QFontMetrics m_metricsMain;
    QFontMetrics m_metricsSmall;
};
