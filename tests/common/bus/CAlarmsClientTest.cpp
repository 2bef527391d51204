// The follower of the active alarms against a test's own alarms service on a private bus.
#include "BusFixture.h"
#include "BusInterfaceXml.h"
#include "CAlarmsClient.h"
#include "FakeAlarmsService.h"
#include "PyrolanBusNames.h"

#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>

namespace {

// Fixture options with bRegister cleared. Every test here uses them and puts its own
// FakeAlarmsService on the bus, or none at all.
BusFixture::Options BusOnly()
{
    BusFixture::Options options;
    options.bRegister = false;
    return options;
}

// Builds an active alarm on tank 1 with a threshold of 5. ftSince is a fixed base plus the id, so
// alarm 7 gets 134000000000000007 and each id has a time of its own.
CActiveAlarm Alarm(std::int64_t nId, int nPlane, float fLowest, eAlarmType type = eAlarmType::Cold)
{
    CActiveAlarm alarm;
    alarm.nAlarmId = nId;
    alarm.nTank = 1;
    alarm.nPlane = nPlane;
    alarm.type = type;
    alarm.ftSince = 134'000'000'000'000'000ULL + static_cast<FILETIME64>(nId);
    alarm.fLowest = fLowest;
    alarm.fThreshold = 5.0F;
    return alarm;
}

// Lists the ids in the list's own order, so one vector comparison checks both which alarms are
// followed and their order.
std::vector<std::int64_t> Ids(const ActiveAlarmList& vAlarms)
{
    std::vector<std::int64_t> vIds;
    for (const CActiveAlarm& alarm : vAlarms)
        vIds.push_back(alarm.nAlarmId);
    return vIds;
}

// "method Name(in)(out)" and "signal Name(args)" of the interface in introspection XML.
std::set<std::string> Members(const QByteArray& xml)
{
    std::set<std::string> members;
    QXmlStreamReader reader(xml);
    // strMember is set at a method or signal start and cleared at its end, so arg elements outside
    // a member are ignored. strIn and strOut gather the arg type strings in document order.
    QString strInterface, strMember, strIn, strOut;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto name = reader.name();
        if (reader.isStartElement() && name == QLatin1String("interface")) {
            strInterface = reader.attributes().value("name").toString();
        } else if (reader.isStartElement() && (name == QLatin1String("method") || name == QLatin1String("signal"))) {
            strMember = name.toString() + QLatin1Char(' ') + reader.attributes().value("name").toString();
            strIn.clear();
            strOut.clear();
        } else if (reader.isStartElement() && name == QLatin1String("arg") && !strMember.isEmpty()) {
            // A signal's arguments have no direction, or "out" as Qt writes them.
            const bool bOut = strMember.startsWith(QLatin1String("method")) &&
                              reader.attributes().value("direction") == QLatin1String("out");
            (bOut ? strOut : strIn) += reader.attributes().value("type").toString();
        } else if (reader.isEndElement() && (name == QLatin1String("method") || name == QLatin1String("signal"))) {
            // Only members of the alarms interface are kept. This drops the standard interfaces
            // that an Introspect reply also lists, so the set can equal the one parsed from the
            // repository's XML. For example, a method Foo with an in arg of type x and an out arg
            // of type i becomes "method Foo(x)(i)".
            if (strInterface == QLatin1String(kAlarmsInterface))
                members.insert((strMember + "(" + strIn + ")(" + strOut + ")").toStdString());
            strMember.clear();
        }
    }
    return members;
}

} // namespace

// The client's tests talk to this service: it must be the contract's.
TEST(TheTestsAlarmsService, ServesTheInterfaceOfTheRepositorysXml)
{
    BusFixture bus(BusOnly());
    ASSERT_TRUE(bus.Started()) << bus.Error();
    FakeAlarmsService service(bus.Connect());
    ASSERT_TRUE(service.Serving());
    // This second connection carries the call, so it reaches the service as any other client
    // would.
    QDBusConnection connection = bus.Connect();
    // The service answers from this thread: the call waits in an event loop.
    const QDBusMessage reply = connection.call(QDBusMessage::createMethodCall(kBrokerBusName, kAlarmsObjectPath,
                                                                              "org.freedesktop.DBus.Introspectable",
                                                                              "Introspect"),
                                               QDBus::BlockWithGui);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const std::set<std::string> expected = Members(BusInterfaceXml("PyrolanServer.Alarms.xml"));
    // The repository's XML declares four members of the interface. Checking the count keeps two
    // empty parses from passing as equal.
    EXPECT_EQ(expected.size(), 4U);
    // The first argument of an Introspect reply is the XML text.
    EXPECT_EQ(Members(reply.arguments().value(0).toString().toUtf8()), expected);
}

TEST(AnAlarmsClient, FollowsTheSetAnsweredAtItsStartThenTheSignalledOnes)
{
    BusFixture bus(BusOnly());
    ASSERT_TRUE(bus.Started()) << bus.Error();
    FakeAlarmsService service(bus.Connect());
    ASSERT_TRUE(service.Serving());
    // Alarm 8 carries NaN as its lowest value, so the isnan check below shows that NaN survives
    // the trip over the bus.
    service.SetAlarms({Alarm(7, 0, -3.5F), Alarm(8, 5, std::numeric_limits<float>::quiet_NaN(), eAlarmType::NoData)});

    // The client asks for the set at its start, and its first activeAlarmsChanged carries that
    // answer.
    CAlarmsClient client(bus.Connect());
    QSignalSpy changed(&client, &CAlarmsClient::activeAlarmsChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 1; }, 10000));
    ASSERT_EQ(Ids(client.ActiveAlarms()), (std::vector<std::int64_t>{7, 8}));
    EXPECT_EQ(client.ActiveAlarms()[0].nTank, 1);
    EXPECT_EQ(client.ActiveAlarms()[0].fLowest, -3.5F);
    EXPECT_EQ(client.ActiveAlarms()[1].type, eAlarmType::NoData);
    EXPECT_TRUE(std::isnan(client.ActiveAlarms()[1].fLowest));

    // Replacing the set makes the service signal it. The client follows the signal without asking
    // again, as the single count of nActiveCalls below shows.
    service.SetAlarms({Alarm(8, 5, 0.0F, eAlarmType::NoData), Alarm(9, 2, -1.0F)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 2; }, 10000));
    EXPECT_EQ(Ids(client.ActiveAlarms()), (std::vector<std::int64_t>{8, 9}));
    // The signal's own argument holds the new list, not just the client's stored copy.
    EXPECT_EQ(Ids(changed.at(1).at(0).value<ActiveAlarmList>()), (std::vector<std::int64_t>{8, 9}));
    EXPECT_EQ(service.nActiveCalls, 1);
}

TEST(AnAlarmsClient, StartsNoServerAndAsksEachNewOneForItsSet)
{
    BusFixture bus(BusOnly());
    ASSERT_TRUE(bus.Started()) << bus.Error();
    // A server the bus would start for a call that allows it: it leaves a mark and ends.
    const std::filesystem::path mark = bus.Dir().File("started");
    const std::filesystem::path script = bus.Dir().File("server.sh");
    std::ofstream(script) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // A service file under the fixture's XDG data home names the broker's bus name and the script.
    // The bus could therefore start a server if a call allowed it.
    std::filesystem::create_directories(bus.XdgDataHome() + "/dbus-1/services");
    std::ofstream(bus.XdgDataHome() + "/dbus-1/services/" + kServiceFileName)
        << "[D-BUS Service]\nName=" << kBrokerBusName << "\nExec=" << script.string() << "\n";

    // No server is on the bus yet, so the client's GetActiveAlarms fails. That failure is reported
    // once as errorOccurred with eCall::Follow.
    CAlarmsClient client(bus.Connect());
    QSignalSpy changed(&client, &CAlarmsClient::activeAlarmsChanged);
    QSignalSpy failed(&client, &CAlarmsClient::errorOccurred);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 1; }, 10000));
    EXPECT_EQ(failed.at(0).at(0).value<CAlarmsClient::eCall>(), CAlarmsClient::eCall::Follow);
    EXPECT_TRUE(failed.at(0).at(1).toString().startsWith(QStringLiteral("GetActiveAlarms: "))) << failed.at(0).at(1).toString().toStdString();
    // The bus answers a call that may start its service only after the start failed.
    EXPECT_FALSE(std::filesystem::exists(mark));

    auto pFirst = std::make_unique<FakeAlarmsService>(bus.Connect());
    // vAlarms is filled before Serving, so the answer to the client's call already holds alarm 1.
    // The test calls nothing on the client; the client asks the new server by itself.
    pFirst->vAlarms = {Alarm(1, 0, -2.0F)};
    ASSERT_TRUE(pFirst->Serving());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ids(client.ActiveAlarms()) == std::vector<std::int64_t>{1}; }, 10000));

    // A restarted server: the old one goes, a new one with its own set takes the name.
    pFirst.reset();
    // Destroying the service drops its name, and the client reports that as a second error with
    // the fixed text checked below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 2; }, 10000));
    EXPECT_EQ(failed.at(1).at(1).toString(), QStringLiteral("the server left the bus"));
    // Its set is only answered, never signalled.
    FakeAlarmsService second(bus.Connect());
    second.vAlarms = {Alarm(1, 0, -2.0F), Alarm(4, 3, -6.0F)};
    ASSERT_TRUE(second.Serving());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ids(client.ActiveAlarms()) == std::vector<std::int64_t>{1, 4}; }, 10000));
    // The client asked the new server exactly once; the set {1, 4} came from that answer.
    EXPECT_EQ(second.nActiveCalls, 1);
}

TEST(AnAlarmsClient, SendsAcknowledgementsAndJournalQuestionsAsAsked)
{
    BusFixture bus(BusOnly());
    ASSERT_TRUE(bus.Started()) << bus.Error();
    FakeAlarmsService service(bus.Connect());
    ASSERT_TRUE(service.Serving());
    service.SetAlarms({Alarm(42, 1, -4.0F)});
    CAlarmRow row;
    row.nRow = 3;
    row.nAlarmId = 42;
    row.event = eAlarmEvent::Deepened;
    // Cyrillic letters, a comma and quotes in the comment check that a journal row's text comes
    // back unchanged.
    row.strComment = "лёд, \"снаружи\"";
    service.vJournal = {row};

    CAlarmsClient client(bus.Connect());
    QSignalSpy acked(&client, &CAlarmsClient::acknowledged);
    QSignalSpy failed(&client, &CAlarmsClient::errorOccurred);
    QSignalSpy journal(&client, &CAlarmsClient::journalReceived);

    const QString strComment = QStringLiteral("Обход, проверено");
    // acknowledged carries the id back, and the service records both the id and the comment as
    // they were sent.
    client.Acknowledge(42, strComment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return acked.size() == 1; }, 10000));
    EXPECT_EQ(acked.at(0).at(0).toLongLong(), 42);
    EXPECT_EQ(service.nAckedId, 42);
    EXPECT_EQ(service.strAckedComment, strComment);
    // The wait ends once the followed set shows alarm 42 acknowledged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client.ActiveAlarms().isEmpty() && client.ActiveAlarms()[0].bAcknowledged; }, 10000));

    // Alarm 43 is not in the service's set. The service answers with an error naming
    // kErrorInvalidArg, and acknowledged is not emitted again.
    client.Acknowledge(43, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 1; }, 10000));
    EXPECT_EQ(failed.at(0).at(0).value<CAlarmsClient::eCall>(), CAlarmsClient::eCall::Acknowledge);
    EXPECT_TRUE(failed.at(0).at(1).toString().contains(QLatin1String(kErrorInvalidArg))) << failed.at(0).at(1).toString().toStdString();
    EXPECT_EQ(acked.size(), 1);

    // GetJournal returns a request number that journalReceived carries back, so a caller can match
    // answers to its questions. This one asks for 1000 to 2000, tank 1, plane -1, and at most 500
    // rows.
    const std::uint64_t nRequest = client.GetJournal(1000, 2000, 1, -1, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return journal.size() == 1; }, 10000));
    EXPECT_EQ(journal.at(0).at(0).toULongLong(), nRequest);
    const AlarmRowList vRows = journal.at(0).at(1).value<AlarmRowList>();
    ASSERT_EQ(vRows.size(), 1);
    EXPECT_EQ(vRows[0].event, eAlarmEvent::Deepened);
    EXPECT_EQ(vRows[0].strComment, row.strComment);
    // The service recorded each argument as sent, including the -1 plane.
    EXPECT_EQ(service.lastJournal.nFrom, 1000);
    EXPECT_EQ(service.lastJournal.nTo, 2000);
    EXPECT_EQ(service.lastJournal.nTank, 1);
    EXPECT_EQ(service.lastJournal.nPlane, -1);
    EXPECT_EQ(service.lastJournal.nMaxRows, 500U);
}
