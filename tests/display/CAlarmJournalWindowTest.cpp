// The alarm journal's window against an alarms service of the test on a private bus.
#include "AlarmJournalCsv.h"
#include "AlarmTestSupport.h"
#include "CAlarmJournalWindow.h"
#include "TempDir.h"

#include <QComboBox>
#include <QFile>
#include <QTableWidget>
#include <QTest>

#include <limits>

using AnAlarmJournalWindow = AlarmBusTest;

// The window asks the service for a span and filter and shows the rows in Russian. Changing the
// filters asks again. Export writes the same bytes as AlarmJournalCsv, and a failed export is
// reported in the status line.
TEST_F(AnAlarmJournalWindow, AsksForTheFilteredSpanShowsItsRowsAndExportsThem)
{
    CAlarmRow raised;
    raised.ftTime = kMorning;
    raised.nTank = 1;
    raised.nPlane = 3;
    raised.nAlarmId = 5;
    raised.fLowest = -4.5F;
    raised.fXMetres = 25.0F;
    raised.fYMetres = 5.0F;
    raised.fAreaM2 = 12.0F;
    raised.fThreshold = 5.0F;
    CAlarmRow acked = raised;
    acked.event = eAlarmEvent::Acknowledged;
    acked.nUid = 1000;
    acked.strUser = "ivanov";
    acked.strComment = "лёд,\nснаружи";
    CAlarmRow noData;
    noData.ftTime = kMorning;
    noData.nPlane = 5;
    noData.type = eAlarmType::NoData;
    noData.fLowest = std::numeric_limits<float>::quiet_NaN();
    noData.fThreshold = 5.0F;
    // The service answers these same three rows for every question. The filtered query is
    // therefore checked by the question it sends, not by the rows that come back.
    Service().vJournal = {raised, acked, noData};

    CAlarmsClient client(Bus().Connect());
    CAlarmJournalWindow window(client);
    // The window queries on its own once constructed. The test waits up to ten seconds for the
    // answer over the bus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Table()->rowCount() == 3; }, 10000));
    // The last day and the minute shown, all planes.
    const FakeAlarmsService::JournalQuestion first = Service().lastJournal;
    // The span is (24 * 3600 + 60) seconds in ticks, so 86460 seconds wide.
    EXPECT_EQ(first.nTo - first.nFrom, static_cast<qint64>((24 * 3600 + 60) * kFileTimeTicksPerSecond));
    // -1 means no filter: every tank and every plane.
    EXPECT_EQ(first.nTank, -1);
    EXPECT_EQ(first.nPlane, -1);
    EXPECT_EQ(first.nMaxRows, CAlarmJournalWindow::kMaxRows);
    const auto row = [&](int nRow) {
        QStringList vCells;
        for (int nColumn = 0; nColumn < window.Table()->columnCount(); ++nColumn)
            vCells << window.Table()->item(nRow, nColumn)->text();
        return vCells.join(QLatin1Char('|')).toStdString();
    };
    // The tank is shown one-based, so stored tank 1 reads 2, and plane 3 is named Север.
    // Temperatures have one decimal, and the threshold carries its sign. The user and comment
    // cells of a raised event are empty.
    EXPECT_EQ(row(0), "13.12.2026 08:00:00|2|Север|Возникла|-4.5°C|25.0м x 5.0м|~12.0 кв.м|+5.0°C||");
    // The newline of the comment is shown as a space in the cell.
    EXPECT_EQ(row(1), "13.12.2026 08:00:00|2|Север|Квитирована|-4.5°C|25.0м x 5.0м|~12.0 кв.м|+5.0°C|ivanov (uid 1000)|лёд, снаружи");
    // A NaN lowest reads нет данных. A no-data row also leaves position and area blank.
    EXPECT_EQ(row(2), "13.12.2026 08:00:00|1|Верх|Возникла (нет данных)|нет данных|||+5.0°C||");
    EXPECT_EQ(window.StatusText(), QStringLiteral("Строк: 3"));

    // Index 0 of each box is "all". Tank index 2 asks for tank 1, and plane index 6 asks for plane
    // 5, as the checks below confirm.
    window.findChild<QComboBox*>(QStringLiteral("tank"))->setCurrentIndex(2);
    window.findChild<QComboBox*>(QStringLiteral("plane"))->setCurrentIndex(6);
    window.Query();
    // The status only tells the answer has arrived. The second call count shows that a new
    // question went out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Service().nJournalCalls == 2 && window.StatusText() == QStringLiteral("Строк: 3"); }, 10000));
    EXPECT_EQ(Service().lastJournal.nTank, 1);
    EXPECT_EQ(Service().lastJournal.nPlane, 5);
    // Changing a filter keeps the start of the span.
    EXPECT_EQ(Service().lastJournal.nFrom, first.nFrom);

    const TempDir dir;
    const QString strPath = QString::fromStdString(dir.File("journal.csv"));
    ASSERT_TRUE(window.ExportCsv(strPath));
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), AlarmJournalCsv(Service().vJournal));
    // A folder that does not exist makes the save fail. The window says so in its status line
    // instead of throwing.
    EXPECT_FALSE(window.ExportCsv(QString::fromStdString(dir.File("missing/journal.csv"))));
    EXPECT_TRUE(window.StatusText().startsWith(QStringLiteral("Не удалось сохранить "))) << window.StatusText().toStdString();
}
