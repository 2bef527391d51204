// PyrolanDisplay: hosts viewer controls in place of an operator's screen, and writes snapshots of them.
#include "CAlarmsClient.h"
#include "CDisplayOptions.h"
#include "CDisplayWindow.h"
#include "CPlantGrid.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CDisplayOptions options;
    QString strError;
    // The program's own name is dropped before parsing; bad arguments print the message and the
    // usage and end with exit code 2, kept apart from the 1 of a failed plant lookup.
    if (!CDisplayOptions::Parse(app.arguments().mid(1), options, strError)) {
        std::fprintf(stderr, "PyrolanDisplay: %s\n%s", qPrintable(strError), qPrintable(CDisplayOptions::Usage()));
        return 2;
    }

    std::shared_ptr<IPyrolanBroker> pBroker;
    // Without the grid option this single cell from the options is shown; with it the vector is
    // replaced by the broker's layout, and pBroker stays held until main returns.
    std::vector<CPlantCell> vCells{{options.m_nTankIndex, options.m_nPlaneIndex}};
    if (options.m_bGrid && !CPlantGrid::FromSessionBus(options.m_nTimeoutSeconds * 1000, pBroker, vCells, strError)) {
        std::fprintf(stderr, "PyrolanDisplay: %s\n", qPrintable(strError));
        return 1;
    }

    // Made before the window, whose strip refers to it to the end.
    CAlarmsClient alarms(QDBusConnection::sessionBus());
    CDisplayWindow window(vCells, options);
    window.AttachAlarms(alarms);
    QObject::connect(&window, &CDisplayWindow::Finished, &app, [&](int nExitCode, const QString& strMessage) {
        std::fprintf(nExitCode == 0 ? stdout : stderr, "PyrolanDisplay: %s\n", qPrintable(strMessage));
        app.exit(nExitCode);
    });
    // Only the first written snapshot prints its path; stdout is flushed after each one so that a
    // reader of the output sees it at once.
    bool bFirst = true;
    QObject::connect(&window, &CDisplayWindow::SnapshotWritten, &app, [&](const QString& strPath) {
        if (bFirst)
            std::printf("PyrolanDisplay: writing snapshots to %s\n", qPrintable(strPath));
        std::fflush(stdout);
        bFirst = false;
    });
    if (options.m_bFullScreen)
        window.showFullScreen();
    else
        window.show();
    return app.exec();
}
