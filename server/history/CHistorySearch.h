// The history search over a root folder: month folders and plane files by their names, the nearest
// stored image, the first stretch of images outside limits, and the loading of one image.
#pragma once

#include "CHistoryIndex.h"
#include "FileTime.h"
#include "HistoryImage.h"
#include "HistoryListing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CHistorySearch {
public:
    // eListing lists the folders afresh on every call; eIndexed answers the same from a cache.
    enum eMode { eListing, eIndexed };

    // strRoot ends in '/'; empty: nothing is ever found.
    explicit CHistorySearch(std::string strRoot, eMode mode = eIndexed);
    ~CHistorySearch();
    CHistorySearch(const CHistorySearch&) = delete;
    CHistorySearch& operator=(const CHistorySearch&) = delete;

    const std::string& Root() const { return m_strRoot; }

    // The names of the month folders to search, in search order.
    std::vector<std::string> ListMonthFolders(FILETIME64 ftTime, bool bAfter) const;
    // The names of the plane's files in the folder on the searched side of the time, in search order.
    std::vector<std::string> ListPlaneFiles(const std::string& strFolder, FILETIME64 ftTime, bool bAfter,
                                            int nGlobalIndex) const;

    bool FindHistory(int nGlobalIndex, FILETIME64 ftNeed, bool bAfter, float fMinLimit, float fMaxLimit,
                     FILETIME64& ftHas, float& fMinHas, float& fMaxHas);
    bool GetErrorInterval(int nGlobalIndex, FILETIME64 ftNeed, bool bAfter, float fMinLimit, float fMaxLimit,
                          FILETIME64& ftFrom, FILETIME64& ftTo);
    // Loads the first image at or after the time; true when its cells were read.
    bool FillHistoryData(int nGlobalIndex, FILETIME64 ftNeed, HistoryImage& image);

    // Applies the index's pending change reports, so that the kernel's queue of them (16384 by default)
    // does not overflow between questions and cost a full listing: from any thread, often (the SAVE
    // loop calls it every turn, the keeper thread every 100 ms). Returns at once when a question holds
    // the search; that question drains. Otherwise it also does one unit of the index's warm-up: the
    // current month's files, then the summaries of one other month folder per call, so that the first
    // questions after start list nothing. The unit's listing runs without the lock.
    void KeepCurrent();
    // For tests: how many times the index listed a month folder; 0 without an index.
    std::uint64_t IndexListings() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_pIndex != nullptr ? m_pIndex->Listings() : 0;
    }

private:
    using Visitor = std::function<bool(const CMonthFolder&, const CPlaneFile&)>;
    // What a search makes of a month folder from the summary of its plane alone: walk its files, go on with
    // the next folder (the walk could not change the answer, or the summary gave its whole effect), or stop.
    enum eFolderStep { eWalk, eNext, eStop };
    using Summarizer = std::function<eFolderStep(const CMonthFolder&, const CHistoryIndex::CPlaneSummary&)>;
    struct CListedFile {
        std::string strName;
        HistoryFileName fields;
    };
    std::vector<CMonthFolder> MonthFolders(const HistoryFolderName& need, bool bAfter) const;
    std::vector<CListedFile> PlaneFiles(const CMonthFolder& folder, const CalendarTime& need, bool bAfter,
                                        int p) const;
    // Walks the files of plane number p in search order, each with a folder and a name that parse,
    // until visit answers false. Through the index, a folder other than the requested month is first
    // offered to summarize, which decides whether its files are walked. False when the time has no local
    // form.
    bool Search(int p, FILETIME64 ftNeed, bool bAfter, const Visitor& visit, const Summarizer& summarize);

    std::string m_strRoot;
    std::unique_ptr<CHistoryIndex> m_pIndex;
    mutable std::mutex m_mutex;
};
