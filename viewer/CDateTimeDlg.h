// The dialog in which the operator chooses the date and time of a stored image.
#pragma once

#include "FileTime.h"

#include <QDialog>

class QCalendarWidget;
class QTimeEdit;

class Q_DECL_EXPORT CDateTimeDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDateTimeDlg(QWidget* pParent = nullptr);

    // The time shown on opening and, after OK, the time chosen (UTC).
    void SetTime(FILETIME64 ftTime);
    FILETIME64 GetTime() const { return m_ftTime; }

    QCalendarWidget* Calendar() const { return m_pCalendar; }
    QTimeEdit* TimePicker() const { return m_pTimePicker; }

public slots:
    void accept() override;

private:
    QCalendarWidget* m_pCalendar;
    QTimeEdit* m_pTimePicker;
    FILETIME64 m_ftTime = 0;
};
