// Answers of the client-side region readers, and the error number each refusal carries.
#pragma once

enum eRegionStatus {
    eRegionStatus_Ok = 0,
    eRegionStatus_NotOpen,               // no region is mapped
    eRegionStatus_OpenFailed,            // the object could not be opened or mapped (see the reader's error text)
    eRegionStatus_SmallerThanAnnounced,  // the object holds fewer bytes than the broker announced
    eRegionStatus_TooSmall,              // the object cannot even hold its header
    eRegionStatus_NoSuchRecord,          // record index not below the record count (or the 24 table entries)
    eRegionStatus_OutsideRegion,         // an offset or size points outside the mapped bytes or is misaligned
    eRegionStatus_Inconsistent,          // sizes, counts and offsets of a record or header disagree
    eRegionStatus_Torn,                  // every copy saw a rewrite in progress; the last copy is kept
    eRegionStatus_Replaced,              // no running server holds the object: its server ended, or it is a stale one
    eRegionStatus_TooLarge,              // the record or image holds more cells than the caller's buffer
    eRegionStatus_Unchanged,             // no refusal: the record has not changed since the caller's counter
};

// A short English text for logs and failure messages.
const char* RegionStatusText(eRegionStatus status);

// The error number of a refusal, for failure texts that show a code ("0x%X/%d"); one per kind:
//   NotOpen EBADF, OpenFailed the failing system call's errno (nSystemErrno; EIO when it had none),
//   SmallerThanAnnounced ENODATA, TooSmall EBADMSG, NoSuchRecord ENXIO, OutsideRegion EFAULT,
//   Inconsistent EPROTO, Torn EAGAIN, Replaced ESTALE, TooLarge EMSGSIZE; Ok and Unchanged 0.
int RegionStatusErrno(eRegionStatus status, int nSystemErrno = 0);
