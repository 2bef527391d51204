// Texts and error numbers of the region readers' answers.
#include "RegionStatus.h"

#include <cerrno>

// The switch has no default, so the return after it covers only values outside the enum.
const char* RegionStatusText(eRegionStatus status)
{
    switch (status) {
    case eRegionStatus_Ok:
        return "ok";
    case eRegionStatus_NotOpen:
        return "the region is not mapped";
    case eRegionStatus_OpenFailed:
        return "the region cannot be opened or mapped";
    case eRegionStatus_SmallerThanAnnounced:
        return "the region is smaller than its announced size";
    case eRegionStatus_TooSmall:
        return "the region is too small for its header";
    case eRegionStatus_NoSuchRecord:
        return "the region has no such record";
    case eRegionStatus_OutsideRegion:
        return "an offset or size points outside the region";
    case eRegionStatus_Inconsistent:
        return "sizes and counts of the region disagree";
    case eRegionStatus_Torn:
        return "every copy met a rewrite in progress";
    case eRegionStatus_Replaced:
        return "no running server holds the region";
    case eRegionStatus_TooLarge:
        return "the region holds more cells than the buffer";
    case eRegionStatus_Unchanged:
        return "unchanged";
    }
    return "unknown region status";
}

// Each refusal gets its own error number, so a failure text's code tells the kinds apart.
int RegionStatusErrno(eRegionStatus status, int nSystemErrno)
{
    switch (status) {
    case eRegionStatus_Ok:
    // Unchanged is no refusal, so it carries no error, like Ok.
    case eRegionStatus_Unchanged:
        return 0;
    case eRegionStatus_NotOpen:
        return EBADF;
    case eRegionStatus_OpenFailed:
        // The system call's own errno is passed through. For example, (OpenFailed, EACCES) gives
        // EACCES, while (OpenFailed, 0) gives EIO, so an open failure never reads as success.
        return nSystemErrno != 0 ? nSystemErrno : EIO;
    case eRegionStatus_SmallerThanAnnounced:
        return ENODATA;
    case eRegionStatus_TooSmall:
        return EBADMSG;
    case eRegionStatus_NoSuchRecord:
        return ENXIO;
    case eRegionStatus_OutsideRegion:
        return EFAULT;
    case eRegionStatus_Inconsistent:
        return EPROTO;
    case eRegionStatus_Torn:
        return EAGAIN;
    case eRegionStatus_Replaced:
        return ESTALE;
    case eRegionStatus_TooLarge:
        return EMSGSIZE;
    }
    // A value outside the enum still yields a non-zero error, EIO, rather than 0.
    return EIO;
}
