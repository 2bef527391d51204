/*
 * Tests CReadBufferPool: ten buffers carved from one block, a free list that is taken from and
 * given back to, and a received list of stamped packets. Answer lookup discards packets older than
 * the question's tick. Arrive plays the receiver: it takes a free buffer, copies the text in,
 * stamps it and pushes it onto the received list. The threaded tests install a time source that
 * counts full-length waits, so they can tell a notification from a time-out.
 */
#include "CReadBufferPool.h"
#include "TimeSource.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The real clock, counting the waits that lasted their whole time: a wait that only a notification can
// end early must not be among them, whatever it answers (its predicate may hold by then anyway).
class CTimeoutCountingSource : public SystemTimeSource {
public:
    bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t milliseconds,
                 const std::function<bool()>& pred) override
    {
        const auto start = std::chrono::steady_clock::now();
        const bool bSatisfied = SystemTimeSource::WaitFor(cv, lock, milliseconds, pred);
        // Counts any wait that lasted its full time, whatever the predicate answered.
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds))
            ++m_nTimedOut;
        return bSatisfied;
    }
    int TimedOut() const { return m_nTimedOut.load(); }

private:
    std::atomic<int> m_nTimedOut{0};
};

// Waits long enough that only a notification ends them in a test, short enough that a missing one
// fails the test within seconds.
constexpr std::uint32_t kNotifiedWaitMs = 3000;

class ALinkWithTenBuffers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pool.Allocate()); }

    // Receives text as one packet stamped at dwTick.
    void Arrive(const std::string& text, std::uint32_t dwTick)
    {
        CReadBuffer buffer;
        // A time-out of 0 fails at once when no buffer is free.
        ASSERT_TRUE(pool.TakeFree(buffer, 0));
        std::memcpy(buffer.pData, text.data(), text.size());
        CReadBufferPool::Stamp(buffer, static_cast<std::int32_t>(text.size()));
        buffer.dwTick = dwTick;
        pool.PushReceived(buffer);
    }

    CReadBufferPool pool;
};

TEST_F(ALinkWithTenBuffers, LaysItsBuffersIntoOneBlockAndReusesTheLastGivenBack)
{
    std::vector<CReadBuffer> taken(10);
    for (auto& buffer : taken)
        ASSERT_TRUE(pool.TakeFree(buffer, 0));
    CReadBuffer none;
    EXPECT_FALSE(pool.TakeFree(none, 0));
    for (std::size_t k = 0; k < 10; ++k) {
        // Buffers sit 1040 bytes apart but hold 1024, leaving room for the zero byte that Stamp
        // writes after the data.
        EXPECT_EQ(taken[k].pData - taken[0].pData, static_cast<std::ptrdiff_t>(k * 1040));
        EXPECT_EQ(taken[k].nCapacity, 1024);
    }
    // The block is 10,416 bytes: the last buffer's 1024 bytes and zero byte end inside it.
    EXPECT_LE(16 + 9 * 1040 + 1025, static_cast<int>(CReadBufferPool::kBlockSize));
    taken[3].nId = 77;
    pool.GiveBack(taken[3]);
    pool.GiveBack(taken[5]);
    CReadBuffer next;
    // Buffers come back last in, first out: taken[5], given back last, is handed out first.
    ASSERT_TRUE(pool.TakeFree(next, 0));
    EXPECT_EQ(next.pData, taken[5].pData);
    ASSERT_TRUE(pool.TakeFree(next, 0));
    EXPECT_EQ(next.pData, taken[3].pData);
    // The 77 set before GiveBack does not survive; the buffer comes out again with id 0.
    EXPECT_EQ(next.nId, 0);
}

TEST_F(ALinkWithTenBuffers, DiscardsPacketsOlderThanTheQuestion)
{
    Arrive("old1", 100);
    Arrive("old2", 199);
    Arrive("new", 200);
    Arrive("later", 300);
    CReadBuffer answer;
    // Packets stamped 100 and 199 are older than the question at 200 and are dropped back to the
    // free list. "new", stamped at exactly 200, is the answer, and "later" stays queued. That
    // leaves 6 + 2 = 8 free buffers and 1 received.
    ASSERT_TRUE(pool.TakeAnswer(200, answer));
    EXPECT_EQ(CReadBufferPool::AnswerText(answer), "new");
    EXPECT_EQ(pool.ReceivedCount(), 1U);
    EXPECT_EQ(pool.FreeCount(), 8U);
    pool.GiveBack(answer);
    EXPECT_EQ(pool.FreeCount() + pool.ReceivedCount(), 10U);
}

TEST_F(ALinkWithTenBuffers, MatchesAnswersAcrossTheTickCountWrap)
{
    Arrive("after wrap", 5);
    CReadBuffer answer;
    // Ticks compare modulo 2^32: 5 - 0xFFFFFFF0 wraps to 21, so the packet counts as after the
    // question.
    ASSERT_TRUE(pool.TakeAnswer(0xFFFFFFF0U, answer));
    EXPECT_EQ(CReadBufferPool::AnswerText(answer), "after wrap");
    pool.GiveBack(answer);
}

TEST_F(ALinkWithTenBuffers, NumbersPacketsAndEndsThemWithAZeroByte)
{
    CReadBuffer buffer;
    ASSERT_TRUE(pool.TakeFree(buffer, 0));
    // All 1025 bytes are set to 'x', so the zero at index 1024 can only come from Stamp.
    std::memset(buffer.pData, 'x', 1025);
    const std::int32_t before = CReadBufferPool::LastPacketId();
    CReadBufferPool::Stamp(buffer, 1024);
    // Packet ids come from one shared counter that rises by one per stamp.
    EXPECT_EQ(buffer.nId, before + 1);
    EXPECT_EQ(buffer.pData[1024], '\0');
    EXPECT_EQ(buffer.nLength, 1024);
    pool.GiveBack(buffer);
}

TEST(AnAnswerText, LosesTrailingZeroLineFeedAndCarriageReturnBytesOnly)
{
    struct Case {
        std::string packet;
        std::string text;
    };
    const Case cases[] = {
        {"1\r\n", "1"}, {std::string("12\0", 3), "12"}, {"\r\n", ""}, {" 5 \n\r\r", " 5 "},
        {std::string("a\0b\n", 4), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        std::vector<char> bytes(c.packet.begin(), c.packet.end());
        // The extra zero byte after the packet matches what Stamp leaves behind.
        bytes.push_back('\0');
        CReadBuffer buffer{bytes.data(), 1024, static_cast<std::int32_t>(c.packet.size()), 0, 1};
        EXPECT_EQ(CReadBufferPool::AnswerText(buffer), c.text);
    }
}

TEST_F(ALinkWithTenBuffers, GivesUpOnAnAnswerAfterTenAttemptsOfAHundredMilliseconds)
{
    auto clock = std::make_shared<ManualTimeSource>(1000);
    ScopedTimeSource scoped(clock);
    Arrive("stale", 999);
    CReadBuffer answer;
    // The manual clock starts at 1000, and the only packet, stamped at 999, is stale. Ten 100 ms
    // attempts move the clock to 2000. The stale packet goes back to the free list, so all 10 are
    // free.
    EXPECT_FALSE(pool.FindAnswerBuffer(1000, answer));
    EXPECT_EQ(clock->TickCount(), 2000U);
    EXPECT_EQ(pool.FreeCount(), 10U);
}

TEST_F(ALinkWithTenBuffers, WakesAWaitingQuestionAsSoonAsItsAnswerArrives)
{
    auto clock = std::make_shared<CTimeoutCountingSource>();
    ScopedTimeSource scoped(clock);
    std::thread producer([&] {
        // The delay lets the consumer usually be waiting before the packet arrives. The packet's
        // tick is taken later than the question's, so it counts as the answer either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Arrive("7", TimeSource().TickCount());
    });
    CReadBuffer answer;
    const bool found = pool.WaitAnswer(TimeSource().TickCount(), answer, kNotifiedWaitMs);
    producer.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(CReadBufferPool::AnswerText(answer), "7");
    EXPECT_EQ(clock->TimedOut(), 0);
    pool.GiveBack(answer);
}

TEST_F(ALinkWithTenBuffers, EndsItsWaitsWhenWokenWithAStopRequest)
{
    std::vector<CReadBuffer> taken(10);
    for (auto& buffer : taken)
        ASSERT_TRUE(pool.TakeFree(buffer, 0));
    auto clock = std::make_shared<CTimeoutCountingSource>();
    ScopedTimeSource scoped(clock);
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
    // Each wait looks at its stop once on entry and again under the lock just before it blocks.
    std::atomic<int> receiverLooks{0};
    std::atomic<int> consumerLooks{0};
    std::thread receiver([&] {
        CReadBuffer buffer;
        // The comma operator counts each look, then returns the stop flag.
        if (!pool.TakeFree(buffer, kNotifiedWaitMs, [&] { return ++receiverLooks, stop.load(); }))
            ++ended;
    });
    std::thread consumer([&] {
        CReadBuffer buffer;
        if (!pool.WaitAnswer(0, buffer, kNotifiedWaitMs, [&] { return ++consumerLooks, stop.load(); }))
            ++ended;
    });
    // Stopped only once both block, so that nothing but the wake can end them early.
    EXPECT_TRUE(WaitUntil([&] { return receiverLooks >= 2 && consumerLooks >= 2; }));
    // The flag is set before Wake, so the woken predicates already see it.
    stop = true;
    pool.Wake();
    receiver.join();
    consumer.join();
    EXPECT_EQ(ended.load(), 2);
    // Both ended by the wake, not by running out of time.
    EXPECT_EQ(clock->TimedOut(), 0);
    for (auto& buffer : taken)
        pool.GiveBack(buffer);
    EXPECT_EQ(pool.FreeCount(), 10U);
}

TEST_F(ALinkWithTenBuffers, HandsABufferToAWaitingReceiverWhenOneIsGivenBack)
{
    std::vector<CReadBuffer> taken(10);
    for (auto& buffer : taken)
        ASSERT_TRUE(pool.TakeFree(buffer, 0));
    auto clock = std::make_shared<CTimeoutCountingSource>();
    ScopedTimeSource scoped(clock);
    CReadBuffer got;
    // Every buffer is taken, so the receiver can only get the one given back next. Whether or not
    // it is blocked yet, it must end up with taken[2].
    std::thread receiver([&] { EXPECT_TRUE(pool.TakeFree(got, kNotifiedWaitMs)); });
    pool.GiveBack(taken[2]);
    receiver.join();
    EXPECT_EQ(clock->TimedOut(), 0);
    EXPECT_EQ(got.pData, taken[2].pData);
    pool.GiveBack(got);
    for (std::size_t k = 0; k < 10; ++k)
        if (k != 2)
            pool.GiveBack(taken[k]);
    EXPECT_EQ(pool.FreeCount(), 10U);
}

} // namespace
