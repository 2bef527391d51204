// One QApplication for the viewer's painting tests, on Qt's offscreen platform with the project's fonts.
#pragma once

#include <QApplication>

#include <cstdlib>

inline void EnsureViewerTestApp()
{
    if (QApplication::instance() != nullptr)
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef PYROLAN_FONTCONFIG_FILE
    ::setenv("FONTCONFIG_FILE", PYROLAN_FONTCONFIG_FILE, 1);
#endif
    static int argc = 1;
    static char name[] = "viewer_core_tests";
    static char* argv[] = {name, nullptr};
    // Destroyed at exit, after the tests, so that Qt lets go of its fonts and style.
    static QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
}
