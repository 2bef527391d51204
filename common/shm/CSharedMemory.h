// One named POSIX shared-memory object mapped into the process: created read-write by its owner, who
// holds a lock on it for as long as it keeps it, or opened read-only at its real size.
#pragma once

#include <cstddef>
#include <string>

class CSharedMemory {
public:
    enum eError {
        eError_None = 0,
        eError_NotOpen,      // nothing is mapped
        eError_AlreadyOpen,  // Create or OpenReadOnly on an object that still maps a region
        eError_InvalidSize,  // a size of 0 or beyond what can be mapped
        eError_Open,         // shm_open (or removing a stale object of the same name) failed
        eError_Resize,       // fchmod, ftruncate or posix_fallocate failed (ENOSPC: /dev/shm is full)
        eError_Stat,         // fstat failed
        eError_Empty,        // the object has no bytes to map
        eError_Map,          // mmap failed
        eError_Held,         // the name is held: by a running owner's object, or by one this process does not own or cannot remove
    };

    CSharedMemory() = default;
    ~CSharedMemory();
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Creates "/" + name afresh with mode 0644 (everyone reads, only the owner writes), locks it (an
    // open-file-description lock, kept until Close), sizes it and maps it read-write. Every page is
    // reserved before it is mapped, so that a full /dev/shm fails here rather than with SIGBUS at the
    // first write. A stale object of the same name (a regular file of this user that nobody holds
    // locked: its creator has ended) is removed first, so that readers still mapping it are never cut
    // short by the new size; an object whose creator still runs, and any other object there, fails
    // with eError_Held and Holder() describing it.
    bool Create(const std::string& strName, std::size_t nSize);
    // Opens "/" + name read-only and maps exactly the object's real size (fstat).
    bool OpenReadOnly(const std::string& strName);
    // Unmaps and closes, which lets go of the creator's lock. The creator removes the name first, but
    // only while it still names the object it created.
    void Close();
    // True while a creator holds the mapped object locked, i.e. still runs and keeps it; false once it
    // closed it or ended. One fcntl; no bus call.
    bool IsHeld() const;

    bool IsOpen() const { return m_pView != nullptr; }
    bool IsCreator() const { return m_bCreator; }
    const std::string& Name() const { return m_strName; }
    std::byte* Data() { return m_bWritable ? m_pView : nullptr; }
    const std::byte* Data() const { return m_pView; }
    std::size_t Size() const { return m_nSize; }

    eError Error() const { return m_eError; }
    // errno of the failing call; 0 when the failure was no system call.
    int ErrorNumber() const { return m_nErrno; }
    // e.g. "mmap of /PRLNSharedRegion2 (8192 bytes) failed: Permission denied (errno 13)".
    std::string ErrorString() const;
    // After eError_Held: what holds the name, e.g. "a directory of uid 65534".
    const std::string& Holder() const { return m_strHolder; }

private:
    enum class eStale { Removed, Held, Failed };

    bool Fail(eError error, int nErrno, const char* szCall);
    // Removes the object at the name when it is a region of this user whose creator has ended:
    // Removed (also when the name went meanwhile), Held (m_strHolder says by what), or Failed (errno).
    eStale RemoveStale(const std::string& strObject);

    std::string m_strName;
    int m_fd = -1;
    std::byte* m_pView = nullptr;
    std::size_t m_nSize = 0;
    bool m_bCreator = false;
    bool m_bWritable = false;
    eError m_eError = eError_None;
    int m_nErrno = 0;
    std::string m_strFailedCall;
    std::string m_strHolder;
};
