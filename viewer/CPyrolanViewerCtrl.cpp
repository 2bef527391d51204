// The viewer control: properties, state texts, worker reports and painting order.
#include "CPyrolanViewerCtrl.h"

#include "CColdSpotFinder.h"
#include "CFontTextMeasure.h"
#include "CPlaneImageRenderer.h"
#include "CSmoothImageScaler.h"
#include "CViewerPainter.h"
#include "CViewerSettings.h"
#include "ViewerRect.h"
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

const char* const kTextNoLayout = "!!! ОКНО НЕ ИНИЦИАЛИЗИРОВАНО !!!";
const char* const kTextConnecting = "...инициализация...";
const char* const kTextNotWorking =
    "!!! НЕ РАБОТАЕТ !!!\r\nНажмите на окно, чтобы повторить попытку подклчюения к серверу";

// Each broker call of the worker waits at most this long, so that stopping the worker never holds the
// user-interface thread for much longer.
constexpr std::int32_t kWorkerCallTimeoutMs = 1000;

CViewerConnection::BrokerFactory SessionBusFactory()
{
    return [](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>& fnStop) {
        return CreatePyrolanBroker(kBrokerClassId, ppBroker, QDBusConnection::sessionBus(), fnStop,
                                   kWorkerCallTimeoutMs);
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
    m_pRenderer = std::make_unique<CPlaneImageRenderer>(m_aPalette, std::make_unique<CSmoothImageScaler>());
    m_pConnection = std::make_unique<CViewerConnection>(std::move(factory), [this](CViewerConnection::eNotify what) {
        // From the worker: only posted, handled on the user-interface thread.
        QMetaObject::invokeMethod(this, [this, what] { OnWorkerNotify(what); }, Qt::QueuedConnection);
    });
    StartWorker();
}

CPyrolanViewerCtrl::~CPyrolanViewerCtrl()
{
    // The worker goes first: nothing reports or copies while the rest is taken down.
    StopWorker();
}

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
    UpdateAxisLabels(m_pConnection->GetPlaneListIndex());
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
        if (m_bLayoutValid)
            update();
        emit ViewerChanged();
        break;
    case CViewerConnection::eNotify::PanelChanged:
        if (m_bLayoutValid)
            update(PanelValueBand());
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

QRect CPyrolanViewerCtrl::PanelValueBand() const
{
    const auto& rows = m_layout.m_vPlaneRows;
    return RectLTRB(rows.front().rcMax.x(), rows.front().rcMax.y(), RightEdge(rows.back().rcMax),
                    BottomEdge(rows.front().rcMin));
}

bool CPyrolanViewerCtrl::CalcLayout(const QRect& rcBounds)
{
    if (!m_pMeasure) {
        m_fontMain = CFontTextMeasure::MakeMainFont(ViewerSettings());
        m_fontSmall = CFontTextMeasure::MakeSmallFont(m_fontMain);
        m_pMeasure = std::make_unique<CFontTextMeasure>(m_fontMain, m_fontSmall);
    }
    m_layout.Calc(rcBounds, m_pMeasure->MainExtent(CViewerLayout::kValueText),
                  m_pMeasure->MainExtent(CViewerLayout::kTimeText));
    if (m_layout.HasPicture()) {
        m_imageScale = CPlaneImageRenderer::MakeScaleImage(m_aPalette, m_layout.m_rcScale.size());
        // The picture buffer only grows; its size follows the picture.
        if (m_imagePicture.size() != m_layout.m_rcImage.size())
            m_imagePicture = QImage(m_layout.m_rcImage.size(), QImage::Format_RGB32);
        if (m_imageScale.isNull() || m_imagePicture.isNull())
            return false;
    } else {
        m_imageScale = QImage();
        m_imagePicture = QImage();
    }
    UpdateAxisLabels(m_pConnection->GetPlaneListIndex());
    return true;
}

void CPyrolanViewerCtrl::UpdateAxisLabels(int p)
{
    int nDX = 0, nDY = 0;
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

bool CPyrolanViewerCtrl::RenderPlane(int nPosition, float& fLowest, float& fHighest, float fThreshold)
{
    std::vector<CColdSpot> vSpots;
    const CPlaneImageRenderer::ColdSpotSearch search{m_pMeasure.get(), ViewerSettings().m_fExpandFraction};
    bool bRendered = false;
    {
        std::lock_guard<std::mutex> listLock(m_pConnection->PlanesMutex());
        const auto& vPlanes = m_pConnection->Planes();
        if (vPlanes.empty())
            return false;
        const CPlaneInfo& plane = *vPlanes[static_cast<std::size_t>(
            std::clamp(nPosition, 0, static_cast<int>(vPlanes.size()) - 1))];
        std::lock_guard<std::mutex> planeLock(plane.m_mutex);
        bRendered = m_pRenderer->RenderPlaneImage(plane.m_vImage.data(), plane.m_nPointsPerLine, plane.m_nLines,
                                                  m_imagePicture, m_layout.m_rcImage, fLowest, fHighest, fThreshold,
                                                  vSpots, plane.m_nDXmeter, plane.m_nDYmeter, search);
    }
    if (bRendered) {
        CColdSpotFinder::OrderAndThin(vSpots, ViewerSettings().m_fCrossFraction);
        m_vColdSpots = std::move(vSpots);
    } else {
        fLowest = fHighest = -299.9f;
        m_imagePicture.fill(0);
        m_vColdSpots.clear();
    }
    return true;
}

void CPyrolanViewerCtrl::paintEvent(QPaintEvent* /*pEvent*/)
{
    QPainter painter(this);
    const QRect rcBounds = rect();
    CViewerPainter::DrawBackground(painter, rcBounds, this);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(CViewerPainter::ButtonFace(this));

    if (rcBounds != m_layout.m_rcLastBounds)
        m_bLayoutValid = false;
    if (!m_bLayoutValid)
        m_bLayoutValid = CalcLayout(rcBounds);
    if (!m_bLayoutValid) {
        CViewerPainter::DrawStatusText(painter, rcBounds, QString::fromUtf8(kTextNoLayout), this);
        return;
    }

    painter.setFont(m_fontMain);
    painter.setBackgroundMode(Qt::TransparentMode);
    float fLowest = 999.0f, fHighest = -999.0f;
    const int nPlaneIndex = GetPlaneIndex();
    if (!m_imagePicture.isNull()) {
        const float fThreshold =
            nPlaneIndex >= 0 && nPlaneIndex < 6 ? m_afAlarmThreshold[static_cast<std::size_t>(nPlaneIndex)] : 0.0f;
        if (!RenderPlane(m_pConnection->GetPlaneListIndex(), fLowest, fHighest, fThreshold)) {
            CPlaneImageRenderer::FillTestPattern(m_imagePicture, nPlaneIndex);
            m_vColdSpots.clear();
        }
        CViewerPainter::DrawPicture(painter, m_layout, m_imagePicture);
        CViewerPainter::DrawColdSpots(painter, m_vColdSpots, m_fontMain, m_fontSmall);
    }
    CViewerPainter::DrawScale(painter, m_layout, m_imageScale, fLowest, fHighest);
    CViewerPainter::DrawAxes(painter, m_layout);

    if (!m_bHistoryMode) {
        std::array<CViewerPainter::PlaneColumn, CViewerLayout::kPlaneRows> aColumns;
        const int nTank = GetTankIndex();
        {
            std::lock_guard<std::mutex> lock(m_pConnection->PlanesMutex());
            const auto& vPlanes = m_pConnection->Planes();
            for (std::size_t j = 0; j < vPlanes.size(); ++j) {
                const CPlaneInfo& plane = *vPlanes[j];
                if (plane.m_nTank != nTank || plane.m_nPlane < 0 || plane.m_nPlane >= CViewerLayout::kPlaneRows)
                    continue;
                auto& column = aColumns[static_cast<std::size_t>(plane.m_nPlane)];
                column.bPresent = true;
                column.fLowest = m_pConnection->PlaneMin(static_cast<int>(j));
                column.fHighest = m_pConnection->PlaneMax(static_cast<int>(j));
                column.fThreshold = m_afAlarmThreshold[static_cast<std::size_t>(plane.m_nPlane)];
            }
        }
        CViewerPainter::DrawPlanePanel(painter, m_layout.m_vPlaneRows, aColumns, nPlaneIndex, this);
    }

    // The status text goes last, legible over the picture.
    if (GetState() != ViewerState::Ready) {
        painter.setFont(font());
        CViewerPainter::DrawStatusText(painter, rcBounds,
                                       GetStatusText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
    }
}
