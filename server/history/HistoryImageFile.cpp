// History image files in the bitmap-style layout: 14-byte file header, 40-byte information header, cells.
#include "HistoryImageFile.h"

#include "DebugPrint.h"
#include "HistoryNames.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores v little-endian, low byte first, which is how the headers below hold every field: for
// example, 0x1234 becomes the bytes 0x34 then 0x12.
void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Joins four little-endian bytes and reinterprets the result as signed, so a width stored as
// 0xFFFFFFFF comes back as -1 and is refused by the negative checks in ReadImageFile.
std::int32_t GetI32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

// Loops because write may accept fewer bytes than asked. errno is cleared first so that WriteErrno
// can tell a write that answered 0 without setting errno (reported as ENOSPC) from a real error.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    errno = 0;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes ends the loop as a failure instead of being retried forever.
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads up to size bytes; answers how many arrived before the end of the file, or -1 on an error.
ssize_t ReadAll(int fd, std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // End of file: the short count is returned, and each caller compares it with the size it
        // needed.
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Replacement sync calls stored by SetImageFileSyncCalls; nullptr selects fdatasync and fsync.
// Atomic so that storing and loading from different threads is not a data race.
std::atomic<int (*)(int)> g_pfnSyncData{nullptr};
std::atomic<int (*)(int)> g_pfnSyncFolder{nullptr};

int SyncData(int fd)
{
    const auto call = g_pfnSyncData.load(std::memory_order_acquire);
    return call != nullptr ? call(fd) : ::fdatasync(fd);
}

int SyncFolder(int fd)
{
    const auto call = g_pfnSyncFolder.load(std::memory_order_acquire);
    return call != nullptr ? call(fd) : ::fsync(fd);
}

// Removes the temporary file of a failed write and notes the step, its path and the error.
bool Fail(CImageFile& file, ImageWriteResult& result, const char* szFailure, int nErrno)
{
    // The descriptor is closed and set to -1 before the unlink, so file.fd never names a closed
    // descriptor. The reported path is the temporary one.
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
    ::unlink(file.strTempPath.c_str());
    result.szFailure = szFailure;
    result.strPath = file.strTempPath;
    result.nErrno = nErrno;
    return false;
}

// The errno of a write that failed or wrote nothing (a full disk can answer 0 bytes written).
int WriteErrno() { return errno != 0 ? errno : ENOSPC; }

} // namespace

int MakeDirectory(const std::string& strPath)
{
    // EEXIST counts as success even when what stands at the name is not a folder.
    if (::mkdir(strPath.c_str(), 0755) == 0 || errno == EEXIST)
        return 0;
    // Only a missing parent is repaired by recursion; any other error is returned at once.
    if (errno != ENOENT)
        return errno;
    const std::size_t slash = strPath.rfind('/');
    // There is no parent part to create (as in "a" or "/a"), so the missing folder is reported.
    if (slash == std::string::npos || slash == 0)
        return ENOENT;
    if (const int nError = MakeDirectory(strPath.substr(0, slash)); nError != 0)
        return nError;
    // Retried once the parent stands. Example: "root/2024_05" with "root" missing fails with
    // ENOENT, the recursion makes "root", then this mkdir makes the month folder.
    return ::mkdir(strPath.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
}

CImageFile CreateImageFile(int nPlaneNumber, const std::string& strRoot, FILETIME64 ftTime, std::int32_t nLowest,
                           std::int32_t nHighest)
{
    CImageFile file;
    CalendarTime local;
    // The time has no local calendar form, so no path is set and WriteImageData reports the root
    // as the path.
    if (!FileTimeToLocalCalendar(ftTime, local)) {
        file.nErrno = EINVAL;
        return file;
    }
    // No separator is added, so strRoot must end in '/'. For example, May 2024 gives root +
    // "2024_05".
    const std::string folder = strRoot + FormatMonthFolder(local.nYear, local.nMonth);
    HistoryFileName name;
    name.nPlane = nPlaneNumber;
    name.nDay = local.nDay;
    name.nHour = local.nHour;
    name.nMinute = local.nMinute;
    name.nSecond = local.nSecond;
    name.nLowest = nLowest;
    name.nHighest = nHighest;
    const std::string fileName = FormatImageFileName(name);
    file.strPath = folder + "/" + fileName;
    file.strTempPath = folder + "/" + TemporaryImageName(fileName);

    struct stat info {};
    // stat only decides whether to create the folder. A MakeDirectory error is kept, not returned,
    // so it can explain a later failed open.
    const int nFolderError = ::stat(folder.c_str(), &info) != 0 ? MakeDirectory(folder) : 0;
    // A temporary of this name left by a run that ended during its write is removed, and the new one is
    // made afresh: never through a link that stands at its name.
    ::unlink(file.strTempPath.c_str());
    // O_EXCL with O_NOFOLLOW makes the open fail instead of writing through whatever appeared at
    // the name after the unlink.
    file.fd = ::open(file.strTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Where the folder could not be made, the open only finds it missing: the folder's error is the cause.
    if (file.fd < 0)
        file.nErrno = nFolderError != 0 ? nFolderError : errno;
    return file;
}

std::string TemporaryImageName(const std::string& strFileName) { return "." + strFileName + ".tmp"; }

void RemoveStaleImageTemporaries(const std::string& strFolder)
{
    // Entries are checked and removed relative to this one folder descriptor, so fstatat and
    // unlinkat act on the folder that was listed.
    const int fdFolder = ::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0)
        return;
    DIR* folder = ::fdopendir(fdFolder);
    if (folder == nullptr) {
        ::close(fdFolder);
        return;
    }
    // Names are collected and removed only after the listing ends, so the folder is not changed
    // while readdir walks it.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        constexpr std::string_view kTail = ".tmp";
        // At least one character must lie between the dot and ".tmp": ".tmp" (4 bytes) and "..tmp"
        // (5 bytes) are skipped.
        if (name.size() <= 1 + kTail.size() || name.front() != '.' || !name.ends_with(kTail))
            continue;
        // Only what the writer makes: "." + an image name in its formatted form + ".tmp".
        const std::string_view inner = name.substr(1, name.size() - 1 - kTail.size());
        HistoryFileName fields;
        // A name that parses but is not in formatted form is kept. For example, "Plane3_d…"
        // parses, but the formatted form reads "Plane03_d…", so it does not match.
        if (!ParseImageFileName(inner, fields) || FormatImageFileName(fields) != inner)
            continue;
        struct stat info {};
        // Only regular files are removed, checked without following links; folders and links at a
        // matching name are left.
        if (::fstatat(fdFolder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            stale.emplace_back(name);
    }
    for (const auto& name : stale)
        ::unlinkat(fdFolder, name.c_str(), 0);
    ::closedir(folder);
}

void SetImageFileSyncCalls(ImageFileSyncCalls calls)
{
    // The release stores pair with the acquire loads in SyncData and SyncFolder. The two members
    // are stored one after the other, so a sync running meanwhile can see one new call and one
    // old.
    g_pfnSyncData.store(calls.pfnSyncData, std::memory_order_release);
    g_pfnSyncFolder.store(calls.pfnSyncFolder, std::memory_order_release);
}

bool WriteImageData(const CHistoryData& data, const std::string& strRoot, ImageWriteResult& result)
{
    // Resetting result keeps a reused result from carrying the failure of an earlier write.
    result = ImageWriteResult{};
    errno = 0;
    CImageFile file = CreateImageFile(data.nPlaneNumber, strRoot, data.ftTime, data.nLowest, data.nHighest);
    if (file.fd < 0) {
        result.szFailure = "Can't create output file for image !!!";
        // An empty temporary path means creation failed before any name was made (the time had no
        // local form), so the root is reported.
        result.strPath = file.strTempPath.empty() ? strRoot : file.strTempPath;
        result.nErrno = file.nErrno;
        return false;
    }
    result.strFolder = file.strPath.substr(0, file.strPath.rfind('/'));
    // The product is 64-bit, so 70000 x 70000 does not overflow before it is compared with the
    // capacity.
    const std::int64_t cells = static_cast<std::int64_t>(data.nWidth) * data.nHeight;
    // The cells count as present only when both sizes are non-negative, the buffer's capacity
    // covers width x height, and a buffer exists unless the image is empty. Otherwise dataSize is
    // 0, yet the headers are still written before the refusal.
    const bool cellsPresent = data.nWidth >= 0 && data.nHeight >= 0 && cells <= data.nCapacity &&
                              (cells == 0 || data.pCells != nullptr);
    const auto dataSize = static_cast<std::uint32_t>(cellsPresent ? cells : 0);

    std::array<std::uint8_t, kImageFileHeaderSize> fileHeader{};
    PutU16(&fileHeader[0], 0x4D42);
    // Bytes 2–5 hold the total file size and bytes 10–13 the offset of the cells. For a 100 x 50
    // image these are 54 + 5000 = 5054 and 54.
    PutU32(&fileHeader[2], static_cast<std::uint32_t>(kImageHeaderSize) + dataSize);
    PutU32(&fileHeader[10], static_cast<std::uint32_t>(kImageHeaderSize));
    if (!WriteAll(file.fd, fileHeader.data(), fileHeader.size()))
        return Fail(file, result, "Can't write file header to output file !!!", WriteErrno());

    std::array<std::uint8_t, kImageInfoHeaderSize> infoHeader{};
    // Offsets 0, 4, 8 and 20 hold the header size, width, height and data size, which
    // ReadImageFile reads back at the same offsets. Offset 12 holds 1 and offset 14 holds 8; the
    // other bytes stay zero.
    PutU32(&infoHeader[0], static_cast<std::uint32_t>(kImageInfoHeaderSize));
    PutU32(&infoHeader[4], static_cast<std::uint32_t>(data.nWidth));
    PutU32(&infoHeader[8], static_cast<std::uint32_t>(data.nHeight));
    PutU16(&infoHeader[12], 1);
    PutU16(&infoHeader[14], 8);
    PutU32(&infoHeader[20], dataSize);
    if (!WriteAll(file.fd, infoHeader.data(), infoHeader.size()))
        return Fail(file, result, "Can't write image header to output file !!!", WriteErrno());

    // A record whose buffer is smaller than width x height is refused rather than read beyond its end.
    if (!cellsPresent)
        return Fail(file, result, "Can't write image data to output file !!!", EINVAL);
    if (!WriteAll(file.fd, data.pCells.get(), dataSize))
        return Fail(file, result, "Can't write image data to output file !!!", WriteErrno());
    // The data reach the disk before the name does: after a power cut the name stands for a whole file.
    if (SyncData(file.fd) != 0)
        return Fail(file, result, "Can't flush image data to disk !!!", errno);
    // fd is taken out of file before close, so that Fail after a failed close does not close it a
    // second time.
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        return Fail(file, result, "Can't write image data to output file !!!", errno);
    // rename replaces any existing file of the final name in one step.
    if (::rename(file.strTempPath.c_str(), file.strPath.c_str()) != 0)
        return Fail(file, result, "Can't create output file for image !!!", errno);
    result.strPath = file.strPath;
    return true;
}

bool FlushImageFolder(const std::string& strFolder, ImageWriteResult& result)
{
    // The conditional covers the whole ||, so errno comes from the open when it failed and
    // otherwise from the sync.
    const int fd = ::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = fd < 0 || SyncFolder(fd) != 0 ? errno : 0;
    if (fd >= 0)
        ::close(fd);
    if (error == 0)
        return true;
    result.szFailure = "Can't flush history folder to disk !!!";
    result.strPath = strFolder;
    result.nErrno = error;
    return false;
}

std::string DescribeImageWriteFailure(const ImageWriteResult& result)
{
    // A null step text becomes empty. The error text comes from generic_category for nErrno.
    std::string line = result.szFailure != nullptr ? result.szFailure : "";
    line += " ";
    line += result.strPath;
    line += ": ";
    line += std::error_code(result.nErrno, std::generic_category()).message();
    return line;
}

bool WriteImageFile(const CHistoryData& data, const std::string& strRoot)
{
    ImageWriteResult result;
    // The folder is flushed only after a successful write, once per image; a failure from either
    // step is logged here.
    if (WriteImageData(data, strRoot, result) && FlushImageFolder(result.strFolder, result))
        return true;
    DebugPrint("%s", DescribeImageWriteFailure(result).c_str());
    return false;
}

bool ReadImageFile(const std::string& strRoot, const std::string& strFolder, const std::string& strName,
                   std::int32_t& nWidth, std::int32_t& nHeight, std::int32_t& nDataSize,
                   std::vector<std::uint8_t>& vCells)
{
    // vCells is cleared first, so every failure leaves it empty; the failed data read clears it
    // again after a partial fill.
    vCells.clear();
    const std::string path = strRoot + strFolder + "/" + strName;
    // Non-blocking, so that a FIFO of that name cannot hold the caller; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    // Anything other than a regular file (a folder, a FIFO, a device) is refused before any read.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        DebugPrint("Can't open image file for reading !!!");
        return false;
    }

    std::array<std::uint8_t, kImageHeaderSize> header{};
    // Both headers go into one buffer, so indexes into header equal file offsets.
    if (ReadAll(fd, header.data(), kImageFileHeaderSize) != static_cast<ssize_t>(kImageFileHeaderSize)) {
        DebugPrint("Can't read file header from image file !!!");
        ::close(fd);
        return false;
    }
    if (ReadAll(fd, header.data() + kImageFileHeaderSize, kImageInfoHeaderSize) !=
        static_cast<ssize_t>(kImageInfoHeaderSize)) {
        DebugPrint("Can't read image header from image file !!!");
        ::close(fd);
        return false;
    }
    nWidth = GetI32(&header[kImageFileHeaderSize + 4]);
    nHeight = GetI32(&header[kImageFileHeaderSize + 8]);
    nDataSize = GetI32(&header[kImageFileHeaderSize + 20]);

    // The header is data from disk: sizes that cannot describe this image are not allocated for.
    const std::int64_t cells = static_cast<std::int64_t>(nWidth) * nHeight;
    // The data size may exceed width x height but not fall short of it, and it must be positive.
    // For example, 1000 x 1000 with 1000000 passes, while 1001 x 1000 fails, since 1001000 exceeds
    // kMaxImageCells.
    if (nWidth < 0 || nHeight < 0 || nDataSize <= 0 || cells > nDataSize || nDataSize > kMaxImageCells) {
        DebugPrint("Can't allocate memory for image [%d x %d = %d] from image file !!!", nWidth, nHeight, nDataSize);
        ::close(fd);
        return false;
    }
    // Checking the file's size before allocating keeps a truncated file with a large header from
    // causing a large allocation.
    if (static_cast<std::int64_t>(kImageHeaderSize) + nDataSize > static_cast<std::int64_t>(info.st_size)) {
        DebugPrint("Can't read image data from image file !!!");
        ::close(fd);
        return false;
    }
    try {
        // A failed allocation is caught and turned into a false return.
        vCells.resize(static_cast<std::size_t>(nDataSize));
    } catch (const std::bad_alloc&) {
        DebugPrint("Can't allocate memory for image [%d x %d = %d] from image file !!!", nWidth, nHeight, nDataSize);
        ::close(fd);
        return false;
    }
    // A short read, such as a file that shrank after fstat, fails.
    if (ReadAll(fd, vCells.data(), vCells.size()) != static_cast<ssize_t>(vCells.size())) {
        DebugPrint("Can't read image data from image file !!!");
        vCells.clear();
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}
