// The viewer control: properties, state texts, worker reports and painting order.
#include "CPyrolanViewerCtrl.h"

#include "CViewerSettings.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"

#include <QDBusConnection>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QStyle>

namespace {

const char* const kTextConnecting = "...инициализация...";
const char* const kTextNotWorking =
    "!!! НЕ РАБОТАЕТ !!!\r\nНажмите на окно, чтобы повторить попытку подклчюения к серверу";

CViewerConnection::BrokerFactory SessionBusFactory()
{
    return [](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>& fnStop) {
        return CreatePyrolanBroker(kBrokerClassId, ppBroker, QDBusConnection::sessionBus(), fnStop);
    };
}

}  // namespace

CPyrolanViewerCtrl::CPyrolanViewerCtrl(QWidget* pParent) : CPyrolanViewerCtrl(SessionBusFactory(), pParent) {}

CPyrolanViewerCtrl::CPyrolanViewerCtrl(CViewerConnection::BrokerFactory factory, QWidget* pParent)
    : QWidget(pParent)
{
    // Every pixel is painted on each paint: no background erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (int k = 0; k < static_cast<int>(m_afAlarmThreshold.size()); ++k)
        m_afAlarmThreshold[static_cast<std::size_t>(k)] = ViewerSettings().AlarmThreshold(k);
    m_pConnection = std::make_unique<CViewerConnection>(std::move(factory), [this](CViewerConnection::eNotify what) {
        // From the worker: only posted, handled on the user-interface thread.
        QMetaObject::invokeMethod(this, [this, what] { OnWorkerNotify(what); }, Qt::QueuedConnection);
    });
    StartWorker();
}

CPyrolanViewerCtrl::~CPyrolanViewerCtrl() { StopWorker(); }

int CPyrolanViewerCtrl::GetTankIndex() const { return m_pConnection->GetTankIndex(); }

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

QString CPyrolanViewerCtrl::GetStatusText() const
{
    const ViewerState state = GetState();
    if (state == ViewerState::Ready)
        return {};
    const QString strError = GetErrorText();
    if (!strError.isEmpty())
        return strError;
    return QString::fromUtf8(state == ViewerState::Connecting ? kTextConnecting : kTextNotWorking);
}

std::uint64_t CPyrolanViewerCtrl::GetLiveCopyCount() const { return m_pConnection->LiveCopyCount(); }

void CPyrolanViewerCtrl::StartWorker() { m_pConnection->StartWorker(); }

void CPyrolanViewerCtrl::StopWorker() { m_pConnection->StopWorker(); }

void CPyrolanViewerCtrl::SelectionChanged()
{
    update();
    emit ViewerChanged();
}

void CPyrolanViewerCtrl::OnWorkerNotify(CViewerConnection::eNotify what)
{
    switch (what) {
    case CViewerConnection::eNotify::StateChanged:
    case CViewerConnection::eNotify::SelectionResolved:
        SelectionChanged();
        break;
    case CViewerConnection::eNotify::PlaneChanged:
        update();
        emit ViewerChanged();
        break;
    case CViewerConnection::eNotify::PanelChanged:
        update();
        break;
    }
}

void CPyrolanViewerCtrl::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    m_bLayoutValid = false;
    update();
}

void CPyrolanViewerCtrl::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton && GetState() == ViewerState::Failed) {
        StopWorker();
        StartWorker();
        return;
    }
    QWidget::mousePressEvent(pEvent);
}

void CPyrolanViewerCtrl::paintEvent(QPaintEvent* pEvent)
{
    QPainter painter(this);
    const QRect rcBounds = rect();
    const QColor colourFace = palette().color(QPalette::Button);
    painter.fillRect(pEvent->rect(), colourFace);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rcBounds.adjusted(0, 0, -1, -1));

    if (rcBounds != m_rcLastBounds)
        m_bLayoutValid = false;

    if (GetState() != ViewerState::Ready)
        DrawStatusText(painter, GetStatusText());
}

void CPyrolanViewerCtrl::DrawStatusText(QPainter& painter, const QString& strText)
{
    // Drawn last, on an opaque band across the control, so that it stays legible over the picture.
    const QString strShown = QString(strText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QRect rcBounds = rect().adjusted(1, 1, -1, -1);
    const QRect rcText = painter.fontMetrics().boundingRect(rcBounds, Qt::AlignCenter | Qt::TextWordWrap, strShown);
    const QRect rcBand(rcBounds.left(), rcText.top() - 4, rcBounds.width(), rcText.height() + 8);
    painter.fillRect(rcBand, palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rcBounds, Qt::AlignCenter | Qt::TextWordWrap, strShown);
}
