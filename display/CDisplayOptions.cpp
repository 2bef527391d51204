// The display program's command line.
#include "CDisplayOptions.h"

#include <QRegularExpression>

namespace {

// A whole decimal number within the bounds, or nothing.
bool ReadNumber(const QString& strText, int nMin, int nMax, int& nValue)
{
    // With base 10, toInt fails for text that is not a whole decimal number or does not fit an
    // int.
    bool bOk = false;
    const int nRead = strText.toInt(&bOk, 10);
    // toInt accepts a leading '+', so it is refused here. For --tank, "+1" fails, "2" fails the
    // bound 0..1, and "1" passes.
    if (!bOk || nRead < nMin || nRead > nMax || strText.startsWith(QLatin1Char('+')))
        return false;
    // nValue is left as it was on any failure.
    nValue = nRead;
    return true;
}

} // namespace

// The ranges this text names match the bounds Parse passes to ReadNumber.
QString CDisplayOptions::Usage()
{
    return QStringLiteral(
        "usage: PyrolanDisplay [--grid | --tank N --plane N] [--size WxH | --fullscreen]\n"
        "                      [--snapshot FILE [--snapshot-every SECONDS | --wait-for STATE] [--timeout SECONDS]]\n"
        "  --grid                one control per plane of the plant in columns and rows that suit the\n"
        "                        window's shape (the default)\n"
        "  --tank N, --plane N   one control showing tank N (0 or 1), plane N (0 .. 5)\n"
        "  --size WxH            size of the window in pixels (default: what the grid needs, within the\n"
        "                        screen's available area)\n"
        "  --fullscreen          open full screen; F11 switches full screen on and off, Esc leaves it\n"
        "  --snapshot FILE       write a PNG of the window once every control shows live data, then end\n"
        "                        (exit 1 with the control's failure text when one fails)\n"
        "  --snapshot-every S    keep running and write the PNG of the window every S seconds\n"
        "  --wait-for STATE      write the single snapshot once the window shows STATE: live, waiting,\n"
        "                        stale, no-instrument or no-server (the state is also in the window title)\n"
        "  --timeout SECONDS     how long --snapshot waits for live data or STATE (default 60)\n");
}

// Unknown yields an empty string, which UpdateTitle leaves out of the title and OnTimeout reports
// as no judgement yet.
QString CDisplayOptions::FreshnessName(ViewerFreshness freshness)
{
    switch (freshness) {
    case ViewerFreshness::Live: return QStringLiteral("live");
    case ViewerFreshness::Stale: return QStringLiteral("stale");
    case ViewerFreshness::NoInstrument: return QStringLiteral("no-instrument");
    case ViewerFreshness::NoServer: return QStringLiteral("no-server");
    case ViewerFreshness::Waiting: return QStringLiteral("waiting");
    case ViewerFreshness::Unknown: break;
    }
    return {};
}

bool CDisplayOptions::FreshnessFromName(const QString& strName, ViewerFreshness& freshness)
{
    // Unknown is not among the candidates, so no name selects it; freshness is written only on a
    // match.
    for (const ViewerFreshness candidate : {ViewerFreshness::Live, ViewerFreshness::Waiting, ViewerFreshness::Stale,
                                            ViewerFreshness::NoInstrument, ViewerFreshness::NoServer}) {
        if (strName == FreshnessName(candidate)) {
            freshness = candidate;
            return true;
        }
    }
    return false;
}

bool CDisplayOptions::Parse(const QStringList& vArguments, CDisplayOptions& options, QString& strError)
{
    // Everything is read into a local copy and copied to options only after all checks pass, so a
    // failed parse leaves the caller's options untouched.
    CDisplayOptions read;
    bool bGridAsked = false;
    bool bSingleAsked = false;
    bool bEveryAsked = false;
    bool bWaitAsked = false;
    // A repeated name simply overwrites its earlier value.
    for (qsizetype i = 0; i < vArguments.size(); ++i) {
        const QString& strName = vArguments[i];
        if (strName == QLatin1String("--grid")) {
            bGridAsked = true;
            continue;
        }
        if (strName == QLatin1String("--fullscreen")) {
            read.m_bFullScreen = true;
            continue;
        }
        // Every name except the two flags takes the next argument as its value. A lone last name,
        // known or not, stops here, hence the message's wording.
        if (i + 1 >= vArguments.size()) {
            strError = QStringLiteral("'%1' needs a value or is unknown").arg(strName);
            return false;
        }
        // Whatever follows is consumed as the value. For "--tank --grid", ReadNumber fails on
        // "--grid" and the message is "bad value '--grid' for --tank".
        const QString& strValue = vArguments[++i];
        bool bOk = true;
        if (strName == QLatin1String("--tank")) {
            bOk = ReadNumber(strValue, 0, 1, read.m_nTankIndex);
            bSingleAsked = true;
        } else if (strName == QLatin1String("--plane")) {
            bOk = ReadNumber(strValue, 0, 5, read.m_nPlaneIndex);
            bSingleAsked = true;
        } else if (strName == QLatin1String("--size")) {
            // One to five digits per side, then bounded to 1..16384 each. "800x600" passes;
            // "0x600" and "20000x10" fail; "800X600" does not match.
            static const QRegularExpression size(QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})$"));
            const QRegularExpressionMatch match = size.match(strValue);
            int nWidth = 0;
            int nHeight = 0;
            bOk = match.hasMatch() && ReadNumber(match.captured(1), 1, 16384, nWidth) &&
                  ReadNumber(match.captured(2), 1, 16384, nHeight);
            read.m_size = QSize(nWidth, nHeight);
        } else if (strName == QLatin1String("--snapshot")) {
            // An empty name is refused, because an empty m_strSnapshot means no snapshot at all.
            bOk = !strValue.isEmpty();
            read.m_strSnapshot = strValue;
        } else if (strName == QLatin1String("--snapshot-every")) {
            bOk = ReadNumber(strValue, 1, 86400, read.m_nSnapshotEverySeconds);
            bEveryAsked = true;
        } else if (strName == QLatin1String("--wait-for")) {
            bOk = FreshnessFromName(strValue, read.m_waitFor);
            bWaitAsked = true;
        } else if (strName == QLatin1String("--timeout")) {
            bOk = ReadNumber(strValue, 1, 86400, read.m_nTimeoutSeconds);
        } else {
            strError = QStringLiteral("unknown argument '%1'").arg(strName);
            return false;
        }
        if (!bOk) {
            strError = QStringLiteral("bad value '%1' for %2").arg(strValue, strName);
            return false;
        }
    }
    // A default QSize is invalid, so isValid() is true only after --size was read.
    if (read.m_bFullScreen && read.m_size.isValid()) {
        strError = QStringLiteral("--size and --fullscreen exclude each other");
        return false;
    }
    if (bGridAsked && bSingleAsked) {
        strError = QStringLiteral("--grid and --tank/--plane exclude each other");
        return false;
    }
    if (bEveryAsked && read.m_strSnapshot.isEmpty()) {
        strError = QStringLiteral("--snapshot-every needs --snapshot");
        return false;
    }
    if (bWaitAsked && read.m_strSnapshot.isEmpty()) {
        strError = QStringLiteral("--wait-for needs --snapshot");
        return false;
    }
    if (bWaitAsked && bEveryAsked) {
        strError = QStringLiteral("--wait-for and --snapshot-every exclude each other");
        return false;
    }
    // --grid matters only for the conflict check above. The grid is chosen whenever neither --tank
    // nor --plane appeared, and giving only one of them leaves the other at 0.
    read.m_bGrid = !bSingleAsked;
    options = read;
    return true;
}
