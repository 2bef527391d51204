// The display window on Qt's offscreen platform with controls whose broker never comes.
#include "CDisplayWindow.h"
#include "CPyrolanViewerCtrl.h"
#include "TempDir.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

TEST(ADisplayWindow, EndsAfterItsTimeOutNamingTheControlsWithoutDataAndWritesNoSnapshot)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "display_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const TempDir dir;

    CDisplayOptions options;
    options.m_strSnapshot = QString::fromStdString(dir.File("never.png"));
    options.m_nTimeoutSeconds = 1;
    // A broker creation that lasts until the worker is told to stop.
    const auto factory = [](QWidget* pParent) {
        return new CPyrolanViewerCtrl(
            [](std::shared_ptr<IPyrolanBroker>*, const std::function<bool()>& fnStop) {
                while (!fnStop())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return E_ABORT;
            },
            pParent);
    };
    CDisplayWindow window({{0, 0, 0, 0}, {1, 5, 1, 0}}, options, factory);
    window.show();
    QSignalSpy finished(&window, &CDisplayWindow::Finished);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    const QString strMessage = finished.at(0).at(1).toString();
    EXPECT_TRUE(strMessage.startsWith(QStringLiteral("no live data within 1 s\ntank "))) << strMessage.toStdString();
    EXPECT_EQ(strMessage.count(QStringLiteral("\ntank ")), 2) << strMessage.toStdString();
    EXPECT_FALSE(window.AllLive());
    EXPECT_FALSE(std::ifstream(dir.File("never.png")).good());
}
