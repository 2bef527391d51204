// The operators' window onto the alarm journal: rows of a time span, of one tank or plane or all,
// and their export as CSV.
#pragma once

#include "CAlarmsClient.h"

#include <QWidget>

#include <cstdint>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTableWidget;

class CAlarmJournalWindow : public QWidget {
    Q_OBJECT
public:
    // Rows asked at most; a span holding more shows its first ones and says so.
    static constexpr std::uint32_t kMaxRows = 10000;

    // Opens on the last 24 hours of all planes and asks for them at once.
    explicit CAlarmJournalWindow(CAlarmsClient& client, QWidget* pParent = nullptr);

    // Asks the server for the rows the filters name; the table follows its answer.
    void Query();
    // Writes the rows shown; false with the reason in the window's status line.
    bool ExportCsv(const QString& strPath);
    const AlarmRowList& Rows() const { return m_vRows; }
    QTableWidget* Table() const { return m_pTable; }
    QString StatusText() const;

private:
    void ShowRows(quint64 nRequest, const AlarmRowList& vRows);
    void ChooseCsvFile();

    CAlarmsClient& m_client;
    QComboBox* m_pTank = nullptr;
    QComboBox* m_pPlane = nullptr;
    QDateTimeEdit* m_pFrom = nullptr;
    QDateTimeEdit* m_pTo = nullptr;
    QPushButton* m_pExport = nullptr;
    QTableWidget* m_pTable = nullptr;
    QLabel* m_pStatus = nullptr;
    AlarmRowList m_vRows;
    quint64 m_nRequest = 0;  // the question whose answer the table waits for
};
