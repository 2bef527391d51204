// POSIX shared memory: shm_open of "/" + name, ftruncate with posix_fallocate, fstat and mmap.
#include "CSharedMemory.h"

#include "NumberText.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kRegionMode = 0644;
// Two servers that start together may each remove what the other has just created; this many rounds
// settle it.
constexpr int kCreateAttempts = 4;

std::string ObjectName(const std::string& strName) { return "/" + strName; }

// A write lock over the whole object, owned by the open file description: it lasts as long as the
// descriptor stays open, and conflicts with any other descriptor's, also in the same process.
struct flock WholeObjectLock()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

bool LockWhole(int fd)
{
    struct flock lock = WholeObjectLock();
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True while the name opens the object behind fd (same device and inode).
bool NamesObject(const std::string& strObject, int fd)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0 || own.st_nlink == 0)
        return false;
    const int named = ::shm_open(strObject.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (named < 0)
        return false;
    struct stat status {};
    const bool bSame = ::fstat(named, &status) == 0 && status.st_dev == own.st_dev && status.st_ino == own.st_ino;
    ::close(named);
    return bSame;
}

}  // namespace

CSharedMemory::~CSharedMemory() { Close(); }

bool CSharedMemory::Fail(eError error, int nErrno, const char* szCall)
{
    m_eError = error;
    m_nErrno = nErrno;
    m_strFailedCall = szCall;
    return false;
}

bool CSharedMemory::Create(const std::string& strName, std::size_t nSize)
{
    if (IsOpen())
        return Fail(eError_AlreadyOpen, 0, "Create");
    m_strName = strName;
    m_nSize = nSize;
    if (nSize == 0 || nSize > static_cast<std::size_t>(INT32_MAX))
        return Fail(eError_InvalidSize, EFBIG, "Create");
    const std::string object = ObjectName(strName);
    m_strHolder.clear();
    for (int attempt = 0; attempt < kCreateAttempts && m_fd < 0; ++attempt) {
        m_fd = ::shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kRegionMode);
        if (m_fd >= 0) {
            // Another server may have found the object unlocked in the moment before the lock and
            // removed it as stale: it is ours only when it is locked and still under the name.
            if (!LockWhole(m_fd) || !NamesObject(object, m_fd)) {
                ::close(m_fd);
                m_fd = -1;
            }
            continue;
        }
        if (errno != EEXIST)
            return Fail(eError_Open, errno, "shm_open");
        switch (RemoveStale(object)) {
        case eStale::Removed:
            break;
        case eStale::Held:
            return Fail(eError_Held, EEXIST, "shm_open");
        case eStale::Failed:
            return Fail(eError_Open, errno, "shm_unlink");
        }
    }
    if (m_fd < 0) {
        m_strHolder = "regions that other servers keep creating anew";
        return Fail(eError_Held, EEXIST, "shm_open");
    }
    m_bCreator = true;
    // The umask must not take the readers' access away, nor add writers.
    if (::fchmod(m_fd, kRegionMode) != 0 || ::ftruncate(m_fd, static_cast<off_t>(nSize)) != 0) {
        const int error = errno;
        Close();
        m_nSize = nSize;
        return Fail(eError_Resize, error, "ftruncate");
    }
    // ftruncate only sets the size: on a full /dev/shm the first write to a page would raise SIGBUS.
    // Reserving every page now turns that into a failure of Create.
    if (const int error = ::posix_fallocate(m_fd, 0, static_cast<off_t>(nSize)); error != 0) {
        Close();
        m_nSize = nSize;
        return Fail(eError_Resize, error, "posix_fallocate");
    }
    void* view = ::mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (view == MAP_FAILED) {
        const int error = errno;
        Close();
        m_nSize = nSize;
        return Fail(eError_Map, error, "mmap");
    }
    m_pView = static_cast<std::byte*>(view);
    m_bWritable = true;
    m_eError = eError_None;
    m_nErrno = 0;
    return true;
}

CSharedMemory::eStale CSharedMemory::RemoveStale(const std::string& strObject)
{
    // Opened for writing, as the write lock needs; failing that, read-only, only to say what holds the name.
    int fd = ::shm_open(strObject.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC, 0);
    const int writeError = fd < 0 ? errno : 0;
    if (fd < 0 && writeError == ENOENT)
        return eStale::Removed;
    if (fd < 0)
        fd = ::shm_open(strObject.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    struct stat status {};
    // A directory, a link or another user's object that stands at the name is not this process's to take
    // away, even when it could.
    if (fd < 0) {
        m_strHolder = "an object that cannot be opened (" + ErrorText(errno) + ")";
    } else if (::fstat(fd, &status) != 0) {
        m_strHolder = "an object that cannot be examined (" + ErrorText(errno) + ")";
    } else if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        m_strHolder = std::string(S_ISDIR(status.st_mode) ? "a directory" : S_ISREG(status.st_mode) ? "a file" : "an object") +
                      " of uid " + std::to_string(status.st_uid);
    } else if (writeError != 0) {
        m_strHolder = "a file that cannot be opened for writing (" + ErrorText(writeError) + ")";
    } else if (!LockWhole(fd)) {
        // Its creator runs (a server of another bus of this user) and keeps writing it.
        m_strHolder = errno == EAGAIN || errno == EACCES ? std::string("a region of a running server")
                                                         : "a region that cannot be locked (" + ErrorText(errno) + ")";
    }
    if (!m_strHolder.empty()) {
        if (fd >= 0)
            ::close(fd);
        return eStale::Held;
    }
    // Stale, and locked now: no other server removes it meanwhile. It is removed only while it is still
    // the one at the name.
    eStale result = eStale::Removed;
    if (NamesObject(strObject, fd) && ::shm_unlink(strObject.c_str()) != 0 && errno != ENOENT)
        result = eStale::Failed;
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

bool CSharedMemory::OpenReadOnly(const std::string& strName)
{
    if (IsOpen())
        return Fail(eError_AlreadyOpen, 0, "OpenReadOnly");
    m_strName = strName;
    m_nSize = 0;
    m_fd = ::shm_open(ObjectName(strName).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (m_fd < 0)
        return Fail(eError_Open, errno, "shm_open");
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        const int error = errno;
        Close();
        return Fail(eError_Stat, error, "fstat");
    }
    if (status.st_size <= 0) {
        Close();
        return Fail(eError_Empty, 0, "fstat");
    }
    if (static_cast<std::uintmax_t>(status.st_size) > static_cast<std::uintmax_t>(INT32_MAX)) {
        Close();
        m_nSize = 0;
        return Fail(eError_InvalidSize, EFBIG, "fstat");
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, m_fd, 0);
    if (view == MAP_FAILED) {
        const int error = errno;
        Close();
        m_nSize = size;
        return Fail(eError_Map, error, "mmap");
    }
    m_pView = static_cast<std::byte*>(view);
    m_nSize = size;
    m_eError = eError_None;
    m_nErrno = 0;
    return true;
}

bool CSharedMemory::IsHeld() const
{
    if (m_fd < 0)
        return false;
    // Any other descriptor's lock conflicts with this question's write lock and is answered.
    struct flock lock = WholeObjectLock();
    return ::fcntl(m_fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

void CSharedMemory::Close()
{
    // The name is removed while the lock still keeps other servers from taking it, and only when it is
    // still this object's: once a server found it stale and made its own, the name is the newcomer's.
    if (m_bCreator && m_fd >= 0 && NamesObject(ObjectName(m_strName), m_fd))
        ::shm_unlink(ObjectName(m_strName).c_str());
    if (m_pView != nullptr)
        ::munmap(m_pView, m_nSize);
    if (m_fd >= 0)
        ::close(m_fd);
    m_pView = nullptr;
    m_fd = -1;
    m_nSize = 0;
    m_bCreator = false;
    m_bWritable = false;
    m_eError = eError_NotOpen;
    m_nErrno = 0;
}

std::string CSharedMemory::ErrorString() const
{
    switch (m_eError) {
    case eError_None:
        return {};
    case eError_NotOpen:
        return "no region is mapped";
    case eError_AlreadyOpen:
        return "a region is mapped already";
    case eError_Empty:
        return "/" + m_strName + " holds no bytes";
    default:
        break;
    }
    std::string text = m_strFailedCall + " of /" + m_strName;
    if (m_nSize > 0)
        text += " (" + std::to_string(m_nSize) + " bytes)";
    text += " failed";
    if (m_nErrno != 0)
        text += std::string(": ") + ErrorText(m_nErrno) + " (errno " + std::to_string(m_nErrno) + ")";
    return text;
}
