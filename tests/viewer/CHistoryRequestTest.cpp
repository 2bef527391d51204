// A viewer's history request on its own thread: what it asks of a silent server, and a request given
// up while the server still searches.
#include "CHistoryRequest.h"
#include "HResult.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

constexpr FILETIME64 kSecond = kFileTimeTicksPerSecond;
constexpr FILETIME64 kShown = 133'000'000'000'000'000ULL;

// Answers every search with hrFind (an image at kShown when S_OK) after the gate is open; counts the calls.
class CCountingHistory : public IPyrolanBrokerHistory {
public:
    explicit CCountingHistory(HRESULT hr, bool bOpen = true) : hrFind(hr), m_bOpen(bOpen) {}

    HRESULT FindHistory(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float, float,
                        std::int32_t* pftHasH, std::int32_t* pftHasL, float*, float*) override
    {
        ++nCalls;
        ++nFinds;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_bOpen; });
        *pftHasH = static_cast<std::int32_t>(FileTimeHigh(kShown));
        *pftHasL = static_cast<std::int32_t>(FileTimeLow(kShown));
        return hrFind;
    }
    HRESULT GetErrorInterval(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float, float,
                             std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*) override
    {
        ++nCalls;
        return hrFind == S_OK ? S_FALSE : hrFind;
    }
    HRESULT GetSharedName4History(std::string*, std::int32_t*) override { return E_FAIL; }
    HRESULT FillHistoryData(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t*,
                            std::int32_t*) override
    {
        ++nCalls;
        return hrFind == S_OK ? S_FALSE : hrFind;
    }
    HRESULT GetHistoryState(std::int32_t*) override { return E_NOTIMPL; }

    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bOpen = true;
        }
        m_cv.notify_all();
    }

    const HRESULT hrFind;
    std::atomic<int> nCalls{0};
    std::atomic<int> nFinds{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bOpen;
};

CHistoryRequest::Query QueryOf(CHistoryRequest::eKind kind, std::shared_ptr<IPyrolanBrokerHistory> pHistory)
{
    CHistoryRequest::Query query;
    query.kind = kind;
    query.ftTime = kShown + 60 * kSecond;
    query.window = {kShown - 3600 * kSecond, kShown + 3600 * kSecond};
    query.pHistory = std::move(pHistory);
    return query;
}

}  // namespace

TEST(AHistoryRequest, AsksASilentServerOnceWhateverTheCommand)
{
    struct Case {
        const char* szWhat;
        CHistoryRequest::eKind kind;
        bool bSearchFound;
    };
    const Case cases[] = {
        {"load", CHistoryRequest::eKind::Load, true},
        {"step", CHistoryRequest::eKind::Step, false},
        {"alarm", CHistoryRequest::eKind::FindAlarm, false},
    };
    for (const Case& c : cases) {
        auto pHistory = std::make_shared<CCountingHistory>(RPC_E_TIMEOUT);
        const std::atomic<bool> bStop{false};
        const CHistoryRequest::Result result = CHistoryRequest::Run(QueryOf(c.kind, pHistory), bStop);
        // One waiting time per click: after a time-out the server is not asked again.
        EXPECT_EQ(pHistory->nCalls.load(), 1) << c.szWhat;
        EXPECT_EQ(result.bSearchFound, c.bSearchFound) << c.szWhat;
        EXPECT_FALSE(result.bImage) << c.szWhat;
        EXPECT_TRUE(result.vIntervals.empty()) << c.szWhat;
    }
}

TEST(AHistoryRequest, GivenUpWhileTheServerSearchesAsksNothingMoreAndReportsOnce)
{
    auto pHistory = std::make_shared<CCountingHistory>(S_OK, false);
    std::mutex mutex;
    std::vector<CHistoryRequest::Result> vReports;
    CHistoryRequest request([&](CHistoryRequest::Result&& result) {
        std::lock_guard<std::mutex> lock(mutex);
        vReports.push_back(std::move(result));
    });
    const std::uint64_t nSerial = request.Start(QueryOf(CHistoryRequest::eKind::Load, pHistory));
    ASSERT_NE(nSerial, 0U);
    ASSERT_TRUE(WaitUntil([&] { return pHistory->nFinds.load() == 1; }));
    EXPECT_TRUE(request.Busy());
    EXPECT_EQ(request.Start(QueryOf(CHistoryRequest::eKind::Load, pHistory)), 0U);  // one at a time

    request.Cancel();
    pHistory->Open();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !vReports.empty();
    }));
    request.Stop();
    EXPECT_FALSE(request.Busy());
    // The search under way ends; neither the fill nor the alarm intervals are asked.
    EXPECT_EQ(pHistory->nCalls.load(), 1);
    ASSERT_EQ(vReports.size(), 1U);
    EXPECT_TRUE(vReports[0].bCancelled);
    EXPECT_EQ(vReports[0].nSerial, nSerial);
    EXPECT_EQ(vReports[0].query.pHistory, nullptr);  // let go of on the request's thread

    // Without a cancel the same search goes on to the alarm intervals of the window.
    CHistoryRequest next([](CHistoryRequest::Result&&) {});
    auto pOpen = std::make_shared<CCountingHistory>(S_OK);
    ASSERT_NE(next.Start(QueryOf(CHistoryRequest::eKind::Load, pOpen)), 0U);
    ASSERT_TRUE(WaitUntil([&] { return !next.Busy(); }));
    next.Stop();
    EXPECT_GT(pOpen->nCalls.load(), 1);
}
