// The alarm strip against an alarms service of the test on a private bus, also in the display's
// window with the journal's, painted at the operators' screen sizes.
#include "AlarmTestSupport.h"
#include "CAlarmJournalWindow.h"
#include "CAlarmStrip.h"
#include "CDisplayWindow.h"
#include "CPyrolanViewerCtrl.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <limits>
#include <thread>

namespace {

// Finds a strip entry by the alarm id kept in its Qt::UserRole data, scanning the whole list. It
// returns nullptr when no entry carries that id.
QListWidgetItem* EntryOf(const CAlarmStrip& strip, qint64 nAlarmId)
{
    for (int i = 0; i < strip.Entries()->count(); ++i)
        if (strip.Entries()->item(i)->data(Qt::UserRole).toLongLong() == nAlarmId)
            return strip.Entries()->item(i);
    return nullptr;
}

// An entry counts as red when it has any background brush. Entries drawn without one count as not
// red.
bool IsRed(const QListWidgetItem* pItem) { return pItem->background().style() != Qt::NoBrush; }

// Controls whose broker never comes: the window's grid without a server.
CPyrolanViewerCtrl* IdleControl(QWidget* pParent)
{
    // The connect function never hands out a broker. It polls the stop request every 10 ms and,
    // once asked to stop, answers E_ABORT. The window therefore builds its full grid with controls
    // that stay without a server.
    return new CPyrolanViewerCtrl(
        [](std::shared_ptr<IPyrolanBroker>*, const std::function<bool()>& fnStop) {
            while (!fnStop())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return E_ABORT;
        },
        pParent);
}

// Every button, label and field of the widget has at least the width its text asks.
void ExpectNothingSqueezed(const QWidget& widget, const std::string& strWhere)
{
    // Only visible buttons, labels, combo boxes and spin boxes are checked. Each must be at least
    // as wide as its size hint. The failure names the class and its text property, which is empty
    // for widgets without one.
    for (const QWidget* pChild : widget.findChildren<QWidget*>()) {
        if (!pChild->isVisible() || (qobject_cast<const QPushButton*>(pChild) == nullptr &&
                                     qobject_cast<const QLabel*>(pChild) == nullptr &&
                                     qobject_cast<const QComboBox*>(pChild) == nullptr &&
                                     qobject_cast<const QAbstractSpinBox*>(pChild) == nullptr))
            continue;
        EXPECT_GE(pChild->width(), pChild->sizeHint().width())
            << strWhere << ": " << pChild->metaObject()->className() << " "
            << pChild->property("text").toString().toStdString();
    }
}

void SaveSnapshot(QWidget& widget, const QString& strName)
{
    // A snapshot is saved only when PYROLAN_TEST_SNAPSHOT_DIR is set; otherwise the test leaves no
    // files.
    if (const char* szDir = std::getenv("PYROLAN_TEST_SNAPSHOT_DIR"))
        widget.grab().save(QString::fromLocal8Bit(szDir) + QLatin1Char('/') + strName);
}

} // namespace

using AnAlarmStrip = AlarmBusTest;

TEST_F(AnAlarmStrip, ShowsUnacknowledgedAlarmsInRedUntilTheServerTookTheAcknowledgement)
{
    // Alarm 8 is an acknowledged no-data alarm on tank 1, plane 5. Alarm 7 is an unacknowledged
    // cold alarm on tank 0, plane 0.
    CActiveAlarm noData = TestAlarm(8, 1, 5, std::numeric_limits<float>::quiet_NaN(), true);
    noData.type = eAlarmType::NoData;
    // The service lists the acknowledged alarm first. The strip must reorder so that the
    // unacknowledged one leads.
    Service().SetAlarms({noData, TestAlarm(7, 0, 0, -3.5F)});
    CAlarmsClient client(Bus().Connect());
    CAlarmStrip strip(client);
    std::vector<QString> vAsked;
    std::optional<QString> answer;  // the operator cancels first
    // Records each alarm that the operator is asked about, and answers whatever answer holds.
    // std::nullopt plays a cancelled dialog.
    strip.SetCommentPrompt([&](QWidget*, const CActiveAlarm& alarm) {
        vAsked.push_back(QString::number(alarm.nAlarmId));
        return answer;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip.Entries()->count() == 2; }, 10000));

    // Unacknowledged first; the times in the tests' zone, values with a point in any locale.
    QListWidgetItem* pCold = strip.Entries()->item(0);
    // The since time is kMorning plus the id in minutes, so alarm 7 reads 08:07. Tank 0 is shown
    // as резервуар 1.
    EXPECT_EQ(pCold->text(), QStringLiteral("Основание, резервуар 1 · с 13.12.2026 08:07:00 · -3.5°C"));
    EXPECT_TRUE(IsRed(pCold));
    QListWidgetItem* pNoData = strip.Entries()->item(1);
    // Alarm 8 reads 08:08. A NaN lowest reads нет данных, and the acknowledged state adds its
    // suffix and keeps the entry uncoloured.
    EXPECT_EQ(pNoData->text(), QStringLiteral("Верх, резервуар 2 · с 13.12.2026 08:08:00 · нет данных · квитирована"));
    EXPECT_FALSE(IsRed(pNoData));
    EXPECT_TRUE(strip.StatusText().isEmpty());

    // An acknowledged alarm takes none; a cancelled prompt sends nothing.
    pNoData->setSelected(true);
    strip.AcknowledgeSelected();
    pCold->setSelected(true);
    strip.AcknowledgeSelected();
    answer = QStringLiteral("Обход, лёд снаружи");
    strip.AcknowledgeSelected();
    // Only alarm 7 was ever asked about, twice. The acknowledged alarm never prompted, and the
    // cancelled first prompt sent nothing.
    EXPECT_EQ(vAsked, (std::vector<QString>{QStringLiteral("7"), QStringLiteral("7")}));
    // The entry stays red until the service has taken the acknowledgement and the refreshed list
    // comes back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !IsRed(EntryOf(strip, 7)); }, 10000));
    EXPECT_EQ(Service().nAckedId, 7);
    EXPECT_EQ(Service().strAckedComment, *answer);
    EXPECT_TRUE(EntryOf(strip, 7)->text().endsWith(QStringLiteral(" · квитирована")));
    // The entry stays selected across the refresh that the acknowledgement brought.
    EXPECT_TRUE(EntryOf(strip, 7)->isSelected());

    // No alarm left: the strip says so; a server that goes is said too.
    Service().SetAlarms({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip.Entries()->count() == 0; }, 10000));
    EXPECT_EQ(strip.StatusText(), QStringLiteral("Тревог нет"));
    Service().Leave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip.StatusText() == QStringLiteral("Нет связи с сервером тревог"); }, 10000));
}

TEST_F(AnAlarmStrip, SelectsTheControlOfTheClickedAlarmsPlane)
{
    // Alarm 3 is on tank 1, plane 5, and alarm 4 is on tank 0, plane 2.
    Service().SetAlarms({TestAlarm(3, 1, 5, -2.0F), TestAlarm(4, 0, 2, -1.0F)});
    CAlarmsClient client(Bus().Connect());
    CDisplayOptions options;
    options.m_size = QSize(1280, 800);
    // The cells are in this order, so tank 1, plane 5 is control 3 and tank 0, plane 2 is control
    // 1. This is the pairing that the loop checks.
    CDisplayWindow window({{0, 0}, {0, 2}, {1, 0}, {1, 5}}, options, IdleControl);
    window.AttachAlarms(client);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QListWidget& entries = *window.AlarmStrip()->Entries();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entries.count() == 2; }, 10000));

    for (const auto& [nAlarm, nControl] : {std::pair{3, 3}, std::pair{4, 1}}) {
        QListWidgetItem* pItem = EntryOf(*window.AlarmStrip(), nAlarm);
        // A real mouse click on the entry's rectangle must both select the plane's control and
        // give it the focus.
        QTest::mouseClick(entries.viewport(), Qt::LeftButton, {}, entries.visualItemRect(pItem).center());
        EXPECT_EQ(window.SelectedControl(), window.Controls()[nControl]) << nAlarm;
        EXPECT_TRUE(window.Controls()[nControl]->hasFocus()) << nAlarm;
    }
    // Tank 1, plane 3 has no control in this grid. The call fails and leaves the earlier selection
    // in place.
    EXPECT_FALSE(window.SelectPlane(1, 3));
    EXPECT_EQ(window.SelectedControl(), window.Controls()[1]);
}

TEST_F(AnAlarmStrip, TakesNoHeightFromTheControlsWhenTheScreenHasRoom)
{
    CAlarmsClient client(Bus().Connect());
    std::vector<CPlantCell> vCells;
    for (int nPlane = 0; nPlane < 6; ++nPlane)
        vCells.push_back({0, nPlane});
    // The same six planes without alarms give the reference layout. The strip must add height to
    // the window and not take it from the grid.
    CDisplayWindow plain(vCells, CDisplayOptions{}, IdleControl);
    plain.show();
    CDisplayWindow window(vCells, CDisplayOptions{}, IdleControl);
    window.AttachAlarms(client);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.GridShape(), plain.GridShape());
    EXPECT_EQ(window.Controls()[0]->size(), plain.Controls()[0]->size());
    EXPECT_GT(window.height(), plain.height());

    // The first alarm moves no control.
    const QRect before = window.Controls()[0]->geometry();
    Service().SetAlarms({TestAlarm(1, 0, 0, -1.0F)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.AlarmStrip()->Entries()->count() == 1; }, 10000));
    QCoreApplication::processEvents();  // the layout follows in posted events
    EXPECT_EQ(window.Controls()[0]->geometry(), before);
}

TEST_F(AnAlarmStrip, AndTheJournalFitTheOperatorsScreens)
{
    std::vector<CActiveAlarm> vAlarms;
    for (int nPlane = 0; nPlane < 6; ++nPlane)
        vAlarms.push_back(TestAlarm(10 + nPlane, nPlane % 2, nPlane, -0.5F * static_cast<float>(nPlane + 1), nPlane > 3));
    vAlarms.back().type = eAlarmType::NoData;
    Service().SetAlarms(ActiveAlarmList(vAlarms.begin(), vAlarms.end()));
    CAlarmRow row;
    row.ftTime = kMorning;
    row.nAlarmId = 10;
    row.fLowest = -12.5F;
    row.fXMetres = 125.0F;
    row.fYMetres = 12.0F;
    row.fAreaM2 = 150.0F;
    row.fThreshold = 5.0F;
    for (const eAlarmEvent event : {eAlarmEvent::Raised, eAlarmEvent::Deepened, eAlarmEvent::Acknowledged, eAlarmEvent::Cleared}) {
        row.event = event;
        // Each event comes ten minutes after the one before, starting at 08:10. User, uid and
        // comment are filled only on the acknowledgement.
        row.ftTime += 600 * kFileTimeTicksPerSecond;
        row.strUser = event == eAlarmEvent::Acknowledged ? "ivanov" : "";
        row.nUid = event == eAlarmEvent::Acknowledged ? 1000 : 0;
        row.strComment = event == eAlarmEvent::Acknowledged ? "Обход: лёд на стенке, проверено" : "";
        Service().vJournal.push_back(row);
    }
    CAlarmsClient client(Bus().Connect());

    // The two screen sizes operators use. Each gets a fresh window of twelve cells.
    for (const QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
        const std::string strSize = std::to_string(size.width()) + "x" + std::to_string(size.height());
        CDisplayOptions options;
        options.m_size = size;
        std::vector<CPlantCell> vCells;
        for (int nTank = 0; nTank < 2; ++nTank)
            for (int nPlane = 0; nPlane < 6; ++nPlane)
                vCells.push_back({nTank, nPlane});
        CDisplayWindow window(vCells, options, IdleControl);
        window.AttachAlarms(client);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        CAlarmStrip& strip = *window.AlarmStrip();
        ASSERT_TRUE(QTest::qWaitFor([&] { return strip.Entries()->count() == 6; }, 10000));
        // The window keeps exactly the asked size; the strip does not grow it.
        EXPECT_EQ(window.size(), size);
        for (int i = 0; i < strip.Entries()->count(); ++i) {
            const QListWidgetItem* pItem = strip.Entries()->item(i);
            // Each entry's rectangle is at least as wide as its text, so no entry is cut off.
            EXPECT_GE(strip.Entries()->visualItemRect(pItem).width(),
                      strip.Entries()->fontMetrics().horizontalAdvance(pItem->text()))
                << strSize << ": " << pItem->text().toStdString();
        }
        ExpectNothingSqueezed(strip, strSize);
        // Framed: a selected entry and a selected control.
        strip.Entries()->item(1)->setSelected(true);
        // Tank 0, plane 2 is in this grid, so the selection must succeed before the snapshot.
        ASSERT_TRUE(window.SelectPlane(0, 2));
        SaveSnapshot(window, QStringLiteral("alarm-strip-%1.png").arg(QString::fromStdString(strSize)));

        // The journal opens from the display window and is given the screen size before its rows
        // are checked.
        CAlarmJournalWindow* pJournal = window.ShowJournal();
        pJournal->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pJournal->Table()->rowCount() == 4; }, 10000));
        ExpectNothingSqueezed(*pJournal, strSize);
        // Every column but the last must be as wide as the widest text in it.
        for (int nColumn = 0; nColumn + 1 < pJournal->Table()->columnCount(); ++nColumn)
            for (int nRow = 0; nRow < pJournal->Table()->rowCount(); ++nRow)
                EXPECT_GE(pJournal->Table()->columnWidth(nColumn),
                          pJournal->Table()->fontMetrics().horizontalAdvance(pJournal->Table()->item(nRow, nColumn)->text()))
                    << strSize << ": " << pJournal->Table()->item(nRow, nColumn)->text().toStdString();
        SaveSnapshot(*pJournal, QStringLiteral("alarm-journal-%1.png").arg(QString::fromStdString(strSize)));
        // The journal is closed before the window of the next size is built.
        pJournal->close();
    }
}
