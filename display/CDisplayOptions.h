// The display program's command line: one control or the plant's grid, window size, snapshot and time-out.
#pragma once

#include "ViewerFreshness.h"

#include <QSize>
#include <QString>
#include <QStringList>

class CDisplayOptions {
public:
    // Reads the arguments after the program name; false with a message in strError for a bad one.
    static bool Parse(const QStringList& vArguments, CDisplayOptions& options, QString& strError);
    static QString Usage();
    // The freshness names of --wait-for and the window title: live, waiting, stale, no-instrument, no-server;
    // empty for Unknown. FreshnessFromName answers false for any other text.
    static QString FreshnessName(ViewerFreshness freshness);
    static bool FreshnessFromName(const QString& strName, ViewerFreshness& freshness);

    bool m_bGrid = true;         // one control per plane of the plant; false: the one control below
    int m_nTankIndex = 0;
    int m_nPlaneIndex = 0;
    QSize m_size;                // the window's size; invalid: fitted to the screen's available area
    bool m_bFullScreen = false;  // open full screen (F11 switches, Esc leaves)
    QString m_strSnapshot;       // PNG written once every control has live data; empty: none
    int m_nSnapshotEverySeconds = 0;  // 0: write the snapshot once and end; else rewrite it this often
    int m_nTimeoutSeconds = 60;  // how long a single snapshot waits for live data
    // The state the window must show before the single snapshot is written; Unknown: live data, as
    // without --wait-for.
    ViewerFreshness m_waitFor = ViewerFreshness::Unknown;
};
