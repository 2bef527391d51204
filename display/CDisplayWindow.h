// The display program's window: viewer controls in place of an operator's screen, the alarm strip
// above them, and the snapshot that is written once every control shows live data.
#pragma once

#include "CDisplayOptions.h"
#include "CPlantGrid.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class CAlarmJournalWindow;
class CAlarmStrip;
class CAlarmsClient;
class CPyrolanViewerCtrl;
class QGridLayout;
class QVBoxLayout;

class CDisplayWindow : public QWidget {
    Q_OBJECT
public:
    // Makes a control (default: one that reaches the broker on the session bus).
    using ControlFactory = std::function<CPyrolanViewerCtrl*(QWidget* pParent)>;

    CDisplayWindow(const std::vector<CPlantCell>& vCells, const CDisplayOptions& options,
                   const ControlFactory& factory = {}, QWidget* pParent = nullptr);
    // Asks every control to stop before the first one is waited for: a server that hangs then costs
    // the close one wait, not one per control.
    ~CDisplayWindow() override;

    const std::vector<CPyrolanViewerCtrl*>& Controls() const { return m_vControls; }
    // True when every control is Ready and holds a live copy of its plane with measured cells (the
    // server publishes its planes before any trace came). A line without values does not hold it back.
    bool AllLive() const;
    // The first failure text a control ended with (Failed or Idle with a text), after the tank and plane
    // asked of it; empty when none.
    QString FailureText() const;
    // The least current state among the controls (no server before no instrument before stale before
    // waiting before live); Unknown until every control has judged its data.
    ViewerFreshness WindowFreshness() const;
    // Writes the window as a PNG; false when the file cannot be written.
    bool WriteSnapshot(const QString& strPath);
    // Columns (width) and rows (height) of the controls now: chosen for the window's shape.
    QSize GridShape() const { return m_grid; }

    // Puts the strip of the client's active alarms above the grid; its entries select their planes'
    // controls and its button opens the alarm journal.
    void AttachAlarms(CAlarmsClient& client);
    CAlarmStrip* AlarmStrip() const { return m_pStrip; }
    // Opens the journal's window, or raises the one open.
    CAlarmJournalWindow* ShowJournal();
    // Gives the control that shows the plane the focus and frames it; false when no control shows it.
    bool SelectPlane(int nTankIndex, int nPlaneIndex);
    CPyrolanViewerCtrl* SelectedControl() const { return m_pSelected; }

signals:
    // A single snapshot's run is over: exit code 0 when the snapshot was written, 1 with the message.
    void Finished(int nExitCode, const QString& strMessage);
    // A repeated snapshot was written (every --snapshot-every seconds, whatever the controls show).
    void SnapshotWritten(const QString& strPath);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    // F11 switches full screen on and off, Esc leaves it.
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    // Sizes and places the window on its screen's available area (--size wins) and arranges the grid.
    void FitScreen();
    // Puts the controls in the grid chosen for the window's size, in plant order, row by row.
    void Arrange(const QSize& windowSize);
    // The strip's fixed height with its gap; the grid has the rest of the window.
    int StripHeight() const;
    void OnViewerChanged();
    // The program's name with the window's state and, when it is not live, what the controls' band says.
    void UpdateTitle();
    // The single snapshot may be written: live data, or the state asked with --wait-for.
    bool SnapshotReady() const;
    static bool IsLive(const CPyrolanViewerCtrl* pControl);
    void OnTimeout();
    void OnRepeat();
    void Finish(int nExitCode, const QString& strMessage);

    CDisplayOptions m_options;
    std::vector<CPyrolanViewerCtrl*> m_vControls;
    std::vector<CPlantCell> m_vCells;  // the plane asked of each control
    QVBoxLayout* m_pOuter = nullptr;
    QGridLayout* m_pLayout = nullptr;
    CAlarmStrip* m_pStrip = nullptr;
    CAlarmsClient* m_pAlarms = nullptr;
    QPointer<CAlarmJournalWindow> m_pJournal;
    CPyrolanViewerCtrl* m_pSelected = nullptr;
    QSize m_grid;  // columns, rows
    bool m_bShown = false;
    QTimer m_timer;
    bool m_bFinished = false;
};
