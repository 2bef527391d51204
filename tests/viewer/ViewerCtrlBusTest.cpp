// The control against a real server on a private bus: what it shows in each state of the connection.
#include "BrokerCaseTable.h"
#include "BusFixture.h"
#include "CPyrolanViewerCtrl.h"
#include "PyrolanBrokerFactory.h"
#include "PyrolanBusNames.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <sys/mman.h>

namespace {

// Each test gets its own temporary directory for the plant configuration the server reads; the
// suite shares one offscreen QApplication.
class AViewerControlOnABus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt allows only one QApplication per process, so an instance made earlier in the same
        // test binary is reused. The offscreen platform is set before construction so that no
        // display is needed, and argc and argv are static because Qt keeps referring to them for
        // the application's lifetime.
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "viewer_ctrl_bus_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    // Writes the chosen plant's configuration into the temporary directory for the server. With
    // bRegister false the server is left unregistered, so that creating its broker fails with
    // 0x80040154.
    static BusFixture::Options Plant(eTestPlant plant, const TempDir& dir, bool bRegister = true)
    {
        BusFixture::Options options;
        options.strServerPath = PYROLAN_SERVER_PATH;
        options.strServerIni = WriteTestPlant(plant, dir);
        options.bRegister = bRegister;
        return options;
    }

    // The bus connection is taken once and captured by value, so every creation attempt the worker
    // makes, retries included, goes over the same connection. fnStop is passed on so that
    // StopWorker can end a creation that is still waiting.
    static CViewerConnection::BrokerFactory On(BusFixture& bus)
    {
        return [connection = bus.Connect()](std::shared_ptr<IPyrolanBroker>* ppBroker,
                                            const std::function<bool()>& fnStop) {
            return CreatePyrolanBroker(kBrokerClassId, ppBroker, connection, fnStop);
        };
    }

    // Waits while the control's events are handled.
    static bool Eventually(const std::function<bool()>& condition, int nTimeoutMs = 15000)
    {
        // Pumps the event loop for up to 5 ms before each check. The control's state changes and
        // notes reach the test thread through the event queue, so without this pumping the
        // condition could not change while the test waits. The default timeout is 15 seconds.
        return WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return condition();
            },
            std::chrono::milliseconds(nTimeoutMs));
    }

    TempDir m_dir;
};

// The server's broker as the worker sees it, counting the layout questions (the tank count first).
class CCountingBroker : public IPyrolanBroker {
public:
    // Every call is forwarded unchanged. Only get_TankNumber is counted: it is the first question
    // of each layout attempt, so the count stands for the number of attempts.
    explicit CCountingBroker(std::shared_ptr<IPyrolanBroker> pBroker) : m_pBroker(std::move(pBroker)) {}

    HRESULT get_TankNumber(std::int32_t* pVal) override
    {
        ++nTankQuestions;
        return m_pBroker->get_TankNumber(pVal);
    }
    HRESULT get_PlaneNumber(std::int32_t nTank, std::int32_t* pVal) override
    {
        return m_pBroker->get_PlaneNumber(nTank, pVal);
    }
    HRESULT get_LinesNumber(std::int32_t nTank, std::int32_t nPlane, std::int32_t* pVal) override
    {
        return m_pBroker->get_LinesNumber(nTank, nPlane, pVal);
    }
    HRESULT GetLineTemperature(std::int32_t nTank, std::int32_t nPlane, std::int32_t nLine, float* pfMin, float* pfMax,
                               float* pfAvg) override
    {
        return m_pBroker->GetLineTemperature(nTank, nPlane, nLine, pfMin, pfMax, pfAvg);
    }
    HRESULT GetPlaneTemperature(std::int32_t nTank, std::int32_t nPlane, float* pfMin, std::int32_t* pnMinLine,
                                float* pfMax, std::int32_t* pnMaxLine, float* pfAvg, std::int32_t* pnLastValid) override
    {
        return m_pBroker->GetPlaneTemperature(nTank, nPlane, pfMin, pnMinLine, pfMax, pnMaxLine, pfAvg, pnLastValid);
    }
    HRESULT GetPlaneInfo(std::int32_t nTank, std::int32_t nPlane, std::int32_t* pnDX, std::int32_t* pnDY,
                         std::int32_t* pnX, std::int32_t* pnY) override
    {
        return m_pBroker->GetPlaneInfo(nTank, nPlane, pnDX, pnDY, pnX, pnY);
    }
    HRESULT GetSharedName(std::string* pstrName, std::int32_t* pnSize) override
    {
        return m_pBroker->GetSharedName(pstrName, pnSize);
    }

    // Atomic because the worker thread increments it while the test thread reads it.
    std::atomic<int> nTankQuestions{0};

private:
    std::shared_ptr<IPyrolanBroker> m_pBroker;
};

// The status text the control shows when it has no error text of its own, both while it waits for
// a layout and after a failed history request.
const QString kNotWorking =
    QString::fromUtf8("!!! НЕ РАБОТАЕТ !!!\r\nНажмите на окно, чтобы повторить попытку подклчюения к серверу");

}  // namespace

TEST_F(AViewerControlOnABus, ShowsTheCreationFailureWhenNoServerIsRegistered)
{
    // The server is not registered, so creating the broker can only fail.
    BusFixture bus(Plant(eTestPlant::Dummy, m_dir, false));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    CPyrolanViewerCtrl control(On(bus), nullptr);
    control.resize(300, 200);
    ASSERT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Idle; }));
    const QString strText =
        QStringLiteral("ERROR on CoCreateInstance(PyrolanServerLib::CLSID_PyrolanBroker) : 0x80040154/-2147221164.");
    EXPECT_EQ(control.GetErrorText(), strText);
    EXPECT_EQ(control.GetStatusText(), strText);
    // The worker has ended: a click does not retry.
    QTest::mouseClick(&control, Qt::LeftButton);
    EXPECT_EQ(control.GetState(), ViewerState::Idle);
    EXPECT_EQ(control.GetStatusText(), strText);
}

TEST_F(AViewerControlOnABus, ReachesReadyAndCopiesTheShownPlane)
{
    BusFixture bus(Plant(eTestPlant::Dummy, m_dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    CPyrolanViewerCtrl control(On(bus), nullptr);
    int nChanged = 0;
    QObject::connect(&control, &CPyrolanViewerCtrl::ViewerChanged, [&] { ++nChanged; });
    // On a timeout the status text is printed, which shows why the control never became Ready.
    ASSERT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Ready; })) << control.GetStatusText().toStdString();
    EXPECT_EQ(control.GetStatusText(), QString());
    // Two tanks: the pair of a new control stays tank 1, plane 0.
    EXPECT_EQ(control.GetTankIndex(), 1);
    EXPECT_EQ(control.GetPlaneIndex(), 0);
    EXPECT_TRUE(Eventually([&] { return control.GetLiveCopyCount() > 0; }));
    EXPECT_GT(nChanged, 0);

    // A plane the tank lacks is refused and the previous choice stays. Tank 7 is likewise refused
    // through the property, which then reads 0, the tank chosen just before.
    EXPECT_TRUE(control.SelectPlane(0, 5));
    EXPECT_FALSE(control.SelectPlane(0, 9));
    EXPECT_EQ(control.GetPlaneIndex(), 5);
    control.setProperty("TankIndex", 7);
    EXPECT_EQ(control.property("TankIndex").toInt(), 0);
    control.setProperty("PlaneIndex", 2);
    EXPECT_EQ(control.property("PlaneIndex").toInt(), 2);
}

TEST_F(AViewerControlOnABus, StaysIdleWithoutTextWhileTheServerHasNoLayout)
{
    BusFixture bus(Plant(eTestPlant::NoConfig, m_dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    // The factory runs on the worker thread and sets pCounting there, while questions() reads it
    // on the test thread; the mutex guards the shared pointer between them. A wrapper is made only
    // when creation actually gave a broker.
    std::shared_ptr<CCountingBroker> pCounting;
    std::mutex mutex;
    CPyrolanViewerCtrl control(
        [&, connection = bus.Connect()](std::shared_ptr<IPyrolanBroker>* ppBroker,
                                        const std::function<bool()>& fnStop) {
            std::shared_ptr<IPyrolanBroker> pBroker;
            const HRESULT hr = CreatePyrolanBroker(kBrokerClassId, &pBroker, connection, fnStop);
            if (pBroker) {
                std::lock_guard<std::mutex> lock(mutex);
                pCounting = std::make_shared<CCountingBroker>(pBroker);
                *ppBroker = pCounting;
            }
            return hr;
        },
        nullptr);
    auto questions = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return pCounting ? pCounting->nTankQuestions.load() : 0;
    };
    // Idle alone would also hold before the first attempt; requiring at least one question shows
    // that the worker has started asking.
    ASSERT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Idle && questions() > 0; }));
    // Several layout attempts later the worker still asks, and the control still waits without a text.
    const int nAsked = questions();
    // Three further questions mean several layout attempts have passed since nAsked was taken.
    ASSERT_TRUE(Eventually([&] { return questions() >= nAsked + 3; }));
    EXPECT_EQ(control.GetState(), ViewerState::Idle);
    EXPECT_EQ(control.GetErrorText(), QString());
    EXPECT_EQ(control.GetStatusText(), kNotWorking);
}

TEST_F(AViewerControlOnABus, WorksWithoutTheHistorySide)
{
    BusFixture bus(Plant(eTestPlant::Dummy, m_dir));
    ASSERT_TRUE(bus.Started()) << bus.Error();
    // Another client starts the server; its HISTORY region is then taken away.
    std::shared_ptr<IPyrolanBroker> pFirst;
    ASSERT_EQ(CreatePyrolanBroker(kBrokerClassId, &pFirst, bus.Connect()), S_OK);
    auto pHistory = std::dynamic_pointer_cast<IPyrolanBrokerHistory>(pFirst);
    ASSERT_NE(pHistory, nullptr);
    std::string strName;
    std::int32_t nSize = 0;
    ASSERT_EQ(pHistory->GetSharedName4History(&strName, &nSize), S_OK);
    ASSERT_EQ(::shm_unlink(("/" + strName).c_str()), 0);

    // The library writes its debug lines to standard error with its own copy of the log functions.
    ::testing::internal::CaptureStderr();
    CPyrolanViewerCtrl control(On(bus), nullptr);
    const bool bReady = Eventually([&] { return control.GetState() == ViewerState::Ready; });
    // The capture is ended before the assertion that follows, so a failure cannot leave standard
    // error captured for the tests after this one.
    const std::string strLog = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bReady) << control.GetStatusText().toStdString();
    EXPECT_NE(strLog.find("PyrolanViwer::InitHistoryInfo ERROR on OpenFileMappingW(HISTORY) : 0x2/2.\n"), std::string::npos)
        << strLog;
    EXPECT_EQ(control.GetErrorText(), QString());

    // A history request without the history side leaves it Failed without a text; a click retries.
    control.resize(600, 400);
    control.grab();  // lays the control out
    // A click on the first plane row's history box asks for history, which needs the history side
    // that was removed above.
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.GetLayout().m_vPlaneRows[0].rcHistory.center());
    EXPECT_EQ(control.GetState(), ViewerState::Failed);
    EXPECT_EQ(control.GetStatusText(), kNotWorking);
    // A click anywhere, here the centre, starts a new attempt, which reaches Ready again because
    // the live side still works.
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.rect().center());
    EXPECT_TRUE(Eventually([&] { return control.GetState() == ViewerState::Ready; }));
}
