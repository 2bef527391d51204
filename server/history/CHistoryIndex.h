// A cache of the history listings that answers exactly as listing the folders afresh would. It learns of
// every change, the SAVE loop's files and other hands' alike, through inotify on the root and on every
// month folder it has met, and checks each folder's identity and times before it trusts it.
#pragma once

#include "HistoryListing.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class CHistoryIndex {
public:
    explicit CHistoryIndex(std::string strRoot);
    ~CHistoryIndex();
    CHistoryIndex(const CHistoryIndex&) = delete;
    CHistoryIndex& operator=(const CHistoryIndex&) = delete;

    // Applies the changes reported since the last call; once at the start of every search.
    void Refresh();
    // The root's month folders on the searched side, in search order. False when the index cannot answer
    // and the caller has to list the root itself.
    bool MonthFolders(const HistoryFolderName& need, bool bAfter, std::vector<CMonthFolder>& vOut);
    // Visits the files of plane number p in the folder in search order, only those on the searched side
    // of nNeedSeconds when bRequestedMonth; bStopped tells whether visit ended it. False when the index
    // cannot answer for this folder.
    bool VisitPlaneFiles(const std::string& strFolder, bool bRequestedMonth, std::int64_t nNeedSeconds, bool bAfter,
                         int p, const std::function<bool(const CPlaneFile&)>& visit, bool& bStopped);

    // Month folders whose files are held at most; each costs 16 bytes per file.
    static constexpr std::size_t kMaxFolders = 3;

    // One file of a summary, with its name as listed.
    struct CSummaryFile {
        std::string strName;
        HistoryFileName fields;
        CPlaneFile File() const { return {fields, &strName}; }
    };
    // What a walk needs of one plane's files in a month folder, over the files whose name parses and
    // gives a real local time (the only files a search looks at): bounds of their lowest and highest
    // tenths, which hold for every such file (a removal leaves them as they were), and, exactly, the
    // first and the last such file in name order. Without any such file bAny is false.
    struct CPlaneSummary {
        bool bAny = false;
        std::int32_t nMinLowest = 0;
        std::int32_t nMaxLowest = 0;
        std::int32_t nMinHighest = 0;
        std::int32_t nMaxHighest = 0;
        CSummaryFile first;
        CSummaryFile last;
    };
    // The summary of plane number p in a month folder, current as of the last Refresh; kept for every
    // month folder met, not only the held ones, and made by one listing when there is none. Nullptr when
    // the index keeps none for the folder and the caller has to walk it.
    const CPlaneSummary* Summary(const CMonthFolder& folder, int p);

    // One unit of what the first questions would otherwise do: the files of the month folder of the
    // current month (while a slot is free), else the summaries of one month folder that has none, newest
    // first. Each month folder is taken once after every listing of the root; what changes later is made
    // again by the question that needs it. A unit is planned and taken in under the search's lock, and
    // made (the listing, the parsing and sorting) without it, so that a question never waits for it.
    struct CWarmUpJob;
    // Chooses the next unit; false when there is none left. A unit that needs no listing is done here,
    // leaving the job empty.
    bool PlanWarmUp(const HistoryFolderName& current, CWarmUpJob& job);
    // Lists the job's folder and builds its files or summaries. Touches nothing of the index but its
    // root's name, so it runs without the lock.
    void MakeWarmUp(CWarmUpJob& job) const;
    // Takes the made unit in, unless the folder changed or was dropped meanwhile (a change reported to a
    // question in between), or a question already did the same.
    void TakeWarmUp(CWarmUpJob& job);

    // For tests: how many times a month folder was listed into the index, and the name slots held for
    // names outside the formatted form.
    std::uint64_t Listings() const { return m_nListings; }
    std::size_t OddSlots() const;
    // For tests: how many month folders are watched, and how many of them have current summaries.
    std::size_t WatchedFolders() const { return m_vWatches.size(); }
    std::size_t SummarizedFolders() const;

private:
    struct CSignature {
        dev_t dev = 0;
        ino_t ino = 0;
        timespec mtim{};
        timespec ctim{};
        bool SameObject(const CSignature& other) const { return dev == other.dev && ino == other.ino; }
        bool operator==(const CSignature& other) const;
    };
    // A file with a name in its formatted form keeps only its fields; any other name sits in vOdd.
    struct CEntry {
        std::int32_t nLowest = 0;
        std::int32_t nHighest = 0;
        std::uint8_t nDay = 0;
        std::uint8_t nHour = 0;
        std::uint8_t nMinute = 0;
        std::uint8_t nSecond = 0;
        std::int32_t nOdd = -1;
    };
    struct COdd {
        std::string strName;
        HistoryFileName fields;
    };
    // A month folder met by a search: its watch, and its summaries once made.
    struct CWatch {
        std::string strName;
        HistoryFolderName month;
        int wd = -1;
        CSignature signature;
        // Events arrived since the folder's signature was last checked.
        bool bEvents = false;
        bool bSummaries = false;
        std::map<int, CPlaneSummary> summaries;
    };
    // The files of a held month folder.
    struct CFolder {
        std::string strName;
        std::uint64_t nLastUse = 0;
        // By plane number; a pattern "Plane%02d_d" has two digits up to plane 99.
        std::array<std::vector<CEntry>, 100> vPlanes;
        // Entries per plane whose name order may differ from their time order; without any, a plane's
        // files are found by binary search.
        std::array<int, 100> vIrregular{};
        // Slots of the names outside the formatted form; a slot freed by an erased or refused name is
        // listed in vFreeOdd and reused, so the slots never outnumber the names present at one time.
        std::vector<COdd> vOdd;
        std::vector<std::int32_t> vFreeOdd;
    };

public:
    struct CWarmUpJob {
        std::string strName;  // the month folder; empty: nothing to make
        HistoryFolderName month;
        bool bFiles = false;  // its files (with the summaries); else its summaries alone
        std::string strZone;
        bool bListed = false;
        std::unique_ptr<CFolder> pFolder;
        std::map<int, CPlaneSummary> summaries;
    };

private:
    static std::map<int, CPlaneSummary> MakeSummaries(const HistoryFolderName& month,
                                                      const std::vector<std::string>& vNames);
    std::map<int, CPlaneSummary> MakeSummaries(const HistoryFolderName& month, const CFolder& folder) const;
    // The files of a folder from its names, sorted per plane.
    std::unique_ptr<CFolder> MakeFolder(const std::string& strName, const std::vector<std::string>& vNames) const;
    void SpoilJob(const std::string& strName);
    static bool ReadSignature(const std::string& strPath, CSignature& signature);
    HistoryFileName Fields(const CFolder& folder, int p, const CEntry& entry) const;
    std::string Name(const CFolder& folder, int p, const CEntry& entry) const;
    int Compare(const CFolder& folder, int p, const CEntry& a, const CEntry& b) const;
    // The plane number of a name that some plane's pattern matches and that parses; 0 otherwise.
    static int PlaneOfName(std::string_view name, HistoryFileName& fields);
    static bool IsRegular(const CEntry& entry);
    CEntry MakeEntry(CFolder& folder, std::string_view name, const HistoryFileName& fields) const;
    static void FreeOdd(CFolder& folder, const CEntry& entry);
    void Insert(CFolder& folder, std::string_view name);
    void Erase(CFolder& folder, std::string_view name);
    CWatch* Watch(const std::string& strName);
    CWatch* WatchOf(int wd);
    void DropWatch(const std::string& strName);
    CFolder* Folder(const std::string& strName);
    CFolder* Load(CWatch& watch);
    void Summarize(CWatch& watch, const std::vector<std::string>& vNames) const;
    void Summarize(CWatch& watch, const CFolder& folder) const;
    static void AddToSummary(CWatch& watch, std::string_view name);
    static void RemoveFromSummary(CWatch& watch, std::string_view name);
    // Drops every summary when TZ differs from the zone they were judged in.
    void CheckZone();
    void DropFolder(const std::string& strName);
    void DropAll();
    bool RootReady();

    std::string m_strRoot;
    int m_fd = -1;
    int m_wdRoot = -1;
    CSignature m_rootSignature;
    bool m_bRootEvents = false;
    bool m_bRootListed = false;
    std::vector<CMonthFolder> m_vMonths;
    std::vector<std::unique_ptr<CWatch>> m_vWatches;
    std::vector<std::unique_ptr<CFolder>> m_vFolders;
    // The time zone the summaries' real times were judged in.
    std::string m_strZone;
    std::uint64_t m_nUse = 0;
    std::uint64_t m_nListings = 0;
    // Steps of the warm-up taken since the root was last listed: the current month first, then the
    // month folders from the newest.
    std::size_t m_nWarmed = 0;
    // The folder of the warm-up unit being made outside the lock, and whether something happened to it
    // since it was planned (an event, a drop), which makes the unit worthless.
    std::string m_strJobFolder;
    bool m_bJobSpoiled = false;
    // Changes of that folder applied meanwhile (true: a name came, false: a name went), applied to the
    // unit too when it is taken in, as they would have been after a listing made under the lock.
    std::vector<std::pair<bool, std::string>> m_vJobEvents;
};
