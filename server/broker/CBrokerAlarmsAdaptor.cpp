// Bus calls of PyrolanServer.Alarms, answered from the broker's alarm monitor on the thread of the object
// that serves them.
#include "CBrokerAlarmsAdaptor.h"

#include "BusErrors.h"
#include "PyrolanBusNames.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// How often the active alarms are compared with those last signalled.
constexpr int kWatchMs = 250;

// The login name of a uid from the user database; the number itself when it has none.
std::string LoginName(uid_t uid)
{
    long nSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> vBuffer(static_cast<std::size_t>(nSize > 0 ? nSize : 16384));
    passwd entry{};
    passwd* pFound = nullptr;
    if (getpwuid_r(uid, &entry, vBuffer.data(), vBuffer.size(), &pFound) == 0 && pFound != nullptr &&
        pFound->pw_name != nullptr)
        return pFound->pw_name;
    return std::to_string(uid);
}

FILETIME64 FileTimeFromBus(qint64 value) { return value < 0 ? 0 : static_cast<FILETIME64>(value); }

} // namespace

CBrokerAlarmsAdaptor::CBrokerAlarmsAdaptor(CBrokerCallObject* pObject, const QDBusConnection& connection)
    : QDBusAbstractAdaptor(pObject), m_pObject(pObject), m_connection(connection), m_timerWatch(this)
{
    RegisterAlarmBusTypes();
    m_timerWatch.setInterval(kWatchMs);
    connect(&m_timerWatch, &QTimer::timeout, this, &CBrokerAlarmsAdaptor::CheckActiveChange);
}

void CBrokerAlarmsAdaptor::StartWatching() { m_timerWatch.start(); }

void CBrokerAlarmsAdaptor::StopWatching() { m_timerWatch.stop(); }

void CBrokerAlarmsAdaptor::Serve(const CBrokerCallObject::BrokerWork& work)
{
    const HRESULT hr = m_pObject->CallBroker(m_pObject->message().service(), work);
    if (FAILED(hr))
        m_pObject->sendErrorReply(BusErrorName(hr), BusErrorMessage(hr));
}

void CBrokerAlarmsAdaptor::CheckActiveChange()
{
    std::uint64_t nSerial = 0;
    std::vector<CActiveAlarm> vActive;
    const HRESULT hr = m_pObject->CallBroker(QString(), [&](CPyrolanBroker& broker) {
        CAlarmMonitor* pAlarms = broker.Alarms();
        if (pAlarms == nullptr)
            return E_ACCESSDENIED;
        nSerial = pAlarms->ActiveSerial();
        if (nSerial != m_nSerialSignalled)
            vActive = pAlarms->ActiveAlarms();
        return S_OK;
    });
    if (FAILED(hr) || nSerial == m_nSerialSignalled)
        return;
    m_nSerialSignalled = nSerial;
    // Sent as a message made here rather than emitted: a signal that the adaptor relays is marshalled on
    // the bus connection's own thread, which then reads the list this thread filled with no order that
    // a sanitizer can see; a message sent from here is marshalled here.
    QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(kAlarmsObjectPath),
                                                     QString::fromLatin1(kAlarmsInterface),
                                                     QStringLiteral("ActiveAlarmsChanged"));
    message << QVariant::fromValue(ActiveAlarmList(vActive.begin(), vActive.end()));
    m_connection.send(message);
}

ActiveAlarmList CBrokerAlarmsAdaptor::GetActiveAlarms()
{
    std::vector<CActiveAlarm> vActive;
    Serve([&](CPyrolanBroker& broker) {
        CAlarmMonitor* pAlarms = broker.Alarms();
        if (pAlarms == nullptr)
            return E_ACCESSDENIED;
        vActive = pAlarms->ActiveAlarms();
        return S_OK;
    });
    return ActiveAlarmList(vActive.begin(), vActive.end());
}

AlarmRowList CBrokerAlarmsAdaptor::GetJournal(qint64 nFrom, qint64 nTo, qint32 nTank, qint32 nPlane, uint nMaxRows)
{
    std::vector<CAlarmRow> vRows;
    Serve([&](CPyrolanBroker& broker) {
        CAlarmMonitor* pAlarms = broker.Alarms();
        if (pAlarms == nullptr)
            return E_ACCESSDENIED;
        return pAlarms->QueryJournal(FileTimeFromBus(nFrom), FileTimeFromBus(nTo), nTank, nPlane,
                                     std::min<std::uint32_t>(nMaxRows, kMaxJournalRows), vRows);
    });
    return AlarmRowList(vRows.begin(), vRows.end());
}

void CBrokerAlarmsAdaptor::Acknowledge(qint64 nAlarmId, const QString& strComment)
{
    // Who acknowledges is what the bus says of the caller, never what the caller says.
    const QDBusConnection connection = m_pObject->connection();
    const QDBusReply<uint> uid = connection.interface() != nullptr
                                     ? connection.interface()->serviceUid(m_pObject->message().service())
                                     : QDBusReply<uint>();
    if (!uid.isValid()) {
        m_pObject->sendErrorReply(BusErrorName(E_ACCESSDENIED), BusErrorMessage(E_ACCESSDENIED));
        return;
    }
    const std::string strUser = LoginName(static_cast<uid_t>(uid.value()));
    Serve([&](CPyrolanBroker& broker) {
        CAlarmMonitor* pAlarms = broker.Alarms();
        if (pAlarms == nullptr)
            return E_ACCESSDENIED;
        return pAlarms->Acknowledge(nAlarmId, uid.value(), strUser, strComment.toStdString());
    });
}
