// The display program's command line: one control or the plant's grid, window size, snapshot and time-out.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

class CDisplayOptions {
public:
    // Reads the arguments after the program name; false with a message in strError for a bad one.
    static bool Parse(const QStringList& vArguments, CDisplayOptions& options, QString& strError);
    static QString Usage();

    bool m_bGrid = true;         // one control per plane of the plant; false: the one control below
    int m_nTankIndex = 0;
    int m_nPlaneIndex = 0;
    QSize m_size;                // the window's size; invalid: the program's default
    QString m_strSnapshot;       // PNG written once every control has live data; empty: none
    int m_nSnapshotEverySeconds = 0;  // 0: write the snapshot once and end; else rewrite it this often
    int m_nTimeoutSeconds = 60;  // how long a single snapshot waits for live data
};
