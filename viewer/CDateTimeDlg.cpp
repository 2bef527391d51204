// The date and time dialog, laid out in dialog units of its font as the operators know it.
#include "CDateTimeDlg.h"

#include <QCalendarWidget>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

#include <algorithm>

namespace {

// Dialog units of the dialog's font: a quarter of the average character width, an eighth of its height.
struct DialogUnits {
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetrics metrics(font);
        // The average width is the advance of the 52 letters divided by 52. Both units are held at
        // least 1.
        const int nAverage = metrics.horizontalAdvance(
                                 QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
        m_nX = std::max(nAverage, 1);
        m_nY = std::max(metrics.height(), 1);
    }
    QRect Rect(int x, int y, int w, int h) const
    {
        // Each coordinate is scaled and then truncated on its own. Example: with units 6 and 13,
        // Rect(0, 0, 154, 165) is 231 x 268.
        return QRect(x * m_nX / 4, y * m_nY / 8, w * m_nX / 4, h * m_nY / 8);
    }
    int m_nX;
    int m_nY;
};

}  // namespace

CDateTimeDlg::CDateTimeDlg(QWidget* pParent)
    : QDialog(pParent), m_pCalendar(new QCalendarWidget(this)), m_pTimePicker(new QTimeEdit(this))
{
    setWindowTitle(QStringLiteral("Выбор даты и времени"));
    // A title, a system menu and a close button only: no help, minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont fontDialog(QStringLiteral("MS Shell Dlg"));
    fontDialog.setPointSize(8);
    setFont(fontDialog);
    const DialogUnits units(fontDialog);
    setFixedSize(units.Rect(0, 0, 154, 165).size());

    m_pCalendar->setObjectName(QStringLiteral("1001"));
    m_pCalendar->setGeometry(units.Rect(7, 7, 140, 100));
    // Hides the week-number column.
    m_pCalendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);

    auto* pLabel = new QLabel(QStringLiteral("Время:"), this);
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pLabel->setGeometry(units.Rect(11, 118, 40, 8));

    m_pTimePicker->setObjectName(QStringLiteral("1002"));
    m_pTimePicker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_pTimePicker->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pTimePicker->setGeometry(units.Rect(54, 115, 62, 15));

    auto* pGo = new QPushButton(QStringLiteral("Перейти"), this);
    // Being the default button, Go accepts the dialog on Enter.
    pGo->setDefault(true);
    pGo->setGeometry(units.Rect(19, 144, 50, 14));
    connect(pGo, &QPushButton::clicked, this, &QDialog::accept);
    auto* pCancel = new QPushButton(QStringLiteral("Отмена"), this);
    pCancel->setGeometry(units.Rect(85, 144, 50, 14));
    // Cancel rejects and leaves m_ftTime as SetTime set it.
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDateTimeDlg::SetTime(FILETIME64 ftTime)
{
    // Stored even when the conversion fails; the widgets then keep what they showed before.
    m_ftTime = ftTime;
    CalendarTime local;
    if (!FileTimeToLocalCalendar(ftTime, local))
        return;
    m_pCalendar->setSelectedDate(QDate(local.nYear, local.nMonth, local.nDay));
    m_pTimePicker->setTime(QTime(local.nHour, local.nMinute, local.nSecond));
}

void CDateTimeDlg::accept()
{
    const QDate date = m_pCalendar->selectedDate();
    const QTime time = m_pTimePicker->time();
    CalendarTime local;
    local.nYear = date.year();
    local.nMonth = date.month();
    local.nDay = date.day();
    local.nHour = time.hour();
    local.nMinute = time.minute();
    local.nSecond = time.second();
    // If the conversion fails, m_ftTime keeps its earlier value and the dialog still closes as
    // accepted.
    FILETIME64 ft = 0;
    // The same local-time rule as everywhere: the repeated autumn hour reads as its first pass.
    if (LocalCalendarToFileTime(local, ft))
        m_ftTime = ft;
    // Runs after m_ftTime is updated, so GetTime after exec returns the chosen time.
    QDialog::accept();
}
