// History search: folders and files by name, in the order of their names.
#include "CHistorySearch.h"

#include "HistoryImageFile.h"
#include "TimeSource.h"

#include <algorithm>

namespace {

// Plane numbers in file names are nGlobalIndex + 1, so the accepted indexes 0 to 98 give planes 1
// to 99.
bool ValidPlane(int nGlobalIndex) { return nGlobalIndex >= 0 && nGlobalIndex < 99; }

} // namespace

// Without eIndexed mode or with an empty root, m_pIndex stays null, and every search lists the
// root and its folders afresh.
CHistorySearch::CHistorySearch(std::string strRoot, eMode mode) : m_strRoot(std::move(strRoot))
{
    if (mode == eIndexed && !m_strRoot.empty())
        m_pIndex = std::make_unique<CHistoryIndex>(m_strRoot);
}

CHistorySearch::~CHistorySearch() = default;

std::vector<CMonthFolder> CHistorySearch::MonthFolders(const HistoryFolderName& need, bool bAfter) const
{
    std::vector<CMonthFolder> all;
    // A root that cannot be listed yields no folders, so the search that asked finds nothing
    // rather than failing.
    if (!ReadMonthFolders(m_strRoot, all))
        return {};
    return SelectMonthFolders(all, need, bAfter);
}

// Keeps only names that match the plane's prefix and parse; in the requested month it also drops
// files on the wrong side of the needed second, and keeps a file at exactly that second in either
// direction.
std::vector<CHistorySearch::CListedFile> CHistorySearch::PlaneFiles(const CMonthFolder& folder,
                                                                    const CalendarTime& need, bool bAfter,
                                                                    int p) const
{
    std::vector<std::string> names;
    if (!ReadFolderNames(m_strRoot + folder.strName, names))
        return {};
    const std::string prefix = PlaneFilePrefix(p);
    const bool requestedMonth = folder.folder.nYear == need.nYear && folder.folder.nMonth == need.nMonth;
    const std::int64_t needSeconds = SecondsInMonth(need.nDay, need.nHour, need.nMinute, need.nSecond);
    std::vector<CListedFile> files;
    for (auto& name : names) {
        CListedFile file;
        if (!MatchesPlanePattern(name, prefix) || !ParseImageFileName(name, file.fields))
            continue;
        if (requestedMonth) {
            const std::int64_t seconds =
                SecondsInMonth(file.fields.nDay, file.fields.nHour, file.fields.nMinute, file.fields.nSecond);
            // For example, with the need at day 5 12:00:00, a file of day 5 11:59:59 is dropped
            // when bAfter and kept otherwise.
            if (bAfter ? seconds < needSeconds : seconds > needSeconds)
                continue;
        }
        file.strName = std::move(name);
        files.push_back(std::move(file));
    }
    // The filter goes by the parsed time, but the order goes by name alone: ascending when bAfter,
    // descending otherwise.
    std::sort(files.begin(), files.end(), [bAfter](const CListedFile& a, const CListedFile& b) {
        const int order = CompareNamesAsWide(a.strName, b.strName);
        return bAfter ? order < 0 : order > 0;
    });
    return files;
}

std::vector<std::string> CHistorySearch::ListMonthFolders(FILETIME64 ftTime, bool bAfter) const
{
    CalendarTime local;
    if (m_strRoot.empty() || !FileTimeToLocalCalendar(ftTime, local))
        return {};
    std::vector<std::string> names;
    // This listing never consults the index, even when one exists.
    for (auto& month : MonthFolders({local.nYear, local.nMonth}, bAfter))
        names.push_back(std::move(month.strName));
    return names;
}

std::vector<std::string> CHistorySearch::ListPlaneFiles(const std::string& strFolder, FILETIME64 ftTime, bool bAfter,
                                                        int nGlobalIndex) const
{
    CalendarTime local;
    CMonthFolder folder{strFolder, {}};
    if (m_strRoot.empty() || !ValidPlane(nGlobalIndex) || !FileTimeToLocalCalendar(ftTime, local))
        return {};
    // A folder whose name is no month is never the requested one.
    if (!ParseMonthFolder(strFolder, folder.folder))
        folder.folder = {local.nYear + 1, 0};
    std::vector<std::string> names;
    for (auto& file : PlaneFiles(folder, local, bAfter, nGlobalIndex + 1))
        names.push_back(std::move(file.strName));
    return names;
}

// Returns false only when ftNeed has no local calendar time. Otherwise it returns true whether or
// not any file was visited, and the callers read their own flags for the outcome.
bool CHistorySearch::Search(int p, FILETIME64 ftNeed, bool bAfter, const Visitor& visit, const Summarizer& summarize)
{
    CalendarTime local;
    if (!FileTimeToLocalCalendar(ftNeed, local))
        return false;
    const HistoryFolderName need{local.nYear, local.nMonth};
    const std::int64_t needSeconds = SecondsInMonth(local.nDay, local.nHour, local.nMinute, local.nSecond);
    std::vector<CMonthFolder> folders;
    if (m_pIndex != nullptr) {
        // The index must apply pending changes before it answers, or it could list folders or
        // files as they were at an earlier search.
        m_pIndex->Refresh();
        if (!m_pIndex->MonthFolders(need, bAfter, folders))
            folders = MonthFolders(need, bAfter);
    } else {
        folders = MonthFolders(need, bAfter);
    }
    for (const auto& folder : folders) {
        bool stopped = false;
        const bool requestedMonth = folder.folder.nYear == need.nYear && folder.folder.nMonth == need.nMonth;
        // Outside the requested month every file of the plane is on the searched side.
        if (m_pIndex != nullptr && !requestedMonth) {
            if (const CHistoryIndex::CPlaneSummary* summary = m_pIndex->Summary(folder, p)) {
                // eStop ends the whole search, eNext skips the folder unwalked, and eWalk falls
                // through to the file-by-file walk below.
                const eFolderStep step = summarize(folder, *summary);
                if (step == eStop)
                    return true;
                if (step == eNext)
                    continue;
            }
        }
        // When the index cannot answer for this folder, the folder is listed directly, so every
        // folder is still covered.
        if (m_pIndex != nullptr &&
            m_pIndex->VisitPlaneFiles(folder.strName, requestedMonth, needSeconds, bAfter, p,
                                      [&](const CPlaneFile& file) { return visit(folder, file); }, stopped)) {
            if (stopped)
                return true;
            continue;
        }
        // The temporary vector lives until the loop ends, so pName stays valid only while visit
        // runs; a visitor must copy the name if it needs it later.
        for (const auto& listed : PlaneFiles(folder, local, bAfter, p)) {
            CPlaneFile file;
            file.fields = listed.fields;
            file.pName = &listed.strName;
            if (!visit(folder, file))
                return true;
        }
    }
    return true;
}

// Called from the SAVE loop after each turn. try_to_lock makes it give way to a running question
// instead of making the loop wait for one.
void CHistorySearch::KeepCurrent()
{
    if (m_pIndex == nullptr)
        return;
    std::unique_lock<std::mutex> guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    m_pIndex->Refresh();
    // One unit of warm-up per call. Its listing is made without the lock: a question meanwhile waits for
    // the planning or the taking in, a few milliseconds, never for a month's listing.
    CalendarTime now;
    CHistoryIndex::CWarmUpJob job;
    if (!FileTimeToLocalCalendar(TimeSource().SystemFileTime(), now) ||
        !m_pIndex->PlanWarmUp({now.nYear, now.nMonth}, job))
        return;
    // Refresh, planning, and taking in run under the lock, and only the listing runs without it.
    // TakeWarmUp then refuses the unit if events reported to a question in between spoiled it.
    guard.unlock();
    m_pIndex->MakeWarmUp(job);
    guard.lock();
    m_pIndex->TakeWarmUp(job);
}

bool CHistorySearch::FindHistory(int nGlobalIndex, FILETIME64 ftNeed, bool bAfter, float fMinLimit, float fMaxLimit,
                                 FILETIME64& ftHas, float& fMinHas, float& fMaxHas)
{
    if (m_strRoot.empty() || !ValidPlane(nGlobalIndex))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Fields and limits are compared in the same tenths that a file's fields hold, as the 0.1
    // factor below shows.
    const std::int32_t lower = TemperatureTenths(static_cast<double>(fMinLimit));
    const std::int32_t upper = TemperatureTenths(static_cast<double>(fMaxLimit));
    bool found = false;
    const auto take = [&](const CMonthFolder& folder, const CPlaneFile& file) {
        // Images strictly within the limits are passed over.
        if (file.fields.nLowest > lower && file.fields.nHighest < upper)
            return true;
        FILETIME64 ft = 0;
        // A file whose fields give no real time is skipped, and the search goes on.
        if (!HistoryImageTime(folder.folder, file.fields, ft))
            return true;
        ftHas = ft;
        fMinHas = static_cast<float>(file.fields.nLowest * 0.1);
        fMaxHas = static_cast<float>(file.fields.nHighest * 0.1);
        found = true;
        return false;
    };
    const auto summarize = [&](const CMonthFolder& folder, const CHistoryIndex::CPlaneSummary& summary) {
        if (!summary.bAny)
            return eNext;
        // The walk's first file with a real time is taken unless it lies within the limits.
        const auto& first = bAfter ? summary.first : summary.last;
        FILETIME64 ft = 0;
        // Files in a summary are first and last in name order. bAfter starts from first and
        // otherwise from last, matching the walk's direction.
        if (!HistoryImageTime(folder.folder, first.fields, ft))
            return eWalk;
        if (!take(folder, first.File()))
            return eStop;
        // None is taken when every file lies strictly within the limits.
        if (summary.nMinLowest > lower && summary.nMaxHighest < upper)
            return eNext;
        // The walk visits the first file again, and take passes over it once more.
        return eWalk;
    };
    Search(nGlobalIndex + 1, ftNeed, bAfter, take, summarize);
    return found;
}

// Finds the first unbroken run of out-of-limit files in search order. Here a file exactly at a
// limit is not out, whereas FindHistory would take it.
bool CHistorySearch::GetErrorInterval(int nGlobalIndex, FILETIME64 ftNeed, bool bAfter, float fMinLimit,
                                      float fMaxLimit, FILETIME64& ftFrom, FILETIME64& ftTo)
{
    if (m_strRoot.empty() || !ValidPlane(nGlobalIndex))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    const std::int32_t lower = TemperatureTenths(static_cast<double>(fMinLimit));
    const std::int32_t upper = TemperatureTenths(static_cast<double>(fMaxLimit));
    bool inRun = false;
    FILETIME64 first = 0;
    FILETIME64 last = 0;
    const auto isOut = [&](const HistoryFileName& fields) { return fields.nLowest < lower || fields.nHighest > upper; };
    const auto visit = [&](const CMonthFolder& folder, const CPlaneFile& file) {
        const bool out = isOut(file.fields);
        if (!out && !inRun)
            return true;
        FILETIME64 ft = 0;
        if (!HistoryImageTime(folder.folder, file.fields, ft))
            return true;
        // An in-limit file after a run has begun ends the run, and with it the search.
        if (!out)
            return false;
        if (!inRun)
            first = ft;
        last = ft;
        inRun = true;
        return true;
    };
    const auto summarize = [&](const CMonthFolder& folder, const CHistoryIndex::CPlaneSummary& summary) {
        if (!summary.bAny)
            return eNext;
        const auto& walkFirst = bAfter ? summary.first : summary.last;
        const auto& walkLast = bAfter ? summary.last : summary.first;
        FILETIME64 ftFirst = 0;
        FILETIME64 ftLast = 0;
        // A file that has no real time would be skipped by the walk, so the summary is not trusted
        // and the folder is walked.
        if (!HistoryImageTime(folder.folder, walkFirst.fields, ftFirst) ||
            !HistoryImageTime(folder.folder, walkLast.fields, ftLast))
            return eWalk;
        const bool noneOut = summary.nMinLowest >= lower && summary.nMaxHighest <= upper;
        // The first test means every file's lowest lies below lower, and the second that every
        // file's highest lies above upper.
        const bool allOut = summary.nMaxLowest < lower || summary.nMinHighest > upper;
        // In a walk, the visitor would stop at this file, since it is timed and in limits.
        if (inRun && !isOut(walkFirst.fields))
            return eStop;  // the run ends before this folder's first file
        if (!inRun && noneOut)
            return eNext;
        if (!allOut)
            return eWalk;
        // Every file is out of limits: a run goes on through the whole folder, or starts at its first file.
        if (!inRun)
            first = ftFirst;
        last = ftLast;
        inRun = true;
        return eNext;
    };
    Search(nGlobalIndex + 1, ftNeed, bAfter, visit, summarize);
    if (!inRun)
        return false;
    // Searching backwards collects times from newest to oldest, so first and last swap to keep
    // ftFrom the earlier time.
    ftFrom = bAfter ? first : last;
    ftTo = bAfter ? last : first;
    return true;
}

bool CHistorySearch::FillHistoryData(int nGlobalIndex, FILETIME64 ftNeed, HistoryImage& image)
{
    if (m_strRoot.empty() || !ValidPlane(nGlobalIndex))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    bool read = false;
    // The first file with a real time ends the search even when its read fails, so read then stays
    // false.
    const auto load = [&](const CMonthFolder& folder, const CPlaneFile& file) {
        FILETIME64 ft = 0;
        if (!HistoryImageTime(folder.folder, file.fields, ft))
            return true;
        image.ftTime = ft;
        image.nPlaneNumber = file.fields.nPlane;
        image.nLowest = file.fields.nLowest;
        image.nHighest = file.fields.nHighest;
        read = ReadImageFile(m_strRoot, folder.strName, file.Name(), image.nWidth, image.nHeight, image.nDataSize,
                             image.vCells);
        return false;
    };
    // The folder's first file with a real time is the one loaded.
    const auto summarize = [&](const CMonthFolder& folder, const CHistoryIndex::CPlaneSummary& summary) {
        if (!summary.bAny)
            return eNext;
        return load(folder, summary.first.File()) ? eWalk : eStop;
    };
    // Always forward: the image loaded is the first one at or after ftNeed.
    Search(nGlobalIndex + 1, ftNeed, true, load, summarize);
    return read;
}
