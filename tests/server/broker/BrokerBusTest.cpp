// The broker through a private session bus: the shared case table through the client proxy, the
// served interfaces against the repository's XML, hostile arguments, and the server's lifetime.
#include "BrokerCaseTable.h"
#include "BrokerStatusCaseTable.h"
#include "BusErrors.h"
#include "BusFixture.h"
#include "CPyrolanBrokerProxy.h"
#include "IPyrolanBrokerCallTimeout.h"
#include "PlantTypes.h"
#include "PublishedPlane.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "WaitUntil.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

// Builds the fixture's options for a plant. The server binary comes from the build's
// PYROLAN_SERVER_PATH, the plant's configuration is written into dir and its path handed to the
// server, and the region suffix is padded for the NoRegions plant. Every test declares its TempDir
// before the BusFixture, so the folder holding that configuration is destroyed after the server
// that reads it.
BusFixture::Options PlantOptions(eTestPlant plant, const TempDir& dir)
{
    BusFixture::Options options;
    options.strServerPath = PYROLAN_SERVER_PATH;
    options.strServerIni = WriteTestPlant(plant, dir);
    options.nRegionSuffixLength = TestPlantRegionSuffixLength(plant);
    return options;
}

bool FirstPlaneRefreshed(IPyrolanBroker& broker)
{
    return WaitUntil([&] {
        float fMin = kInvalidTemperature;
        return broker.GetLineTemperature(0, 0, 0, &fMin, nullptr, nullptr) == S_OK && IsValidTemperature(fMin);
    });
}

// Sends one raw method call to the broker's bus name and main object, past the client proxy,
// blocking for at most 20000 ms. Errors and time-outs are not raised here: the reply comes back as
// it is, and each caller checks its type and error name.
QDBusMessage CallBroker(QDBusConnection& connection, const char* szInterface, const char* szMethod,
                        const QList<QVariant>& vArguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kBrokerBusName, kBrokerObjectPath, szInterface, szMethod);
    message.setArguments(vArguments);
    return connection.call(message, QDBus::Block, 20000);
}

// Each method of an introspection text as "interface.method(in types)(out types)".
std::set<std::string> MethodSignatures(const QByteArray& xml)
{
    // The four strings carry state from one reader event to the next: the interface being read,
    // the method being read, and the argument types gathered for it so far.
    std::set<std::string> methods;
    QXmlStreamReader reader(xml);
    QString interfaceName, method, in, out;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface"))
            interfaceName = reader.attributes().value("name").toString();
        else if (reader.isStartElement() && reader.name() == QLatin1String("method")) {
            // A new method starts with empty argument lists, so types of the previous method never
            // leak into it.
            method = reader.attributes().value("name").toString();
            in.clear();
            out.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg") && !method.isEmpty()) {
            const bool bOut = reader.attributes().value("direction") == QLatin1String("out");
            (bOut ? out : in) += reader.attributes().value("type").toString();
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            // Only interfaces whose name begins with "PyrolanServer." are kept, so standard
            // interfaces such as Introspectable, which a served object also reports, drop out of
            // the comparison with the files.
            if (interfaceName.startsWith(QLatin1String("PyrolanServer.")))
                methods.insert((interfaceName + "." + method + "(" + in + ")(" + out + ")").toStdString());
            method.clear();
        }
    }
    // A set sorts and removes duplicates, so the comparisons below ignore the order of interfaces
    // and methods, and a method listed twice counts once.
    return methods;
}

} // namespace

// Runs the shared case table through the client proxy on four plants. Each turn of the loop has
// its own folder, bus and server, all destroyed at its end, so no plant sees the regions or state
// of another.
TEST(ABrokerThroughTheBus, AnswersEveryCaseOfTheTable)
{
    for (const eTestPlant plant :
         {eTestPlant::Dummy, eTestPlant::NoConfig, eTestPlant::SevenPlanes, eTestPlant::NoRegions}) {
        TempDir dir;
        BusFixture bus(PlantOptions(plant, dir));
        ASSERT_TRUE(bus.Started()) << bus.Error();
        std::shared_ptr<IPyrolanBroker> broker;
        ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &broker, bus.Connect()), S_OK) << bus.ServerLog();
        std::shared_ptr<IPyrolanBrokerHistory> history;
        ASSERT_EQ(QueryBrokerHistory(broker, &history), S_OK);
        // Only the Dummy plant's cases read live temperatures, so only for that plant the test
        // first waits for plane 0 to be refreshed and checks what is published of it.
        if (plant == eTestPlant::Dummy) {
            ASSERT_TRUE(FirstPlaneRefreshed(*broker));
            EXPECT_EQ(PublishedFirstPlane(*broker), kPublishedDummyPlane);
        }
        for (const BrokerCase& c : BrokerCases()) {
            if (c.plant != plant)
                continue;
            // A fresh CaseOut per case starts every output at 77, 7.5 and "unset". It gets this
            // run's region suffix, so region names compare without it.
            CaseOut out(bus.RegionSuffix());
            EXPECT_EQ(c.call(*broker, *history, out), c.szExpected) << c.szName;
        }
        // The status cases run after the broker cases, against the same server, through the status
        // interface queried from the same proxy.
        std::shared_ptr<IPyrolanBrokerStatus> status;
        ASSERT_EQ(QueryBrokerStatus(broker, &status), S_OK);
        for (const BrokerStatusCase& c : BrokerStatusCases()) {
            if (c.plant != plant)
                continue;
            EXPECT_EQ(c.call(*status), c.szExpected) << c.szName;
        }
    }
}

TEST(ABrokerThroughTheBus, IsCreatedByItsClassIdentifierOrEitherProgramIdentifier)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::Dummy, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    QDBusConnection connection = bus.Connect();
    // The class identifier in braces and lower case, the same without braces in upper case, and
    // the program identifier with and without its ".1" ending are each expected to create a
    // working broker on one connection.
    for (const char* szId : {"{5b3c9f2e-8a41-4d6b-9e27-3f1a6c0d84b2}", "5B3C9F2E-8A41-4D6B-9E27-3F1A6C0D84B2",
                             "PyrolanServer.PyrolanBroker", "PyrolanServer.PyrolanBroker.1"}) {
        std::shared_ptr<IPyrolanBroker> broker;
        EXPECT_EQ(CreatePyrolanBroker(szId, &broker, connection), S_OK) << szId;
        std::int32_t nTanks = 0;
        // When creation failed the pointer is null, so E_FAIL takes the place of the call and the
        // failure is reported without dereferencing it.
        EXPECT_EQ(broker ? broker->get_TankNumber(&nTanks) : E_FAIL, S_OK) << szId;
    }
    std::shared_ptr<IPyrolanBroker> broker;
    // An unregistered class identifier and an unknown program identifier fail with different
    // results, and the pointer is still null after both failed attempts.
    EXPECT_EQ(CreatePyrolanBroker("{00000000-1111-2222-3333-444444444444}", &broker, connection), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CreatePyrolanBroker("PyrolanServer.Other", &broker, connection), CO_E_CLASSSTRING);
    EXPECT_EQ(broker, nullptr);
}

TEST(ABrokerThroughTheBus, IsNotFoundWhenTheServerIsNotRegistered)
{
    TempDir dir;
    BusFixture::Options options = PlantOptions(eTestPlant::Dummy, dir);
    // With registration switched off in the fixture, creation by program identifier is expected to
    // report REGDB_E_CLASSNOTREG.
    options.bRegister = false;
    BusFixture bus(options);
    ASSERT_TRUE(bus.Started()) << bus.Error();
    std::shared_ptr<IPyrolanBroker> broker;
    EXPECT_EQ(CreatePyrolanBroker(kBrokerProgId, &broker, bus.Connect()), REGDB_E_CLASSNOTREG);
}

TEST(TheServedInterfaces, MatchTheIntrospectionFilesOfTheRepository)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::Dummy, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    QDBusConnection connection = bus.Connect();
    // Introspects the main object directly; its first reply argument is the XML text that
    // MethodSignatures parses.
    const QDBusMessage reply = CallBroker(connection, "org.freedesktop.DBus.Introspectable", "Introspect", {});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const std::set<std::string> served = MethodSignatures(reply.arguments().value(0).toString().toUtf8());

    // The main object serves every interface but the alarms; the side objects serve theirs alone.
    const auto servedAt = [&](const char* szPath) {
        // Introspects a side object the way CallBroker would, but at another path. EXPECT is used
        // instead of ASSERT because gtest's ASSERT macros need a function returning void, and this
        // lambda returns the method set.
        QDBusMessage message =
            QDBusMessage::createMethodCall(kBrokerBusName, szPath, "org.freedesktop.DBus.Introspectable", "Introspect");
        const QDBusMessage sideReply = connection.call(message, QDBus::Block, 20000);
        EXPECT_EQ(sideReply.type(), QDBusMessage::ReplyMessage) << sideReply.errorMessage().toStdString();
        return MethodSignatures(sideReply.arguments().value(0).toString().toUtf8());
    };
    const auto inFile = [](const char* szName) {
        // A file that cannot be opened is reported by the EXPECT and reads as empty, so its
        // methods are missing from the set and the comparison fails as well.
        QFile file(QStringLiteral(PYROLAN_BUS_XML_DIR "/") + QString::fromLatin1(szName));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << szName;
        return MethodSignatures(file.readAll());
    };
    std::set<std::string> files;
    // The union of every interface file except the alarms is what the main object must serve, with
    // no more and no fewer methods.
    for (const char* szName : kInterfaceFileNames) {
        if (std::string_view(szName) == "PyrolanServer.Alarms.xml")
            continue;
        const std::set<std::string> methods = inFile(szName);
        files.insert(methods.begin(), methods.end());
    }
    EXPECT_EQ(served, files);
    // Seventeen methods on the main object and three on the alarms object are pinned, so a method
    // dropped from both a file and the server still fails the test.
    EXPECT_EQ(files.size(), 17U);
    EXPECT_EQ(servedAt(kBrokerStatusObjectPath), inFile("PyrolanServer.Status.xml"));
    EXPECT_EQ(servedAt(kAlarmsObjectPath), inFile("PyrolanServer.Alarms.xml"));
    EXPECT_EQ(inFile("PyrolanServer.Alarms.xml").size(), 3U);
}

namespace {

// What gdbus prints for a call of the broker's status interface, its error text included.
std::string GdbusCall(const BusFixture& bus, const std::string& strMethodAndArguments)
{
    // Only the address is quoted. The method and its arguments are appended bare, so the shell
    // splits "GetPlaneAge 0 0" into the method name and two separate arguments. Standard error is
    // merged into the output, so gdbus's error text is read back together with any result.
    const std::string command = "gdbus call --address '" + bus.Address() + "' --dest " + kBrokerBusName +
                                " --object-path " + kBrokerObjectPath + " --method " + kBrokerStatusInterface + "." +
                                strMethodAndArguments + " 2>&1";
    std::string output;
    // If popen fails the answer stays empty, which fails every starts_with check of the callers.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        // fgets reads at most 255 characters at a time, and the pieces are appended until end of
        // file, so longer lines still arrive whole.
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

} // namespace

TEST(TheStatusInterface, AnswersAClientOfItsOwnWithTheFreshnessAndTheErrorsOfPlanesThatDoNotExist)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::Dummy, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    // gdbus takes no hold, so a server it alone started would end after its first ten seconds, which
    // a slow (sanitizer) run can reach; the client library's broker holds it for the whole test.
    std::shared_ptr<IPyrolanBroker> holder;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &holder, bus.Connect()), S_OK) << bus.ServerLog();
    // The simulated sensor renews plane 0 on the update thread's first turn.
    ASSERT_TRUE(WaitUntil([&] { return GdbusCall(bus, "GetPlaneAge 0 0").starts_with("(0."); }))
        << GdbusCall(bus, "GetPlaneAge 0 0") << bus.ServerLog();
    // The instrument status is checked only at its two ends: it must begin with true and end with
    // the two uint64 values 0 and 1.
    const std::string status = GdbusCall(bus, "GetInstrumentStatus");
    EXPECT_TRUE(status.starts_with("(true, ")) << status;
    EXPECT_TRUE(status.ends_with(", uint64 0, uint64 1)\n")) << status;
    // "--" ends gdbus's option parsing, so the negative numbers after it are taken as arguments,
    // not options. Plane 5 of tank 1 exists but has no age yet and answers -1.0. Tank 2, tank -1,
    // plane 6 and the two integer extremes are each refused with the InvalidArg error name and its
    // code.
    const struct {
        const char* szCall;
        const char* szExpected;  // the beginning of the output
    } cases[] = {
        {"GetPlaneAge 1 5", "(-1.0,)"},
        {"GetPlaneAge 2 0", "Error: GDBus.Error:PyrolanServer.Error.InvalidArg: 0x80070057"},
        {"GetPlaneAge -- -1 0", "Error: GDBus.Error:PyrolanServer.Error.InvalidArg: 0x80070057"},
        {"GetPlaneAge 0 6", "Error: GDBus.Error:PyrolanServer.Error.InvalidArg: 0x80070057"},
        {"GetPlaneAge -- 2147483647 -2147483648", "Error: GDBus.Error:PyrolanServer.Error.InvalidArg: 0x80070057"},
    };
    for (const auto& c : cases) {
        const std::string output = GdbusCall(bus, c.szCall);
        EXPECT_TRUE(output.starts_with(c.szExpected)) << c.szCall << ": " << output;
    }
}

TEST(ABrokerThroughTheBus, AnswersHostileArgumentsWithTheirHResultAndKeepsServing)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::Dummy, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    QDBusConnection connection = bus.Connect();
    // The hostile cases go through CallBroker as raw messages, so the server, not the proxy, meets
    // each value. QVariant ints travel as int32 and doubles as double, so NaN, the infinities and
    // ±1e300 reach the history methods exactly as given.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QString invalidArg = QString::fromLatin1(kErrorInvalidArg);
    const QString notFound;  // a reply that says "found = false"
    struct Hostile {
        const char* szInterface;
        const char* szMethod;
        QList<QVariant> vArguments;
        QString strExpectedError;  // empty: a normal reply is expected
    };
    const QList<QVariant> none;
    // Integer extremes in index positions are refused with InvalidArg. Extremes only in time or
    // filter positions, with a valid tank and plane, give a normal reply whose first value is
    // false. Mismatched signatures get UnknownMethod: a string for a tank, an argument too many
    // for get_TankNumber, none for GetLineTemperature, the integers 1 and 2 where FindHistory
    // takes two doubles, and a double for Release.
    const std::vector<Hostile> cases = {
        {kBrokerInterface, "get_PlaneNumber", {INT_MIN}, invalidArg},
        {kBrokerInterface, "get_LinesNumber", {INT_MAX, INT_MIN}, invalidArg},
        {kBrokerInterface, "GetLineTemperature", {0, 0, INT_MIN}, invalidArg},
        {kBrokerInterface, "GetLineTemperature", {0, 0, INT_MAX}, invalidArg},
        {kBrokerInterface, "GetPlaneTemperature", {INT_MIN, 5}, invalidArg},
        {kBrokerInterface, "GetPlaneInfo", {0, INT_MAX}, invalidArg},
        {kBrokerHistoryInterface, "FindHistory", {0, 0, -1, -1, INT_MIN, nan, inf}, notFound},
        {kBrokerHistoryInterface, "FindHistory", {1, 5, INT_MIN, INT_MAX, 1, 1e300, -1e300}, notFound},
        {kBrokerHistoryInterface, "GetErrorInterval", {0, 0, INT_MAX, INT_MIN, -1, -inf, nan}, notFound},
        {kBrokerHistoryInterface, "GetErrorInterval", {INT_MIN, 0, 0, 0, 0, 0.0, 0.0}, invalidArg},
        {kBrokerHistoryInterface, "FillHistoryData", {1, 5, INT_MIN, INT_MAX}, notFound},
        {kBrokerHistoryInterface, "FillHistoryData", {-1, -1, 0, 0}, invalidArg},
        {kBrokerInterface, "get_PlaneNumber", {QStringLiteral("zero")}, "org.freedesktop.DBus.Error.UnknownMethod"},
        {kBrokerInterface, "get_TankNumber", {7}, "org.freedesktop.DBus.Error.UnknownMethod"},
        {kBrokerInterface, "GetLineTemperature", none, "org.freedesktop.DBus.Error.UnknownMethod"},
        {kBrokerHistoryInterface, "FindHistory", {0, 0, 0, 0, 0, 1, 2}, "org.freedesktop.DBus.Error.UnknownMethod"},
        {kLifetimeInterface, "Release", {1.5}, "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const Hostile& c : cases) {
        const QDBusMessage reply = CallBroker(connection, c.szInterface, c.szMethod, c.vArguments);
        // The label is the method name with the argument count, such as "FindHistory 7", to help
        // tell failing cases apart in the output.
        const std::string label = std::string(c.szMethod) + " " + std::to_string(c.vArguments.size());
        if (c.strExpectedError.isEmpty()) {
            // An unexpected error reply ends the test here, since the first reply argument would
            // then mean nothing.
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << label << reply.errorMessage().toStdString();
            EXPECT_FALSE(reply.arguments().value(0).toBool()) << label;
        } else {
            ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage) << label;
            EXPECT_EQ(reply.errorName(), c.strExpectedError) << label;
        }
    }
    // After every hostile call the server still serves: invalid tank 9 gets its code at the start
    // of the error text, and the tank count still reads 2.
    const QDBusMessage invalid = CallBroker(connection, kBrokerInterface, "get_PlaneNumber", {9});
    EXPECT_TRUE(invalid.errorMessage().startsWith(QLatin1String("0x80070057"))) << invalid.errorMessage().toStdString();
    const QDBusMessage tanks = CallBroker(connection, kBrokerInterface, "get_TankNumber", {});
    ASSERT_EQ(tanks.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(tanks.arguments().value(0).toInt(), 2);
}

TEST(TheServerLifetime, TwoClientsShareOneServerAndOneBrokerAndTheLastReleaseEndsIt)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::Dummy, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    std::shared_ptr<IPyrolanBroker> first, second;
    // The first creation starts the server, and its process id is taken only after that. The
    // second creation, by program identifier, must reach the same process.
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &first, bus.Connect()), S_OK);
    const pid_t server = bus.ServerPid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(CreatePyrolanBroker(kBrokerProgId, &second, bus.Connect()), S_OK);
    EXPECT_EQ(bus.ServerPid(), server);
    std::string firstName, secondName;
    // Equal region names show that both proxies share one broker, which the log check below
    // confirms by counting its setup.
    EXPECT_EQ(first->GetSharedName(&firstName, nullptr), S_OK);
    EXPECT_EQ(second->GetSharedName(&secondName, nullptr), S_OK);
    EXPECT_EQ(firstName, secondName);

    // Dropping the first proxy leaves the second one's hold, so the server keeps answering and
    // running.
    first.reset();
    std::int32_t nTanks = 0;
    EXPECT_EQ(second->get_TankNumber(&nTanks), S_OK);
    EXPECT_FALSE(BusFixture::ProcessEnded(server));

    // After the last release the server must end well within the five seconds waited, in less than
    // 2500 ms counted from the release.
    const auto released = std::chrono::steady_clock::now();
    second.reset();
    ASSERT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }, std::chrono::milliseconds(5000)));
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(2500));

    const std::string log = bus.ServerLog();
    std::size_t nConstructed = 0;
    // Each search starts one character past the last match, so every occurrence of the setup line
    // is counted once. Exactly one is expected for the two clients.
    for (std::size_t at = log.find("CPyrolanBroker::InitSharedInfo OK"); at != std::string::npos;
         at = log.find("CPyrolanBroker::InitSharedInfo OK", at + 1))
        ++nConstructed;
    EXPECT_EQ(nConstructed, 1U);
    EXPECT_NE(log.find("Run End"), std::string::npos);
    EXPECT_NE(log.find("CPyrolanBroker::CloseSharedInfo"), std::string::npos);
}

TEST(TheServerLifetime, EndsWhenItsLastClientIsKilled)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::Dummy, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    int output = -1;
    // The fixture starts the client and gives back a descriptor for its output. The long run time
    // and interval keep it alive for the whole test.
    const pid_t client = bus.Spawn(PYROLAN_CLIENT_PATH, {"--seconds", "600", "--interval-ms", "100000"}, &output);
    ASSERT_GT(client, 0);
    // The client prints the plant once it holds the broker.
    std::string text;
    // Output may arrive in pieces, so text accumulates across polls until the plant line appears.
    ASSERT_TRUE(WaitUntil([&] {
        char buffer[256];
        const ssize_t n = ::read(output, buffer, sizeof(buffer));
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text.find("tank 1 plane 5") != std::string::npos;
    }, std::chrono::milliseconds(20000))) << text << bus.ServerLog();
    ::close(output);
    const pid_t server = bus.ServerPid();
    ASSERT_GT(server, 0);

    const auto killed = std::chrono::steady_clock::now();
    ::kill(client, SIGKILL);
    // The fixture reports a death by signal as 128 plus the signal's number, 137 for SIGKILL. This
    // shows the client was killed rather than ending on its own.
    EXPECT_EQ(BusFixture::WaitForExit(client, 5000), 128 + SIGKILL);
    // The killed client never releases, so the server must notice its vanished connection and end
    // within 2500 ms of the kill.
    ASSERT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }, std::chrono::milliseconds(5000)));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(2500));
}

TEST(TheServerLifetime, IsHeldByAFirstCallUntilTheClientsConnectionCloses)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::NoConfig, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    QDBusConnection connection = bus.Connect();
    // The first call from this connection starts the server and, unlike a bare Release, holds it.
    ASSERT_EQ(CallBroker(connection, kBrokerInterface, "get_TankNumber", {}).type(), QDBusMessage::ReplyMessage);
    const pid_t server = bus.ServerPid();
    ASSERT_GT(server, 0);
    // Unbalanced releases of another client change nothing.
    QDBusConnection other = bus.Connect();
    // A Release from a connection that never took a hold gets a normal reply but must not end the
    // server.
    ASSERT_EQ(CallBroker(other, kLifetimeInterface, "Release", {}).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(BusFixture::ProcessEnded(server));
    // Closing the holding connection is the only remaining release, and the server is expected to
    // end within five seconds.
    bus.Disconnect(connection);
    EXPECT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }, std::chrono::milliseconds(5000)));
}

TEST(TheServerLifetime, EndsTenSecondsAfterAStartByACallThatTakesNoHold)
{
    struct Case {
        const char* szInterface;
        const char* szMethod;
        QList<QVariant> vArguments;
    };
    // Introspection, a Release without a hold, and a call whose string argument does not match
    // get_PlaneNumber's signature are each expected to start the server without holding it.
    const Case cases[] = {
        {"org.freedesktop.DBus.Introspectable", "Introspect", {}},
        {kLifetimeInterface, "Release", {}},
        {kBrokerInterface, "get_PlaneNumber", {QString("a string for a tank")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szMethod);
        // Each case gets its own folder and bus, so every server is started by that case's call
        // alone.
        TempDir dir;
        BusFixture::Options options = PlantOptions(eTestPlant::NoConfig, dir);
        // Ten seconds of the server's time are half a second here.
        options.strTimeScale = "20";
        BusFixture bus(options);
        ASSERT_TRUE(bus.Started()) << bus.Error();
        QDBusConnection connection = bus.Connect();
        // The reply is ignored, because the case only needs the call to start the server.
        CallBroker(connection, c.szInterface, c.szMethod, c.vArguments);
        const pid_t server = bus.ServerPid();
        ASSERT_GT(server, 0);
        // Ten wall-clock seconds leave a wide margin over the half second the scaled idle limit
        // takes.
        EXPECT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }, std::chrono::milliseconds(10000)))
            << bus.ServerLog();
        EXPECT_NE(bus.ServerLog().find("Run End"), std::string::npos);
    }

    // A call that takes a hold keeps the server past those ten seconds.
    TempDir dir;
    BusFixture::Options options = PlantOptions(eTestPlant::NoConfig, dir);
    options.strTimeScale = "20";
    BusFixture bus(options);
    ASSERT_TRUE(bus.Started()) << bus.Error();
    QDBusConnection connection = bus.Connect();
    ASSERT_EQ(CallBroker(connection, kBrokerInterface, "get_TankNumber", {}).type(), QDBusMessage::ReplyMessage);
    const pid_t server = bus.ServerPid();
    // With a hold, the server must still run after 1500 ms, three times the scaled idle limit.
    EXPECT_FALSE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }, std::chrono::milliseconds(1500)));
}

TEST(TheServerLifetime, AnswersServerStoppingToCallsThatComeWhileItEnds)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::Dummy, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    QDBusConnection holder = bus.Connect();
    // An explicit Acquire gives the holder connection a hold, which its Release below gives up.
    ASSERT_EQ(CallBroker(holder, kLifetimeInterface, "Acquire", {}).type(), QDBusMessage::ReplyMessage);
    const pid_t server = bus.ServerPid();
    ASSERT_GT(server, 0);
    // The latecomer connects before the release, so its connection already exists when the server
    // starts ending.
    QDBusConnection latecomer = bus.Connect();
    ASSERT_EQ(CallBroker(holder, kLifetimeInterface, "Release", {}).type(), QDBusMessage::ReplyMessage);

    // Calls sent one after another while the server ends: each gets an answer, the refusal of the ending
    // server or, once its name is free, the answer of the next server the bus starts.
    std::vector<QDBusPendingCall> calls;
    const auto sent = std::chrono::steady_clock::now();
    // Calls go out every 5 ms until the old process is gone or three seconds pass. Each has a
    // five-second reply time-out, so every call still gets its answer after the loop ends.
    while (std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(3000) &&
           !BusFixture::ProcessEnded(server)) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kBrokerBusName, kBrokerObjectPath, kBrokerInterface, "get_TankNumber");
        calls.push_back(latecomer.asyncCall(message, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int nStopping = 0;
    for (QDBusPendingCall& call : calls) {
        // Normal replies, from the old server before it began ending or from a new one, are
        // skipped. Every error must be the HResult error with the stopping code, and at least one
        // must be seen.
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            continue;
        EXPECT_EQ(reply.errorName().toStdString(), "PyrolanServer.Error.HResult") << reply.errorMessage().toStdString();
        EXPECT_TRUE(reply.errorMessage().startsWith("0x80080008")) << reply.errorMessage().toStdString();
        ++nStopping;
    }
    EXPECT_GT(nStopping, 0);
}

TEST(ABrokerProxy, StaysWithTheServerItAcquiredAndAnswersServerUnavailableOnceThatServerIsGone)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::NoConfig, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    std::shared_ptr<IPyrolanBroker> old;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &old, bus.Connect()), S_OK) << bus.ServerLog();
    // The server is killed outright, so it never gives up its name or regions in an orderly way.
    const pid_t crashed = bus.ServerPid();
    ASSERT_GT(crashed, 0);
    ::kill(crashed, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(crashed); }));

    // 77 marks the output so that any write by the failing call would show. The later fresh call
    // overwrites it with the plant's one tank.
    std::int32_t nTanks = 77;
    // The old proxy reports RPC_S_SERVER_UNAVAILABLE instead of moving to a server the bus might
    // start.
    EXPECT_EQ(old->get_TankNumber(&nTanks), RPC_S_SERVER_UNAVAILABLE);
    std::shared_ptr<IPyrolanBroker> fresh;
    // A fresh creation starts a new server with a different process id, while the old proxy keeps
    // failing below.
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &fresh, bus.Connect()), S_OK) << bus.ServerLog();
    const pid_t server = bus.ServerPid();
    EXPECT_GT(server, 0);
    EXPECT_NE(server, crashed);
    EXPECT_EQ(fresh->get_TankNumber(&nTanks), S_OK);
    // The new server's regions are not those the old proxy's client may still have mapped.
    std::string strName;
    EXPECT_EQ(old->GetSharedName(&strName, nullptr), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(nTanks, 1);
}

TEST(ABrokerProxy, GivesUpOnAServerThatDoesNotAnswerAfterOneWaitingTimeOrWhenTheCallerStops)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::NoConfig, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    std::shared_ptr<IPyrolanBroker> holder;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &holder, bus.Connect()), S_OK) << bus.ServerLog();
    const pid_t server = bus.ServerPid();
    ASSERT_GT(server, 0);
    // A stopped process owns the name and answers nothing.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);

    QDBusConnection timedOut = bus.Connect();
    std::shared_ptr<CPyrolanBrokerProxy> proxy;
    auto start = std::chrono::steady_clock::now();
    // Create is given a 300 ms waiting time and must fail with RPC_E_TIMEOUT. Finishing in under
    // two seconds shows it waited once rather than retrying.
    EXPECT_EQ(CPyrolanBrokerProxy::Create(timedOut, &proxy, {}, 300), RPC_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000)) << "asked only once";

    QDBusConnection stopped = bus.Connect();
    std::shared_ptr<IPyrolanBroker> broker;
    start = std::chrono::steady_clock::now();
    // The stop callback turns true 200 ms after the start. Creation must then return E_ABORT
    // within 600 ms and leave the pointer null, even though the stopped server never answered.
    const auto stopAt = start + std::chrono::milliseconds(200);
    EXPECT_EQ(CreatePyrolanBroker(kBrokerClassId, &broker, stopped,
                                  [&] { return std::chrono::steady_clock::now() >= stopAt; }),
              E_ABORT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_EQ(broker, nullptr);

    // Once the server runs again, the holds of the given-up calls are let go: the abandoned Acquire is
    // followed by a Release, the timed-out one ends with its connection.
    ASSERT_EQ(::kill(server, SIGCONT), 0);
    // Disconnecting the timed-out connection and dropping the holder leave no hold, so the server
    // must end once it runs again.
    bus.Disconnect(timedOut);
    holder.reset();
    EXPECT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }, std::chrono::milliseconds(5000)))
        << bus.ServerLog();
}

TEST(ABrokerProxy, WaitsForEachCallTheTimeItsReferenceChoseAndLetsGoWithoutWaiting)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::NoConfig, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    std::shared_ptr<IPyrolanBroker> broker;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &broker, bus.Connect()), S_OK) << bus.ServerLog();
    std::shared_ptr<IPyrolanBrokerCallTimeout> timeout;
    ASSERT_EQ(QueryBrokerCallTimeout(broker, &timeout), S_OK);
    std::int32_t nTimeoutMs = 0;
    EXPECT_EQ(timeout->GetCallTimeout(&nTimeoutMs), S_OK);
    // A new proxy starts with kBrokerDefaultCallTimeoutMs.
    EXPECT_EQ(nTimeoutMs, kBrokerDefaultCallTimeoutMs);
    std::shared_ptr<IPyrolanBroker> quick;
    // Zero, -1 and the smallest int32 are each refused as a time-out, both when setting it and
    // when cloning.
    for (const std::int32_t nBad : {0, -1, INT_MIN}) {
        EXPECT_EQ(timeout->SetCallTimeout(nBad), E_INVALIDARG) << nBad;
        EXPECT_EQ(timeout->CloneWithCallTimeout(nBad, &quick), E_INVALIDARG) << nBad;
    }
    ASSERT_EQ(timeout->CloneWithCallTimeout(300, &quick), S_OK);
    std::shared_ptr<IPyrolanBrokerHistory> quickHistory;
    ASSERT_EQ(QueryBrokerHistory(quick, &quickHistory), S_OK);
    std::int32_t nTanks = 0;
    EXPECT_EQ(quick->get_TankNumber(&nTanks), S_OK) << "a clone shares the hold on the same server";

    const pid_t server = bus.ServerPid();
    ASSERT_GT(server, 0);
    // A stopped process owns the name and answers nothing.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // The destructor resumes the server on every exit from the test, including a failed ASSERT, so
    // a stopped process never outlives the test.
    struct ContinueOnExit {
        pid_t pid;
        ~ContinueOnExit() { ::kill(pid, SIGCONT); }
    } continueOnExit{server};
    auto start = std::chrono::steady_clock::now();
    // The clone, and the history interface queried from it, each give up after the clone's 300 ms,
    // and both calls together finish within five seconds.
    EXPECT_EQ(quick->get_TankNumber(&nTanks), RPC_E_TIMEOUT);
    std::int32_t nState = 0;
    EXPECT_EQ(quickHistory->GetHistoryState(&nState), RPC_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    // The original keeps the default, so the clone's time-out is separate from it.
    EXPECT_EQ(timeout->GetCallTimeout(&nTimeoutMs), S_OK);
    EXPECT_EQ(nTimeoutMs, kBrokerDefaultCallTimeoutMs) << "the clone's time-out is its own";
    // Lowering the original's time-out to 200 ms makes its next call give up too.
    ASSERT_EQ(timeout->SetCallTimeout(200), S_OK);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(broker->GetPlaneInfo(0, 0, &nTanks, nullptr, nullptr, nullptr), RPC_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));

    // Letting go of every reference while the server cannot answer does not wait for it.
    timeout.reset();
    quickHistory.reset();
    quick.reset();
    start = std::chrono::steady_clock::now();
    broker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // The Release reaches the server once it runs again, and the server ends.
    ASSERT_EQ(::kill(server, SIGCONT), 0);
    EXPECT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }, std::chrono::milliseconds(5000)))
        << bus.ServerLog();
}

TEST(ABrokerProxy, IsMadeAndLetGoOnAWorkerThreadWhileAnotherThreadUsesItsHistoryInterface)
{
    TempDir dir;
    BusFixture bus(PlantOptions(eTestPlant::Dummy, dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    QDBusConnection connection = bus.Connect();
    // The mutex guards sharedHistory, which the worker writes once and the main thread reads and
    // clears.
    std::mutex mutexHistory;
    std::shared_ptr<IPyrolanBrokerHistory> sharedHistory;
    std::atomic<bool> bHistoryReady{false};
    std::atomic<bool> bStop{false};
    std::atomic<int> nWorkerCalls{0};
    std::atomic<int> nWorkerFailures{0};
    // hrCreate is written by the worker and read only after join, which orders the write before
    // the read.
    HRESULT hrCreate = E_FAIL;

    // The worker, as a viewer's: creates the broker, reads the layout, hands the history interface
    // over, keeps calling, and lets the broker go at its end.
    std::thread worker([&] {
        std::shared_ptr<IPyrolanBroker> broker;
        // The stop callback lets creation be abandoned once bStop is set, for example by
        // JoinOnExit after a failed assertion.
        hrCreate = CreatePyrolanBroker(kBrokerClassId, &broker, connection, [&] { return bStop.load(); });
        if (FAILED(hrCreate)) {
            // On failure the ready flag is still set, so the main thread's wait ends.
            // sharedHistory stays null, and the ASSERT_NE below reports it.
            bHistoryReady = true;
            return;
        }
        std::shared_ptr<IPyrolanBrokerHistory> history;
        if (QueryBrokerHistory(broker, &history) == S_OK) {
            std::lock_guard<std::mutex> guard(mutexHistory);
            sharedHistory = history;
        }
        // The worker keeps no history reference of its own, so the only one handed over is the
        // main thread's.
        history.reset();
        bHistoryReady = true;
        while (!bStop) {
            std::int32_t nTanks = 0;
            std::int32_t nPlanes = 0;
            std::int32_t nCells = 0;
            // Each turn checks the Dummy layout: two tanks, six planes in tank 1, and 3 as the
            // third value of plane 5's info. Short-circuiting stops at the first failed call.
            const bool bOk = broker->get_TankNumber(&nTanks) == S_OK && nTanks == 2 &&
                             broker->get_PlaneNumber(1, &nPlanes) == S_OK && nPlanes == 6 &&
                             broker->GetPlaneInfo(1, 5, nullptr, nullptr, &nCells, nullptr) == S_OK && nCells == 3;
            ++nWorkerCalls;
            nWorkerFailures += bOk ? 0 : 1;
        }
    });
    // Also after a failed assertion the worker is stopped and joined.
    struct JoinOnExit {
        std::atomic<bool>& bStop;
        std::thread& thread;
        ~JoinOnExit()
        {
            bStop = true;
            if (thread.joinable())
                thread.join();
        }
    } joinOnExit{bStop, worker};

    ASSERT_TRUE(WaitUntil([&] { return bHistoryReady.load(); }));
    int nFailures = 0;
    {
        // The lock is held through all 50 turns. The worker takes it only once, before the ready
        // flag, so it is never blocked by this.
        std::lock_guard<std::mutex> guard(mutexHistory);
        ASSERT_NE(sharedHistory, nullptr);
        for (int i = 0; i < 50; ++i) {
            std::int32_t nState = 77;
            std::int32_t nSize = 0;
            std::int32_t ftH = 0;
            std::int32_t ftL = 0;
            // Failures are counted instead of asserted each turn. The expected history state 0,
            // region size 1'000'076 and S_FALSE for an image match the Dummy cases of the table.
            nFailures += sharedHistory->GetHistoryState(&nState) == S_OK && nState == 0 ? 0 : 1;
            nFailures += sharedHistory->GetSharedName4History(nullptr, &nSize) == S_OK && nSize == 1'000'076 ? 0 : 1;
            nFailures += sharedHistory->FillHistoryData(0, 0, 0, 0, &ftH, &ftL) == S_FALSE ? 0 : 1;
        }
        // The user-interface side lets go of its reference first, as a viewer's stop does.
        sharedHistory.reset();
    }
    // At least ten worker turns are waited for, so the worker is still calling after the main
    // thread dropped its history reference.
    EXPECT_TRUE(WaitUntil([&] { return nWorkerCalls.load() >= 10; }));
    // The process id is read while the worker's broker still holds the server.
    const pid_t server = bus.ServerPid();
    // The broker is released as the worker's lambda returns. After this join, JoinOnExit finds the
    // thread not joinable and only sets the flag again.
    bStop = true;
    worker.join();
    EXPECT_EQ(hrCreate, S_OK);
    EXPECT_EQ(nFailures, 0);
    EXPECT_EQ(nWorkerFailures.load(), 0);
    ASSERT_GT(server, 0);
    EXPECT_TRUE(WaitUntil([&] { return BusFixture::ProcessEnded(server); }, std::chrono::milliseconds(5000)))
        << "the worker's release ended the server";
}
