// The control's worker against a broker in the process: failure texts, waiting for a layout, the
// live copies with their lowest and highest values, and the user-interface side reading meanwhile.
#include "CViewerConnection.h"
#include "FakeBroker.h"
#include "LogCapture.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using eNotify = CViewerConnection::eNotify;

const std::vector<FakePlane> kSevenPlanes = {{0, 0, 10, 8, 4, 3}, {0, 1, 10, 8, 4, 3}, {0, 2, 10, 8, 4, 3},
                                             {0, 3, 10, 8, 4, 3}, {0, 4, 10, 8, 4, 3}, {0, 5, 20, 8, 5, 2},
                                             {1, 0, 30, 9, 6, 2}};

// A connection to the fake broker; counts what the worker reported.
class Connected {
public:
    explicit Connected(std::shared_ptr<CFakeBroker> pBroker, HRESULT hrCreate = S_OK)
        : m_pBroker(std::move(pBroker)),
          m_connection(
              [this, hrCreate](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
                  if (hrCreate == S_OK)
                      *ppBroker = m_pBroker;
                  return hrCreate;
              },
              [this](eNotify what) { ++m_anNotified[static_cast<int>(what)]; })
    {
    }
    CViewerConnection& operator*() { return m_connection; }
    CViewerConnection* operator->() { return &m_connection; }
    int Notified(eNotify what) const { return m_anNotified[static_cast<int>(what)].load(); }

private:
    std::shared_ptr<CFakeBroker> m_pBroker;
    std::atomic<int> m_anNotified[5] = {};
    CViewerConnection m_connection;
};

// The image of list entry k, read as painting reads it: list lock, then the plane's lock.
std::vector<float> ImageOf(CViewerConnection& connection, int k)
{
    std::lock_guard<std::mutex> listLock(connection.PlanesMutex());
    const CPlaneInfo& plane = *connection.Planes().at(static_cast<std::size_t>(k));
    std::lock_guard<std::mutex> planeLock(plane.m_mutex);
    return plane.m_vImage;
}

}  // namespace

TEST(AViewerWorker, EndsIdleShowingTheTextOfTheStepThatFailed)
{
    struct Case {
        const char* szWhat;
        std::function<void(CFakeBroker&)> breakIt;
        HRESULT hrCreate;
        const char* szText;
    };
    const std::vector<Case> vCases = {
        {"no broker", {}, static_cast<HRESULT>(0x80040154U),
         "ERROR on CoCreateInstance(PyrolanServerLib::CLSID_PyrolanBroker) : 0x80040154/-2147221164."},
        {"tank count", [](CFakeBroker& b) { b.hrTankNumber = E_FAIL; }, S_OK,
         "ERROR on pIBroker->get_TankNumber() : 0x80004005/-2147467259."},
        {"plane count", [](CFakeBroker& b) { b.hrPlaneNumber = E_ACCESSDENIED; }, S_OK,
         "ERROR on pIBroker->get_PlaneNumber() : 0x80070005/-2147024891."},
        {"plane information", [](CFakeBroker& b) { b.hrPlaneInfo = E_INVALIDARG; }, S_OK,
         "ERROR on pIBroker->GetPlaneInfo() : 0x80070057/-2147024809."},
        {"region name", [](CFakeBroker& b) { b.hrSharedName = E_OUTOFMEMORY; }, S_OK,
         "ERROR on pIBroker->GetSharedName(LIVE) : 0x8007000E/-2147024882."},
        {"no region", [](CFakeBroker& b) { b.strRegionName = "PRLNViewerTest-none"; }, S_OK,
         "ERROR on OpenFileMappingW(LIVE) : 0x2/2."},
        // A refused record is reported with the errno of its refusal: EPROTO for counts that disagree.
        {"record of another size", [](CFakeBroker& b) { b.Damage(3, LivePlaneRecord::kTermogrammCount4DX, 5); }, S_OK,
         "ERROR on MapViewOfFile(LIVE) : 0x47/71."},
        {"record of another plane", [](CFakeBroker& b) { b.Damage(6, LivePlaneRecord::kTankIndex, 0); }, S_OK,
         "ERROR on MapViewOfFile(LIVE) : 0x47/71."},
        {"record outside", [](CFakeBroker& b) { b.Damage(0, LivePlaneRecord::kCellCount, 1 << 28); }, S_OK,
         "ERROR on MapViewOfFile(LIVE) : 0x47/71."},
    };
    for (const Case& c : vCases) {
        auto pBroker = std::make_shared<CFakeBroker>(kSevenPlanes);
        if (c.breakIt)
            c.breakIt(*pBroker);
        Connected connection(pBroker, c.hrCreate);
        connection->StartWorker();
        EXPECT_TRUE(WaitUntil([&] { return connection->WorkerEnded() && connection->GetState() == ViewerState::Idle; }))
            << c.szWhat;
        EXPECT_EQ(connection->GetErrorText(), c.szText) << c.szWhat;
        EXPECT_GT(connection.Notified(eNotify::StateChanged), 0) << c.szWhat;
    }
}

TEST(AViewerWorker, RefusesAPlaneWhoseImageCannotBeHad)
{
    // 70000 x 70000 cells is more than a plane record holds.
    class Huge : public CFakeBroker {
    public:
        Huge() : CFakeBroker({{0, 0, 1, 1, 2, 2}}) {}
        HRESULT GetPlaneInfo(std::int32_t, std::int32_t, std::int32_t* pnDX, std::int32_t* pnDY, std::int32_t* pnX,
                             std::int32_t* pnY) override
        {
            *pnDX = *pnDY = 1;
            *pnX = *pnY = 70000;
            return S_OK;
        }
    };
    Connected huge(std::make_shared<Huge>());
    huge->StartWorker();
    EXPECT_TRUE(WaitUntil([&] { return huge->WorkerEnded() && huge->GetState() == ViewerState::Idle; }));
    EXPECT_EQ(huge->GetErrorText(), "ERROR on std::make_unique<CPlaneInfo> !!!");
}

TEST(AViewerWorker, WaitsWithoutTextUntilTheBrokerHasALayout)
{
    auto pBroker = std::make_shared<CFakeBroker>(kSevenPlanes);
    pBroker->hrTankNumber = E_PENDING;
    Connected connection(pBroker);
    connection->StartWorker();
    // Several layout attempts pass without a text; the state stays Idle.
    EXPECT_TRUE(WaitUntil([&] { return pBroker->nTankNumberCalls.load() >= 3; }));
    EXPECT_EQ(connection->GetState(), ViewerState::Idle);
    EXPECT_EQ(connection->GetErrorText(), "");
    pBroker->hrTankNumber = S_OK;
    EXPECT_TRUE(WaitUntil([&] { return connection->GetState() == ViewerState::Ready; }));
    // Tank 1, plane 0 as constructed: the seventh entry.
    EXPECT_EQ(connection->GetPlaneListIndex(), 6);
    connection->StopWorker();
    EXPECT_EQ(connection->GetState(), ViewerState::Idle);
}

TEST(AViewerWorker, KeepsAPlaneChosenBeforeTheLayoutAndResolvesItWhenTheListArrives)
{
    struct Case {
        int nTank, nPlane;                   // chosen while the broker has no layout
        int nWantTank, nWantPlane, nWantAt;  // once the list is there
    };
    const std::vector<Case> vCases = {
        {0, 3, 0, 3, 3},  // a plane the plant has
        {1, 4, 1, 0, 6},  // above the tank's largest: the normal rules apply
        {2, 0, 0, 0, 0},  // a tank the plant lacks
    };
    for (const Case& c : vCases) {
        auto pBroker = std::make_shared<CFakeBroker>(kSevenPlanes);
        pBroker->hrTankNumber = E_PENDING;
        Connected connection(pBroker);
        connection->StartWorker();
        EXPECT_TRUE(WaitUntil([&] { return connection.Notified(eNotify::StateChanged) >= 2; }));
        EXPECT_EQ(connection->SelectPlane(c.nTank, c.nPlane), -1);
        EXPECT_EQ(connection->GetTankIndex(), c.nTank);
        EXPECT_EQ(connection->GetPlaneIndex(), c.nPlane);
        pBroker->hrTankNumber = S_OK;
        ASSERT_TRUE(WaitUntil([&] { return connection.Notified(eNotify::SelectionResolved) >= 1; }));
        EXPECT_EQ(connection->GetTankIndex(), c.nWantTank) << c.nTank << "/" << c.nPlane;
        EXPECT_EQ(connection->GetPlaneIndex(), c.nWantPlane) << c.nTank << "/" << c.nPlane;
        EXPECT_EQ(connection->GetPlaneListIndex(), c.nWantAt) << c.nTank << "/" << c.nPlane;
        connection->StopWorker();
    }
}

TEST(AViewerWorker, CopiesPublishedPlanesWhileTheUserInterfaceReadsThem)
{
    auto pBroker = std::make_shared<CFakeBroker>(kSevenPlanes);
    LogCapture log;
    Connected connection(pBroker);
    connection->StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == ViewerState::Ready; }));
    EXPECT_EQ(connection->GetErrorText(), "");
    // The fake has no history side: the worker says so once and works without it.
    EXPECT_TRUE(log.Contains("PyrolanViwer::InitHistoryInfo ERROR on pIBroker->QueryInterface(IPyrolanBrokerHistory)\n"));
    EXPECT_EQ(connection->HistoryInterface(), nullptr);
    ASSERT_NE(connection->HistoryPlane(), nullptr);
    // The history buffer has the first of the largest planes' counts: 4 x 3 (6 x 2 is as large, later).
    EXPECT_EQ(connection->HistoryPlane()->m_nPointsPerLine, 4);
    EXPECT_EQ(connection->HistoryPlane()->m_nLines, 3);

    std::atomic<bool> bDone{false};
    std::thread userInterface([&] {
        while (!bDone.load()) {
            ImageOf(*connection, 6);
            connection->PlaneMin(6);
            connection->SelectPlane(1, 0);
        }
    });

    const std::vector<float> vShown = {5.0f, 6.0f, -300.0f, 7.5f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.5f};
    pBroker->Publish(6, vShown);
    EXPECT_TRUE(WaitUntil([&] { return ImageOf(*connection, 6) == vShown; }));
    EXPECT_TRUE(WaitUntil([&] { return connection->PlaneMax(6) == 15.5f; }));
    EXPECT_EQ(connection->PlaneMin(6), 5.0f);
    EXPECT_GE(connection->LiveCopyCount(), 1U);
    EXPECT_GE(connection.Notified(eNotify::PlaneChanged), 1);

    // Another plane changes only the panel; one value everywhere has no range.
    pBroker->Publish(2, std::vector<float>(12, 4.0f));
    EXPECT_TRUE(WaitUntil([&] { return connection->PlaneMin(2) == -299.9f && connection->PlaneMax(2) == -299.9f; }));
    EXPECT_GE(connection.Notified(eNotify::PanelChanged), 1);

    bDone.store(true);
    userInterface.join();
    connection->StopWorker();
    EXPECT_EQ(connection->GetState(), ViewerState::Idle);
}

TEST(AViewerWorker, CopiesAPlaneOnlyWhenItsRecordChanged)
{
    auto pBroker = std::make_shared<CFakeBroker>(kSevenPlanes);
    Connected connection(pBroker);
    connection->StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == ViewerState::Ready; }));
    // The shown plane (entry 6) is copied on its first turn.
    ASSERT_TRUE(WaitUntil([&] { return connection->LiveCopyCount() >= 1; }));
    const std::uint64_t nCopies = connection->LiveCopyCount();
    const int nRepaints = connection.Notified(eNotify::PlaneChanged);
    // Other planes move the region's tick; between the copy of entry 2 and the next copy of entry 0
    // entry 6 has had a turn that saw the tick moved, with its own record unchanged.
    pBroker->Publish(2, std::vector<float>(12, 2.0f));
    ASSERT_TRUE(WaitUntil([&] { return ImageOf(*connection, 2) == std::vector<float>(12, 2.0f); }));
    pBroker->Publish(0, std::vector<float>(12, 3.0f));
    ASSERT_TRUE(WaitUntil([&] { return ImageOf(*connection, 0) == std::vector<float>(12, 3.0f); }));
    EXPECT_EQ(connection->LiveCopyCount(), nCopies);
    EXPECT_EQ(connection.Notified(eNotify::PlaneChanged), nRepaints);
    // Its own publication is copied at its next turn.
    const std::vector<float> vShown(12, 7.0f);
    pBroker->Publish(6, vShown);
    EXPECT_TRUE(WaitUntil([&] { return connection->LiveCopyCount() == nCopies + 1; }));
    EXPECT_EQ(ImageOf(*connection, 6), vShown);
    connection->StopWorker();
}

TEST(AViewerWorker, StopsWhileTheBrokerIsStillBeingCreated)
{
    std::atomic<bool> bAsked{false};
    CViewerConnection connection(
        [&](std::shared_ptr<IPyrolanBroker>*, const std::function<bool()>& fnStop) {
            bAsked.store(true);
            while (!fnStop())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return static_cast<HRESULT>(0x80004004U);
        },
        {});
    connection.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return bAsked.load(); }));
    EXPECT_EQ(connection.GetState(), ViewerState::Failed);  // no text while the broker is made
    EXPECT_EQ(connection.GetErrorText(), "");
    connection.StopWorker();
    EXPECT_EQ(connection.GetState(), ViewerState::Idle);
    EXPECT_EQ(connection.GetErrorText(), "");
}

TEST(AViewerWorker, CopiesASecondPublicationWithinTheSameMillisecond)
{
    // One plane: every turn is its turn, and the copy that follows a publication has seen its tick.
    auto pBroker = std::make_shared<CFakeBroker>(std::vector<FakePlane>{{0, 0, 10, 8, 4, 3}});
    Connected connection(pBroker);
    connection->StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == ViewerState::Ready; }));
    const std::vector<float> vFirst(12, 1.0f), vSecond(12, 2.0f);
    pBroker->Publish(0, vFirst);
    ASSERT_TRUE(WaitUntil([&] { return ImageOf(*connection, 0) == vFirst; }));
    // The region's tick stays where the first publication put it; the record's head counter moves.
    pBroker->Publish(0, vSecond, false);
    EXPECT_TRUE(WaitUntil([&] { return ImageOf(*connection, 0) == vSecond; }));
    connection->StopWorker();
}

TEST(AViewerWorker, KeepsTheHistoryImageShownAcrossAReconnection)
{
    // The worker's waits pass at once: the server's loss and the new one follow without delay.
    auto pClock = std::make_shared<ManualTimeSource>(100000);
    ScopedTimeSource scope(pClock);
    auto pFirst = std::make_shared<CFakeStatusBroker>(kSevenPlanes);
    auto pSecond = std::make_shared<CFakeStatusBroker>(kSevenPlanes);
    std::atomic<int> nCreated{0};
    std::atomic<int> nResolved{0};
    CViewerConnection connection(
        [&](std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>&) {
            *ppBroker = nCreated.fetch_add(1) == 0 ? pFirst : pSecond;
            return S_OK;
        },
        [&](eNotify what) {
            if (what == eNotify::SelectionResolved)
                ++nResolved;
        });
    connection.StartWorker();
    ASSERT_TRUE(WaitUntil([&] { return nResolved.load() == 1; }));
    const std::shared_ptr<CPlaneInfo> pPlane = connection.HistoryPlane();
    ASSERT_NE(pPlane, nullptr);
    // The image that history mode shows, as the control puts it there.
    std::vector<float> vImage(12);
    for (std::size_t c = 0; c < vImage.size(); ++c)
        vImage[c] = static_cast<float>(c) - 3.5f;
    {
        std::lock_guard<std::mutex> lock(pPlane->m_mutex);
        pPlane->m_nTank = 1;
        pPlane->m_nPlane = 0;
        pPlane->m_nDXmeter = 30;
        pPlane->m_nDYmeter = 9;
        pPlane->m_nPointsPerLine = 6;
        pPlane->m_nLines = 2;
        pPlane->m_nCells = 12;
        std::copy(vImage.begin(), vImage.end(), pPlane->m_vImage.begin());
    }

    pFirst->bGone = true;
    ASSERT_TRUE(WaitUntil([&] { return nResolved.load() == 2; }));
    const std::shared_ptr<CPlaneInfo> pAfter = connection.HistoryPlane();
    ASSERT_NE(pAfter, nullptr);
    {
        std::lock_guard<std::mutex> lock(pAfter->m_mutex);
        EXPECT_EQ(pAfter->m_nTank, 1);
        EXPECT_EQ(pAfter->m_nPointsPerLine, 6);
        EXPECT_EQ(pAfter->m_nLines, 2);
        EXPECT_EQ(pAfter->m_nCells, 12);
        EXPECT_EQ(std::vector<float>(pAfter->m_vImage.begin(), pAfter->m_vImage.begin() + 12), vImage);
    }
    connection.StopWorker();
}
