/*
 * Drives the scanner dialog against an in-process instrument simulator on Qt's offscreen platform.
 * The tests check its controls' enabled states, status texts, message boxes, key handling and
 * saved configuration. Each test builds a fresh dialog through MakeDialog, which also looks up the
 * named child widgets that Enabled and PressScan then use. CBoxCloser polls for modal windows on a
 * 10 ms timer, records what each showed and closes it after a chosen standing time, so code that
 * opens a blocking box can go on. ProcessUntil pumps the event loop while waiting, because the
 * scan advances only on events handled by that loop.
 */
#include "BacklogFullListener.h"
#include "CInstrumentSimulator.h"
#include "CPyrolanScanerDlg.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Closes every message box (and About box) that opens, after letting it stand for a while so that
// timer ticks fall while it is open, and notes what it showed.
class CBoxCloser {
public:
    // The timer starts in the constructor, so the closer must exist before the action that opens a
    // box. A modal box runs its own nested event loop, which still delivers this timer's ticks.
    explicit CBoxCloser(int nStandMs = 0)
    {
        // Ticks come every 10 ms, so nStandMs 200 keeps a box open for 20 ticks. The default 0
        // closes a box on the first tick that sees it, because 1 * 10 >= 0.
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this, nStandMs] {
            QWidget* pModal = QApplication::activeModalWidget();
            if (pModal == nullptr)
                return;
            // A modal window other than the last one seen starts a new record and a new tick
            // count. The same window on later ticks is only counted.
            if (pModal != m_pSeen) {
                m_pSeen = pModal;
                m_nOpenTicks = 0;
                // A QMessageBox is recorded by its text, caption and icon. Any other modal, such
                // as the About box, is recorded by its window title, with an empty caption and
                // NoIcon. This keeps the three lists aligned by index.
                if (auto* pBox = qobject_cast<QMessageBox*>(pModal)) {
                    m_vTexts.push_back(pBox->text());
                    m_vCaptions.push_back(pBox->windowTitle());
                    m_vIcons.push_back(pBox->icon());
                } else {
                    m_vTexts.push_back(pModal->windowTitle());
                    m_vCaptions.push_back({});
                    m_vIcons.push_back(QMessageBox::NoIcon);
                }
                // This is sampled once per box, when it is first seen, and assigned rather than
                // accumulated, so with several boxes the last one's sample stands.
                m_bBusyWhileOpen = IsScanTimerBusy();
            }
            // Counting visible message boxes on every tick lets a test check that a second box
            // never opened on top of the first.
            m_nMaxBoxes = std::max(m_nMaxBoxes, static_cast<int>(OpenBoxes()));
            // For example, with nStandMs 200 the box is closed on its 20th tick. m_pSeen is
            // cleared first so that the next box, even one at the same address, is recorded anew.
            if (++m_nOpenTicks * 10 >= nStandMs) {
                m_pSeen = nullptr;
                // Ending the modal with Accepted returns control to the code that opened it, such
                // as a click or a trigger that is still waiting.
                qobject_cast<QDialog*>(pModal)->done(QDialog::Accepted);
            }
        });
        m_timer.start();
    }

    // Only visible top-level QMessageBox windows count; other dialogs do not.
    static qsizetype OpenBoxes()
    {
        qsizetype n = 0;
        for (QWidget* pWidget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(pWidget) != nullptr && pWidget->isVisible())
                ++n;
        return n;
    }

    // m_vTexts, m_vCaptions and m_vIcons hold one entry per box, in the order the boxes were first
    // seen.
    QStringList m_vTexts;
    QStringList m_vCaptions;
    std::vector<QMessageBox::Icon> m_vIcons;
    int m_nMaxBoxes = 0;
    bool m_bBusyWhileOpen = false;

private:
    QTimer m_timer;
    QWidget* m_pSeen = nullptr;
    int m_nOpenTicks = 0;
};

bool ProcessUntil(const std::function<bool()>& condition)
{
    // Each check first handles pending events for up to 5 ms, so the dialog's timers and socket
    // notifications advance between checks.
    return WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return condition();
    });
}

class AScanerDialog : public ::testing::Test {
protected:
    // The QApplication is made once per process and never deleted. argc and argv are static
    // because QApplication keeps references to them for its whole lifetime. The offscreen platform
    // needs no display.
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "scanner_dialog_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    // A small plant keeps a scan to about a second of 10 ms ticks.
    static SimPlant OneChannel()
    {
        SimPlant plant;
        // The later tests expect this channel as "Scan channel 3" in the status text and its two
        // entries as "Detected 2 valid segments".
        plant.vChannels.push_back({3, {{1, 1, 0.0, 10.0}, {2, 1, 10.0, 20.0}}, 200});
        return plant;
    }

    // The simulator listens before any dialog exists, so m_sim.Port() is ready for PressScan.
    void SetUp() override { ASSERT_TRUE(m_sim.Start()); }

    std::unique_ptr<CPyrolanScanerDlg> MakeDialog(const std::string& strConfig = {})
    {
        // With no path given, the dialog gets a file in the temporary folder that is never
        // written, so it starts without a configuration.
        auto pDialog = std::make_unique<CPyrolanScanerDlg>(strConfig.empty() ? m_dir.File("PyrolanServer.ini") : strConfig);
        EXPECT_TRUE(pDialog->InitScanner());
        pDialog->show();
        // The widgets are found by object name; a renamed widget leaves its pointer null.
        m_pAddress = pDialog->findChild<QLineEdit*>("editAddress");
        m_pPort = pDialog->findChild<QLineEdit*>("editPort");
        m_pScan = pDialog->findChild<QPushButton*>("buttonScan");
        m_pSave = pDialog->findChild<QPushButton*>("buttonSave");
        m_pStatus = pDialog->findChild<QLabel*>("status");
        return pDialog;
    }

    // Address, port, Scan, Save.
    std::vector<bool> Enabled() const
    {
        // The order matches kAllEnabled and kReady.
        return {m_pAddress->isEnabled(), m_pPort->isEnabled(), m_pScan->isEnabled(), m_pSave->isEnabled()};
    }

    void PressScan(std::uint16_t wPort)
    {
        m_pAddress->setText(QStringLiteral("127.0.0.1"));
        m_pPort->setText(QString::number(wPort));
        m_pScan->click();
    }

    TempDir m_dir;
    CInstrumentSimulator m_sim{OneChannel()};
    QLineEdit* m_pAddress = nullptr;
    QLineEdit* m_pPort = nullptr;
    QPushButton* m_pScan = nullptr;
    QPushButton* m_pSave = nullptr;
    QLabel* m_pStatus = nullptr;
};

// kReady is the state before any successful scan: Save is disabled.
const std::vector<bool> kAllEnabled{true, true, true, true};
const std::vector<bool> kReady{true, true, true, false};

TEST_F(AScanerDialog, StartsWithTheDefaultsAndOnlyScanUsableWithoutAConfigurationFile)
{
    auto pDialog = MakeDialog();
    EXPECT_EQ(pDialog->windowTitle(), "PyrolanScaner (Init PyrolanServer)");
    EXPECT_EQ(m_pAddress->text(), "127.0.0.1");
    EXPECT_EQ(m_pPort->text(), "31850");
    EXPECT_EQ(m_pStatus->text(), "...");
    EXPECT_EQ(m_pScan->text(), "Scan");
    EXPECT_EQ(m_pSave->text(), "Save Detected Configuration");
    EXPECT_EQ(Enabled(), kReady);
}

TEST_F(AScanerDialog, PreFillsAddressAndPortFromTheLastKeysOfAFileInAnyCaseAndEncoding)
{
    // The bytes are UTF-16LE with a byte-order mark: each char16_t is split into its low byte,
    // then its high byte.
    const std::u16string text = u"ip=127.0.0.21\r\nCntChan=0\r\nIP= 127.0.0.22 \r\nport=abc\r\n";
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text)
        bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    auto pDialog = MakeDialog(m_dir.Write("PyrolanServer.ini", bytes));
    // The last address key wins whatever its case, with its spaces kept. The port "abc" shows as
    // "0".
    EXPECT_EQ(m_pAddress->text(), " 127.0.0.22 ");
    EXPECT_EQ(m_pPort->text(), "0");
}

TEST_F(AScanerDialog, FollowsTheEnablingTableThroughTwoScansAndSavesTheInstrumentOfTheLastScan)
{
    auto pDialog = MakeDialog();
    PressScan(m_sim.Port());
    // Every control is disabled before any event is processed, so the scan starts inside the click
    // itself.
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false, false}));
    ASSERT_TRUE(ProcessUntil([&] { return m_pStatus->text().startsWith("Scan channel 3 [1/1]  segment"); }));
    ASSERT_TRUE(ProcessUntil([&] { return m_pScan->isEnabled(); }));
    EXPECT_EQ(m_pStatus->text(), "Scan finished successfully\nDetected 2 valid segments");
    EXPECT_EQ(Enabled(), kAllEnabled);

    // A second scan keeps Save usable while it runs.
    PressScan(m_sim.Port());
    // Save stays enabled during the second scan because the first one already detected a
    // configuration.
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false, true}));
    ASSERT_TRUE(ProcessUntil([&] { return m_pScan->isEnabled(); }));

    // Fields edited after the scan do not change what is saved: the file holds the address and
    // port that the last scan used.
    m_pAddress->setText(QStringLiteral("127.0.0.29"));
    m_pPort->setText(QStringLiteral("1"));
    const std::string path = m_dir.File("saved.ini");
    pDialog->SaveTo(QString::fromStdString(path));
    EXPECT_EQ(pDialog->ConfigurationPath(), path);
    EXPECT_EQ(ReadWholeFile(path), m_sim.Plant().ConfigText("127.0.0.1", m_sim.Port(), "PostPlay"));
}

TEST_F(AScanerDialog, ShowsAFailedStepOnceWhileTicksFallAndKeepsTheControlsDisabled)
{
    // With this simulator setting the scan stops after its first command, the sequence-state
    // query, as the expected command list shows.
    m_sim.SetSequenceState(0, true);
    auto pDialog = MakeDialog();
    // The box stands 20 ticks, so scan-timer ticks fall while it is open. m_bBusyWhileOpen and
    // m_nMaxBoxes 1 show that those ticks found the timer busy and opened no second box.
    CBoxCloser closer(200);
    PressScan(m_sim.Port());
    ASSERT_TRUE(ProcessUntil([&] { return m_pStatus->text() == " " && !pDialog->Scanner().IsConnected(); }));
    ASSERT_TRUE(ProcessUntil([&] { return CBoxCloser::OpenBoxes() == 0; }));
    EXPECT_EQ(closer.m_vTexts, QStringList{"ERROR on step 1/0/0 #3!"});
    EXPECT_EQ(closer.m_vCaptions, QStringList{"PyrolanScaner4Init"});
    EXPECT_EQ(closer.m_vIcons, std::vector<QMessageBox::Icon>{QMessageBox::Warning});
    EXPECT_EQ(closer.m_nMaxBoxes, 1);
    EXPECT_TRUE(closer.m_bBusyWhileOpen);
    EXPECT_FALSE(IsScanTimerBusy());
    EXPECT_EQ(m_sim.ReceivedCommands(), std::vector<std::string>{":MEAS:SEQ:STAT?\n"});
    EXPECT_EQ(Enabled(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(AScanerDialog, KeepsTheFieldsUsableWhenItCannotConnect)
{
    auto pDialog = MakeDialog();
    // The port is taken before Stop, so it names a port with no listener.
    const std::uint16_t wClosedPort = m_sim.Port();
    m_sim.Stop();
    CBoxCloser closer;
    // The connect failure's box is closed on the first tick, and the click returns only after
    // that. This lets the expectations follow directly.
    PressScan(wClosedPort);
    EXPECT_EQ(closer.m_vTexts, QStringList{"Can't connect socket, ERROR = 111."});
    EXPECT_EQ(closer.m_vIcons, std::vector<QMessageBox::Icon>{QMessageBox::Warning});
    EXPECT_EQ(m_pStatus->text(), " ");
    EXPECT_EQ(Enabled(), kReady);
}

TEST_F(AScanerDialog, AnswersAndClosesOnEscapeWhileTheInstrumentHasNotAcceptedTheConnection)
{
    BacklogFullListener silent;
    // The listener's backlog is full, so a connect to its port stays pending instead of being
    // refused.
    ASSERT_TRUE(silent.IsFull());
    auto pDialog = MakeDialog();
    CBoxCloser closer;
    std::vector<bool> vEnabledWhileConnecting;
    // The timer fires only if the window handles its events while the connection is waited for.
    QTimer::singleShot(200, pDialog.get(), [&] {
        vEnabledWhileConnecting = Enabled();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(pDialog.get(), &escape);
    });
    const auto start = std::chrono::steady_clock::now();
    PressScan(silent.Port());
    // Without the window's turns the connect would wait for the system's time-out, about two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // All fields are disabled while the connect is pending.
    EXPECT_EQ(vEnabledWhileConnecting, (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(pDialog->isVisible());
    EXPECT_TRUE(closer.m_vTexts.isEmpty());
    EXPECT_FALSE(pDialog->Scanner().IsConnected());
}

TEST_F(AScanerDialog, ShowsOneFileErrorWhenTheFileCannotBeCreated)
{
    auto pDialog = MakeDialog();
    CBoxCloser closer;
    // The folder "missing" is never made, so the file cannot be created there.
    const std::string path = m_dir.File("missing/PyrolanServer.ini");
    pDialog->SaveTo(QString::fromStdString(path));
    ASSERT_EQ(closer.m_vTexts.size(), 1);
    EXPECT_TRUE(closer.m_vTexts[0].contains(QString::fromStdString(path)));
    EXPECT_EQ(closer.m_vCaptions, QStringList{"PyrolanScaner4Init"});
    EXPECT_EQ(Enabled(), kReady);
}

TEST_F(AScanerDialog, ClosingDuringAScanEndsTheConnectionFirst)
{
    auto pDialog = MakeDialog();
    PressScan(m_sim.Port());
    ASSERT_TRUE(ProcessUntil([&] { return m_pStatus->text().startsWith("Scan channel"); }));
    // reject disconnects before it returns. The simulator sees the close only later, hence the
    // wait that follows.
    pDialog->reject();
    EXPECT_FALSE(pDialog->Scanner().IsConnected());
    EXPECT_TRUE(ProcessUntil([&] { return m_sim.OpenConnections() == 0; }));
}

TEST_F(AScanerDialog, ClosesOnEnterFromEitherKeyAndOnEscape)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int nResult;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, QDialog::Accepted},
        // The keypad's Enter arrives with the keypad modifier.
        {Qt::Key_Enter, Qt::KeypadModifier, QDialog::Accepted},
        {Qt::Key_Escape, Qt::NoModifier, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto pDialog = MakeDialog();
        // Focus sits in a line edit, so the key arrives as it would while the user types.
        // setResult(-1) makes the result prove that the key set it.
        m_pAddress->setFocus();
        pDialog->setResult(-1);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QCoreApplication::sendEvent(pDialog.get(), &press);
        EXPECT_FALSE(pDialog->isVisible());
        EXPECT_EQ(pDialog->result(), c.nResult);
    }
}

TEST_F(AScanerDialog, OffersItsAboutBoxInTheWindowsContextMenu)
{
    auto pDialog = MakeDialog();
    // With ActionsContextMenu, the widget's own actions form its context menu.
    EXPECT_EQ(pDialog->contextMenuPolicy(), Qt::ActionsContextMenu);
    auto* pAbout = pDialog->findChild<QAction*>("actionAbout");
    ASSERT_NE(pAbout, nullptr);
    EXPECT_EQ(pAbout->text(), "&About PyrolanScaner4Init...");
    CBoxCloser closer;
    // trigger opens the About box modally and returns only after the closer has recorded it and
    // closed it.
    pAbout->trigger();
    EXPECT_EQ(closer.m_vTexts, QStringList{"About PyrolanScaner4Init"});
}

} // namespace
