// The broker in the process: the shared case table, the checks without a sensor, the choice of
// sensor and the singleton class object.
#include "BrokerCaseTable.h"
#include "BrokerStatusCaseTable.h"
#include "CPyrolanBroker.h"
#include "CPyrolanBrokerClassObject.h"
#include "LogCapture.h"
#include "PublishedPlane.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points the server's file lookup and region names at the test's own for the scope.
class ScopedPlant {
public:
    // The suffix joins the process id with a per-process counter that rises on each construction,
    // so scopes in one run never share region names; it is padded to the length the chosen plant
    // needs. The broker reads both variables, so the scope must exist before the broker does.
    ScopedPlant(eTestPlant plant, const TempDir& dir)
        : m_strSuffix(PaddedRegionSuffix("-broker-" + std::to_string(::getpid()) + "-" + std::to_string(++s_nCount),
                                         TestPlantRegionSuffixLength(plant)))
    {
        ::setenv("PYROLAN_SERVER_INI", WriteTestPlant(plant, dir).c_str(), 1);
        ::setenv("PYROLAN_REGION_SUFFIX", m_strSuffix.c_str(), 1);
    }
    // Both variables are left unset, not set back to any value they had before the scope.
    ~ScopedPlant()
    {
        ::unsetenv("PYROLAN_SERVER_INI");
        ::unsetenv("PYROLAN_REGION_SUFFIX");
    }
    // Copies are forbidden so that only one object sets and unsets the two variables.
    ScopedPlant(const ScopedPlant&) = delete;
    ScopedPlant& operator=(const ScopedPlant&) = delete;
    const std::string& Suffix() const { return m_strSuffix; }

private:
    static inline int s_nCount = 0;
    std::string m_strSuffix;
};

// The simulated sensor refreshes plane 0 on the update thread's first turn.
bool FirstPlaneRefreshed(IPyrolanBroker& broker)
{
    return WaitUntil([&] {
        float fMin = kInvalidTemperature;
        return broker.GetLineTemperature(0, 0, 0, &fMin, nullptr, nullptr) == S_OK && IsValidTemperature(fMin);
    });
}

// InitSensor answers S_FALSE (1). With this as the instrument, the test below expects the broker
// to go on and make the simulated sensor.
class AlwaysDummyConfiguration : public CTermoSensor {
public:
    HRESULT InitSensor() override { return 1; }
};

// As the simulated sensor, this makes that fallback fail with E_ACCESSDENIED.
class FailingDummy : public CTermoSensor {
public:
    HRESULT InitSensor() override { return E_ACCESSDENIED; }
};

} // namespace

TEST(ABrokerInTheProcess, AnswersEveryCaseOfTheTable)
{
    // Each plant gets its own directory, scope and broker, and each table is filtered to that
    // plant's rows.
    for (const eTestPlant plant :
         {eTestPlant::Dummy, eTestPlant::NoConfig, eTestPlant::SevenPlanes, eTestPlant::NoRegions}) {
        TempDir dir;
        ScopedPlant scope(plant, dir);
        CPyrolanBroker broker;
        ASSERT_EQ(broker.FinalConstruct(), S_OK);
        // Only the Dummy plant has a simulated sensor. Its rows expect plane 0 to be "fresh", so
        // the first turn of the update thread must be over before any row runs.
        if (plant == eTestPlant::Dummy) {
            ASSERT_TRUE(FirstPlaneRefreshed(broker));
            EXPECT_EQ(PublishedFirstPlane(broker), kPublishedDummyPlane);
        }
        for (const BrokerCase& c : BrokerCases()) {
            if (c.plant != plant)
                continue;
            // The row's output is built with the scope's suffix, the one this broker's regions
            // carry.
            CaseOut out(scope.Suffix());
            EXPECT_EQ(c.call(broker, broker, out), c.szExpected) << c.szName;
        }
        for (const BrokerStatusCase& c : BrokerStatusCases()) {
            if (c.plant != plant)
                continue;
            EXPECT_EQ(c.call(broker), c.szExpected) << c.szName;
        }
        // Each broker is released before the next plant's scope unsets and resets the variables.
        broker.FinalRelease();
    }
}

TEST(ABrokerWhoseRegionNamesAreHeld, CreatesThemWithARandomSuffixAndAnswersTheNamesItUsed)
{
    struct Case {
        const char* szName;
        bool bDirectory;
        const char* szHolder;
    };
    const Case cases[] = {
        {"a squatting directory", true, "a directory of uid "},
        {"a file of another user", false, "a file of uid 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        TempDir dir;
        ScopedPlant scope(eTestPlant::Dummy, dir);
        std::vector<std::string> held;
        bool bSquatted = true;
        // Both region names are occupied under /dev/shm before the broker starts, so it has to
        // fall back to other names.
        for (const std::string& name : {LiveRegionName(), HistoryRegionName()}) {
            const std::string path = "/dev/shm/" + name;
            // The path is recorded even when creating it fails, so cleanup and the final checks
            // cover every name that was tried.
            held.push_back(path);
            if (c.bDirectory) {
                bSquatted = bSquatted && ::mkdir(path.c_str(), 0755) == 0;
            } else {
                // O_EXCL makes creation fail if the path already exists, so only a file this test
                // made is handed to uid 65534.
                const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
                // Only root can hand a file to another user; the server then must not take it away either.
                bSquatted = bSquatted && fd >= 0 && ::fchown(fd, 65534, 65534) == 0;
                if (fd >= 0)
                    ::close(fd);
            }
        }
        // Whatever was made is removed before skipping, so no squatter is left for later tests.
        if (!bSquatted) {
            for (const auto& path : held)
                ::remove(path.c_str());
            GTEST_SKIP() << c.szName << " cannot be made here (a file for another user needs root)";
        }
        LogCapture log;
        std::string live, history;
        {
            CPyrolanBroker broker;
            // Construction must still succeed while both names are held.
            ASSERT_EQ(broker.FinalConstruct(), S_OK);
            std::int32_t nSize = 0;
            ASSERT_EQ(broker.GetSharedName(&live, &nSize), S_OK);
            ASSERT_EQ(broker.GetSharedName4History(&history, &nSize), S_OK);
            // A client maps what the broker names.
            ASSERT_TRUE(FirstPlaneRefreshed(broker));
            EXPECT_EQ(PublishedFirstPlane(broker), kPublishedDummyPlane);
            broker.FinalRelease();
        }
        // A fallback name is the held name, a dot and 16 lowercase hex digits. The log line below
        // shows the suffix without the dot, hence the + 1.
        const std::regex suffixed("\\.[0-9a-f]{16}");
        EXPECT_TRUE(live.starts_with(LiveRegionName()) &&
                    std::regex_match(live.substr(LiveRegionName().size()), suffixed))
            << live;
        EXPECT_TRUE(history.starts_with(HistoryRegionName()) &&
                    std::regex_match(history.substr(HistoryRegionName().size()), suffixed))
            << history;
        EXPECT_TRUE(log.Contains("CPyrolanBroker::InitSharedInfo: region name '" + LiveRegionName() + "' is held by " +
                                 c.szHolder));
        EXPECT_TRUE(log.Contains("; created as '" + live + "' (suffix '" + live.substr(LiveRegionName().size() + 1) +
                                 "')\n"));
        // The squatters stay; the regions made under the other names are gone with the broker.
        for (const auto& path : held) {
            EXPECT_TRUE(std::filesystem::exists(path)) << path;
            ::remove(path.c_str());
        }
        // The fallback live region exists only while the broker does.
        EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + live));
    }
}

// FinalConstruct is never called, so the broker has no sensor.
TEST(ABrokerWithoutSensor, DeniesEveryMethodButChecksTheStatePointerFirst)
{
    CPyrolanBroker broker;
    std::int32_t n = 0;
    float f = 0.0f;
    std::string name;
    // A null pointer is still answered with E_ACCESSDENIED here. Only GetHistoryState below tests
    // its pointer before the sensor, which gives E_POINTER for null and E_ACCESSDENIED otherwise.
    EXPECT_EQ(broker.get_TankNumber(nullptr), E_ACCESSDENIED);
    EXPECT_EQ(broker.get_PlaneNumber(0, &n), E_ACCESSDENIED);
    EXPECT_EQ(broker.get_LinesNumber(0, 0, &n), E_ACCESSDENIED);
    EXPECT_EQ(broker.GetLineTemperature(0, 0, 0, &f, &f, &f), E_ACCESSDENIED);
    EXPECT_EQ(broker.GetPlaneTemperature(0, 0, &f, &n, &f, &n, &f, &n), E_ACCESSDENIED);
    EXPECT_EQ(broker.GetPlaneInfo(0, 0, &n, &n, &n, &n), E_ACCESSDENIED);
    EXPECT_EQ(broker.GetSharedName(&name, &n), E_ACCESSDENIED);
    EXPECT_EQ(broker.FindHistory(0, 0, 0, 0, 0, 0.0f, 0.0f, &n, &n, &f, &f), E_ACCESSDENIED);
    EXPECT_EQ(broker.GetErrorInterval(0, 0, 0, 0, 0, 0.0f, 0.0f, &n, &n, &n, &n), E_ACCESSDENIED);
    EXPECT_EQ(broker.GetSharedName4History(&name, &n), E_ACCESSDENIED);
    EXPECT_EQ(broker.FillHistoryData(0, 0, 0, 0, &n, &n), E_ACCESSDENIED);
    EXPECT_EQ(broker.GetHistoryState(nullptr), E_POINTER);
    EXPECT_EQ(broker.GetHistoryState(&n), E_ACCESSDENIED);
    bool b = false;
    double d = 0.0;
    // Null counter pointers do not change the answer: with no sensor, access is denied.
    EXPECT_EQ(broker.GetInstrumentStatus(&b, &d, nullptr, nullptr, nullptr), E_ACCESSDENIED);
    EXPECT_EQ(broker.GetPlaneAge(0, 0, &d), E_ACCESSDENIED);
}

TEST(ABrokerChoosingItsSensor, FailsWithTheSimulatedSensorsErrorAndLogsIt)
{
    LogCapture log;
    CPyrolanBroker::SensorFactory factory;
    factory.makeInstrument = [] { return std::make_unique<AlwaysDummyConfiguration>(); };
    factory.makeDummy = [] { return std::make_unique<FailingDummy>(); };
    CPyrolanBroker broker(factory);
    EXPECT_EQ(broker.FinalConstruct(), E_ACCESSDENIED);
    EXPECT_EQ(broker.Sensor(), nullptr);
    // The hex value is E_ACCESSDENIED, followed by the same value as a signed 32-bit integer.
    EXPECT_TRUE(log.Contains("CTermoSensorDummy::InitSensor UNEXPECTED ERROR 0x80070005=-2147024891 !!!\n"));
}

TEST(ABrokerChoosingItsSensor, AnswersOutOfMemoryWhenNoSensorCanBeMade)
{
    CPyrolanBroker::SensorFactory factory;
    factory.makeInstrument = [] { return std::make_unique<AlwaysDummyConfiguration>(); };
    // An empty pointer from the fallback factory stands for a sensor that could not be made.
    factory.makeDummy = [] { return std::unique_ptr<CTermoSensor>(); };
    CPyrolanBroker broker(factory);
    EXPECT_EQ(broker.FinalConstruct(), E_OUTOFMEMORY);
}

TEST(TheBrokerClassObject, HandsEveryClientTheSameBrokerAndConstructsItOnce)
{
    TempDir dir;
    ScopedPlant scope(eTestPlant::Dummy, dir);
    LogCapture log;
    // No factory is passed, so the plant from the scope decides which sensor the broker uses.
    CPyrolanBrokerClassObject classObject;
    std::shared_ptr<CPyrolanBroker> first, second;
    ASSERT_EQ(classObject.CreateInstance(&first), S_OK);
    ASSERT_EQ(classObject.CreateInstance(&second), S_OK);
    // Both calls hand back the same broker object.
    EXPECT_EQ(first, second);
    EXPECT_EQ(classObject.CreateInstance(nullptr), E_POINTER);
    first.reset();
    second.reset();
    // ReleaseInstance comes after both client pointers are reset. The log must then hold exactly
    // one "InitSharedInfo OK" line and show that the shared regions were closed.
    classObject.ReleaseInstance();
    int nConstructed = 0;
    for (const auto& line : log.Messages())
        nConstructed += line == "CPyrolanBroker::InitSharedInfo OK\n" ? 1 : 0;
    EXPECT_EQ(nConstructed, 1);
    EXPECT_TRUE(log.Contains("CPyrolanBroker::CloseSharedInfo\n"));
}

TEST(TheBrokerClassObject, AnswersTheSameCreationFailureAgain)
{
    CPyrolanBroker::SensorFactory factory;
    // The class object reports a failed construction without creating a broker.
    factory.makeInstrument = [] { return std::unique_ptr<CTermoSensor>(); };
    CPyrolanBrokerClassObject classObject(factory);
    std::shared_ptr<CPyrolanBroker> broker;
    EXPECT_EQ(classObject.CreateInstance(&broker), E_OUTOFMEMORY);
    // The second request fails with the same code, and the output pointer is never set.
    EXPECT_EQ(classObject.CreateInstance(&broker), E_OUTOFMEMORY);
    EXPECT_EQ(broker, nullptr);
}
