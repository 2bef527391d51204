// The viewer's Designer plugin, loaded from its file as Designer loads it: the widget's name, group,
// header, icon and properties, and a control made through it, which previews a plane without a server.
#include "CPyrolanViewerCtrl.h"

#include <QApplication>
#include <QImage>
#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

TEST(TheDesignerPlugin, DescribesTheControlAndMakesOne)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A control that reached for the bus would find none and fail.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pyrolan-designer-test", 1);
    int argc = 1;
    char name[] = "viewer_designer_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QPluginLoader loader(QStringLiteral(PYROLAN_DESIGNER_PLUGIN));
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    auto* pPlugin = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
    ASSERT_NE(pPlugin, nullptr);
    EXPECT_EQ(pPlugin->name(), QStringLiteral("CPyrolanViewerCtrl"));
    EXPECT_EQ(pPlugin->group(), QStringLiteral("Pyrolan"));
    EXPECT_EQ(pPlugin->includeFile(), QStringLiteral("CPyrolanViewerCtrl.h"));
    EXPECT_FALSE(pPlugin->icon().isNull());
    EXPECT_FALSE(pPlugin->isContainer());
    const QString strXml = pPlugin->domXml();
    for (const char* szPart : {"<widget class=\"CPyrolanViewerCtrl\"", "<property name=\"TankIndex\">",
                               "<property name=\"PlaneIndex\">"})
        EXPECT_TRUE(strXml.contains(QLatin1String(szPart))) << szPart;

    const std::unique_ptr<QWidget> pWidget(pPlugin->createWidget(nullptr));
    ASSERT_NE(pWidget, nullptr);
    EXPECT_STREQ(pWidget->metaObject()->className(), "CPyrolanViewerCtrl");
    EXPECT_EQ(pWidget->property("TankIndex").toInt(), 1);
    EXPECT_EQ(pWidget->property("PlaneIndex").toInt(), 0);
    EXPECT_TRUE(pWidget->setProperty("PlaneIndex", 3));

    // On the form it paints its test pattern, scale, axes and panel, and no worker ever ran: a started
    // worker leaves Idle at once and comes back to it only with the failure it meets here, which would
    // be written over the picture.
    auto* pCtrl = qobject_cast<CPyrolanViewerCtrl*>(pWidget.get());
    ASSERT_NE(pCtrl, nullptr);
    EXPECT_TRUE(pCtrl->IsDesignTime());
    pCtrl->resize(640, 400);
    const QImage image = pCtrl->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(pCtrl->GetPictureRenderCount(), 1u);
    EXPECT_TRUE(pCtrl->GetLayout().HasPicture());
    EXPECT_EQ(pCtrl->GetState(), ViewerState::Idle);
    EXPECT_EQ(pCtrl->GetErrorText(), QString());
    EXPECT_EQ(pCtrl->GetStatusText(), QString());
}
