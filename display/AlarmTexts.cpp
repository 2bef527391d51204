// Alarm texts for the operators.
#include "AlarmTexts.h"

#include "CViewerLayout.h"
#include "NumberText.h"

#include <cmath>

namespace {

const QString kNoData = QStringLiteral("нет данных");

} // namespace

QDateTime AlarmDateTime(FILETIME64 ft)
{
    // FILETIME counts 100 ns ticks: dividing by 10'000 gives milliseconds, dropping the rest, and
    // subtracting the epoch offset in milliseconds gives milliseconds since the Unix epoch.
    const auto nMs = static_cast<qint64>(ft / 10'000U) - kFileTimeEpochOffsetSeconds * 1000;
    return QDateTime::fromMSecsSinceEpoch(nMs);
}

FILETIME64 AlarmFileTime(const QDateTime& dateTime)
{
    // The inverse of AlarmDateTime, exact to the millisecond.
    return static_cast<FILETIME64>(dateTime.toMSecsSinceEpoch() + kFileTimeEpochOffsetSeconds * 1000) * 10'000U;
}

QString AlarmTimeText(FILETIME64 ft) { return AlarmDateTime(ft).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")); }

QString AlarmPlaneText(int nTank, int nPlane)
{
    QString strPlane = CViewerLayout::PlaneName(nPlane);
    // Fallback for a plane that PlaneName gives no name.
    if (strPlane.isEmpty())
        strPlane = QStringLiteral("плоскость %1").arg(nPlane);
    // Tanks are shown counted from 1: nTank 0 becomes "резервуар 1".
    return QStringLiteral("%1, резервуар %2").arg(strPlane).arg(nTank + 1);
}

QString AlarmTemperatureText(float fValue)
{
    if (std::isnan(fValue))
        return kNoData;
    // The sign is written for 0 and above too: 0.5 gives "+0.5°C", -3.46 gives "-3.5°C".
    return QString::fromStdString(FormatText(fValue >= 0.0F ? "+%.1f°C" : "%.1f°C", static_cast<double>(fValue)));
}

QString AlarmLowestText(eAlarmType type, float fLowest)
{
    return type == eAlarmType::NoData ? kNoData : AlarmTemperatureText(fLowest);
}

QString AlarmEventText(eAlarmType type, eAlarmEvent event)
{
    QString strEvent;
    switch (event) {
    case eAlarmEvent::Raised: strEvent = QStringLiteral("Возникла"); break;
    case eAlarmEvent::Deepened: strEvent = QStringLiteral("Углубилась"); break;
    case eAlarmEvent::Cleared: strEvent = QStringLiteral("Снята"); break;
    case eAlarmEvent::Acknowledged: strEvent = QStringLiteral("Квитирована"); break;
    }
    // The suffix marks only no-data alarms.
    return type == eAlarmType::NoData ? strEvent + QStringLiteral(" (нет данных)") : strEvent;
}
