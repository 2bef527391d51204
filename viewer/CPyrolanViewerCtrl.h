// The viewer control: a widget that shows one plane of one tank, live or from the history.
#pragma once

#include "CViewerConnection.h"
#include "ViewerState.h"

#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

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

public slots:
    bool SelectPlane(int nTankIndex, int nPlaneIndex);
    void AboutBox();

signals:
    void ViewerChanged();  // on the user-interface thread, after the state or the shown data changed

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;

private:
    // A report of the worker, handled on the user-interface thread.
    void OnWorkerNotify(CViewerConnection::eNotify what);
    void StartWorker();
    void StopWorker();
    // Renews the axis labels for the shown plane and repaints everything.
    void SelectionChanged();
    void DrawStatusText(class QPainter& painter, const QString& strText);

    std::array<float, 6> m_afAlarmThreshold{};
    bool m_bLayoutValid = false;
    QRect m_rcLastBounds;
    std::unique_ptr<CViewerConnection> m_pConnection;
};
