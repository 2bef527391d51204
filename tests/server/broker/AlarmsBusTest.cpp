// The plant's alarms through a private session bus: the server raises the cold areas of a simulated
// plant without any screen, tells its clients, records who acknowledged, and takes its alarms up again
// after it was killed.
#include "AlarmBusValues.h"
#include "BusFixture.h"
#include "PyrolanBusNames.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QObject>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A simulated plant of twelve planes, each the same 6 x 10 picture: 9 °C with a 3 x 3 area at -5 °C,
// below the walls' threshold (2 °C) and above the tops' (-26 °C). Time runs a thousand times faster, so
// each plane is renewed every 0.36 s; an area is raised on its second sight.
BusFixture::Options ColdPlant(const TempDir& dir)
{
    std::string strCsv;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x)
            strCsv += std::string(x > 0 ? ";" : "") + (x >= 4 && x <= 6 && y >= 2 && y <= 4 ? "-5" : "9");
        strCsv += "\n";
    }
    dir.Write("PyrolanServer.csv", strCsv);
    dir.Write("PyrolanAlarms.ini", "Persistence=2\nNoDataSeconds=86400\n");
    BusFixture::Options options;
    options.strServerPath = PYROLAN_SERVER_PATH;
    options.strServerIni = dir.Write("PyrolanServer.ini", "Dummy=1\n");
    options.strTimeScale = "1000";
    return options;
}

constexpr std::size_t kWallPlanes = 10;

QDBusMessage CallAlarms(QDBusConnection& connection, const char* szMethod, const QList<QVariant>& vArguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(kBrokerBusName, kAlarmsObjectPath, kAlarmsInterface, szMethod);
    message.setArguments(vArguments);
    return connection.call(message, QDBus::Block, 20000);
}

::testing::AssertionResult Acquire(QDBusConnection& connection)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kBrokerBusName, kBrokerObjectPath, kLifetimeInterface, "Acquire");
    const QDBusMessage reply = connection.call(message, QDBus::Block, 20000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reply.errorName().toStdString() << " " << reply.errorMessage().toStdString();
}

ActiveAlarmList ActiveAlarms(QDBusConnection& connection)
{
    const QDBusMessage reply = CallAlarms(connection, "GetActiveAlarms");
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return qdbus_cast<ActiveAlarmList>(reply.arguments().value(0));
}

std::vector<CActiveAlarm> ColdAlarms(const ActiveAlarmList& vAll)
{
    std::vector<CActiveAlarm> vCold;
    std::copy_if(vAll.begin(), vAll.end(), std::back_inserter(vCold),
                 [](const CActiveAlarm& alarm) { return alarm.type == eAlarmType::Cold; });
    return vCold;
}

AlarmRowList Journal(QDBusConnection& connection)
{
    const QDBusMessage reply = CallAlarms(connection, "GetJournal",
                                          {QVariant::fromValue<qint64>(0), QVariant::fromValue<qint64>(INT64_MAX),
                                           QVariant::fromValue<qint32>(-1), QVariant::fromValue<qint32>(-1),
                                           QVariant::fromValue<uint>(100000)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return qdbus_cast<AlarmRowList>(reply.arguments().value(0));
}

// Every cold alarm of the walls raised once, each with the area's lowest value, its place and size.
void ExpectOneRaisePerWall(const std::vector<CActiveAlarm>& vCold)
{
    ASSERT_EQ(vCold.size(), kWallPlanes);
    for (const CActiveAlarm& alarm : vCold) {
        EXPECT_NE(alarm.nPlane, 5) << "the tops' threshold is -26 °C";
        EXPECT_FLOAT_EQ(alarm.fLowest, -5.0F);
        EXPECT_FLOAT_EQ(alarm.fThreshold, 2.0F);
        EXPECT_GT(alarm.fAreaM2, 0.0F);
        EXPECT_GT(alarm.fXMetres, 0.0F);
    }
}

} // namespace

class SignalCounter : public QObject {
    Q_OBJECT
public:
    int m_nSignals = 0;
    ActiveAlarmList m_vLast;

public slots:
    void Take(const QDBusMessage& message)
    {
        ++m_nSignals;
        m_vLast = qdbus_cast<ActiveAlarmList>(message.arguments().value(0));
    }
};

TEST(TheServerAlarms, AreRaisedWithoutAScreenSignalledAndAcknowledgedByTheCallerTheBusNames)
{
    TempDir dir;
    BusFixture bus(ColdPlant(dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    RegisterAlarmBusTypes();
    QDBusConnection connection = bus.Connect();
    SignalCounter counter;
    ASSERT_TRUE(connection.connect(kBrokerBusName, kAlarmsObjectPath, kAlarmsInterface, "ActiveAlarmsChanged",
                                   &counter, SLOT(Take(QDBusMessage))));
    ASSERT_TRUE(Acquire(connection));

    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return ColdAlarms(counter.m_vLast).size() == kWallPlanes;
    }, std::chrono::milliseconds(30000))) << bus.ServerLog();
    const std::vector<CActiveAlarm> vCold = ColdAlarms(ActiveAlarms(connection));
    ExpectOneRaisePerWall(vCold);

    // The name in the comment is only a comment: who acknowledged is the bus's word.
    const CActiveAlarm& target = vCold.front();
    const QDBusMessage ack = CallAlarms(connection, "Acknowledge",
                                        {QVariant::fromValue<qint64>(target.nAlarmId), QStringLiteral("user=mallory; проверено")});
    ASSERT_EQ(ack.type(), QDBusMessage::ReplyMessage) << ack.errorMessage().toStdString();
    const passwd* pEntry = getpwuid(getuid());
    const std::string strLogin = pEntry != nullptr ? pEntry->pw_name : std::to_string(getuid());
    const auto acked = [&] {
        for (const CActiveAlarm& alarm : ActiveAlarms(connection))
            if (alarm.nAlarmId == target.nAlarmId)
                return alarm.bAcknowledged;
        return false;
    };
    ASSERT_TRUE(WaitUntil(acked));
    const AlarmRowList vRows = Journal(connection);
    const auto ackRow = std::find_if(vRows.begin(), vRows.end(),
                                     [](const CAlarmRow& row) { return row.event == eAlarmEvent::Acknowledged; });
    ASSERT_NE(ackRow, vRows.end());
    EXPECT_EQ(ackRow->nAlarmId, target.nAlarmId);
    EXPECT_EQ(ackRow->nUid, getuid());
    EXPECT_EQ(ackRow->strUser, strLogin);
    EXPECT_EQ(ackRow->strComment, "user=mallory; проверено");

    const QDBusMessage unknown = CallAlarms(connection, "Acknowledge", {QVariant::fromValue<qint64>(999999), QString()});
    EXPECT_EQ(unknown.errorName().toStdString(), kErrorInvalidArg);
}

TEST(TheServerAlarms, AreTakenUpAgainAfterAKillWithoutASecondRaise)
{
    TempDir dir;
    BusFixture bus(ColdPlant(dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    RegisterAlarmBusTypes();
    QDBusConnection connection = bus.Connect();
    ASSERT_TRUE(Acquire(connection));
    ASSERT_TRUE(WaitUntil([&] { return ColdAlarms(ActiveAlarms(connection)).size() == kWallPlanes; },
                          std::chrono::milliseconds(30000)))
        << bus.ServerLog();
    std::vector<CActiveAlarm> vBefore = ColdAlarms(ActiveAlarms(connection));
    const pid_t server = bus.ServerPid();
    ASSERT_GT(server, 0);
    ::kill(server, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }));
    // Until the bus has seen the connection close, it still hands calls to the killed server.
    ASSERT_TRUE(WaitUntil([&] { return !connection.interface()->isServiceRegistered(kBrokerBusName).value(); }));
    bus.Disconnect(connection);

    // The bus starts a new server for the next client; it judges the same planes again.
    QDBusConnection again = bus.Connect();
    ASSERT_TRUE(Acquire(again));
    // Three rounds of the twelve planes: an area that were raised again would have been by now.
    const auto tracesDecoded = [&] {
        QDBusMessage message = QDBusMessage::createMethodCall(kBrokerBusName, kBrokerStatusObjectPath,
                                                              kBrokerStatusInterface, "GetInstrumentStatus");
        const QDBusMessage reply = again.call(message, QDBus::Block, 20000);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(2).toULongLong() : 0ULL;
    };
    ASSERT_TRUE(WaitUntil([&] { return tracesDecoded() >= 36; }, std::chrono::milliseconds(30000)));
    std::vector<CActiveAlarm> vAfter = ColdAlarms(ActiveAlarms(again));
    const auto byId = [](const CActiveAlarm& a, const CActiveAlarm& b) { return a.nAlarmId < b.nAlarmId; };
    std::sort(vBefore.begin(), vBefore.end(), byId);
    std::sort(vAfter.begin(), vAfter.end(), byId);
    ASSERT_EQ(vAfter.size(), vBefore.size());
    for (std::size_t i = 0; i < vAfter.size(); ++i) {
        EXPECT_EQ(vAfter[i].nAlarmId, vBefore[i].nAlarmId);
        EXPECT_EQ(vAfter[i].ftSince, vBefore[i].ftSince);
    }
    const pid_t newServer = bus.ServerPid();
    ASSERT_GT(newServer, 0);
    ASSERT_NE(newServer, server);
    const AlarmRowList vRows = Journal(again);
    std::map<std::int64_t, int> raises;
    for (const CAlarmRow& row : vRows)
        if (row.type == eAlarmType::Cold && row.event == eAlarmEvent::Raised)
            ++raises[row.nAlarmId];
    EXPECT_EQ(raises.size(), kWallPlanes);
    for (const auto& [nId, nCount] : raises)
        EXPECT_EQ(nCount, 1) << "alarm " << nId;
    ExpectOneRaisePerWall(ColdAlarms(ActiveAlarms(again)));
}

#include "AlarmsBusTest.moc"
