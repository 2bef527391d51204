// The alarm records as the bus carries them: an active alarm as (xiisxdddddbxuss), a journal row as
// (xxiixssddddduss). Times are FILETIME values sent as signed 64-bit numbers.
#pragma once

#include "AlarmTypes.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>

QDBusArgument& operator<<(QDBusArgument& argument, const CActiveAlarm& alarm);
const QDBusArgument& operator>>(const QDBusArgument& argument, CActiveAlarm& alarm);
QDBusArgument& operator<<(QDBusArgument& argument, const CAlarmRow& row);
const QDBusArgument& operator>>(const QDBusArgument& argument, CAlarmRow& row);

using ActiveAlarmList = QList<CActiveAlarm>;
using AlarmRowList = QList<CAlarmRow>;

Q_DECLARE_METATYPE(CActiveAlarm)
Q_DECLARE_METATYPE(CAlarmRow)

// Registers both records and their lists with the bus's type system; call before the first call or
// signal that carries them. Safe to call more than once.
void RegisterAlarmBusTypes();
