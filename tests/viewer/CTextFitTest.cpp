// Fitting a label into a width: whole when it fits, smaller down to the floor, cut only below it.
#include "CFontTextMeasure.h"
#include "CTextFit.h"
#include "CViewerSettings.h"
#include "ViewerTestApp.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class ALabelFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureViewerTestApp(); }

    static QFont AtPixels(const QFont& font, int nPixels)
    {
        QFont sized(font);
        sized.setPixelSize(nPixels);
        return sized;
    }
    static int WidthIn(const QFont& font, const QString& strText)
    {
        return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(strText)));
    }

    const QFont m_font = CFontTextMeasure::MakeMainFont(CViewerSettings());
};

} // namespace

TEST_F(ALabelFit, KeepsAFittingTextWholeInItsOwnFont)
{
    const CTextFit::Fitted fitted = CTextFit::Fit(m_font, QStringLiteral("  20.0 "), WidthIn(m_font, "20.0"));
    EXPECT_EQ(fitted.strText, QStringLiteral("20.0"));
    EXPECT_FALSE(fitted.bCut);
    EXPECT_EQ(fitted.font.pixelSize(), m_font.pixelSize());
}

TEST_F(ALabelFit, IsCutOnlyWhenEvenTheFloorIsTooWideAndOtherwiseFitsWhole)
{
    // Every width from nothing to more than the text needs: a text is drawn smaller rather than cut as
    // long as the floor size holds it, measured unrounded as the ellipsis measures it.
    const QFont floor = AtPixels(m_font, CTextFit::FloorPixels(m_font));
    for (const QString& strText : {QStringLiteral("20.0"), QStringLiteral("-128.4"), QStringLiteral("Основание")}) {
        for (int nWidth = 1; nWidth <= WidthIn(m_font, strText) + 2; ++nWidth) {
            SCOPED_TRACE(strText.toStdString() + " in " + std::to_string(nWidth) + " px");
            const CTextFit::Fitted fitted = CTextFit::Fit(m_font, strText, nWidth);
            EXPECT_LE(QFontMetricsF(fitted.font).horizontalAdvance(fitted.strText), nWidth);
            if (fitted.bCut)
                EXPECT_GT(QFontMetricsF(floor).horizontalAdvance(strText), nWidth);
            else
                EXPECT_EQ(fitted.strText, strText);
        }
    }
}

TEST_F(ALabelFit, CutsWithAnEllipsisOnlyBelowTheFloorAndThenFits)
{
    const QString strText = QStringLiteral("Основание");
    const QFont floor = AtPixels(m_font, CTextFit::FloorPixels(m_font));
    const int nWidth = WidthIn(floor, strText) - 8;
    const CTextFit::Fitted fitted = CTextFit::Fit(m_font, strText, nWidth);
    EXPECT_TRUE(fitted.bCut);
    EXPECT_TRUE(fitted.strText.endsWith(QChar(0x2026))) << fitted.strText.toStdString();
    EXPECT_EQ(fitted.font.pixelSize(), CTextFit::FloorPixels(m_font));
    EXPECT_LE(QFontMetricsF(fitted.font).horizontalAdvance(fitted.strText), nWidth);
}
