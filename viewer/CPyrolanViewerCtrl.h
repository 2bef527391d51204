// The viewer control: a widget that shows one plane of one tank, live or from the history.
#pragma once

#include "CAlarmInterval.h"
#include "CColdSpot.h"
#include "CColdSpotLabels.h"
#include "CHistoryRequest.h"
#include "CHistoryTimeline.h"
#include "CKeptFrame.h"
#include "CPlanePicture.h"
#include "CViewerConnection.h"
#include "CViewerLayout.h"
#include "CViewerPalette.h"
#include "ViewerFreshness.h"
#include "ViewerState.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CFontTextMeasure;

class Q_DECL_EXPORT CPyrolanViewerCtrl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int TankIndex READ GetTankIndex WRITE SetTankIndex)
    Q_PROPERTY(int PlaneIndex READ GetPlaneIndex WRITE SetPlaneIndex)
public:
    explicit CPyrolanViewerCtrl(QWidget* pParent = nullptr);
    // A control whose worker creates its broker through the factory (a private bus, in tests).
    CPyrolanViewerCtrl(CViewerConnection::BrokerFactory factory, QWidget* pParent);
    // A control on a form designer's page: it draws its plane's test pattern with scale, axes and
    // panel and never reaches for a server.
    struct DesignTime {};
    CPyrolanViewerCtrl(DesignTime, QWidget* pParent);
    // Stops the worker and a history request under way (RequestStop, then waits for both).
    ~CPyrolanViewerCtrl() override;
    // Asks the worker and a history request under way to end, without waiting for them; the
    // destructor then waits. A window that closes many controls asks all of them first, so that their
    // waits overlap instead of adding up.
    void RequestStop();

    int GetTankIndex() const;
    void SetTankIndex(int nTankIndex);
    int GetPlaneIndex() const;
    void SetPlaneIndex(int nPlaneIndex);
    // The setters by the names that code generated from a Qt Designer form calls (set<Property>).
    void setTankIndex(int nTankIndex) { SetTankIndex(nTankIndex); }
    void setPlaneIndex(int nPlaneIndex) { SetPlaneIndex(nPlaneIndex); }
    bool IsDesignTime() const { return m_bDesignTime; }
    ViewerState GetState() const;
    QString GetErrorText() const;            // the last failure text, empty when none
    QString GetStatusText() const;           // what the control shows instead of a picture; empty in Ready
    std::uint64_t GetLiveCopyCount() const;  // LIVE copies of the shown plane since Ready (0: no data yet)
    // The shown plane's last whole LIVE copy is of a publication of the server and holds a measured cell:
    // the server publishes its planes before any trace came, and a line without a fibre section never has
    // values.
    bool HoldsMeasuredData() const;
    ViewerFreshness GetFreshness() const;    // how current the shown data are (Unknown before Ready)
    QString GetFreshnessText() const;        // the band's lines over the picture, empty when there is none
    FILETIME64 GetLastDataTime() const;      // when the shown plane's data were measured, 0 when not known

    // History mode as the operator sees it (for containers and tests).
    bool IsHistoryMode() const { return m_bHistoryMode; }
    FILETIME64 GetShownTime() const { return m_ftShown; }
    CHistoryTimeline::Window GetTimeWindow() const { return m_window; }
    const std::vector<CAlarmInterval>& GetAlarmIntervals() const { return m_vAlarmIntervals; }
    // A history request runs (until its result has been shown or dropped): clicks that would start
    // another are ignored meanwhile.
    bool IsHistoryBusy() const { return m_nHistoryRunning != 0; }
    // The rectangles, labels and enabled flags of the last layout.
    const CViewerLayout& GetLayout() const { return m_layout; }
    // How often the picture was coloured, scaled and searched for cold spots (for tests).
    std::uint64_t GetPictureRenderCount() const { return m_picture.RenderCount(); }

public slots:
    bool SelectPlane(int nTankIndex, int nPlaneIndex);
    void AboutBox();

signals:
    void ViewerChanged();  // on the user-interface thread, after the state or the shown data changed
    void FreshnessChanged();  // on the user-interface thread, after GetFreshness or the band changed

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    // Tooltips give whole the labels that were drawn cut.
    bool event(QEvent* pEvent) override;

private slots:
    // Takes the reports the worker and the history request left, on the user-interface thread.
    void OnReports();

private:
    CPyrolanViewerCtrl(CViewerConnection::BrokerFactory factory, bool bDesignTime, QWidget* pParent);

    // From the worker's or the request's thread: the report is left under m_mutexReports and a call
    // without arguments is posted. The lock hands the report over where ThreadSanitizer sees it; Qt's
    // event queue, whose locks it cannot see, carries no data.
    void PostReport(const std::function<void()>& fnLeave);
    // A report of the worker, handled on the user-interface thread.
    void OnWorkerNotify(CViewerConnection::eNotify what);
    void StartWorker();
    void StopWorker();
    // Renews the axis labels for the shown plane and repaints everything.
    void SelectionChanged();

    // Fonts, text extents, every rectangle and the scale bitmap for the bounds; false when the
    // picture or scale buffer cannot be had.
    bool CalcLayout(const QRect& rcBounds);
    // Metre labels of both axes for plane-list position p.
    void UpdateAxisLabels(int p);
    // Hands the shown plane's cells (the test pattern without a plane) to the picture and brings the
    // picture up to date with them.
    void RenderPlane(int nPosition, const CPlanePicture::Look& look);
    // Brings the kept frame up to what the control shows now; false when its buffers cannot be had.
    bool UpdateFrame(bool bGreyed);
    // The freshness band's lines and whether the shown plane's data are old.
    QStringList FreshnessLines(bool& bGreyed) const;

    // History mode: entering it at the present time, loading the image nearest a time, the button
    // commands. Requests to the server run on the history request's thread; their results come back
    // to this thread through OnHistoryResult.
    void EnterHistory();
    void LoadHistory(FILETIME64 ftTime, bool bCentre);
    void FindAlarm(bool bForward);
    void StepHistory(bool bForward);
    void ZoomTimeline(bool bIn);
    void ChooseTime();
    void LeaveHistory();
    void HistoryCommand(int nId);
    // Starts a request for the shown tank and plane; without a history interface or buffer the
    // control is Failed instead. Ignored while another request runs.
    void StartHistoryRequest(CHistoryRequest::eKind kind, FILETIME64 ftTime, bool bCentre, bool bForward);
    // A request has ended: its result is shown when it is still the latest request and history mode is on.
    void OnHistoryResult(const CHistoryRequest::Result& result);
    // Takes a history image into the history plane when it fits its buffer; false otherwise.
    bool TakeHistoryImage(const CHistoryRequest::Result& result);
    // The metre sizes of the live plane shown, which a history image takes over (0 without a plane).
    void ShownPlaneMetres(int& nDX, int& nDY) const;
    void SetEmptyHistoryImage(int nTank, int nPlane);
    void SetButtonEnabled(int nId, bool bEnabled);

    // The cell readout under the pointer and the cursor a click there deserves.
    QString HoverText(QPoint pt) const;
    void UpdateCursor(QPoint pt);
    // The cursor for the pointer's position when it is over the control, else for no part of it.
    void UpdateCursorHere();
    // After a change of state the cursor follows without waiting for the mouse to move: chosen for the
    // pointer's position when it is over the control, else for no part of it.
    void OnStateMaybeChanged();
    void ShowTooltip(QPoint pt);

    const bool m_bDesignTime;
    std::array<float, 6> m_afAlarmThreshold{};
    CViewerPalette m_aPalette;
    QFont m_fontMain;
    QFont m_fontSmall;
    std::unique_ptr<CFontTextMeasure> m_pMeasure;
    CViewerLayout m_layout;
    CPlanePicture m_picture;
    CColdSpotLabels m_spotLabels;
    CKeptFrame m_frame;
    QImage m_imageScale;
    QImage m_imageScaleGreyed;  // made again when m_imageScale's cache key differs from the one kept
    qint64 m_nScaleGreyedOf = 0;
    bool m_bLayoutValid = false;

    bool m_bHistoryMode = false;
    bool m_bDialogOpen = false;  // the date dialog runs its own event loop: clicks here are ignored
    FILETIME64 m_ftShown = 0;
    CHistoryTimeline::Window m_window;
    std::vector<CAlarmInterval> m_vAlarmIntervals;
    std::uint64_t m_nHistoryRunning = 0;  // the serial of the request under way, 0 when none
    bool m_bHistoryAbandoned = false;     // its result is not to be shown (history mode was left)

    bool m_bTracking = false;
    ViewerState m_nCursorState = ViewerState::Connecting;  // the state the cursor was last chosen for
    QString m_strTip;
    std::mutex m_mutexReports;
    std::vector<CViewerConnection::eNotify> m_vNotifies;     // left by the worker
    std::vector<CHistoryRequest::Result> m_vHistoryResults;  // left by the history request
    bool m_bReportsPosted = false;                           // a call to OnReports is on its way

    std::unique_ptr<CViewerConnection> m_pConnection;
    std::unique_ptr<CHistoryRequest> m_pHistoryRequest;
};
