// The alarm journal as CSV.
#include "AlarmJournalCsv.h"

#include "AlarmTexts.h"
#include "CViewerLayout.h"
#include "NumberText.h"

#include <QStringList>

#include <cmath>

namespace {

QString Field(const QString& strText)
{
    // A field with no comma, quote, CR or LF is written as it is; any other field is quoted.
    if (!strText.contains(QLatin1Char(',')) && !strText.contains(QLatin1Char('"')) &&
        !strText.contains(QLatin1Char('\n')) && !strText.contains(QLatin1Char('\r')))
        return strText;
    QString strQuoted = strText;
    // Inner quotes are doubled: a"b becomes "a""b".
    strQuoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + strQuoted + QLatin1Char('"');
}

QString Number(float fValue)
{
    // NaN becomes an empty field; %.6g keeps six significant digits, e.g. 12.3456789 becomes
    // 12.3457.
    return std::isnan(fValue) ? QString() : QString::fromStdString(FormatText("%.6g", static_cast<double>(fValue)));
}

QString IsoTime(FILETIME64 ft)
{
    const QDateTime local = AlarmDateTime(ft);
    // Converting to the value's own offset keeps the moment but makes ISODate write that offset,
    // e.g. a suffix like +03:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

QByteArray AlarmJournalCsv(const AlarmRowList& vRows)
{
    // Fifteen names in the order of vFields below; a column must be added in both places.
    static const QString kHeader = QStringLiteral(
        "time,tank,plane,plane_name,alarm_id,type,event,lowest_c,x_m,y_m,area_m2,threshold_c,uid,user,comment");
    QString strCsv = kHeader + QStringLiteral("\r\n");
    for (const CAlarmRow& row : vRows) {
        // uid and user are filled only for acknowledgements; the comment is written for every row.
        const bool bAck = row.event == eAlarmEvent::Acknowledged;
        const QStringList vFields{
            IsoTime(row.ftTime),
            QString::number(row.nTank),
            QString::number(row.nPlane),
            CViewerLayout::PlaneName(row.nPlane),
            QString::number(row.nAlarmId),
            QString::fromLatin1(AlarmTypeName(row.type)),
            QString::fromLatin1(AlarmEventName(row.event)),
            Number(row.fLowest),
            Number(row.fXMetres),
            Number(row.fYMetres),
            Number(row.fAreaM2),
            Number(row.fThreshold),
            bAck ? QString::number(row.nUid) : QString(),
            bAck ? QString::fromStdString(row.strUser) : QString(),
            QString::fromStdString(row.strComment),
        };
        QStringList vQuoted;
        for (const QString& strField : vFields)
            vQuoted << Field(strField);
        strCsv += vQuoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return strCsv.toUtf8();
}
