// The viewer control: properties, state texts, worker reports and painting order.
#include "CPyrolanViewerCtrl.h"

#include "CDateTimeDlg.h"
#include "CViewerMouse.h"
#include "CFontTextMeasure.h"
#include "CFreshnessPainter.h"
#include "CPlaneImageRenderer.h"
#include "CSmoothImageScaler.h"
#include "CViewerPainter.h"
#include "CViewerSettings.h"
#include "PlantTypes.h"
#include "TimeSource.h"
#include "ViewerRect.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"

#include <QCursor>
#include <QHelpEvent>
#include <QDBusConnection>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <mutex>

namespace {

// Drawn over the background whenever the paint has no valid layout.
const char* const kTextNoLayout = "!!! ОКНО НЕ ИНИЦИАЛИЗИРОВАНО !!!";
// Shown while the state is Connecting and the connection has no error text; the next text covers
// every other state that is not Ready.
const char* const kTextConnecting = "...инициализация...";
const char* const kTextNotWorking =
    "!!! НЕ РАБОТАЕТ !!!\r\nНажмите на окно, чтобы повторить попытку подклчюения к серверу";

// A designer's preview labels its scale and axes as for a plane of this range and size.
constexpr float kPreviewLowest = -30.0F;
constexpr float kPreviewHighest = 10.0F;
constexpr int kPreviewMetresX = 40;
constexpr int kPreviewMetresY = 20;

// Creates brokers on the session bus and passes the caller's stop predicate through to
// CreatePyrolanBroker.
CViewerConnection::BrokerFactory SessionBusFactory()
{
    return [](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>& fnStop) {
        return CreatePyrolanBroker(kBrokerClassId, ppBroker, QDBusConnection::sessionBus(), fnStop);
    };
}

// Sets a flag for as long as the scope lasts, however it ends.
class FlagScope {
public:
    explicit FlagScope(bool& bFlag) : m_bFlag(bFlag) { m_bFlag = true; }
    ~FlagScope() { m_bFlag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_bFlag;
};

}  // namespace

// The run-time control connects over the session bus.
CPyrolanViewerCtrl::CPyrolanViewerCtrl(QWidget* pParent) : CPyrolanViewerCtrl(SessionBusFactory(), pParent) {}

CPyrolanViewerCtrl::CPyrolanViewerCtrl(CViewerConnection::BrokerFactory factory, QWidget* pParent)
    : CPyrolanViewerCtrl(std::move(factory), false, pParent)
{
}

// The design-time control has no broker factory and never starts the worker.
CPyrolanViewerCtrl::CPyrolanViewerCtrl(DesignTime, QWidget* pParent) : CPyrolanViewerCtrl(nullptr, true, pParent) {}

CPyrolanViewerCtrl::CPyrolanViewerCtrl(CViewerConnection::BrokerFactory factory, bool bDesignTime, QWidget* pParent)
    : QWidget(pParent), m_bDesignTime(bDesignTime), m_picture(m_aPalette, std::make_unique<CSmoothImageScaler>())
{
    // Every pixel is painted on each paint: no background erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Only at run time do pointer moves without a button reach mouseMoveEvent, where they choose
    // the cursor. The wait cursor stays until a state change after the first layout replaces it.
    setMouseTracking(!m_bDesignTime);
    if (!m_bDesignTime)
        setCursor(Qt::WaitCursor);
    // Each ViewerChanged also checks whether the state changed, which decides the cursor.
    connect(this, &CPyrolanViewerCtrl::ViewerChanged, this, &CPyrolanViewerCtrl::OnStateMaybeChanged);
    // Each plane number's alarm threshold is read from the settings once, here.
    for (int k = 0; k < static_cast<int>(m_afAlarmThreshold.size()); ++k)
        m_afAlarmThreshold[static_cast<std::size_t>(k)] = ViewerSettings().AlarmThreshold(k);
    // Both threads only leave their reports; the control waits for both threads before it goes, and a
    // posted call to a control that has gone is dropped with it.
    m_pConnection = std::make_unique<CViewerConnection>(std::move(factory), [this](CViewerConnection::eNotify what) {
        // This runs on the worker's thread; PostReport appends the report under the report mutex.
        PostReport([this, what] { m_vNotifies.push_back(what); });
    });
    m_pHistoryRequest = std::make_unique<CHistoryRequest>([this](CHistoryRequest::Result&& result) {
        // fnLeave runs inside PostReport before the request's thread continues, so capturing the
        // result by reference and moving it into the queue happens while it still exists.
        PostReport([this, &result] { m_vHistoryResults.push_back(std::move(result)); });
    });
    // At design time the worker never starts: the control stays Idle without a plane list, so it
    // paints the test pattern, and no click starts it.
    if (!m_bDesignTime)
        StartWorker();
}

CPyrolanViewerCtrl::~CPyrolanViewerCtrl()
{
    // The worker and the history request go first: nothing reports or copies while the rest is taken
    // down. Both are asked before either is waited for.
    RequestStop();
    StopWorker();
    m_pHistoryRequest->Stop();
}

void CPyrolanViewerCtrl::RequestStop()
{
    m_pConnection->RequestStop();
    m_pHistoryRequest->Cancel();
}

int CPyrolanViewerCtrl::GetTankIndex() const { return m_pConnection->GetTankIndex(); }

// The same tank is a no-op. Otherwise the current plane number is kept and the connection is asked
// for the new pair.
void CPyrolanViewerCtrl::SetTankIndex(int nTankIndex)
{
    if (nTankIndex == GetTankIndex())
        return;
    m_pConnection->SelectPlane(nTankIndex, GetPlaneIndex());
    SelectionChanged();
}

int CPyrolanViewerCtrl::GetPlaneIndex() const { return m_pConnection->GetPlaneIndex(); }

void CPyrolanViewerCtrl::SetPlaneIndex(int nPlaneIndex)
{
    if (nPlaneIndex == GetPlaneIndex())
        return;
    m_pConnection->SelectPlane(GetTankIndex(), nPlaneIndex);
    SelectionChanged();
}

// The answer is read back from the connection after the request, not assumed from it.
bool CPyrolanViewerCtrl::SelectPlane(int nTankIndex, int nPlaneIndex)
{
    if (nTankIndex != GetTankIndex() || nPlaneIndex != GetPlaneIndex()) {
        m_pConnection->SelectPlane(nTankIndex, nPlaneIndex);
        SelectionChanged();
    }
    return GetTankIndex() == nTankIndex && GetPlaneIndex() == nPlaneIndex;
}

void CPyrolanViewerCtrl::AboutBox()
{
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About PyrolanViewer Control"));
    box.setIconPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    box.setText(QStringLiteral("PyrolanViewer Control, Version 1.0"));
    box.setInformativeText(QStringLiteral("Thermal images of the tank walls, live and from the history"));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

ViewerState CPyrolanViewerCtrl::GetState() const { return m_pConnection->GetState(); }

QString CPyrolanViewerCtrl::GetErrorText() const { return QString::fromStdString(m_pConnection->GetErrorText()); }

// Empty when Ready and at design time. Otherwise the connection's error text comes first, then the
// connecting or not-working text.
QString CPyrolanViewerCtrl::GetStatusText() const
{
    const ViewerState state = GetState();
    if (state == ViewerState::Ready || m_bDesignTime)
        return {};
    const QString strError = GetErrorText();
    if (!strError.isEmpty())
        return strError;
    return QString::fromUtf8(state == ViewerState::Connecting ? kTextConnecting : kTextNotWorking);
}

std::uint64_t CPyrolanViewerCtrl::GetLiveCopyCount() const { return m_pConnection->LiveCopyCount(); }

// Locks the plane list before the plane, the same order every reader in this control uses.
bool CPyrolanViewerCtrl::HoldsMeasuredData() const
{
    std::lock_guard<std::mutex> lock(m_pConnection->PlanesMutex());
    const auto& vPlanes = m_pConnection->Planes();
    const int k = m_pConnection->GetPlaneListIndex();
    if (k < 0 || static_cast<std::size_t>(k) >= vPlanes.size())
        return false;
    const CPlaneInfo& plane = *vPlanes[static_cast<std::size_t>(k)];
    std::lock_guard<std::mutex> planeLock(plane.m_mutex);
    return plane.HoldsMeasuredData();
}

ViewerFreshness CPyrolanViewerCtrl::GetFreshness() const { return m_pConnection->GetFreshness(); }

FILETIME64 CPyrolanViewerCtrl::GetLastDataTime() const { return m_pConnection->LastDataTime(); }

// Whether the picture would be greyed is not needed here, so that flag is dropped.
QString CPyrolanViewerCtrl::GetFreshnessText() const
{
    bool bGreyed = false;
    return FreshnessLines(bGreyed).join(QLatin1Char('\n'));
}

// Not Ready gives no lines. In history mode only the loss of the server is reported, with the
// shown plane left at its defaults.
QStringList CPyrolanViewerCtrl::FreshnessLines(bool& bGreyed) const
{
    bGreyed = false;
    if (GetState() != ViewerState::Ready)
        return {};
    const ViewerFreshness freshness = m_pConnection->GetFreshness();
    // A history image is old by nature: only the loss of the server is said over it.
    if (m_bHistoryMode && freshness != ViewerFreshness::NoServer)
        return {};
    CFreshnessPainter::ShownPlane shown;
    if (!m_bHistoryMode) {
        const int k = m_pConnection->GetPlaneListIndex();
        shown.bStale = m_pConnection->PlaneStale(k);
        shown.nAgeSeconds = m_pConnection->PlaneAge(k);
        shown.bWaiting = m_pConnection->PlaneWaiting(k);
        shown.bOldData = m_pConnection->PlaneHoldsOldData(k);
    }
    bGreyed = CFreshnessPainter::PictureGreyed(freshness, shown);
    return CFreshnessPainter::BandLines(freshness, shown, m_pConnection->LastDataTime(), TimeSource().SystemFileTime());
}

void CPyrolanViewerCtrl::StartWorker() { m_pConnection->StartWorker(); }

void CPyrolanViewerCtrl::StopWorker() { m_pConnection->StopWorker(); }

// The axis labels follow the metres of the plane now selected, and the whole control is repainted.
void CPyrolanViewerCtrl::SelectionChanged()
{
    UpdateAxisLabels(m_pConnection->GetPlaneListIndex());
    update();
    emit ViewerChanged();
    // Another plane may be more or less current than the one shown before.
    emit FreshnessChanged();
}

// Merges reports: only the first report after a drain posts OnReports, and later ones only append
// until OnReports takes the queues. Three notifies arriving before the GUI thread runs give a
// single queued call that handles all three.
void CPyrolanViewerCtrl::PostReport(const std::function<void()>& fnLeave)
{
    bool bPost = false;
    {
        std::lock_guard<std::mutex> lock(m_mutexReports);
        fnLeave();
        bPost = !m_bReportsPosted;
        m_bReportsPosted = true;
    }
    // The call is posted after the lock is released, queued to the control's own thread.
    if (bPost)
        QMetaObject::invokeMethod(this, "OnReports", Qt::QueuedConnection);
}

// Takes both queues and clears the posted flag in one locked step, so a report arriving afterwards
// posts a new call. The handlers then run outside the report lock.
void CPyrolanViewerCtrl::OnReports()
{
    std::vector<CViewerConnection::eNotify> vNotifies;
    std::vector<CHistoryRequest::Result> vResults;
    {
        std::lock_guard<std::mutex> lock(m_mutexReports);
        vNotifies.swap(m_vNotifies);
        vResults.swap(m_vHistoryResults);
        m_bReportsPosted = false;
    }
    for (const CViewerConnection::eNotify what : vNotifies)
        OnWorkerNotify(what);
    // History results are handled after every worker notify of the same batch.
    for (const CHistoryRequest::Result& result : vResults)
        OnHistoryResult(result);
}

void CPyrolanViewerCtrl::OnWorkerNotify(CViewerConnection::eNotify what)
{
    switch (what) {
    case CViewerConnection::eNotify::StateChanged:
    case CViewerConnection::eNotify::SelectionResolved:
        SelectionChanged();
        break;
    case CViewerConnection::eNotify::PlaneChanged:
        // Changed plane data repaints the whole control, but only once a layout exists.
        if (m_bLayoutValid)
            update();
        emit ViewerChanged();
        break;
    case CViewerConnection::eNotify::PanelChanged:
        // Only the band of value boxes is repainted; the picture and the rest of the frame stay.
        if (m_bLayoutValid)
            update(CKeptFrame::ValueBand(m_layout));
        break;
    case CViewerConnection::eNotify::FreshnessChanged:
        update();
        emit FreshnessChanged();
        break;
    }
}

void CPyrolanViewerCtrl::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    // The layout is recomputed by the next paint.
    m_bLayoutValid = false;
    update();
}

void CPyrolanViewerCtrl::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(pEvent);
        return;
    }
    const QPoint pt = pEvent->position().toPoint();
    const ViewerState state = GetState();
    // A left click on a failed control drops any history request and restarts the worker.
    if (state == ViewerState::Failed) {
        // A request of the failed connection is of no use any more.
        m_pHistoryRequest->Cancel();
        m_bHistoryAbandoned = true;
        StopWorker();
        StartWorker();
    } else if (state == ViewerState::Ready && m_bLayoutValid && !m_bDialogOpen) {
        if (m_layout.m_rcImage.contains(pt)) {
            // Qt grabs the mouse while the button is down: the release ends the tracking wherever it is.
            m_bTracking = true;
            m_strTip = HoverText(pt);
            ShowTooltip(pt);
        } else if (m_bHistoryMode) {
            if (m_layout.m_rcTimeBar.contains(pt)) {
                // A click on the time bar loads the time under the pointer, without centring the
                // window on it.
                LoadHistory(CHistoryTimeline::TimeAtX(m_window, m_layout.m_rcTimeBar.x(),
                                                      RightEdge(m_layout.m_rcTimeBar), pt.x()),
                            false);
            } else {
                // The first enabled button under the pointer takes the click.
                for (const CHistoryButton& button : m_layout.m_aHistoryButtons) {
                    if (button.bEnabled && button.rc.contains(pt)) {
                        HistoryCommand(button.nId);
                        break;
                    }
                }
            }
        } else {
            // In live mode, the shown plane's history button enters history, another plane's name
            // button selects that plane, and columns without a plane ignore clicks.
            const int nShown = GetPlaneIndex();
            for (int k = 0; k < CViewerLayout::kPlaneRows; ++k) {
                const CPlaneRow& row = m_layout.m_vPlaneRows[static_cast<std::size_t>(k)];
                if (row.bAbsent)
                    continue;
                if (k == nShown && row.rcHistory.contains(pt)) {
                    EnterHistory();
                    break;
                }
                if (k != nShown && row.rcName.contains(pt)) {
                    SetPlaneIndex(k);
                    break;
                }
            }
        }
    }
    // The cursor is chosen again after every press, whichever branch ran.
    UpdateCursor(pt);
}

void CPyrolanViewerCtrl::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint pt = pEvent->position().toPoint();
    if (m_bTracking) {
        const QString strText = HoverText(pt);
        if (strText != m_strTip) {
            m_strTip = strText;
            ShowTooltip(pt);
        }
    }
    UpdateCursor(pt);
}

void CPyrolanViewerCtrl::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton && m_bTracking) {
        QToolTip::hideText();
        m_bTracking = false;
        m_strTip.clear();
    }
    UpdateCursor(pEvent->position().toPoint());
}

bool CPyrolanViewerCtrl::event(QEvent* pEvent)
{
    // Only tooltips for cut labels are handled here, and not while the picture readout is being
    // tracked.
    if (pEvent->type() != QEvent::ToolTip || m_bTracking)
        return QWidget::event(pEvent);
    auto* pHelp = static_cast<QHelpEvent*>(pEvent);
    const QPoint pt = pHelp->pos();
    QString strText;
    QRect rcLabel;
    if (m_bHistoryMode) {
        for (const CHistoryButton& button : m_layout.m_aHistoryButtons)
            if (button.bCut && button.rc.contains(pt)) {
                strText = button.strLabel;
                rcLabel = button.rc;
            }
    } else {
        for (const CPlaneRow& row : m_layout.m_vPlaneRows) {
            if (row.bNameCut && row.rcName.contains(pt)) {
                strText = row.strName;
                rcLabel = row.rcName;
            } else if (row.bHistoryCut && row.rcHistory.contains(pt)) {
                strText = CViewerPainter::kHistoryLabel;
                rcLabel = row.rcHistory;
            }
        }
    }
    // Nothing cut under the pointer hides any tooltip and ignores the event, but the event still
    // counts as handled.
    if (strText.isEmpty()) {
        QToolTip::hideText();
        pEvent->ignore();
    } else {
        QToolTip::showText(pHelp->globalPos(), strText, this, rcLabel);
    }
    return true;
}

void CPyrolanViewerCtrl::ShowTooltip(QPoint pt)
{
    // The readout is placed 2 pixels right of and 22 above the pointer, and lasts up to 3600000
    // ms, one hour, so it stays while the button is held.
    QToolTip::showText(mapToGlobal(QPoint(pt.x() + 2, pt.y() - 22)), m_strTip, this, QRect(), 3600000);
}

QString CPyrolanViewerCtrl::HoverText(QPoint pt) const
{
    // Outside the picture, and whenever no plane can be read, the readout is a single space.
    if (!m_layout.m_rcImage.contains(pt))
        return QStringLiteral(" ");
    if (m_bHistoryMode) {
        // In history mode, only the history plane's own lock is taken.
        const std::shared_ptr<CPlaneInfo> pPlane = m_pConnection->HistoryPlane();
        if (!pPlane)
            return QStringLiteral(" ");
        std::lock_guard<std::mutex> lock(pPlane->m_mutex);
        return CViewerMouse::HoverText(pt, m_layout.m_rcImage, pPlane->m_vImage.data(), pPlane->m_nPointsPerLine,
                                       pPlane->m_nLines);
    }
    // In live mode, the plane list lock is taken, then the shown plane's lock, for the length of
    // the readout.
    std::lock_guard<std::mutex> listLock(m_pConnection->PlanesMutex());
    const auto& vPlanes = m_pConnection->Planes();
    const int p = m_pConnection->GetPlaneListIndex();
    if (p < 0 || static_cast<std::size_t>(p) >= vPlanes.size())
        return QStringLiteral(" ");
    const CPlaneInfo& plane = *vPlanes[static_cast<std::size_t>(p)];
    std::lock_guard<std::mutex> planeLock(plane.m_mutex);
    return CViewerMouse::HoverText(pt, m_layout.m_rcImage, plane.m_vImage.data(), plane.m_nPointsPerLine,
                                   plane.m_nLines);
}

void CPyrolanViewerCtrl::UpdateCursor(QPoint pt)
{
    CViewerMouse::CursorState state;
    state.bReady = GetState() == ViewerState::Ready;
    state.bLayoutValid = m_bLayoutValid;
    state.bTracking = m_bTracking;
    state.bHistoryMode = m_bHistoryMode;
    state.nPlaneIndex = GetPlaneIndex();
    state.bHistoryBusy = IsHistoryBusy();
    // The connection state, the layout, tracking, mode, plane and history request together choose
    // the cursor shape, and it is set only when it differs.
    const Qt::CursorShape shape = CViewerMouse::Shape(CViewerMouse::ChooseCursor(state, pt, m_layout));
    if (cursor().shape() != shape)
        setCursor(shape);
}

void CPyrolanViewerCtrl::OnStateMaybeChanged()
{
    const ViewerState state = GetState();
    // An unchanged state leaves the cursor alone.
    if (state == m_nCursorState)
        return;
    // Without a layout the choice stays the wait cursor; the next change after the first paint decides.
    if (m_bLayoutValid)
        m_nCursorState = state;
    UpdateCursorHere();
}

void CPyrolanViewerCtrl::UpdateCursorHere()
{
    // A pointer outside the control is passed as (-1, -1).
    const QPoint pt = mapFromGlobal(QCursor::pos());
    UpdateCursor(rect().contains(pt) ? pt : QPoint(-1, -1));
}

void CPyrolanViewerCtrl::HistoryCommand(int nId)
{
    // While a request runs only leaving is taken: every other button would ask the server or move the
    // window that the request's result replaces.
    if (IsHistoryBusy() && nId != CHistoryButton::eIdExit)
        return;
    switch (nId) {
    case CHistoryButton::eIdPrevAlarm: FindAlarm(false); break;
    case CHistoryButton::eIdNextAlarm: FindAlarm(true); break;
    case CHistoryButton::eIdTime: ChooseTime(); break;
    case CHistoryButton::eIdExit: LeaveHistory(); break;
    case CHistoryButton::eIdZoomIn: ZoomTimeline(true); break;
    case CHistoryButton::eIdZoomOut: ZoomTimeline(false); break;
    case CHistoryButton::eIdStepBack: StepHistory(false); break;
    case CHistoryButton::eIdStepForward: StepHistory(true); break;
    default: break;
    }
}

void CPyrolanViewerCtrl::SetButtonEnabled(int nId, bool bEnabled)
{
    // The id indexes the layout's button array directly.
    CHistoryButton& button = m_layout.m_aHistoryButtons[static_cast<std::size_t>(nId)];
    if (button.bEnabled == bEnabled)
        return;
    button.bEnabled = bEnabled;
    // Only the changed button is repainted.
    update(button.rc);
}

void CPyrolanViewerCtrl::EnterHistory()
{
    // A request still running keeps the control out of history mode.
    if (IsHistoryBusy())
        return;
    // History opens at the present time: a window around now, every button enabled, then a centred
    // load.
    const FILETIME64 ftNow = TimeSource().SystemFileTime();
    m_ftShown = ftNow;
    m_window = CHistoryTimeline::Enter(ftNow);
    m_bHistoryMode = true;
    for (CHistoryButton& button : m_layout.m_aHistoryButtons)
        button.bEnabled = true;
    // The request runs on its own thread and reports through OnReports, so the empty image set
    // next shows until its result arrives.
    LoadHistory(ftNow, true);
    // Until the server answers, the present time without an image.
    SetEmptyHistoryImage(GetTankIndex(), GetPlaneIndex());
    // The alarm intervals stay empty until a result brings new ones.
    m_vAlarmIntervals.clear();
    m_layout.m_aHistoryButtons[CHistoryButton::eIdTime].strLabel =
        QStringLiteral("Время: ") + QString::fromStdString(CHistoryTimeline::FullTimeText(m_ftShown));
    update();
    emit ViewerChanged();
}

void CPyrolanViewerCtrl::LeaveHistory()
{
    // A request under way is given up; its result is dropped.
    m_pHistoryRequest->Cancel();
    // With this flag set, OnHistoryResult drops a result that still arrives with the running
    // serial.
    m_bHistoryAbandoned = true;
    m_bHistoryMode = false;
    update();
    emit ViewerChanged();
}

void CPyrolanViewerCtrl::LoadHistory(FILETIME64 ftTime, bool bCentre)
{
    StartHistoryRequest(CHistoryRequest::eKind::Load, ftTime, bCentre, false);
}

void CPyrolanViewerCtrl::FindAlarm(bool bForward)
{
    StartHistoryRequest(CHistoryRequest::eKind::FindAlarm, m_ftShown, true, bForward);
}

void CPyrolanViewerCtrl::StepHistory(bool bForward)
{
    StartHistoryRequest(CHistoryRequest::eKind::Step, m_ftShown, true, bForward);
}

void CPyrolanViewerCtrl::StartHistoryRequest(CHistoryRequest::eKind kind, FILETIME64 ftTime, bool bCentre,
                                             bool bForward)
{
    // Only one request runs at a time; a call made meanwhile is dropped.
    if (IsHistoryBusy())
        return;
    CHistoryRequest::Query query;
    query.pHistory = m_pConnection->HistoryInterface();
    const std::shared_ptr<CPlaneInfo> pPlane = m_pConnection->HistoryPlane();
    if (!query.pHistory || !pPlane) {
        // Without the history interface or the history plane, the connection is marked failed, so
        // the next click restarts the worker.
        m_pConnection->SetFailed();
        update();
        return;
    }
    query.kind = kind;
    query.nTank = GetTankIndex();
    query.nPlane = GetPlaneIndex();
    query.ftTime = ftTime;
    query.bCentre = bCentre;
    query.bForward = bForward;
    // Plane numbers 0 to 5 search against their alarm threshold; any other number uses 0.
    query.fAlarmLower =
        query.nPlane >= 0 && query.nPlane < 6 ? m_afAlarmThreshold[static_cast<std::size_t>(query.nPlane)] : 0.0f;
    query.window = m_window;
    query.pRegion = m_pConnection->HistoryRegion();
    {
        std::lock_guard<std::mutex> lock(pPlane->m_mutex);
        // The request learns how many cells the history plane can hold, so it can refuse a larger
        // image.
        query.nBufferCells = pPlane->m_vImage.size();
    }
    // The serial marks the one result that may be shown; OnHistoryResult sets it back to 0 when
    // that result arrives.
    m_nHistoryRunning = m_pHistoryRequest->Start(std::move(query));
    // A new request clears any earlier abandonment.
    m_bHistoryAbandoned = false;
    UpdateCursorHere();
}

void CPyrolanViewerCtrl::OnHistoryResult(const CHistoryRequest::Result& result)
{
    // Only the request under way is shown, and only when nobody has given it up meanwhile.
    if (result.nSerial != m_nHistoryRunning)
        return;
    // The request has ended, so the busy cursor is chosen again before the result is judged.
    m_nHistoryRunning = 0;
    UpdateCursorHere();
    if (result.bCancelled || m_bHistoryAbandoned || !m_bHistoryMode)
        return;
    const CHistoryRequest::Query& query = result.query;
    if (!result.bSearchFound) {
        // Nothing before or after: the pressed button is disabled, the image shown stays.
        const bool bAlarm = query.kind == CHistoryRequest::eKind::FindAlarm;
        const int nId = bAlarm ? (query.bForward ? CHistoryButton::eIdNextAlarm : CHistoryButton::eIdPrevAlarm)
                               : (query.bForward ? CHistoryButton::eIdStepForward : CHistoryButton::eIdStepBack);
        SetButtonEnabled(nId, false);
        return;
    }
    m_ftShown = result.ftShown;
    // A time that was found but has no usable image shows the empty 10 x 10 plane.
    if (!result.bImage || !TakeHistoryImage(result))
        SetEmptyHistoryImage(query.nTank, query.nPlane);
    m_window = result.window;
    m_vAlarmIntervals = result.vIntervals;
    m_layout.m_aHistoryButtons[CHistoryButton::eIdTime].strLabel =
        QStringLiteral("Время: ") + QString::fromStdString(CHistoryTimeline::FullTimeText(m_ftShown));
    // A successful result enables the four search and step buttons again, including one disabled
    // by an earlier search that found nothing.
    for (const int nId : {CHistoryButton::eIdPrevAlarm, CHistoryButton::eIdNextAlarm, CHistoryButton::eIdStepBack,
                          CHistoryButton::eIdStepForward})
        m_layout.m_aHistoryButtons[static_cast<std::size_t>(nId)].bEnabled = true;
    update();
    emit ViewerChanged();
}

bool CPyrolanViewerCtrl::TakeHistoryImage(const CHistoryRequest::Result& result)
{
    const std::shared_ptr<CPlaneInfo> pPlane = m_pConnection->HistoryPlane();
    const HistoryRegionInfo& info = result.info;
    // The cell vector must hold exactly the count the region info announces.
    if (!pPlane || info.nCellCount < 0 || result.vCells.size() != static_cast<std::size_t>(info.nCellCount))
        return false;
    int nDX = 0, nDY = 0;
    // The metres come from the live plane list before the history plane is locked, so the two
    // locks are never held together here.
    ShownPlaneMetres(nDX, nDY);
    std::lock_guard<std::mutex> lock(pPlane->m_mutex);
    // The buffer only grows, so an image that fitted when it was asked for fits now.
    if (result.vCells.size() > pPlane->m_vImage.size())
        return false;
    pPlane->m_nTank = info.nTankIndex;
    pPlane->m_nPlane = info.nPlaneIndex;
    pPlane->m_nPointsPerLine = info.nTermogrammCount4DX;
    pPlane->m_nLines = info.nTermogrammCount4DY;
    pPlane->m_nCells = info.nCellCount;
    pPlane->m_nDXmeter = nDX;
    pPlane->m_nDYmeter = nDY;
    std::copy(result.vCells.begin(), result.vCells.end(), pPlane->m_vImage.begin());
    return true;
}

void CPyrolanViewerCtrl::ShownPlaneMetres(int& nDX, int& nDY) const
{
    std::lock_guard<std::mutex> lock(m_pConnection->PlanesMutex());
    const auto& vPlanes = m_pConnection->Planes();
    const int p = m_pConnection->GetPlaneListIndex();
    if (p >= 0 && static_cast<std::size_t>(p) < vPlanes.size()) {
        nDX = vPlanes[static_cast<std::size_t>(p)]->m_nDXmeter;
        nDY = vPlanes[static_cast<std::size_t>(p)]->m_nDYmeter;
    }
}

// A 10 x 10 plane of -299.9 cells. Every cell lies below the renderer's validity limit, so the
// plane renders black without a range.
void CPyrolanViewerCtrl::SetEmptyHistoryImage(int nTank, int nPlane)
{
    const std::shared_ptr<CPlaneInfo> pPlane = m_pConnection->HistoryPlane();
    if (!pPlane)
        return;
    int nDX = 0, nDY = 0;
    ShownPlaneMetres(nDX, nDY);
    std::lock_guard<std::mutex> lock(pPlane->m_mutex);
    pPlane->m_nTank = nTank;
    pPlane->m_nPlane = nPlane;
    pPlane->m_nDXmeter = nDX;
    pPlane->m_nDYmeter = nDY;
    pPlane->m_nPointsPerLine = 10;
    pPlane->m_nLines = 10;
    pPlane->m_nCells = 100;
    // The buffer grows to 100 cells when smaller and is never shrunk; only the first 100 cells are
    // overwritten.
    if (pPlane->m_vImage.size() < 100)
        pPlane->m_vImage.resize(100);
    std::fill_n(pPlane->m_vImage.begin(), 100, -299.9f);
}

void CPyrolanViewerCtrl::ZoomTimeline(bool bIn)
{
    // Zooming one way enables the opposite zoom button. At the limit, the pressed button is
    // disabled and the window stays.
    SetButtonEnabled(bIn ? CHistoryButton::eIdZoomOut : CHistoryButton::eIdZoomIn, true);
    const CHistoryTimeline::Zoomed zoomed = CHistoryTimeline::Zoom(m_window, m_ftShown, bIn);
    if (zoomed.bAtLimit) {
        SetButtonEnabled(bIn ? CHistoryButton::eIdZoomIn : CHistoryButton::eIdZoomOut, false);
        return;
    }
    m_window = zoomed.window;
    update();
}

void CPyrolanViewerCtrl::ChooseTime()
{
    CDateTimeDlg dialog(this);
    dialog.SetTime(m_ftShown);
    bool bAccepted = false;
    {
        // The dialog's own event loop must not start another history request meanwhile.
        const FlagScope open(m_bDialogOpen);
        // exec runs a nested event loop, so reports and container calls are handled and may leave
        // history mode before it returns.
        bAccepted = dialog.exec() == QDialog::Accepted;
    }
    // Left history mode meanwhile (a container's call): nothing to load. A request under way: ignored.
    if (bAccepted && m_bHistoryMode)
        LoadHistory(dialog.GetTime(), true);
}

bool CPyrolanViewerCtrl::CalcLayout(const QRect& rcBounds)
{
    // Fonts and the text measure are made on the first layout and kept for later ones.
    if (!m_pMeasure) {
        m_fontMain = CFontTextMeasure::MakeMainFont(ViewerSettings());
        m_fontSmall = CFontTextMeasure::MakeSmallFont(m_fontMain);
        m_pMeasure = std::make_unique<CFontTextMeasure>(m_fontMain, m_fontSmall);
    }
    // The layout is sized from the widths of the value and time sample texts in the main font.
    m_layout.Calc(rcBounds, m_pMeasure->MainExtent(CViewerLayout::kValueText),
                  m_pMeasure->MainExtent(CViewerLayout::kTimeText));
    if (m_layout.HasPicture()) {
        m_imageScale = CPlaneImageRenderer::MakeScaleImage(m_aPalette, m_layout.m_rcScale.size());
        // A scale bitmap that cannot be made invalidates the whole layout, so the paint shows the
        // no-layout text.
        if (m_imageScale.isNull())
            return false;
    } else {
        m_imageScale = QImage();
    }
    // A new layout ends the tracking and hides the tooltip.
    m_bTracking = false;
    m_strTip.clear();
    QToolTip::hideText();
    UpdateAxisLabels(m_pConnection->GetPlaneListIndex());
    return true;
}

void CPyrolanViewerCtrl::UpdateAxisLabels(int p)
{
    // The preview metres remain whenever the list lacks the index, which is always the case at
    // design time.
    int nDX = m_bDesignTime ? kPreviewMetresX : 0;
    int nDY = m_bDesignTime ? kPreviewMetresY : 0;
    {
        std::lock_guard<std::mutex> lock(m_pConnection->PlanesMutex());
        const auto& vPlanes = m_pConnection->Planes();
        if (p >= 0 && static_cast<std::size_t>(p) < vPlanes.size()) {
            nDX = vPlanes[static_cast<std::size_t>(p)]->m_nDXmeter;
            nDY = vPlanes[static_cast<std::size_t>(p)]->m_nDYmeter;
        }
    }
    m_layout.UpdateAxisLabels(nDX, nDY);
}

void CPyrolanViewerCtrl::RenderPlane(int nPosition, const CPlanePicture::Look& look)
{
    bool bTaken = false;
    if (m_bHistoryMode) {
        if (const std::shared_ptr<CPlaneInfo> pPlane = m_pConnection->HistoryPlane()) {
            std::lock_guard<std::mutex> planeLock(pPlane->m_mutex);
            m_picture.TakeCells(pPlane->m_vImage.data(), pPlane->m_nPointsPerLine, pPlane->m_nLines,
                                pPlane->m_nDXmeter, pPlane->m_nDYmeter);
            bTaken = true;
        }
    } else {
        std::lock_guard<std::mutex> listLock(m_pConnection->PlanesMutex());
        const auto& vPlanes = m_pConnection->Planes();
        // The position is clamped into the list, so -1 shows the first plane and a position past
        // the end shows the last.
        if (!vPlanes.empty()) {
            const CPlaneInfo& plane = *vPlanes[static_cast<std::size_t>(
                std::clamp(nPosition, 0, static_cast<int>(vPlanes.size()) - 1))];
            std::lock_guard<std::mutex> planeLock(plane.m_mutex);
            m_picture.TakeCells(plane.m_vImage.data(), plane.m_nPointsPerLine, plane.m_nLines, plane.m_nDXmeter,
                                plane.m_nDYmeter);
            bTaken = true;
        }
    }
    // With no history plane, or an empty list as at design time, the test pattern of the plane
    // number is shown.
    if (!bTaken)
        m_picture.TakeTestPattern(GetPlaneIndex());
    // Rendered outside the plane's lock, from the picture's own copy of the cells.
    m_picture.Update(look);
}

bool CPyrolanViewerCtrl::UpdateFrame(bool bGreyed)
{
    CKeptFrame::Content content;
    if (m_bDesignTime) {
        content.fLowest = kPreviewLowest;
        content.fHighest = kPreviewHighest;
    } else if (m_layout.HasPicture()) {
        content.fLowest = m_picture.Lowest();
        content.fHighest = m_picture.Highest();
    }
    // The greyed scale is copied and greyed again only when the scale image changed since the last
    // greying, tracked by its cacheKey.
    if (bGreyed && m_nScaleGreyedOf != m_imageScale.cacheKey()) {
        m_imageScaleGreyed = m_imageScale.copy();
        CFreshnessPainter::GreyImage(m_imageScaleGreyed);
        m_nScaleGreyedOf = m_imageScale.cacheKey();
    }
    content.imageScale = bGreyed ? m_imageScaleGreyed : m_imageScale;
    content.bHistoryMode = m_bHistoryMode;
    content.nPlaneIndex = GetPlaneIndex();
    content.window = m_window;
    content.ftShown = m_ftShown;
    if (!m_bHistoryMode) {
        // A history frame carries only the window and the shown time; the panel's columns stay at
        // their defaults.
        const bool bNoServer = GetFreshness() == ViewerFreshness::NoServer;
        // Old values are veiled only while the control shows data at all.
        const bool bVeil = GetState() == ViewerState::Ready;
        const int nTank = GetTankIndex();
        // A designer's preview shows every plane's button, without values.
        if (m_bDesignTime)
            for (CViewerPainter::PlaneColumn& column : content.aColumns)
                column.bPresent = true;
        std::lock_guard<std::mutex> lock(m_pConnection->PlanesMutex());
        const auto& vPlanes = m_pConnection->Planes();
        for (std::size_t j = 0; j < vPlanes.size(); ++j) {
            const CPlaneInfo& plane = *vPlanes[j];
            // Only planes of the shown tank whose number lies inside the panel fill a column.
            // Columns without such a plane stay absent, except at design time.
            if (plane.m_nTank != nTank || plane.m_nPlane < 0 || plane.m_nPlane >= CViewerLayout::kPlaneRows)
                continue;
            const auto k = static_cast<std::size_t>(plane.m_nPlane);
            auto& column = content.aColumns[k];
            column.bPresent = true;
            column.fLowest = m_pConnection->PlaneMin(static_cast<int>(j));
            column.fHighest = m_pConnection->PlaneMax(static_cast<int>(j));
            column.fThreshold = m_afAlarmThreshold[k];
            // A value box is veiled only when Ready and the server is lost, the plane is stale, or
            // the plane holds old data.
            content.abOld[k] = bVeil && (bNoServer || m_pConnection->PlaneStale(static_cast<int>(j)) ||
                                         m_pConnection->PlaneHoldsOldData(static_cast<int>(j)));
        }
    }
    // A failed frame update makes the paint treat the layout as invalid.
    return m_frame.Update(m_layout, content, m_vAlarmIntervals, m_fontMain, this);
}

void CPyrolanViewerCtrl::paintEvent(QPaintEvent* pEvent)
{
    QPainter painter(this);
    const QRect rcBounds = rect();
    const QRegion& rgnUpdate = pEvent->region();

    // A change of bounds invalidates the layout even when no resize event preceded the paint.
    if (rcBounds != m_layout.m_rcLastBounds)
        m_bLayoutValid = false;
    if (!m_bLayoutValid)
        m_bLayoutValid = CalcLayout(rcBounds);
    const QRect& rcImage = m_layout.m_rcImage;
    // The picture is drawn only when the update region reaches it.
    const bool bPicture = m_bLayoutValid && m_layout.HasPicture() && rgnUpdate.intersects(rcImage);
    bool bGreyed = false;
    const QStringList vFreshness = FreshnessLines(bGreyed);
    const int nPlaneIndex = GetPlaneIndex();
    // The picture is brought up to date at every paint that needs it or its range; a paint of other
    // parts only (the panel's values, one button) neither renders nor copies it.
    if (m_bLayoutValid && m_layout.HasPicture() &&
        (bPicture || rgnUpdate.intersects(CKeptFrame::ScaleArea(m_layout)))) {
        const CViewerSettings& settings = ViewerSettings();
        CPlanePicture::Look look;
        look.rcImage = rcImage;
        // The threshold follows the same 0 to 5 rule as the history query.
        look.fThreshold =
            nPlaneIndex >= 0 && nPlaneIndex < 6 ? m_afAlarmThreshold[static_cast<std::size_t>(nPlaneIndex)] : 0.0f;
        look.bGreyed = bGreyed;
        look.pMeasure = m_pMeasure.get();
        look.fExpandFraction = settings.m_fExpandFraction;
        look.fCrossFraction = settings.m_fCrossFraction;
        RenderPlane(m_pConnection->GetPlaneListIndex(), look);
    }
    // The frame is copied from its strips wherever the picture does not cover the update region.
    const bool bFrame = !bPicture || !rcImage.contains(rgnUpdate.boundingRect());
    // A failed frame falls through to the no-layout path below on this same paint.
    if (m_bLayoutValid && bFrame && !UpdateFrame(bGreyed))
        m_bLayoutValid = false;
    if (!m_bLayoutValid) {
        // Without a layout, the background gets the no-layout text on an opaque button-face
        // backing.
        CViewerPainter::DrawBackground(painter, rcBounds, this);
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(CViewerPainter::ButtonFace(this));
        CViewerPainter::DrawStatusText(painter, rcBounds, QString::fromUtf8(kTextNoLayout), this);
        return;
    }

    if (bFrame)
        m_frame.Draw(painter, rgnUpdate);
    if (bPicture) {
        CViewerPainter::DrawPicture(painter, m_layout, m_picture.Image());
        // Tick lines are drawn into the picture after it, so they lie over its pixels.
        CViewerPainter::DrawTicksInto(painter, m_layout, rcImage);
    }
    if (m_layout.HasPicture()) {
        // Labels are prepared from the current spots at every paint, and drawn when the picture or
        // their own area is repainted.
        m_spotLabels.Prepare(m_picture.ColdSpots(), m_fontMain, m_fontSmall);
        if (bPicture || rgnUpdate.intersects(m_spotLabels.Area()))
            m_spotLabels.Draw(painter);
    }

    // The bands go last, legible over whatever the picture shows.
    if (bPicture)
        CFreshnessPainter::DrawBand(painter, rcImage, vFreshness, m_fontMain);
    // Status texts may contain CRLF breaks, which are turned into plain line feeds before drawing.
    if (!GetStatusText().isEmpty()) {
        painter.setFont(font());
        CViewerPainter::DrawStatusText(painter, rcBounds,
                                       GetStatusText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
    }
}
