// The display program's window: viewer controls in place of an operator's screen, and the snapshot
// that is written once every control shows live data.
#pragma once

#include "CDisplayOptions.h"
#include "CPlantGrid.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class CPyrolanViewerCtrl;

class CDisplayWindow : public QWidget {
    Q_OBJECT
public:
    // Makes a control (default: one that reaches the broker on the session bus).
    using ControlFactory = std::function<CPyrolanViewerCtrl*(QWidget* pParent)>;

    CDisplayWindow(const std::vector<CPlantCell>& vCells, const CDisplayOptions& options,
                   const ControlFactory& factory = {}, QWidget* pParent = nullptr);

    const std::vector<CPyrolanViewerCtrl*>& Controls() const { return m_vControls; }
    // True when every control is Ready with at least one live copy of its plane.
    bool AllLive() const;
    // The first failure text a control ended with (Failed or Idle with a text); empty when none.
    QString FailureText() const;
    // Writes the window as a PNG; false when the file cannot be written.
    bool WriteSnapshot(const QString& strPath);

signals:
    // A single snapshot's run is over: exit code 0 when the snapshot was written, 1 with the message.
    void Finished(int nExitCode, const QString& strMessage);
    // A repeated snapshot was written.
    void SnapshotWritten(const QString& strPath);

private:
    void OnViewerChanged();
    void OnTimeout();
    void OnRepeat();
    void Finish(int nExitCode, const QString& strMessage);

    CDisplayOptions m_options;
    std::vector<CPyrolanViewerCtrl*> m_vControls;
    QTimer m_timer;
    bool m_bFinished = false;
};
