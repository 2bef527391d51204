// The viewer control: a widget that shows one plane of one tank, live or from the history.
#pragma once

#include "CAlarmInterval.h"
#include "CColdSpot.h"
#include "CHistoryTimeline.h"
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
#include <memory>

class CFontTextMeasure;

class Q_DECL_EXPORT CPyrolanViewerCtrl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int TankIndex READ GetTankIndex WRITE SetTankIndex)
    Q_PROPERTY(int PlaneIndex READ GetPlaneIndex WRITE SetPlaneIndex)
public:
    explicit CPyrolanViewerCtrl(QWidget* pParent = nullptr);
    // A control whose worker creates its broker through the factory (a private bus, in tests).
    CPyrolanViewerCtrl(CViewerConnection::BrokerFactory factory, QWidget* pParent);
    ~CPyrolanViewerCtrl() override;

    int GetTankIndex() const;
    void SetTankIndex(int nTankIndex);
    int GetPlaneIndex() const;
    void SetPlaneIndex(int nPlaneIndex);
    ViewerState GetState() const;
    QString GetErrorText() const;            // the last failure text, empty when none
    QString GetStatusText() const;           // what the control shows instead of a picture; empty in Ready
    std::uint64_t GetLiveCopyCount() const;  // LIVE copies of the shown plane since Ready (0: no data yet)
    ViewerFreshness GetFreshness() const;    // how current the shown data are (Unknown before Ready)
    QString GetFreshnessText() const;        // the band's lines over the picture, empty when there is none
    FILETIME64 GetLastDataTime() const;      // when the shown plane's data were measured, 0 when not known

    // History mode as the operator sees it (for containers and tests).
    bool IsHistoryMode() const { return m_bHistoryMode; }
    FILETIME64 GetShownTime() const { return m_ftShown; }
    CHistoryTimeline::Window GetTimeWindow() const { return m_window; }
    const std::vector<CAlarmInterval>& GetAlarmIntervals() const { return m_vAlarmIntervals; }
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

private:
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
    // The panel band that holds the value boxes, repainted when another plane changed.
    QRect PanelValueBand() const;
    // The freshness band's lines and whether the shown plane's data are old.
    QStringList FreshnessLines(bool& bGreyed) const;

    // History mode: entering it at the present time, loading the image nearest a time, the button
    // commands. Every call asks the server on this thread with a bounded bus time-out.
    void EnterHistory();
    void LoadHistory(FILETIME64 ftTime, bool bCentre);
    void FindAlarm(bool bForward);
    void StepHistory(bool bForward);
    void ZoomTimeline(bool bIn);
    void ChooseTime();
    void LeaveHistory();
    void HistoryCommand(int nId);
    // Has the server fill the HISTORY region and copies the image into the history plane when the region
    // holds the image the fill answered and it fits the plane's buffer; S_OK with the plane filled,
    // otherwise the plane stays untouched.
    HRESULT FillHistoryImage(IPyrolanBrokerHistory& history, int nTank, int nPlane, std::int32_t ftNeedH,
                             std::int32_t ftNeedL);
    // The metre sizes of the live plane shown, which a history image takes over (0 without a plane).
    void ShownPlaneMetres(int& nDX, int& nDY) const;
    void SetEmptyHistoryImage(int nTank, int nPlane);
    void SetButtonEnabled(int nId, bool bEnabled);

    // The cell readout under the pointer and the cursor a click there deserves.
    QString HoverText(QPoint pt) const;
    void UpdateCursor(QPoint pt);
    // After a change of state the cursor follows without waiting for the mouse to move: chosen for the
    // pointer's position when it is over the control, else for no part of it.
    void OnStateMaybeChanged();
    void ShowTooltip(QPoint pt);

    std::array<float, 6> m_afAlarmThreshold{};
    CViewerPalette m_aPalette;
    QFont m_fontMain;
    QFont m_fontSmall;
    std::unique_ptr<CFontTextMeasure> m_pMeasure;
    CViewerLayout m_layout;
    CPlanePicture m_picture;
    QImage m_imageScale;
    QImage m_imageScaleGreyed;  // made again when m_imageScale's cache key differs from the one kept
    qint64 m_nScaleGreyedOf = 0;
    bool m_bLayoutValid = false;

    bool m_bHistoryMode = false;
    bool m_bHistoryBusy = false;  // a history request runs: clicks are ignored
    FILETIME64 m_ftShown = 0;
    CHistoryTimeline::Window m_window;
    std::vector<CAlarmInterval> m_vAlarmIntervals;
    std::vector<float> m_vHistoryCells;  // a history image before it is accepted; only grows

    bool m_bTracking = false;
    ViewerState m_nCursorState = ViewerState::Connecting;  // the state the cursor was last chosen for
    QString m_strTip;
    std::unique_ptr<CViewerConnection> m_pConnection;
};
