// The alarm journal's window.
#include "CAlarmJournalWindow.h"

#include "AlarmJournalCsv.h"
#include "AlarmTexts.h"
#include "CPlantGrid.h"
#include "CViewerLayout.h"
#include "NumberText.h"
#include "TimeSource.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm");

QString MetresText(const CAlarmRow& row)
{
    // A no-data alarm has no position or area, so the cell stays empty.
    if (row.type == eAlarmType::NoData)
        return {};
    // One decimal each: 3.0 and 1.56 give "3.0м x 1.6м".
    return QString::fromStdString(
        FormatText("%.1fм x %.1fм", static_cast<double>(row.fXMetres), static_cast<double>(row.fYMetres)));
}

QString AreaText(const CAlarmRow& row)
{
    if (row.type == eAlarmType::NoData)
        return {};
    return QString::fromStdString(FormatText("~%.1f кв.м", static_cast<double>(row.fAreaM2)));
}

} // namespace

CAlarmJournalWindow::CAlarmJournalWindow(CAlarmsClient& client, QWidget* pParent)
    : QWidget(pParent, Qt::Window), m_client(client)
{
    setWindowTitle(QStringLiteral("Журнал тревог"));

    m_pTank = new QComboBox(this);
    m_pTank->setObjectName(QStringLiteral("tank"));
    // Item data -1 means all; the others hold tank numbers from 0, shown from 1, and Query sends
    // the data value.
    m_pTank->addItem(QStringLiteral("Все"), -1);
    for (int nTank = 0; nTank < CPlantGrid::kMaxTanks; ++nTank)
        m_pTank->addItem(QString::number(nTank + 1), nTank);
    m_pPlane = new QComboBox(this);
    m_pPlane->setObjectName(QStringLiteral("plane"));
    m_pPlane->addItem(QStringLiteral("Все"), -1);
    for (int nPlane = 0; nPlane < CPlantGrid::kMaxPlanes; ++nPlane)
        m_pPlane->addItem(CViewerLayout::PlaneName(nPlane), nPlane);
    // Minutes are what an operator sets; the span ends after the minute shown in "по".
    const QDateTime now = AlarmDateTime(TimeSource().SystemFileTime());
    // Seconds are dropped so both edits hold whole minutes; "с" starts 24 h before "по".
    const QDateTime minute(now.date(), QTime(now.time().hour(), now.time().minute()));
    m_pFrom = new QDateTimeEdit(minute.addDays(-1), this);
    m_pTo = new QDateTimeEdit(minute, this);
    for (QDateTimeEdit* pEdit : {m_pFrom, m_pTo}) {
        pEdit->setDisplayFormat(kTimeFormat);
        pEdit->setCalendarPopup(true);
    }
    auto* pShow = new QPushButton(QStringLiteral("Показать"), this);
    m_pExport = new QPushButton(QStringLiteral("Экспорт в CSV…"), this);
    // Export stays off until an answer with rows arrives.
    m_pExport->setEnabled(false);

    auto* pFilters = new QHBoxLayout;
    pFilters->addWidget(new QLabel(QStringLiteral("Резервуар:"), this));
    pFilters->addWidget(m_pTank);
    pFilters->addWidget(new QLabel(QStringLiteral("Плоскость:"), this));
    pFilters->addWidget(m_pPlane);
    pFilters->addWidget(new QLabel(QStringLiteral("с"), this));
    pFilters->addWidget(m_pFrom);
    pFilters->addWidget(new QLabel(QStringLiteral("по"), this));
    pFilters->addWidget(m_pTo);
    pFilters->addWidget(pShow);
    pFilters->addStretch(1);
    pFilters->addWidget(m_pExport);

    m_pTable = new QTableWidget(0, 10, this);
    m_pTable->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("Резервуар"),
                                         QStringLiteral("Плоскость"), QStringLiteral("Событие"),
                                         QStringLiteral("Минимум"), QStringLiteral("Положение"),
                                         QStringLiteral("Площадь"), QStringLiteral("Порог"),
                                         QStringLiteral("Пользователь"), QStringLiteral("Комментарий")});
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setWordWrap(false);
    m_pTable->verticalHeader()->hide();
    // Each column as wide as its texts, the comment's the rest.
    m_pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 9 is the comment, the tenth header label.
    m_pTable->horizontalHeader()->setSectionResizeMode(9, QHeaderView::Stretch);
    m_pStatus = new QLabel(this);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pFilters);
    pLayout->addWidget(m_pTable, 1);
    pLayout->addWidget(m_pStatus);
    resize(1100, 600);

    connect(pShow, &QPushButton::clicked, this, &CAlarmJournalWindow::Query);
    connect(m_pExport, &QPushButton::clicked, this, &CAlarmJournalWindow::ChooseCsvFile);
    connect(&m_client, &CAlarmsClient::journalReceived, this, &CAlarmJournalWindow::ShowRows);
    // Only an error of a journal call still awaited is shown; m_nRequest 0 means none is awaited,
    // so errors after an answer are ignored.
    connect(&m_client, &CAlarmsClient::errorOccurred, this, [this](CAlarmsClient::eCall call, const QString& strText) {
        if (call != CAlarmsClient::eCall::Journal || m_nRequest == 0)
            return;
        m_nRequest = 0;
        m_pStatus->setText(QStringLiteral("Журнал не получен: %1").arg(strText));
    });
    // Asks at once for the last day of all tanks and planes.
    Query();
}

QString CAlarmJournalWindow::StatusText() const { return m_pStatus->text(); }

void CAlarmJournalWindow::Query()
{
    const FILETIME64 ftFrom = AlarmFileTime(m_pFrom->dateTime());
    // 60 s are added so rows inside the minute shown in "по" are included: "по" 10:15 asks up to
    // 10:16.
    const FILETIME64 ftTo = AlarmFileTime(m_pTo->dateTime().addSecs(60));
    // The id GetJournal answers is kept; a new Query replaces it, so ShowRows drops the answer to
    // an older one.
    m_nRequest = m_client.GetJournal(ftFrom, ftTo, m_pTank->currentData().toInt(), m_pPlane->currentData().toInt(),
                                     kMaxRows);
    m_pStatus->setText(QStringLiteral("Запрос журнала…"));
}

void CAlarmJournalWindow::ShowRows(quint64 nRequest, const AlarmRowList& vRows)
{
    // Answers to any other request are ignored, including ones for other callers of the client.
    if (nRequest != m_nRequest)
        return;
    m_nRequest = 0;
    m_vRows = vRows;
    // Setting the count to 0 first clears the old items before the new count is set.
    m_pTable->setRowCount(0);
    m_pTable->setRowCount(static_cast<int>(m_vRows.size()));
    for (int nRow = 0; nRow < m_pTable->rowCount(); ++nRow) {
        const CAlarmRow& row = m_vRows[nRow];
        const bool bAck = row.event == eAlarmEvent::Acknowledged;
        const QString strComment = QString::fromStdString(row.strComment);
        const QStringList vCells{
            AlarmTimeText(row.ftTime),
            QString::number(row.nTank + 1),
            CViewerLayout::PlaneName(row.nPlane),
            AlarmEventText(row.type, row.event),
            AlarmLowestText(row.type, row.fLowest),
            MetresText(row),
            AreaText(row),
            AlarmTemperatureText(row.fThreshold),
            bAck ? QStringLiteral("%1 (uid %2)").arg(QString::fromStdString(row.strUser)).arg(row.nUid) : QString(),
            // One line a row; the whole comment is its tooltip.
            QString(strComment).replace(QLatin1Char('\n'), QLatin1Char(' ')),
        };
        for (int nColumn = 0; nColumn < vCells.size(); ++nColumn)
            m_pTable->setItem(nRow, nColumn, new QTableWidgetItem(vCells[nColumn]));
        // The tooltip keeps the comment's line breaks, which the cell replaced with spaces.
        m_pTable->item(nRow, 9)->setToolTip(strComment);
    }
    m_pExport->setEnabled(!m_vRows.isEmpty());
    // Exactly kMaxRows rows is taken as a cut list, since no more were asked.
    m_pStatus->setText(m_vRows.size() >= static_cast<qsizetype>(kMaxRows)
                           ? QStringLiteral("Показаны первые %1 строк: сузьте отбор").arg(m_vRows.size())
                           : QStringLiteral("Строк: %1").arg(m_vRows.size()));
}

bool CAlarmJournalWindow::ExportCsv(const QString& strPath)
{
    QSaveFile file(strPath);
    // QSaveFile writes to a temporary file, and commit replaces the target only if every step
    // worked, so a failed export leaves an existing file as it was; the rows written are those of
    // the last answer shown.
    const bool bWritten = file.open(QIODevice::WriteOnly) && file.write(AlarmJournalCsv(m_vRows)) >= 0 && file.commit();
    m_pStatus->setText(bWritten ? QStringLiteral("Сохранено: %1").arg(strPath)
                                : QStringLiteral("Не удалось сохранить %1: %2").arg(strPath, file.errorString()));
    return bWritten;
}

void CAlarmJournalWindow::ChooseCsvFile()
{
    const QString strPath = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт журнала тревог"),
                                                         QStringLiteral("журнал-тревог.csv"),
                                                         QStringLiteral("CSV (*.csv)"));
    // A cancelled dialog answers an empty path, and nothing is written.
    if (!strPath.isEmpty())
        ExportCsv(strPath);
}
