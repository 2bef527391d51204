// The hover readout of a cell and the cursor choice over the control's parts.
#include "CViewerLayout.h"
#include "CViewerMouse.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <string>
#include <vector>

namespace {

// A 100 x 20 plane drawn 400 x 200 pixels from (48, 12).
class AHoverReadout : public ::testing::Test {
protected:
    // Reads the text for pixel (x, y) of the fixture's picture, which holds 100 columns by 20
    // lines.
    QString At(int x, int y) const { return CViewerMouse::HoverText(QPoint(x, y), rcImage, vCells.data(), 100, 20); }

    // Each cell covers 4 x 10 pixels, and every cell reads 20 unless a test sets it.
    QRect rcImage{48, 12, 400, 200};
    std::vector<float> vCells = std::vector<float>(100 * 20, 20.0F);
};

TEST_F(AHoverReadout, ReadsTheCellUnderThePointer)
{
    // Cells are stored line by line, 100 to a line, so a cell's index is line · 100 + x.
    vCells[18 * 100 + 3] = 12.34F;
    vCells[0 * 100 + 99] = 0.0F;
    vCells[19 * 100 + 0] = -4.56F;
    vCells[10 * 100 + 50] = -300.0F;
    struct Case {
        QPoint pt;
        QString strText;
    };
    const Case cases[] = {
        {{58, 17}, QStringLiteral("+12.3°C для x=3/100 y=18/20")},
        {{447, 211}, QStringLiteral("+0.0°C для x=99/100 y=0/20")},
        {{48, 12}, QStringLiteral("-4.6°C для x=0/100 y=19/20")},
        {{48 + 200, 12 + 90}, QStringLiteral("Нет данных для x=50/100 y=10/20")},
        {{47, 100}, QStringLiteral(" ")},
        {{448, 100}, QStringLiteral(" ")},
        {{100, 212}, QStringLiteral(" ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(At(c.pt.x(), c.pt.y()), c.strText) << c.pt.x() << "," << c.pt.y();
    // No cells, or zero columns, give the same single space as a point outside.
    EXPECT_EQ(CViewerMouse::HoverText(QPoint(58, 17), rcImage, nullptr, 100, 20), QStringLiteral(" "));
    EXPECT_EQ(CViewerMouse::HoverText(QPoint(58, 17), rcImage, vCells.data(), 0, 20), QStringLiteral(" "));
}

TEST_F(AHoverReadout, WritesADecimalPointWhateverTheLocale)
{
    vCells[18 * 100 + 3] = -12.34F;
    // The C library locale is saved so it can be restored afterwards.
    const std::string strPrevious = std::setlocale(LC_ALL, nullptr);
    // In the C locale the test would prove nothing: the operators' locale must really write a comma.
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "ru_RU.UTF-8 cannot be loaded";
    // The decimal point is read while the Russian locale is set and checked after the locale is
    // restored.
    const std::string strPoint = std::localeconv()->decimal_point;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QString strText = At(58, 17);
    // Both locales are put back before any ASSERT, because an ASSERT returns early and would leave
    // them set for later tests.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, strPrevious.c_str());
    ASSERT_EQ(strPoint, ",");
    EXPECT_EQ(strText, QStringLiteral("-12.3°C для x=3/100 y=18/20"));
}

class ACursorChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Plane row 3 is marked absent and button 6 disabled, so the cases can aim at both.
        layout.Calc(QRect(0, 0, 600, 400), QSize(40, 16), QSize(80, 16));
        layout.m_vPlaneRows[3].bAbsent = true;
        layout.m_aHistoryButtons[6].bEnabled = false;
    }
    CViewerLayout layout;
};

TEST_F(ACursorChoice, TellsWhatAClickWouldDo)
{
    using C = CViewerMouse;
    // Going by the cases below, the fields are readiness, a computed layout, tracking, history
    // mode and the shown plane, here 1. A sixth value of true marks a running history request.
    const C::CursorState live{true, true, false, false, 1};
    const C::CursorState history{true, true, false, true, 1};
    const QPoint picture(100, 100);
    // In the fixture's layout, columns are 100 wide from x = 4, names lie in rows 320 to 342 and
    // history boxes in rows 374 to 396.
    const QPoint nameOfShown(150, 330);     // column 1
    const QPoint nameOfOther(50, 330);      // column 0
    const QPoint nameOfAbsent(350, 330);    // column 3
    const QPoint historyOfShown(150, 380);
    const QPoint historyOfOther(50, 380);
    // In history mode the bar covers rows 320 to 370, so a point that is over a name in live mode
    // is over the bar here.
    const QPoint timeBar(300, 330);
    const QPoint enabledButton(460, 380);   // "+"
    const QPoint disabledButton(400, 380);  // "<<"
    struct Case {
        const char* szName;
        C::CursorState state;
        QPoint pt;
        C::eCursor eCursor;
    };
    // Not being ready, or having no layout, gives the wait cursor even over a plane name. Tracking
    // gives the cross even while a history request runs. x = 480 is the right edge of button 4
    // (454 to 480) and lies outside it.
    const Case cases[] = {
        {"not ready", {false, true, false, false, 1}, nameOfOther, C::eCursorWait},
        {"no layout", {true, false, false, false, 1}, nameOfOther, C::eCursorWait},
        {"tracking", {true, true, true, false, 1}, nameOfOther, C::eCursorCross},
        {"picture", live, picture, C::eCursorArrow},
        {"name of the plane shown", live, nameOfShown, C::eCursorShownPlane},
        {"name of another plane", live, nameOfOther, C::eCursorHand},
        {"name of an absent plane", live, nameOfAbsent, C::eCursorArrow},
        {"history of the plane shown", live, historyOfShown, C::eCursorHand},
        {"history of another plane", live, historyOfOther, C::eCursorArrow},
        {"bar", history, timeBar, C::eCursorHand},
        {"enabled button", history, enabledButton, C::eCursorHand},
        {"disabled button", history, disabledButton, C::eCursorArrow},
        {"picture in history mode", history, picture, C::eCursorArrow},
        {"right edge of a button is outside", history, QPoint(480, 380), C::eCursorArrow},
        {"button while a history request runs", {true, true, false, true, 1, true}, enabledButton, C::eCursorBusy},
        {"tracking while a history request runs", {true, true, true, true, 1, true}, picture, C::eCursorCross},
    };
    for (const Case& c : cases)
        EXPECT_EQ(C::ChooseCursor(c.state, c.pt, layout), c.eCursor) << c.szName;
    // The shown plane's own cursor value maps to the plain arrow shape.
    EXPECT_EQ(C::Shape(C::eCursorHand), Qt::PointingHandCursor);
    EXPECT_EQ(C::Shape(C::eCursorShownPlane), Qt::ArrowCursor);
    EXPECT_EQ(C::Shape(C::eCursorWait), Qt::WaitCursor);
    EXPECT_EQ(C::Shape(C::eCursorBusy), Qt::BusyCursor);
}

} // namespace
