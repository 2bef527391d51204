// What the operators read of an alarm: plane and tank, times, values and events in Russian, numbers
// written the same way whatever the locale.
#pragma once

#include "AlarmTypes.h"

#include <QDateTime>
#include <QString>

// Local time of a FILETIME.
QDateTime AlarmDateTime(FILETIME64 ft);
FILETIME64 AlarmFileTime(const QDateTime& dateTime);
// "13.12.2026 07:52:10"
QString AlarmTimeText(FILETIME64 ft);
// "Основание, резервуар 1": tanks are counted from 1, as the operators count them.
QString AlarmPlaneText(int nTank, int nPlane);
// "-3.5°C" / "+0.5°C" as the control labels its cold spots; "нет данных" for a value that is none (NaN).
QString AlarmTemperatureText(float fValue);
// "нет данных" for a no-data alarm, its lowest value otherwise.
QString AlarmLowestText(eAlarmType type, float fLowest);
// "Возникла", "Углубилась", "Снята", "Квитирована", with "(нет данных)" for a no-data alarm.
QString AlarmEventText(eAlarmType type, eAlarmEvent event);
