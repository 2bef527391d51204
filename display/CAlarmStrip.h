// The strip of active alarms along the display's window: one entry per alarm, unacknowledged ones in
// red, a click shows the alarm's plane, an acknowledgement with an optional comment, the journal's button.
#pragma once

#include "CAlarmsClient.h"

#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class CAlarmStrip : public QWidget {
    Q_OBJECT
public:
    // Asks the operator for the acknowledgement's comment (may be empty); nullopt when they cancel.
    using CommentPrompt = std::function<std::optional<QString>(QWidget* pParent, const CActiveAlarm& alarm)>;

    explicit CAlarmStrip(CAlarmsClient& client, QWidget* pParent = nullptr);

    // Replaces the dialog that asks for the comment.
    void SetCommentPrompt(CommentPrompt fnPrompt) { m_fnPrompt = std::move(fnPrompt); }
    // One entry per active alarm, unacknowledged ones first, newest first; an entry's data is its alarm id.
    QListWidget* Entries() const { return m_pEntries; }
    // What the strip says beside its entries: no alarm, or the last failure.
    QString StatusText() const;
    // Asks for a comment and acknowledges the selected alarm, when it waits for one.
    void AcknowledgeSelected();

signals:
    void planeChosen(int nTank, int nPlane);
    void journalRequested();

private:
    void Show(const ActiveAlarmList& vAlarms);
    void OnError(CAlarmsClient::eCall call, const QString& strText);
    void UpdateStatus();
    void UpdateAckButton();
    void ShowMenu(const QPoint& pt);
    const CActiveAlarm* AlarmOf(const QListWidgetItem* pItem) const;
    const CActiveAlarm* SelectedAlarm() const;

    CAlarmsClient& m_client;
    ActiveAlarmList m_vAlarms;
    CommentPrompt m_fnPrompt;
    QHBoxLayout* m_pLayout = nullptr;
    QLabel* m_pStatus = nullptr;
    QListWidget* m_pEntries = nullptr;
    QPushButton* m_pAck = nullptr;
    std::optional<CAlarmsClient::eCall> m_failed;  // the last failure not yet made good
    QString m_strErrorDetail;
};
