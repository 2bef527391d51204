// The viewer's Designer plugin, loaded from its file as Designer loads it: the widget's name, group,
// header, icon and properties, and a control made through it.
#include <QApplication>
#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

TEST(TheDesignerPlugin, DescribesTheControlAndMakesOne)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The control made below finds no bus and no server: it only has to exist.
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
}
