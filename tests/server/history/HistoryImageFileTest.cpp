// History image files: the stored layout, whole-or-nothing writing, and reading files whose header lies.
#include "HistoryImageFile.h"
#include "HistoryTestSupport.h"
#include "LogCapture.h"

#include <algorithm>
#include <filesystem>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Reads the four bytes from at to at + 3 as a little-endian unsigned number. The loop starts at
// the highest byte and shifts the value up eight bits per step, so bytes 01 00 08 00 give
// 0x00080001. The caller keeps at + 3 inside the string.
std::uint32_t U32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// A negative capacity, the default, sizes the cell buffer to width × height. A smaller capacity
// makes the buffer shorter than the image, which the failed-write case relies on. Each cell holds
// its index modulo 256, so a byte at a known offset can be checked: cell 300 holds 44.
CHistoryData Record(FILETIME64 ft, int plane, int width, int height, std::int32_t lowest, std::int32_t highest,
                    int capacity = -1)
{
    CHistoryData data;
    data.ftTime = ft;
    data.nPlaneNumber = plane;
    data.nWidth = width;
    data.nHeight = height;
    data.nLowest = lowest;
    data.nHighest = highest;
    data.nCapacity = capacity < 0 ? width * height : capacity;
    data.pCells = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(data.nCapacity));
    for (int i = 0; i < data.nCapacity; ++i)
        data.pCells[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 256);
    return data;
}

// Entries come in directory_iterator order, which is unspecified, so callers compare a single
// name, a count or a sorted list. A folder that does not exist makes directory_iterator throw.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Root passes every permission check; while this lives, the calling thread's file calls do not (the
// capabilities that override file modes leave its effective set). Nothing changes for another user.
class WithoutFileModeOverride {
public:
    // capget fills m_saved with the current sets. The copy loses only the three file-mode
    // overrides from the effective set of the low word, and capset applies it. m_bHeld is true
    // only if both calls succeeded, so after a failure nothing was changed and nothing is
    // restored.
    WithoutFileModeOverride()
    {
        m_bHeld = ::syscall(SYS_capget, &m_header, m_saved) == 0;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_FOWNER));
        m_bHeld = m_bHeld && ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    // Puts the saved sets back only when the reduction was applied.
    ~WithoutFileModeOverride()
    {
        if (m_bHeld)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would restore the saved sets a second time.
    WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
    WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;

private:
    // Version 3 with pid 0 addresses the calling thread only.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits the capability bits over two 32-bit words, and the three cleared
    // capabilities lie in the first.
    __user_cap_data_struct m_saved[2] = {};
    bool m_bHeld = false;
};

} // namespace

TEST(AWrittenImageFile, HasTheBitmapStyleLayoutInItsMonthFolder)
{
    // Folder and file names come from the local time, so the time zone is pinned.
    ScopedTimeZone zone;
    TempDir dir;
    // Missing parents of the root are created too.
    const std::string root = dir.Path() + "/Data/PostPlay/";
    // Plane 3 at 00:00:07 on 1 April with limits -34 and 120 maps to folder 2024_04 and the name
    // checked below. The limits appear unchanged in the name.
    const CHistoryData data = Record(LocalTime(2024, 4, 1, 0, 0, 7), 3, 100, 10, -34, 120);
    ASSERT_TRUE(WriteImageFile(data, root));

    ASSERT_EQ(Entries(root + "2024_04"), std::vector<std::string>{"Plane03_d01___hms00_00_07__t-34_120.prlimg"});
    const std::string bytes = ReadWholeFile(root + "2024_04/Plane03_d01___hms00_00_07__t-34_120.prlimg");
    // A 14-byte file header, a 40-byte info header and 100 × 10 one-byte cells make 1054 bytes.
    ASSERT_EQ(bytes.size(), 1054U);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    // Offsets 2, 6 and 10 hold the file size, a reserved zero and the offset of the cells (54).
    // Offset 14 starts the info header with its own size, 40.
    EXPECT_EQ(U32(bytes, 2), 1054U);
    EXPECT_EQ(U32(bytes, 6), 0U);
    EXPECT_EQ(U32(bytes, 10), 54U);
    EXPECT_EQ(U32(bytes, 14), 40U);
    EXPECT_EQ(U32(bytes, 18), 100U);
    EXPECT_EQ(U32(bytes, 22), 10U);
    EXPECT_EQ(U32(bytes, 26), 0x00080001U);  // one plane, eight bits per pixel
    EXPECT_EQ(U32(bytes, 30), 0U);
    // Offset 30 is the compression (none) and offset 34 is the size of the cells, 1000.
    EXPECT_EQ(U32(bytes, 34), 1000U);
    // The four fields from 38 to 53 (resolutions and colour counts) are zero, and with the cells
    // at 54 no palette follows the headers.
    for (std::size_t at = 38; at < 54; at += 4)
        EXPECT_EQ(U32(bytes, at), 0U) << at;
    // Cell 300 lies at 54 + 300 and holds 300 % 256 = 44 from Record's pattern, so the cells are
    // stored in order right after the headers.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[54 + 300]), 300 % 256);

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t size = 0;
    std::vector<std::uint8_t> cells;
    // Root, month folder and file name are passed separately. The reader fills in the width, the
    // height, the header's data size and the cells.
    ASSERT_TRUE(ReadImageFile(root, "2024_04", "Plane03_d01___hms00_00_07__t-34_120.prlimg", width, height, size, cells));
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 10);
    EXPECT_EQ(size, 1000);
    // The cells read back are every byte after offset 54.
    EXPECT_EQ(std::string(cells.begin(), cells.end()), bytes.substr(54));
}

TEST(AWrittenImageFile, ReplacesTheImageOfTheSameSecondAndName)
{
    ScopedTimeZone zone;
    TempDir dir;
    const std::string root = dir.Path() + "/";
    const FILETIME64 ft = LocalTime(2024, 3, 7, 9, 5, 2);
    ASSERT_TRUE(WriteImageFile(Record(ft, 1, 8, 2, 10, 20), root));
    // The second record is 5,000,000 ticks later but within the same second, so it maps to the
    // same name. It is also narrower, 4 × 2.
    ASSERT_TRUE(WriteImageFile(Record(ft + 5'000'000, 1, 4, 2, 10, 20), root));
    ASSERT_EQ(Entries(root + "2024_03").size(), 1U);
    // 54 header bytes + 8 cells = 62 bytes is the second image; the first would give 70. The file
    // was therefore replaced, not kept.
    EXPECT_EQ(ReadWholeFile(root + "2024_03/Plane01_d07___hms09_05_02__t10_20.prlimg").size(), 62U);
}

TEST(AWrittenImageFile, IsMadeAfreshAndNeverThroughALinkAtItsTemporaryName)
{
    ScopedTimeZone zone;
    TempDir dir;
    const std::string root = dir.Path() + "/";
    const std::string name = "Plane01_d07___hms09_05_02__t10_20.prlimg";
    const std::string outside = dir.Write("outside", "keep me");
    std::filesystem::create_directories(root + "2024_03");
    // A symbolic link already sits at the writer's temporary name for this image and points at the
    // outside file.
    std::filesystem::create_symlink(outside, root + "2024_03/" + TemporaryImageName(name));

    ASSERT_TRUE(WriteImageFile(Record(LocalTime(2024, 3, 7, 9, 5, 2), 1, 8, 2, 10, 20), root));
    // Writing through the link would have overwritten this content.
    EXPECT_EQ(ReadWholeFile(outside), "keep me");
    // symlink_status does not follow links, so this confirms that the final name is a regular file
    // of its own.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(root + "2024_03/" + name)));
    // The link at the temporary name is gone as well, and only the image remains.
    EXPECT_EQ(Entries(root + "2024_03"), std::vector<std::string>{name});
}

TEST(StaleImageTemporaries, AreRemovedAndNothingElse)
{
    TempDir dir;
    const std::string stale = ".Plane01_d07___hms09_05_02__t10_20.prlimg.tmp";
    // Each kept name differs from the stale form in one way: the plain image name, one-digit
    // fields, a name that is not an image name, and a name without .tmp.
    const std::vector<std::string> kept = {
        "Plane01_d07___hms09_05_02__t10_20.prlimg",
        ".Plane01_d7___hms9_5_2__t10_20.prlimg.tmp",  // not a name the writer makes
        ".notes.tmp",
        ".Plane01_d07___hms09_05_02__t10_20.prlimg",
    };
    dir.Write("2024_03/" + stale, "half");
    for (const auto& name : kept)
        dir.Write("2024_03/" + name, "");
    // A directory bearing a temporary's name is not removed either.
    std::filesystem::create_directories(dir.File("2024_03/.Plane02_d07___hms09_05_02__t10_20.prlimg.tmp"));

    RemoveStaleImageTemporaries(dir.File("2024_03"));
    auto names = Entries(dir.File("2024_03"));
    std::sort(names.begin(), names.end());
    auto expected = kept;
    expected.push_back(".Plane02_d07___hms09_05_02__t10_20.prlimg.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // A folder that does not exist is accepted without throwing.
    RemoveStaleImageTemporaries(dir.File("missing"));
}

TEST(AFailedImageWrite, LeavesNoFileBehind)
{
    ScopedTimeZone zone;
    TempDir dir;
    LogCapture log;
    const std::string root = dir.Path() + "/";
    const FILETIME64 ft = LocalTime(2024, 3, 7, 9, 5, 2);

    // A record whose buffer is smaller than its image is refused rather than read beyond its end.
    EXPECT_FALSE(WriteImageFile(Record(ft, 1, 8, 2, 10, 20, 4), root));
    EXPECT_TRUE(log.Contains("Can't write image data to output file !!!"));
    // The month folder exists but holds neither an image nor a temporary.
    EXPECT_TRUE(Entries(root + "2024_03").empty());

    // The month folder cannot be made where a file of that name stands.
    dir.Write("2024_05", "not a folder");
    EXPECT_FALSE(WriteImageFile(Record(LocalTime(2024, 5, 1, 0, 0, 0), 1, 8, 2, 10, 20), root));
    EXPECT_TRUE(log.Contains("Can't create output file for image !!!"));
}

TEST(AFailedImageWrite, IsLoggedWithTheErrorOfTheCallThatFailed)
{
    ScopedTimeZone zone;
    // szReadOnly is the path made read-only under the temporary folder, and szRoot is the history
    // root passed to the writer.
    struct Case {
        const char* szWhat;
        const char* szReadOnly;  // under the folder
        const char* szRoot;
    };
    // The month folder cannot be made in a read-only root, or the file cannot be made in a read-only
    // month folder: both are refused permission, never "No such file or directory".
    const Case cases[] = {
        {"read-only root", "PostPlay", "PostPlay/"},
        {"read-only month folder", "PostPlay/2024_03", "PostPlay/"},
        {"read-only parent of a missing root", "Data", "Data/PostPlay/"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        LogCapture log;
        std::filesystem::create_directories(dir.File(c.szReadOnly));
        ASSERT_EQ(::chmod(dir.File(c.szReadOnly).c_str(), 0555), 0);
        bool bWritten = false;
        {
            // Without this, a run as root would get past the read-only modes and the write would
            // succeed. The reduction ends with the block, right after the write.
            const WithoutFileModeOverride readOnly;
            bWritten = WriteImageFile(Record(LocalTime(2024, 3, 7, 9, 5, 2), 1, 8, 2, 10, 20), dir.File(c.szRoot));
        }
        ::chmod(dir.File(c.szReadOnly).c_str(), 0755);
        EXPECT_FALSE(bWritten) << c.szWhat;
        // The message names the month folder under the given root, even when the root itself could
        // not be made.
        EXPECT_TRUE(log.Contains("Can't create output file for image !!! " + dir.File(c.szRoot) + "2024_03/"))
            << c.szWhat;
        // In the third case Data/PostPlay is made under a read-only Data. The log must carry that
        // permission error, not "No such file or directory" for the folder that is absent.
        EXPECT_TRUE(log.Contains("Permission denied")) << c.szWhat;
        EXPECT_FALSE(log.Contains("No such file or directory")) << c.szWhat;
    }
}

TEST(AnImageFileWhoseHeaderLies, IsNotReadAndNotAllocatedFor)
{
    TempDir dir;
    const std::string root = dir.Path() + "/";
    // what names the case, bytes is the file content, and line is the log message the read must
    // produce.
    struct Case {
        const char* what;
        std::string bytes;
        const char* line;
    };
    const std::vector<std::uint8_t> eight(8, 1);
    // ImageFileBytes takes the width, the height, the header's data size and the cells. 0 and 13
    // bytes fall short of the 14-byte file header, and 53 bytes fall short of both headers (54).
    // 65536 × 32767 = 2147418112 fits the data size, yet only 8 bytes follow. 65536 × 65536 = 2^32
    // wraps to 0 in 32 bits.
    const Case cases[] = {
        {"empty", "", "Can't read file header from image file !!!"},
        {"shorter than the file header", std::string(13, 'B'), "Can't read file header from image file !!!"},
        {"shorter than both headers", ImageFileBytes(4, 2, 8, {}).substr(0, 53), "Can't read image header from image file !!!"},
        {"data size beyond the bytes", ImageFileBytes(4, 2, 9, eight), "Can't read image data from image file !!!"},
        {"cells beyond the data size", ImageFileBytes(4, 3, 8, eight), "Can't allocate memory for image [4 x 3 = 8] from image file !!!"},
        {"negative width", ImageFileBytes(-4, -2, 8, eight), "Can't allocate memory for image [-4 x -2 = 8] from image file !!!"},
        {"huge data size", ImageFileBytes(65536, 32767, 2147483647, eight), "Can't allocate memory for image [65536 x 32767 = 2147483647] from image file !!!"},
        {"width x height overflowing", ImageFileBytes(65536, 65536, 8, eight), "Can't allocate memory for image [65536 x 65536 = 8] from image file !!!"},
        {"no cells", ImageFileBytes(0, 2, 0, {}), "Can't allocate memory for image [0 x 2 = 0] from image file !!!"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        dir.Write("2024_03/bad.prlimg", c.bytes);
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t size = 0;
        // It starts non-empty, so a failed read is seen to clear the output rather than leave old
        // cells.
        std::vector<std::uint8_t> cells{7};
        EXPECT_FALSE(ReadImageFile(root, "2024_03", "bad.prlimg", width, height, size, cells)) << c.what;
        EXPECT_TRUE(cells.empty()) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what;
    }

    LogCapture log;
    // This FIFO has no writer, and the read has to fail rather than block on it.
    ASSERT_EQ(::mkfifo(dir.File("2024_03/fifo.prlimg").c_str(), 0644), 0);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t size = 0;
    std::vector<std::uint8_t> cells;
    EXPECT_FALSE(ReadImageFile(root, "2024_03", "fifo.prlimg", width, height, size, cells));
    EXPECT_FALSE(ReadImageFile(root, "2024_03", "missing.prlimg", width, height, size, cells));
    // Here the name is the month folder itself, a directory.
    EXPECT_FALSE(ReadImageFile(root, "", "2024_03", width, height, size, cells));
    // Each failed call logs one message, three in all.
    EXPECT_EQ(log.Messages().size(), 3U);
    EXPECT_TRUE(log.Contains("Can't open image file for reading !!!"));
}

TEST(AnImageFileWithMoreDataThanCells, IsReadInFull)
{
    TempDir dir;
    // A data size of 10 for 4 × 2 = 8 cells is accepted, and all 10 bytes are returned.
    dir.Write("2024_03/more.prlimg", ImageFileBytes(4, 2, 10, std::vector<std::uint8_t>(10, 9)));
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t size = 0;
    std::vector<std::uint8_t> cells;
    ASSERT_TRUE(ReadImageFile(dir.Path() + "/", "2024_03", "more.prlimg", width, height, size, cells));
    EXPECT_EQ(size, 10);
    EXPECT_EQ(cells.size(), 10U);
}
