// The Qt Designer plugin of the viewer control.
#include "CPyrolanViewerPlugin.h"

#include "CPyrolanViewerCtrl.h"

#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

// The Qt parent owns the plugin object.
CPyrolanViewerPlugin::CPyrolanViewerPlugin(QObject* pParent) : QObject(pParent) {}

// Designer and uic match this name against the class of the control, so it must stay the class
// name written in the header.
QString CPyrolanViewerPlugin::name() const { return QStringLiteral("CPyrolanViewerCtrl"); }

QString CPyrolanViewerPlugin::group() const { return QStringLiteral("Pyrolan"); }

QString CPyrolanViewerPlugin::toolTip() const { return QStringLiteral("PyrolanViewer Control"); }

QString CPyrolanViewerPlugin::whatsThis() const
{
    return QStringLiteral("Shows one plane of one tank, live or from the stored history. Set TankIndex and "
                          "PlaneIndex to choose the plane.");
}

// uic writes this header into the code it generates for any form that holds the control.
QString CPyrolanViewerPlugin::includeFile() const { return QStringLiteral("CPyrolanViewerCtrl.h"); }

QIcon CPyrolanViewerPlugin::icon() const
{
    // A small thermal picture: the palette's run from cold blue to warm red.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The gradient runs from the bottom-left corner (blue) to the top-right corner (red).
    QLinearGradient gradient(0, 32, 32, 0);
    gradient.setColorAt(0.0, QColor(0, 0, 255));
    gradient.setColorAt(0.5, QColor(0, 255, 0));
    gradient.setColorAt(1.0, QColor(255, 0, 0));
    painter.fillRect(2, 2, 28, 28, gradient);
    painter.setPen(Qt::black);
    // A stroked rectangle covers its size plus the pen width, so 27 + 1 outlines exactly the
    // 28-pixel square filled above.
    painter.drawRect(2, 2, 27, 27);
    return QIcon(pixmap);
}

// False stops Designer from letting other widgets be dropped inside the control.
bool CPyrolanViewerPlugin::isContainer() const { return false; }

QWidget* CPyrolanViewerPlugin::createWidget(QWidget* pParent)
{
    // The parent Designer passes takes ownership of the new control.
    return new CPyrolanViewerCtrl(CPyrolanViewerCtrl::DesignTime{}, pParent);
}

QString CPyrolanViewerPlugin::domXml() const
{
    // Designer copies these properties onto a newly dropped control, so their names must be the
    // control's property names.
    return QStringLiteral(R"(<ui language="c++">
 <widget class="CPyrolanViewerCtrl" name="pyrolanViewer">
  <property name="geometry">
   <rect><x>0</x><y>0</y><width>400</width><height>330</height></rect>
  </property>
  <property name="TankIndex">
   <number>1</number>
  </property>
  <property name="PlaneIndex">
   <number>0</number>
  </property>
 </widget>
</ui>
)");
}
