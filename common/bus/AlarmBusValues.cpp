/*
 * Marshals active alarms and journal rows to and from bus structures and registers them with Qt's
 * type systems. Each writer and its reader list the same fields in the same order as the header's
 * signatures. Enums travel as their names, ids and times as qint64, and floats are widened to
 * double. Readers stream into locals where the bus type differs from the field, then convert names
 * with a fallback and doubles back to float.
 */
#include "AlarmBusValues.h"

#include "BusValues.h"

#include <QDBusMetaType>

#include <limits>

namespace {

// A type or event name that this build does not know (a newer server) reads as the first one rather
// than failing the whole list.
eAlarmType TypeFromBus(const QString& strName)
{
    return ParseAlarmType(strName.toStdString()).value_or(eAlarmType::Cold);
}

eAlarmEvent EventFromBus(const QString& strName)
{
    return ParseAlarmEvent(strName.toStdString()).value_or(eAlarmEvent::Raised);
}

// An enum value outside the name tables goes out as an empty string, which a reader here turns
// into Cold or Raised.
QString TypeToBus(eAlarmType type) { return QString::fromLatin1(AlarmTypeName(type)); }
QString EventToBus(eAlarmEvent event) { return QString::fromLatin1(AlarmEventName(event)); }

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const CActiveAlarm& alarm)
{
    argument.beginStructure();
    // Fifteen values in the order of (xiisxdddddbxuss); the cells box is not among them, so a read
    // record keeps the cells it had. A new field means changing this, the reader and the signature
    // CAlarmsClient checks, all together.
    argument << static_cast<qint64>(alarm.nAlarmId) << alarm.nTank << alarm.nPlane << TypeToBus(alarm.type)
             << static_cast<qint64>(alarm.ftSince) << static_cast<double>(alarm.fLowest)
             << static_cast<double>(alarm.fXMetres) << static_cast<double>(alarm.fYMetres)
             << static_cast<double>(alarm.fAreaM2) << static_cast<double>(alarm.fThreshold) << alarm.bAcknowledged
             << static_cast<qint64>(alarm.ftAcknowledged) << alarm.nAckUid
             << QString::fromStdString(alarm.strAckUser) << QString::fromStdString(alarm.strAckComment);
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, CActiveAlarm& alarm)
{
    qint64 nId = 0, nSince = 0, nAck = 0;
    QString strType, strUser, strComment;
    double dLowest = 0, dX = 0, dY = 0, dArea = 0, dThreshold = 0;
    argument.beginStructure();
    // Int, bool and uint fields stream straight into the record because their bus types match; the
    // rest go through locals.
    argument >> nId >> alarm.nTank >> alarm.nPlane >> strType >> nSince >> dLowest >> dX >> dY >> dArea
        >> dThreshold >> alarm.bAcknowledged >> nAck >> alarm.nAckUid >> strUser >> strComment;
    argument.endStructure();
    alarm.nAlarmId = nId;
    alarm.type = TypeFromBus(strType);
    alarm.ftSince = static_cast<FILETIME64>(nSince);
    alarm.fLowest = BusDoubleToFloat(dLowest);
    alarm.fXMetres = BusDoubleToFloat(dX);
    alarm.fYMetres = BusDoubleToFloat(dY);
    alarm.fAreaM2 = BusDoubleToFloat(dArea);
    alarm.fThreshold = BusDoubleToFloat(dThreshold);
    alarm.ftAcknowledged = static_cast<FILETIME64>(nAck);
    alarm.strAckUser = strUser.toStdString();
    alarm.strAckComment = strComment.toStdString();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const CAlarmRow& row)
{
    argument.beginStructure();
    // Order follows (xxiixssddddduss): row id, time, tank, plane, alarm id, type and event names,
    // five doubles, then uid, user and comment.
    argument << static_cast<qint64>(row.nRow) << static_cast<qint64>(row.ftTime) << row.nTank << row.nPlane
             << static_cast<qint64>(row.nAlarmId) << TypeToBus(row.type) << EventToBus(row.event)
             << static_cast<double>(row.fLowest) << static_cast<double>(row.fXMetres)
             << static_cast<double>(row.fYMetres) << static_cast<double>(row.fAreaM2)
             << static_cast<double>(row.fThreshold) << row.nUid << QString::fromStdString(row.strUser)
             << QString::fromStdString(row.strComment);
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, CAlarmRow& row)
{
    qint64 nRow = 0, nTime = 0, nId = 0;
    QString strType, strEvent, strUser, strComment;
    double dLowest = 0, dX = 0, dY = 0, dArea = 0, dThreshold = 0;
    argument.beginStructure();
    // Must read in exactly the writer's order; unknown names fall back to Cold and Raised.
    argument >> nRow >> nTime >> row.nTank >> row.nPlane >> nId >> strType >> strEvent >> dLowest >> dX >> dY
        >> dArea >> dThreshold >> row.nUid >> strUser >> strComment;
    argument.endStructure();
    row.nRow = nRow;
    row.ftTime = static_cast<FILETIME64>(nTime);
    row.nAlarmId = nId;
    row.type = TypeFromBus(strType);
    row.event = EventFromBus(strEvent);
    row.fLowest = BusDoubleToFloat(dLowest);
    row.fXMetres = BusDoubleToFloat(dX);
    row.fYMetres = BusDoubleToFloat(dY);
    row.fAreaM2 = BusDoubleToFloat(dArea);
    row.fThreshold = BusDoubleToFloat(dThreshold);
    row.strUser = strUser.toStdString();
    row.strComment = strComment.toStdString();
    return argument;
}

void RegisterAlarmBusTypes()
{
    qDBusRegisterMetaType<CActiveAlarm>();
    qDBusRegisterMetaType<CAlarmRow>();
    // The list types get their own bus registration, apart from their elements, so they can be
    // marshalled as arrays.
    qDBusRegisterMetaType<ActiveAlarmList>();
    qDBusRegisterMetaType<AlarmRowList>();
    // Signals and slots that name the lists by these names.
    qRegisterMetaType<ActiveAlarmList>("ActiveAlarmList");
    qRegisterMetaType<AlarmRowList>("AlarmRowList");
}
