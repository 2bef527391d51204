// The alarm strip of the display's window.
#include "CAlarmStrip.h"

#include "AlarmTexts.h"
#include "NumberText.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Background of an unacknowledged entry, and also the text colour UpdateStatus gives the status
// label while a failure is pending.
const QColor kUnackedBack(200, 0, 0);

// A selected entry keeps its colours, as an unacknowledged one must stay red, and is framed instead.
class CEntryDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the item as if unselected, so its own background and foreground survive, and then
    // draws the frame only for a selected item.
    void paint(QPainter* pPainter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(pPainter, plain, index);
        if (!option.state.testFlag(QStyle::State_Selected))
            return;
        // save and restore keep the frame's pen and brush from leaking into later painting with
        // the same painter.
        pPainter->save();
        pPainter->setPen(QPen(option.palette.color(QPalette::Text), 2));
        pPainter->setBrush(Qt::NoBrush);
        // The 2-pixel pen is centred on the rectangle's edge, so insetting by 1 on each side keeps
        // the whole frame inside option.rect.
        pPainter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
        pPainter->restore();
    }
};

// The plane, the time since the alarm began and the lowest value, joined by middle dots; an
// acknowledged alarm gets one more segment. The same text heads the comment dialog.
QString EntryText(const CActiveAlarm& alarm)
{
    QString strText = QStringLiteral("%1 · с %2 · %3")
                          .arg(AlarmPlaneText(alarm.nTank, alarm.nPlane), AlarmTimeText(alarm.ftSince),
                               AlarmLowestText(alarm.type, alarm.fLowest));
    if (alarm.bAcknowledged)
        strText += QStringLiteral(" · квитирована");
    return strText;
}

// Plane and start, then either the no-data line or the minimum against its threshold with the
// spot's centre and area. Then the acknowledgement state, with time and user, and the comment in
// quotes only when it is not empty.
QString EntryToolTip(const CActiveAlarm& alarm)
{
    QStringList vLines{AlarmPlaneText(alarm.nTank, alarm.nPlane),
                       QStringLiteral("С %1").arg(AlarmTimeText(alarm.ftSince))};
    if (alarm.type == eAlarmType::NoData) {
        vLines << QStringLiteral("Нет данных с плоскости");
    } else {
        vLines << QStringLiteral("Минимум: %1 (порог %2)")
                      .arg(AlarmTemperatureText(alarm.fLowest), AlarmTemperatureText(alarm.fThreshold));
        // The floats are cast to double because printf-style variadic formatting takes doubles for
        // %f.
        vLines << QString::fromStdString(FormatText("Центр: %.1fм x %.1fм, площадь: ~%.1f кв.м",
                                                    static_cast<double>(alarm.fXMetres),
                                                    static_cast<double>(alarm.fYMetres),
                                                    static_cast<double>(alarm.fAreaM2)));
    }
    if (!alarm.bAcknowledged) {
        vLines << QStringLiteral("Не квитирована");
    } else {
        QString strAck = QStringLiteral("Квитирована %1: %2")
                             .arg(AlarmTimeText(alarm.ftAcknowledged), QString::fromStdString(alarm.strAckUser));
        if (!alarm.strAckComment.empty())
            strAck += QStringLiteral(", «%1»").arg(QString::fromStdString(alarm.strAckComment));
        vLines << strAck;
    }
    return vLines.join(QLatin1Char('\n'));
}

// Default CommentPrompt: a modal text dialog whose label repeats the entry's text. OK with an
// empty comment still yields a value; only Cancel yields nullopt.
std::optional<QString> AskComment(QWidget* pParent, const CActiveAlarm& alarm)
{
    bool bOk = false;
    const QString strComment = QInputDialog::getText(
        pParent, QStringLiteral("Квитирование"),
        QStringLiteral("%1\nКомментарий (необязательно):").arg(EntryText(alarm)), QLineEdit::Normal, {}, &bOk);
    return bOk ? std::optional<QString>(strComment) : std::nullopt;
}

} // namespace

// The prompt starts as AskComment; SetCommentPrompt may replace it at any time before an
// acknowledgement.
CAlarmStrip::CAlarmStrip(CAlarmsClient& client, QWidget* pParent)
    : QWidget(pParent), m_client(client), m_fnPrompt(AskComment)
{
    m_pLayout = new QHBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(4);

    m_pStatus = new QLabel(this);
    m_pEntries = new QListWidget(this);
    m_pEntries->setFlow(QListView::LeftToRight);
    m_pEntries->setWrapping(false);
    m_pEntries->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_pEntries->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pEntries->setSpacing(1);
    m_pEntries->setContextMenuPolicy(Qt::CustomContextMenu);
    // The delegate is parented to the list, so it is deleted with it.
    m_pEntries->setItemDelegate(new CEntryDelegate(m_pEntries));
    // One line of entries and room for the scroll bar that many alarms need.
    const int nFrame = m_pEntries->frameWidth();
    // For example, a 16-pixel font line, the fixed 8, a 16-pixel scroll bar and a 1-pixel frame
    // give 16 + 8 + 16 + 2 = 42 pixels.
    m_pEntries->setFixedHeight(fontMetrics().height() + 8 + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                               2 * nFrame);
    m_pAck = new QPushButton(QStringLiteral("Квитировать"), this);
    auto* pJournal = new QPushButton(QStringLiteral("Журнал тревог"), this);
    m_pLayout->addWidget(m_pStatus);
    m_pLayout->addWidget(m_pEntries, 1);
    m_pLayout->addWidget(m_pAck);
    m_pLayout->addWidget(pJournal);
    // The same height with alarms and without: the grid below never moves.
    setFixedHeight(std::max(m_pEntries->height(), m_pAck->sizeHint().height()));

    // Show runs on every new alarm set and OnError on every failed client call.
    connect(&m_client, &CAlarmsClient::activeAlarmsChanged, this, &CAlarmStrip::Show);
    connect(&m_client, &CAlarmsClient::errorOccurred, this, &CAlarmStrip::OnError);
    // A successful acknowledgement clears only an acknowledgement failure; a Follow failure stays
    // until the next alarm set reaches Show.
    connect(&m_client, &CAlarmsClient::acknowledged, this, [this] {
        if (m_failed == CAlarmsClient::eCall::Acknowledge)
            m_failed.reset();
        UpdateStatus();
    });
    // AlarmOf gives null for an item whose id is no longer in m_vAlarms, and then nothing is
    // emitted.
    connect(m_pEntries, &QListWidget::itemClicked, this, [this](QListWidgetItem* pItem) {
        if (const CActiveAlarm* pAlarm = AlarmOf(pItem))
            emit planeChosen(pAlarm->nTank, pAlarm->nPlane);
    });
    connect(m_pEntries, &QListWidget::itemSelectionChanged, this, &CAlarmStrip::UpdateAckButton);
    connect(m_pEntries, &QWidget::customContextMenuRequested, this, &CAlarmStrip::ShowMenu);
    connect(m_pAck, &QPushButton::clicked, this, &CAlarmStrip::AcknowledgeSelected);
    connect(pJournal, &QPushButton::clicked, this, &CAlarmStrip::journalRequested);
    // Fills the strip at once from the client's current set instead of waiting for the first
    // change signal.
    Show(m_client.ActiveAlarms());
}

// Empty while the label is hidden, that is, while alarms are listed and no failure is pending.
QString CAlarmStrip::StatusText() const { return m_pStatus->isHidden() ? QString() : m_pStatus->text(); }

void CAlarmStrip::Show(const ActiveAlarmList& vAlarms)
{
    // A fresh alarm set shows that following works again, so only a Follow failure is cleared
    // here.
    if (m_failed == CAlarmsClient::eCall::Follow)
        m_failed.reset();
    // The selection is kept by alarm id, because clear() below deletes every item; -1 when nothing
    // is selected.
    const CActiveAlarm* pSelected = SelectedAlarm();
    const std::int64_t nSelected = pSelected != nullptr ? pSelected->nAlarmId : -1;
    m_vAlarms = vAlarms;
    // Unacknowledged first, then the latest ftSince first; stable_sort keeps the client's order
    // among equal keys. For example, A (unacknowledged, 10:00), B (acknowledged, 11:00) and C
    // (unacknowledged, 10:30) become C, A, B.
    std::stable_sort(m_vAlarms.begin(), m_vAlarms.end(), [](const CActiveAlarm& a, const CActiveAlarm& b) {
        if (a.bAcknowledged != b.bAcknowledged)
            return !a.bAcknowledged;
        return a.ftSince > b.ftSince;
    });
    m_pEntries->clear();
    for (const CActiveAlarm& alarm : m_vAlarms) {
        auto* pItem = new QListWidgetItem(EntryText(alarm), m_pEntries);
        // AlarmOf, and through it the selection restore, finds the alarm by this id.
        pItem->setData(Qt::UserRole, QVariant::fromValue<qint64>(alarm.nAlarmId));
        pItem->setToolTip(EntryToolTip(alarm));
        // Acknowledged entries keep the delegate's default colours.
        if (!alarm.bAcknowledged) {
            pItem->setBackground(kUnackedBack);
            pItem->setForeground(Qt::white);
        }
        if (alarm.nAlarmId == nSelected)
            pItem->setSelected(true);
    }
    // UpdateAckButton also runs when no selection was restored, for example when the selected
    // alarm left the set.
    UpdateStatus();
    UpdateAckButton();
}

// Records which call failed and its detail text for the status label. Journal failures never reach
// the strip.
void CAlarmStrip::OnError(CAlarmsClient::eCall call, const QString& strText)
{
    if (call == CAlarmsClient::eCall::Journal)
        return;  // the journal's window says its own
    m_failed = call;
    m_strErrorDetail = strText;
    UpdateStatus();
}

void CAlarmStrip::UpdateStatus()
{
    // Without alarms the strip says so; a failure is said also beside the alarms last known.
    QPalette palette = this->palette();
    // Follow names the lost connection; any other recorded call names a refused acknowledgement.
    // Both are shown in the alarm red, with the detail text as tooltip.
    if (m_failed) {
        m_pStatus->setText(*m_failed == CAlarmsClient::eCall::Follow ? QStringLiteral("Нет связи с сервером тревог")
                                                                    : QStringLiteral("Квитирование не принято"));
        m_pStatus->setToolTip(m_strErrorDetail);
        palette.setColor(QPalette::WindowText, kUnackedBack);
    } else {
        m_pStatus->setText(QStringLiteral("Тревог нет"));
        m_pStatus->setToolTip({});
    }
    // The palette is set in both branches, so the red goes away once the failure clears.
    m_pStatus->setPalette(palette);
    // With three alarms and a Follow failure, both the label and the entries show. With no alarms
    // and no failure, only the "no alarms" label shows.
    m_pStatus->setVisible(m_failed || m_vAlarms.isEmpty());
    m_pEntries->setVisible(!m_vAlarms.isEmpty());
    // Without alarms the label takes the list's stretch and fills the row; with alarms it shrinks
    // to its text.
    m_pLayout->setStretchFactor(m_pStatus, m_vAlarms.isEmpty() ? 1 : 0);
}

void CAlarmStrip::UpdateAckButton()
{
    const CActiveAlarm* pAlarm = SelectedAlarm();
    // Disabled with no selection and for an alarm already acknowledged.
    m_pAck->setEnabled(pAlarm != nullptr && !pAlarm->bAcknowledged);
}

const CActiveAlarm* CAlarmStrip::AlarmOf(const QListWidgetItem* pItem) const
{
    if (pItem == nullptr)
        return nullptr;
    // The returned pointer points into m_vAlarms and is valid only until the next Show replaces
    // that list.
    const qint64 nId = pItem->data(Qt::UserRole).toLongLong();
    const auto it = std::find_if(m_vAlarms.begin(), m_vAlarms.end(),
                                 [nId](const CActiveAlarm& alarm) { return alarm.nAlarmId == nId; });
    return it != m_vAlarms.end() ? &*it : nullptr;
}

const CActiveAlarm* CAlarmStrip::SelectedAlarm() const
{
    const QList<QListWidgetItem*> vSelected = m_pEntries->selectedItems();
    // Only the first selected item counts.
    return vSelected.isEmpty() ? nullptr : AlarmOf(vSelected.front());
}

void CAlarmStrip::AcknowledgeSelected()
{
    const CActiveAlarm* pAlarm = SelectedAlarm();
    if (pAlarm == nullptr || pAlarm->bAcknowledged)
        return;
    // The set may change while the dialog is open: the alarm is kept by value.
    const CActiveAlarm alarm = *pAlarm;
    // Blocks while the dialog is open. Acknowledge is called whenever the prompt returns a value,
    // an empty comment included.
    const std::optional<QString> strComment = m_fnPrompt(this, alarm);
    if (strComment)
        m_client.Acknowledge(alarm.nAlarmId, *strComment);
}

void CAlarmStrip::ShowMenu(const QPoint& pt)
{
    QListWidgetItem* pItem = m_pEntries->itemAt(pt);
    const CActiveAlarm* pAlarm = AlarmOf(pItem);
    if (pAlarm == nullptr)
        return;
    // Makes the right-clicked item current, so AcknowledgeSelected, reached from the menu, acts on
    // it.
    m_pEntries->setCurrentItem(pItem);
    QMenu menu(this);
    QAction* pShow = menu.addAction(QStringLiteral("Показать плоскость"));
    QAction* pAck = menu.addAction(QStringLiteral("Квитировать"));
    pAck->setEnabled(!pAlarm->bAcknowledged);
    // The plane is copied before exec, whose event loop may run Show, replace m_vAlarms and leave
    // pAlarm dangling.
    const int nTank = pAlarm->nTank;
    const int nPlane = pAlarm->nPlane;
    // The point comes in viewport coordinates. exec returns null when the menu is dismissed, which
    // matches neither action.
    QAction* pChosen = menu.exec(m_pEntries->viewport()->mapToGlobal(pt));
    if (pChosen == pShow)
        emit planeChosen(nTank, nPlane);
    else if (pChosen == pAck)
        AcknowledgeSelected();
}
