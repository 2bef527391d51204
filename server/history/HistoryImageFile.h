// History image files: creating, writing and reading one stored plane image.
#pragma once

#include "CHistoryData.h"
#include "FileTime.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t kImageFileHeaderSize = 14;
inline constexpr std::size_t kImageInfoHeaderSize = 40;
inline constexpr std::size_t kImageHeaderSize = kImageFileHeaderSize + kImageInfoHeaderSize;
// No plane has more: 1000 lines of at most 1000 points. A header asking for more is not believed.
inline constexpr std::int64_t kMaxImageCells = 1000 * 1000;

// A file opened for writing under a temporary name that no listing matches; WriteImageFile renames
// it to strPath once it is complete, so a reader finds a whole file or none.
struct CImageFile {
    int fd = -1;
    std::string strPath;
    std::string strTempPath;
    int nErrno = 0;  // fd -1: the error of the call that failed (making the folder, or the open)
};

// The temporary name an image is written under: a leading dot and a trailing ".tmp", matched neither by a
// plane's pattern nor by a month folder.
std::string TemporaryImageName(const std::string& strFileName);
// Removes from the folder the temporaries that a run ended during a write left behind: regular files
// named as TemporaryImageName names a formatted image name. Only while no image is being written there.
void RemoveStaleImageTemporaries(const std::string& strFolder);
// Creates the month folder when missing and the file (replacing a half-written one of the same name).
// fd is -1 when the time has no local form or the file cannot be created.
CImageFile CreateImageFile(int nPlaneNumber, const std::string& strRoot, FILETIME64 ftTime, std::int32_t nLowest,
                           std::int32_t nHighest);
// What became of one image write: the folder its name went into, and for a failure the log text of the
// failing step, the path it was working on and the errno of the call.
struct ImageWriteResult {
    std::string strFolder;
    std::string strPath;
    const char* szFailure = nullptr;
    int nErrno = 0;
};
// Writes the image and puts it in place: its data reach the disk before the rename, so a power cut
// leaves the old state or the whole file under its name. The rename itself is durable only once the
// folder is flushed (FlushImageFolder), which the caller does once for a burst of images. True only when
// the whole file was written, flushed and renamed; a failed file is removed. Logs nothing.
bool WriteImageData(const CHistoryData& data, const std::string& strRoot, ImageWriteResult& result);
// Flushes a folder's entries to the disk. False with result's failure set when the flush fails.
bool FlushImageFolder(const std::string& strFolder, ImageWriteResult& result);
// The calls that put data on the disk: fdatasync for an image, fsync for a folder. A test puts in its own to
// see their order or make them fail; nullptr members restore the system's. Set before the SAVE loop runs.
struct ImageFileSyncCalls {
    int (*pfnSyncData)(int fd) = nullptr;
    int (*pfnSyncFolder)(int fd) = nullptr;
};
void SetImageFileSyncCalls(ImageFileSyncCalls calls);
// The log line of a failed write: the step's text, the path and the error's text.
std::string DescribeImageWriteFailure(const ImageWriteResult& result);
// WriteImageData and the flush of its folder, logging a failure: true only when the image is durable under
// its name.
bool WriteImageFile(const CHistoryData& data, const std::string& strRoot);
// Reads root + folder + "/" + name. False (and no cells) when the file cannot be opened or read, or its
// header does not describe the bytes that follow it.
bool ReadImageFile(const std::string& strRoot, const std::string& strFolder, const std::string& strName,
                   std::int32_t& nWidth, std::int32_t& nHeight, std::int32_t& nDataSize,
                   std::vector<std::uint8_t>& vCells);
// Creates the folder, creating missing parent folders first. 0 when it stands afterwards (or something
// else stands at its name), else the error of the mkdir that failed.
int MakeDirectory(const std::string& strPath);
