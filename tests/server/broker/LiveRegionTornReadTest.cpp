// A writer process publishing one plane continuously and a reader in this process copying it.
#include "CBrokerRegions.h"
#include "CLiveRegionReader.h"
#include "RegionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Shared between the two processes: the writer's progress and the reader's stop request.
struct Control {
    std::atomic<std::int32_t> nPublished{0};
    std::atomic<bool> bStop{false};
};

// Owns the shared control block and the writer process: on every way out of the test, also after a
// failed assertion, the writer is told to stop and reaped before the block is unmapped.
class WriterGuard {
public:
    explicit WriterGuard(Control* pControl) : m_pControl(pControl) {}
    ~WriterGuard()
    {
        StopWriter();
        m_pControl->~Control();
        ::munmap(m_pControl, sizeof(Control));
    }
    WriterGuard(const WriterGuard&) = delete;
    WriterGuard& operator=(const WriterGuard&) = delete;

    void SetWriter(pid_t pid) { m_writer = pid; }
    // Stops and reaps the writer; answers its wait status, or -1 when there was none to reap.
    int StopWriter()
    {
        if (m_writer <= 0)
            return -1;
        m_pControl->bStop.store(true);
        int status = 0;
        pid_t done = -1;
        while ((done = ::waitpid(m_writer, &status, 0)) < 0 && errno == EINTR) {
        }
        const bool bReaped = done == m_writer;
        m_writer = -1;
        return bReaped ? status : -1;
    }

private:
    Control* m_pControl;
    pid_t m_writer = -1;
};

TEST(ALiveRegionReader, NeverAcceptsAMixedCopyWhileAnotherProcessRewritesThePlane)
{
    ScopedRegionSuffix suffix;
    LayoutSensor sensor({{40, 1000}});
    CBrokerRegions regions;
    ASSERT_EQ(regions.InitSharedInfo(&sensor), S_OK);

    void* shared = ::mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* control = new (shared) Control;
    WriterGuard guard(control);

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Publication n fills the plane with n; its head counter is then n + 1.
        for (std::int32_t n = 1; !control->bStop.load() && n < 1'000'000; ++n) {
            sensor.Fill(0, static_cast<float>(n));
            regions.PublishDirtyPlanes(sensor);
            control->nPublished.store(n);
        }
        ::_exit(0);  // the regions belong to the parent
    }
    guard.SetWriter(writer);

    CLiveRegionReader reader;
    ASSERT_EQ(reader.Open(LiveRegionName(), regions.LiveSize()), eRegionStatus_Ok);
    std::vector<float> cells;
    int consistent = 0;
    int torn = 0;
    std::int32_t firstSeen = 0;
    std::int32_t lastSeen = 0;
    bool mixed = false;
    while (!mixed && (consistent < 300 || control->nPublished.load() < 2000) && consistent < 100'000) {
        std::int32_t counter = 0;
        const eRegionStatus status = reader.CopyTemperatures(0, cells, 1, &counter);
        if (status == eRegionStatus_Torn) {
            ++torn;
            continue;
        }
        ASSERT_EQ(status, eRegionStatus_Ok);
        ++consistent;
        const float expected = static_cast<float>(counter - 1);
        mixed = std::any_of(cells.begin(), cells.end(), [&](float v) { return v != expected; });
        if (firstSeen == 0)
            firstSeen = counter;
        lastSeen = counter;
    }
    const int status = guard.StopWriter();
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(mixed) << "a copy with unequal cells was accepted";
    EXPECT_GT(lastSeen, firstSeen) << "the reader saw the writer progress";
    RecordProperty("consistent", consistent);
    RecordProperty("torn", torn);
    std::printf("consistent copies %d, torn copies detected %d, publications %d\n", consistent, torn,
                control->nPublished.load());
}

}  // namespace
