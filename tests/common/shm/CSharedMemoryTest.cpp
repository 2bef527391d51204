/*
 * Tests CSharedMemory's POSIX shared memory regions, checked through their names under /dev/shm. A
 * creator makes a region with mode 0644 and a set size, and readers open it read-only. While the
 * creator holds a region, another Create of the name fails with eError_Held; closing the creator
 * removes the name. A region nobody holds is taken over by a new creator without shrinking older
 * readers' mappings, and of two creators racing for it exactly one wins. Failures report the
 * failing call, its errno and a text.
 */
#include "CSharedMemory.h"
#include "SmallDevShm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The pid in the name keeps concurrent runs of the suite from sharing regions.
std::string UniqueName(const char* what) { return std::string("PyrolanShmTest-") + what + "-" + std::to_string(::getpid()); }

bool Exists(const std::string& name)
{
    struct stat status {};
    return ::stat(("/dev/shm/" + name).c_str(), &status) == 0;
}

// What a killed server leaves behind: a region of this user that nobody holds locked.
void LeaveStaleRegion(const std::string& name, std::size_t size, char marker)
{
    // O_EXCL makes the helper fail on a name already in use rather than reuse that object.
    const int fd = ::shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, &marker, 1, 0), 1);
    ::close(fd);
}

// Writes the creator's mark into its region's first byte.
void Mark(CSharedMemory& region, char marker)
{
    // A read-only region gives null here, and then nothing is written.
    if (std::byte* p = region.Data(); p != nullptr)
        p[0] = static_cast<std::byte>(marker);
}

// The first byte of the object the name opens now; 0 when none opens.
char FirstByteAtName(const std::string& name)
{
    CSharedMemory reader;
    if (!reader.OpenReadOnly(name))
        return 0;
    // The const Data gives the mapped bytes even of a read-only view.
    return static_cast<char>(std::as_const(reader).Data()[0]);
}

TEST(ASharedMemoryObject, IsCreatedWithMode0644WhateverTheUmaskAndMapsItsRealSizeForReaders)
{
    const std::string name = UniqueName("mode");
    // A umask of 0077 would strip the group and other bits from a plain shm_open. The mode check
    // below shows that Create still ends with 0644.
    const mode_t previous = ::umask(0077);
    CSharedMemory writer;
    const bool created = writer.Create(name, 5000);
    ::umask(previous);
    ASSERT_TRUE(created) << writer.ErrorString();
    EXPECT_TRUE(writer.IsCreator());
    struct stat status {};
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644U);
    std::memcpy(writer.Data(), "abc", 3);

    CSharedMemory reader;
    ASSERT_TRUE(reader.OpenReadOnly(name)) << reader.ErrorString();
    EXPECT_EQ(reader.Size(), 5000U);
    EXPECT_EQ(reader.Data(), nullptr) << "a read-only view offers no writable bytes";
    EXPECT_EQ(std::memcmp(static_cast<const CSharedMemory&>(reader).Data(), "abc", 3), 0);
    reader.Close();
    EXPECT_TRUE(Exists(name)) << "a reader never removes the name";
    writer.Close();
    // Closing the creator removes the name.
    EXPECT_FALSE(Exists(name));
}

TEST(ASharedMemoryObject, ReportsTheFailingCallWithItsErrorNumber)
{
    CSharedMemory reader;
    EXPECT_FALSE(reader.OpenReadOnly(UniqueName("missing")));
    EXPECT_EQ(reader.Error(), CSharedMemory::eError_Open);
    EXPECT_EQ(reader.ErrorNumber(), ENOENT);
    EXPECT_NE(reader.ErrorString().find("shm_open of /PyrolanShmTest-missing"), std::string::npos)
        << reader.ErrorString();
    EXPECT_NE(reader.ErrorString().find("(errno 2)"), std::string::npos) << reader.ErrorString();

    CSharedMemory bad;
    // A name with a slash inside is refused with EINVAL.
    EXPECT_FALSE(bad.Create("no/slash", 4096));
    EXPECT_EQ(bad.ErrorNumber(), EINVAL);
    EXPECT_FALSE(bad.Create(UniqueName("empty"), 0));
    EXPECT_EQ(bad.Error(), CSharedMemory::eError_InvalidSize);

    const std::string name = UniqueName("twice");
    CSharedMemory once;
    ASSERT_TRUE(once.Create(name, 4096));
    // A second Create on an object that is already open fails and leaves the first region open.
    EXPECT_FALSE(once.Create(name, 4096));
    EXPECT_EQ(once.Error(), CSharedMemory::eError_AlreadyOpen);
    EXPECT_TRUE(once.IsOpen());
}

TEST(ASharedMemoryObject, IsNotCreatedWhenDevShmCannotHoldItRatherThanFaultingAtTheFirstWrite)
{
    const std::string name = UniqueName("full");
    // Runs the lambda where /dev/shm holds only 64 KiB. A null answer means no such place could be
    // made.
    const auto answer = RunWithSmallDevShm(64 * 1024, [&] {
        CSharedMemory region;
        if (region.Create(name, 1024 * 1024)) {
            std::memset(region.Data(), 1, region.Size());
            return std::string("created");
        }
        return "error " + std::to_string(region.Error()) + ", errno " + std::to_string(region.ErrorNumber()) +
               (Exists(name) ? ", left behind" : "") + ": " + region.ErrorString();
    });
    if (!answer)
        GTEST_SKIP() << "this machine offers no user namespaces for a small /dev/shm";
    // Expects eError_Resize with ENOSPC, naming posix_fallocate and the 1048576 bytes, which is
    // 1024 times 1024. The absence of ", left behind" shows the failed object's name was removed.
    EXPECT_EQ(*answer, "error " + std::to_string(CSharedMemory::eError_Resize) + ", errno " + std::to_string(ENOSPC) +
                           ": posix_fallocate of /" + name + " (1048576 bytes) failed: " + std::strerror(ENOSPC) +
                           " (errno 28)");
}

TEST(ASharedMemoryObject, IsHeldByItsCreatorUntilClosedAndNotTakenByAnotherMeanwhile)
{
    const std::string name = UniqueName("held");
    auto first = std::make_unique<CSharedMemory>();
    ASSERT_TRUE(first->Create(name, 4096)) << first->ErrorString();
    Mark(*first, 'A');
    CSharedMemory reader;
    ASSERT_TRUE(reader.OpenReadOnly(name));
    EXPECT_TRUE(reader.IsHeld());

    // A server of another bus of the same user wants the same name.
    CSharedMemory second;
    EXPECT_FALSE(second.Create(name, 8192));
    EXPECT_EQ(second.Error(), CSharedMemory::eError_Held);
    EXPECT_EQ(second.Holder(), "a region of a running server");
    EXPECT_EQ(FirstByteAtName(name), 'A') << "the name still opens the first one's object";
    EXPECT_TRUE(reader.IsHeld());

    // Dropping the creator ends its hold and removes the name, and the reader sees that at once.
    first.reset();
    EXPECT_FALSE(reader.IsHeld()) << "its creator has let go";
    EXPECT_FALSE(Exists(name));
}

TEST(ASharedMemoryObject, TakesTheNameOfAStaleRegionWithoutCuttingShortItsReaders)
{
    const std::string name = UniqueName("stale");
    // Three pages, so the newcomer's single page is smaller than the old reader's mapping.
    LeaveStaleRegion(name, 3 * 4096, 'S');
    CSharedMemory oldReader;
    ASSERT_TRUE(oldReader.OpenReadOnly(name));
    EXPECT_FALSE(oldReader.IsHeld());

    CSharedMemory fresh;
    ASSERT_TRUE(fresh.Create(name, 4096)) << fresh.ErrorString();
    Mark(fresh, 'F');
    EXPECT_EQ(FirstByteAtName(name), 'F');
    EXPECT_EQ(oldReader.Size(), 3U * 4096U);
    EXPECT_EQ(std::as_const(oldReader).Data()[3 * 4096 - 1], std::byte{0}) << "the old mapping keeps its whole size";
}

TEST(ASharedMemoryObject, LeavesANameThatNoLongerOpensItsObjectToTheNewcomer)
{
    const std::string name = UniqueName("gone");
    auto first = std::make_unique<CSharedMemory>();
    ASSERT_TRUE(first->Create(name, 4096));
    // Someone removed the name, and another server made its region under it.
    ASSERT_EQ(::shm_unlink(("/" + name).c_str()), 0);
    CSharedMemory newcomer;
    // The name opens nothing now, so the newcomer creates a fresh object even though the first
    // region is still open.
    ASSERT_TRUE(newcomer.Create(name, 4096)) << newcomer.ErrorString();
    Mark(newcomer, 'N');

    first.reset();
    EXPECT_EQ(FirstByteAtName(name), 'N') << "closing the first one left the newcomer's region in place";
    newcomer.Close();
    EXPECT_FALSE(Exists(name));
}

TEST(ASharedMemoryObject, GoesToExactlyOneOfTwoServersThatTakeAStaleNameAtOnce)
{
    const std::string name = UniqueName("race");
    // Two hundred rounds give the two threads many chances to interleave differently.
    for (int round = 0; round < 200; ++round) {
        LeaveStaleRegion(name, 4096, 'S');
        CSharedMemory a;
        CSharedMemory b;
        std::atomic<int> ready{0};
        // Each thread spins until both are ready, so their Create calls start as close together as
        // the scheduler allows.
        auto take = [&](CSharedMemory& region, char marker) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            if (region.Create(name, 4096))
                Mark(region, marker);
        };
        std::thread ta(take, std::ref(a), 'a');
        std::thread tb(take, std::ref(b), 'b');
        ta.join();
        tb.join();
        // Exactly one of the two must be open after each round.
        ASSERT_NE(a.IsOpen(), b.IsOpen()) << "round " << round;
        const CSharedMemory& loser = a.IsOpen() ? b : a;
        EXPECT_EQ(loser.Error(), CSharedMemory::eError_Held) << "round " << round << ": " << loser.ErrorString();
        EXPECT_EQ(FirstByteAtName(name), a.IsOpen() ? 'a' : 'b') << "round " << round;
    }
}

}  // namespace
