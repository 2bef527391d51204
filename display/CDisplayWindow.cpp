// The display program's window.
#include "CDisplayWindow.h"

#include "CAlarmJournalWindow.h"
#include "CAlarmStrip.h"
#include "CGridShape.h"
#include "CPyrolanViewerCtrl.h"

#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

// Each cell gets one control set to its tank and plane; the factory, when set, makes every
// control. Both change signals lead to the same title update and snapshot check.
CDisplayWindow::CDisplayWindow(const std::vector<CPlantCell>& vCells, const CDisplayOptions& options,
                               const ControlFactory& factory, QWidget* pParent)
    : QWidget(pParent), m_options(options)
{
    setWindowTitle(QStringLiteral("PyrolanDisplay"));
    // The margins and gaps of 2 pixels also hold the frame of a selected control.
    m_pOuter = new QVBoxLayout(this);
    m_pOuter->setContentsMargins(2, 2, 2, 2);
    m_pOuter->setSpacing(2);
    m_pLayout = new QGridLayout;
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(2);
    m_pOuter->addLayout(m_pLayout, 1);
    for (const CPlantCell& cell : vCells) {
        CPyrolanViewerCtrl* pControl = factory ? factory(this) : new CPyrolanViewerCtrl(this);
        pControl->SelectPlane(cell.nTankIndex, cell.nPlaneIndex);
        connect(pControl, &CPyrolanViewerCtrl::ViewerChanged, this, [this] {
            UpdateTitle();
            OnViewerChanged();
        });
        connect(pControl, &CPyrolanViewerCtrl::FreshnessChanged, this, [this] {
            UpdateTitle();
            OnViewerChanged();
        });
        m_vControls.push_back(pControl);
        m_vCells.push_back(cell);
    }
    // Sizes the window before it is shown; showEvent fits it again once the real screen is known.
    FitScreen();

    // Without --snapshot no timer runs.
    if (m_options.m_strSnapshot.isEmpty())
        return;
    if (m_options.m_nSnapshotEverySeconds > 0) {
        connect(&m_timer, &QTimer::timeout, this, &CDisplayWindow::OnRepeat);
        // Repeating mode: --snapshot-every 5 gives a 5000 ms interval for OnRepeat.
        // OnViewerChanged ignores this mode.
        m_timer.start(m_options.m_nSnapshotEverySeconds * 1000);
    } else {
        connect(&m_timer, &QTimer::timeout, this, &CDisplayWindow::OnTimeout);
        m_timer.setSingleShot(true);
        // Single mode: OnTimeout fails the run after the timeout, unless a snapshot or failure
        // came first and Finish stopped the timer.
        m_timer.start(m_options.m_nTimeoutSeconds * 1000);
    }
}

CDisplayWindow::~CDisplayWindow()
{
    // The controls are children: QWidget's destructor deletes them next, each waiting for its own.
    for (CPyrolanViewerCtrl* pControl : m_vControls)
        pControl->RequestStop();
}

bool CDisplayWindow::AllLive() const
{
    // A window without controls is never live, so its single snapshot can only time out.
    return !m_vControls.empty() && std::all_of(m_vControls.begin(), m_vControls.end(), IsLive);
}

ViewerFreshness CDisplayWindow::WindowFreshness() const
{
    // Worst first: the order in which the states are said. A plane that waits for its first data is the
    // start of a server's work, an old one a fault: the fault is said first.
    const auto rank = [](ViewerFreshness freshness) {
        switch (freshness) {
        case ViewerFreshness::NoServer: return 5;
        case ViewerFreshness::NoInstrument: return 4;
        case ViewerFreshness::Stale: return 3;
        case ViewerFreshness::Waiting: return 2;
        case ViewerFreshness::Live: return 1;
        case ViewerFreshness::Unknown: break;
        }
        return 0;
    };
    // Starting from Live, the highest rank seen wins; Live, Stale and Waiting give Stale. A single
    // control still Unknown makes the whole window Unknown at once.
    ViewerFreshness worst = ViewerFreshness::Live;
    for (CPyrolanViewerCtrl* pControl : m_vControls) {
        const ViewerFreshness freshness = pControl->GetFreshness();
        if (freshness == ViewerFreshness::Unknown)
            return ViewerFreshness::Unknown;
        if (rank(freshness) > rank(worst))
            worst = freshness;
    }
    // With no controls the loop leaves worst at Live, so that case is turned into Unknown here.
    return m_vControls.empty() ? ViewerFreshness::Unknown : worst;
}

void CDisplayWindow::UpdateTitle()
{
    const ViewerFreshness freshness = WindowFreshness();
    QString strTitle = QStringLiteral("PyrolanDisplay");
    if (freshness != ViewerFreshness::Unknown)
        strTitle += QStringLiteral(" - ") + CDisplayOptions::FreshnessName(freshness);
    for (CPyrolanViewerCtrl* pControl : m_vControls) {
        const QString strBand = pControl->GetFreshnessText().section(QLatin1Char('\n'), 0, 0);
        if (freshness != ViewerFreshness::Live && pControl->GetFreshness() == freshness && !strBand.isEmpty()) {
            strTitle += QStringLiteral(": ") + strBand;
            break;
        }
    }
    setWindowTitle(strTitle);
}

bool CDisplayWindow::SnapshotReady() const
{
    // Without --wait-for, every control must be live. With --wait-for live, the combined freshness
    // must also be Live.
    if (m_options.m_waitFor == ViewerFreshness::Unknown)
        return AllLive();
    if (m_options.m_waitFor == ViewerFreshness::Live)
        return AllLive() && WindowFreshness() == ViewerFreshness::Live;
    // For any other state, all controls must be Ready and the worst of them must equal the state
    // asked for. With --wait-for stale, one Stale and five Live controls are ready.
    return WindowFreshness() == m_options.m_waitFor &&
           std::all_of(m_vControls.begin(), m_vControls.end(),
                       [](CPyrolanViewerCtrl* p) { return p->GetState() == ViewerState::Ready; });
}

bool CDisplayWindow::IsLive(const CPyrolanViewerCtrl* pControl)
{
    // Ready alone is not enough: the control must also hold measured data.
    return pControl->GetState() == ViewerState::Ready && pControl->HoldsMeasuredData();
}

QString CDisplayWindow::FailureText() const
{
    for (std::size_t i = 0; i < m_vControls.size(); ++i) {
        // The first control in cell order with a failure text decides the message.
        const ViewerState state = m_vControls[i]->GetState();
        const QString strError = m_vControls[i]->GetErrorText();
        // Failed without a text is passing: the server is still starting.
        if ((state == ViewerState::Failed || state == ViewerState::Idle) && !strError.isEmpty())
            return QStringLiteral("tank %1, plane %2: %3").arg(m_vCells[i].nTankIndex).arg(m_vCells[i].nPlaneIndex).arg(strError);
    }
    return {};
}

bool CDisplayWindow::WriteSnapshot(const QString& strPath)
{
    // Put in place whole, so that a picture viewer watching the file never reads half of it.
    QSaveFile file(strPath);
    // The steps short-circuit; if opening or saving fails, commit is never reached, so QSaveFile
    // never replaces the target and any earlier snapshot stays.
    return file.open(QIODevice::WriteOnly) && grab().toImage().save(&file, "PNG") && file.commit();
}

void CDisplayWindow::OnViewerChanged()
{
    // Acts only in single-snapshot mode and only until Finish.
    if (m_bFinished || m_options.m_strSnapshot.isEmpty() || m_options.m_nSnapshotEverySeconds > 0)
        return;
    // Failure is checked before readiness, so one failing control ends the run with exit 1 even
    // while the others are live.
    const QString strFailure = FailureText();
    if (!strFailure.isEmpty()) {
        Finish(1, strFailure);
        return;
    }
    if (!SnapshotReady())
        return;
    if (WriteSnapshot(m_options.m_strSnapshot))
        Finish(0, QStringLiteral("snapshot written to %1").arg(m_options.m_strSnapshot));
    else
        Finish(1, QStringLiteral("cannot write the snapshot %1").arg(m_options.m_strSnapshot));
}

void CDisplayWindow::OnTimeout()
{
    QString strMessage = QStringLiteral("no live data within %1 s").arg(m_options.m_nTimeoutSeconds);
    // The wait-for message applies to any awaited state but live, and to live only once every
    // control is live, where the freshness alone fell short. Otherwise the per-plane list below
    // names the planes without data.
    if (m_options.m_waitFor != ViewerFreshness::Unknown && (m_options.m_waitFor != ViewerFreshness::Live || AllLive())) {
        const QString strNow = CDisplayOptions::FreshnessName(WindowFreshness());
        strMessage = QStringLiteral("the window did not show %1 within %2 s (it shows %3)")
                         .arg(CDisplayOptions::FreshnessName(m_options.m_waitFor))
                         .arg(m_options.m_nTimeoutSeconds)
                         .arg(strNow.isEmpty() ? QStringLiteral("no judgement yet") : strNow);
        Finish(1, strMessage);
        return;
    }
    // Each control that is not live adds a line with its tank, plane and status text.
    for (std::size_t i = 0; i < m_vControls.size(); ++i)
        if (!IsLive(m_vControls[i])) {
            const QString strStatus = m_vControls[i]->GetStatusText();
            strMessage += QStringLiteral("\ntank %1, plane %2: %3")
                              .arg(m_vCells[i].nTankIndex)
                              .arg(m_vCells[i].nPlaneIndex)
                              .arg(strStatus.isEmpty() ? QStringLiteral("no measured data yet") : strStatus);
        }
    Finish(1, strMessage);
}

void CDisplayWindow::OnRepeat()
{
    // What a screen would show, as the planes fill in: a picture every few seconds from the start.
    if (WriteSnapshot(m_options.m_strSnapshot))
        emit SnapshotWritten(m_options.m_strSnapshot);
}

void CDisplayWindow::Finish(int nExitCode, const QString& strMessage)
{
    // m_bFinished stops later changes from finishing again, and stopping the timer keeps OnTimeout
    // from firing after a success. The window itself does not close here.
    m_bFinished = true;
    m_timer.stop();
    emit Finished(nExitCode, strMessage);
}

void CDisplayWindow::FitScreen()
{
    const QScreen* pScreen = screen();
    // Without a screen, a 1920x1080 area at the origin is assumed.
    const QRect area = pScreen != nullptr ? pScreen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // An explicit --size is used as given: it is neither bounded to the area nor centred.
    if (m_options.m_size.isValid()) {
        Arrange(m_options.m_size);
        resize(m_options.m_size);
        return;
    }
    // The grid for the area's shape at the controls' nominal size, as far as the area holds it with the
    // window's frame (known once the window exists).
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize room = area.size() - frame;
    // The strip's height is taken off before choosing and added back after. Four columns by three
    // rows ask for four control widths by three control heights plus the strip, cut down to the
    // room.
    const QSize grid = CGridShape::Choose(static_cast<int>(m_vControls.size()), room - QSize(0, StripHeight()));
    const QSize size = QSize(grid.width() * CGridShape::kControlWidth,
                             grid.height() * CGridShape::kControlHeight + StripHeight())
                           .boundedTo(room);
    Arrange(size);
    resize(size);
    const QSize margin = room - size;
    // Half the leftover room on each side centres the window in the available area.
    move(area.topLeft() + QPoint(margin.width() / 2, margin.height() / 2));
}

void CDisplayWindow::Arrange(const QSize& windowSize)
{
    const QSize size = windowSize - QSize(0, StripHeight());
    const QSize grid = CGridShape::Choose(static_cast<int>(m_vControls.size()), size);
    // Re-laying out only on a change of shape keeps controls in place during ordinary resizes;
    // AttachAlarms clears m_grid to force it.
    if (grid == m_grid)
        return;
    m_grid = grid;
    for (CPyrolanViewerCtrl* pControl : m_vControls)
        m_pLayout->removeWidget(pControl);
    for (std::size_t i = 0; i < m_vControls.size(); ++i) {
        const int n = static_cast<int>(i);
        // Row-major: with 3 columns, control 4 goes to row 1, column 1.
        m_pLayout->addWidget(m_vControls[i], n / grid.width(), n % grid.width());
    }
}

int CDisplayWindow::StripHeight() const
{
    // The strip's height is fixed: its least is all of it.
    return m_pStrip != nullptr ? m_pStrip->minimumHeight() + m_pOuter->spacing() : 0;
}

void CDisplayWindow::AttachAlarms(CAlarmsClient& client)
{
    m_pAlarms = &client;
    // The strip goes above the grid at index 0. It takes height from the grid, hence the forced
    // re-arrangement.
    m_pStrip = new CAlarmStrip(client, this);
    m_pOuter->insertWidget(0, m_pStrip);
    connect(m_pStrip, &CAlarmStrip::planeChosen, this, &CDisplayWindow::SelectPlane);
    connect(m_pStrip, &CAlarmStrip::journalRequested, this, &CDisplayWindow::ShowJournal);
    m_grid = {};
    Arrange(size());
}

CAlarmJournalWindow* CDisplayWindow::ShowJournal()
{
    // Null while no alarms client is attached.
    if (m_pAlarms == nullptr)
        return nullptr;
    if (m_pJournal == nullptr) {
        m_pJournal = new CAlarmJournalWindow(*m_pAlarms, this);
        m_pJournal->setAttribute(Qt::WA_DeleteOnClose);
    }
    // raise and activateWindow bring an already open journal to the front.
    m_pJournal->show();
    m_pJournal->raise();
    m_pJournal->activateWindow();
    return m_pJournal;
}

// Selects the first control showing that tank and plane. Returns false with no change if none
// does, as in single-plane mode for another plane.
bool CDisplayWindow::SelectPlane(int nTankIndex, int nPlaneIndex)
{
    const auto it = std::find_if(m_vControls.begin(), m_vControls.end(), [&](CPyrolanViewerCtrl* pControl) {
        return pControl->GetTankIndex() == nTankIndex && pControl->GetPlaneIndex() == nPlaneIndex;
    });
    if (it == m_vControls.end())
        return false;
    m_pSelected = *it;
    m_pSelected->setFocus(Qt::OtherFocusReason);
    // The window repaints because the frame is drawn by the window, not by the control.
    update();
    return true;
}

void CDisplayWindow::paintEvent(QPaintEvent* pEvent)
{
    QWidget::paintEvent(pEvent);
    if (m_pSelected == nullptr)
        return;
    // In the gap around the control: the control paints all of its own area.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The 2-pixel pen, centred one pixel outside the control, stays within the 2-pixel layout gap
    // and margins.
    painter.drawRect(QRectF(m_pSelected->geometry()).adjusted(-1, -1, 1, 1));
}

void CDisplayWindow::showEvent(QShowEvent* pEvent)
{
    // The screen the window opens on is known now; it may not be the one the constructor fitted.
    if (!m_bShown && !isFullScreen())
        FitScreen();
    // Only the first show refits; a window opened full screen is not refitted.
    m_bShown = true;
    QWidget::showEvent(pEvent);
}

void CDisplayWindow::resizeEvent(QResizeEvent* pEvent)
{
    // Every resize, full screen included, may pick another grid shape for the new size.
    Arrange(size());
    QWidget::resizeEvent(pEvent);
}

void CDisplayWindow::keyPressEvent(QKeyEvent* pEvent)
{
    // F11 toggles full screen. Esc only leaves it and otherwise goes to the base class, like every
    // other key.
    if (pEvent->key() == Qt::Key_F11)
        isFullScreen() ? showNormal() : showFullScreen();
    else if (pEvent->key() == Qt::Key_Escape && isFullScreen())
        showNormal();
    else
        QWidget::keyPressEvent(pEvent);
}
