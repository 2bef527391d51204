// The listing cache of the history search, kept current by inotify.
#include "CHistoryIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mask covers entries created, deleted or moved in or out, plus attribute changes and deletion
// or moving of the folder itself. IN_ONLYDIR makes adding a watch fail unless the path is a
// directory.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events about the watched folder itself rather than an entry of it.
constexpr std::uint32_t kSelfEvents = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Tells whether a file's fields give a real local time in a month, as HistoryImageTime decides, without a
// time conversion per file: an hour through which the zone's offset stays the same (its start and its end
// are real and lie exactly an hour apart) is judged once, and every clock time within it is real. Other
// hours (a daylight-saving change, a day the month lacks) are judged file by file.
class CRealTimes {
public:
    // One CRealTimes serves one pass over one month's names. Its verdicts per hour are kept only
    // as long as it lives.
    explicit CRealTimes(const HistoryFolderName& month) : m_month(month) {}

    bool Real(const HistoryFileName& fields)
    {
        // Out-of-range fields are rejected first. This also keeps the day and hour inside the 32
        // by 24 table below, where day indexes it directly from 1 to 31.
        if (fields.nDay < 1 || fields.nDay > 31 || fields.nHour < 0 || fields.nHour > 23 || fields.nMinute < 0 ||
            fields.nMinute > 59 || fields.nSecond < 0 || fields.nSecond > 59)
            return false;
        auto& hour = m_hours[static_cast<std::size_t>(fields.nDay)][static_cast<std::size_t>(fields.nHour)];
        // Each day and hour is judged at most once per pass. Every later file in the same hour
        // reuses the verdict.
        if (hour == eUnknown)
            hour = PlainHour(fields.nDay, fields.nHour) ? ePlain : eMixed;
        FILETIME64 ft = 0;
        // A plain hour answers without a conversion. A mixed hour converts each file, so a time
        // skipped or doubled by a zone change is judged on its own.
        return hour == ePlain || HistoryImageTime(m_month, fields, ft);
    }

private:
    enum eHour : std::uint8_t { eUnknown, ePlain, eMixed };

    // Hours 0 to 22 compare the hour's start with the next hour's start. For hour 23, whose next
    // hour falls on the next day, 23:59:59 is used with a span of 3599 seconds. For example, hour
    // 10 is plain only if 10:00 and 11:00 both convert and lie exactly 3600 seconds apart in
    // FILETIME ticks.
    bool PlainHour(int nDay, int nHour) const
    {
        HistoryFileName from;
        from.nDay = nDay;
        from.nHour = nHour;
        HistoryFileName to = from;
        if (nHour < 23) {
            to.nHour = nHour + 1;
        } else {
            to.nMinute = 59;
            to.nSecond = 59;
        }
        const FILETIME64 span = (nHour < 23 ? 3600U : 3599U) * kFileTimeTicksPerSecond;
        FILETIME64 start = 0;
        FILETIME64 end = 0;
        return HistoryImageTime(m_month, from, start) && HistoryImageTime(m_month, to, end) && end > start &&
               end - start == span;
    }

    HistoryFolderName m_month;
    // Value-initialised to zero, which is eUnknown, so every hour starts unjudged.
    std::array<std::array<eHour, 24>, 32> m_hours{};
};

// Takes one file with a real time into a plane's summary.
void Include(CHistoryIndex::CPlaneSummary& summary, std::string_view name, const HistoryFileName& fields)
{
    // The first real file sets both bounds and serves as both the first and the last file.
    if (!summary.bAny) {
        summary.bAny = true;
        summary.nMinLowest = summary.nMaxLowest = fields.nLowest;
        summary.nMinHighest = summary.nMaxHighest = fields.nHighest;
        summary.first = {std::string(name), fields};
        summary.last = summary.first;
        return;
    }
    summary.nMinLowest = std::min(summary.nMinLowest, fields.nLowest);
    summary.nMaxLowest = std::max(summary.nMaxLowest, fields.nLowest);
    summary.nMinHighest = std::min(summary.nMinHighest, fields.nHighest);
    summary.nMaxHighest = std::max(summary.nMaxHighest, fields.nHighest);
    // First and last follow CompareNamesAsWide name order, not time order. The names come in
    // directory order, so each one is checked against both ends.
    if (CompareNamesAsWide(name, summary.first.strName) < 0)
        summary.first = {std::string(name), fields};
    else if (CompareNamesAsWide(name, summary.last.strName) > 0)
        summary.last = {std::string(name), fields};
}

} // namespace

// Two signatures are equal only if SameObject holds and both the modification and status-change
// times match to the nanosecond.
bool CHistoryIndex::CSignature::operator==(const CSignature& other) const
{
    return SameObject(other) && SameTime(mtim, other.mtim) && SameTime(ctim, other.ctim);
}

// If inotify_init1 fails, m_fd is negative. Refresh, RootReady, Summary and VisitPlaneFiles then
// return without doing anything.
CHistoryIndex::CHistoryIndex(std::string strRoot)
    : m_strRoot(std::move(strRoot)), m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

CHistoryIndex::~CHistoryIndex()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// stat follows links. A missing path or one that is not a directory gives false and leaves the
// signature untouched.
bool CHistoryIndex::ReadSignature(const std::string& strPath, CSignature& signature)
{
    struct stat info {};
    if (::stat(strPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    signature.dev = info.st_dev;
    signature.ino = info.st_ino;
    signature.mtim = info.st_mtim;
    signature.ctim = info.st_ctim;
    return true;
}

// A regular entry holds only its compact time and bounds, and the plane number is supplied by the
// caller. An odd entry returns the fields parsed from its real name.
HistoryFileName CHistoryIndex::Fields(const CFolder& folder, int p, const CEntry& entry) const
{
    if (entry.nOdd >= 0)
        return folder.vOdd[static_cast<std::size_t>(entry.nOdd)].fields;
    HistoryFileName fields;
    fields.nPlane = p;
    fields.nDay = entry.nDay;
    fields.nHour = entry.nHour;
    fields.nMinute = entry.nMinute;
    fields.nSecond = entry.nSecond;
    fields.nLowest = entry.nLowest;
    fields.nHighest = entry.nHighest;
    return fields;
}

// A regular entry's name is rebuilt by formatting. MakeEntry made it one only when formatting its
// fields gives back exactly the file's name.
std::string CHistoryIndex::Name(const CFolder& folder, int p, const CEntry& entry) const
{
    if (entry.nOdd >= 0)
        return folder.vOdd[static_cast<std::size_t>(entry.nOdd)].strName;
    return FormatImageFileName(Fields(folder, p, entry));
}

// Equal times fall through to the name comparison, so two regular files in the same second still
// order by their bounds' text. Any pair involving an odd entry is ordered by name alone.
int CHistoryIndex::Compare(const CFolder& folder, int p, const CEntry& a, const CEntry& b) const
{
    // Formatted names of one plane differ first in their two-digit day, hour, minute and second.
    if (a.nOdd < 0 && b.nOdd < 0) {
        const auto ka = std::tuple(a.nDay, a.nHour, a.nMinute, a.nSecond);
        const auto kb = std::tuple(b.nDay, b.nHour, b.nMinute, b.nSecond);
        if (ka != kb)
            return ka < kb ? -1 : 1;
    }
    return CompareNamesAsWide(Name(folder, p, a), Name(folder, p, b));
}

// A cheap check on the literal prefix runs before the pattern match and parse. For example,
// "Plane07_d..." yields 7. Any other name, including plane 00, yields 0, which every caller treats
// as not a plane file.
int CHistoryIndex::PlaneOfName(std::string_view name, HistoryFileName& fields)
{
    if (name.size() < 9 || !name.starts_with("Plane") || !IsDigit(name[5]) || !IsDigit(name[6]) ||
        name.substr(7, 2) != "_d")
        return 0;
    const int p = (name[5] - '0') * 10 + (name[6] - '0');
    if (p == 0 || !MatchesPlanePattern(name, PlaneFilePrefix(p)) || !ParseImageFileName(name, fields))
        return 0;
    return p;
}

// Odd entries are the ones that do not round-trip. The caller owns the odd slot this may take: the
// entry must either stay in a plane or be passed to FreeOdd.
CHistoryIndex::CEntry CHistoryIndex::MakeEntry(CFolder& folder, std::string_view name,
                                               const HistoryFileName& fields) const
{
    CEntry entry;
    // Checking that each value fits in two digits keeps the uint8_t casts below from truncating.
    const auto twoDigits = [](std::int32_t v) { return v >= 0 && v <= 99; };
    if (twoDigits(fields.nDay) && twoDigits(fields.nHour) && twoDigits(fields.nMinute) &&
        twoDigits(fields.nSecond) && FormatImageFileName(fields) == name) {
        entry.nDay = static_cast<std::uint8_t>(fields.nDay);
        entry.nHour = static_cast<std::uint8_t>(fields.nHour);
        entry.nMinute = static_cast<std::uint8_t>(fields.nMinute);
        entry.nSecond = static_cast<std::uint8_t>(fields.nSecond);
        entry.nLowest = fields.nLowest;
        entry.nHighest = fields.nHighest;
        return entry;
    }
    // Freed slots are reused before vOdd grows, so odd names that keep coming and going do not
    // enlarge the vector.
    if (!folder.vFreeOdd.empty()) {
        entry.nOdd = folder.vFreeOdd.back();
        folder.vFreeOdd.pop_back();
        folder.vOdd[static_cast<std::size_t>(entry.nOdd)] = {std::string(name), fields};
    } else {
        entry.nOdd = static_cast<std::int32_t>(folder.vOdd.size());
        folder.vOdd.push_back({std::string(name), fields});
    }
    return entry;
}

// The slot's name string is emptied, and the index goes on the free list for MakeEntry to reuse.
// vOdd itself never shrinks.
void CHistoryIndex::FreeOdd(CFolder& folder, const CEntry& entry)
{
    if (entry.nOdd < 0)
        return;
    COdd& odd = folder.vOdd[static_cast<std::size_t>(entry.nOdd)];
    odd.strName = std::string();
    folder.vFreeOdd.push_back(entry.nOdd);
}

// The count includes freed slots still held in each folder's vOdd.
std::size_t CHistoryIndex::OddSlots() const
{
    std::size_t slots = 0;
    for (const auto& folder : m_vFolders)
        slots += folder->vOdd.size();
    return slots;
}

// Only planes whose entries are all regular let VisitPlaneFiles binary-search by time. Parsed
// hours or minutes out of clock range break that, so such entries count as irregular.
bool CHistoryIndex::IsRegular(const CEntry& entry)
{
    // Formatted names of real clock times: their name order is their time order.
    return entry.nOdd < 0 && entry.nHour < 24 && entry.nMinute < 60 && entry.nSecond < 60;
}

// Insertion keeps the plane sorted by Compare. The lower_bound position is either the equal entry
// or the place where the new entry belongs.
void CHistoryIndex::Insert(CFolder& folder, std::string_view name)
{
    HistoryFileName fields;
    const int p = PlaneOfName(name, fields);
    if (p == 0)
        return;
    const CEntry entry = MakeEntry(folder, name, fields);
    auto& plane = folder.vPlanes[static_cast<std::size_t>(p)];
    const auto at = std::lower_bound(plane.begin(), plane.end(), entry, [&](const CEntry& a, const CEntry& b) {
        return Compare(folder, p, a, b) < 0;
    });
    // Freeing the duplicate probe returns any odd slot MakeEntry just took.
    if (at != plane.end() && Compare(folder, p, *at, entry) == 0) {
        // Already held (a file replaced by a rename, or one listed before its event was read).
        FreeOdd(folder, entry);
        return;
    }
    plane.insert(at, entry);
    // vIrregular counts, per plane, the entries that disable the time search in VisitPlaneFiles.
    if (!IsRegular(entry))
        ++folder.vIrregular[static_cast<std::size_t>(p)];
}

// The name is turned into a probe entry so it can be found by the same ordering. The probe may
// take an odd slot of its own.
void CHistoryIndex::Erase(CFolder& folder, std::string_view name)
{
    HistoryFileName fields;
    const int p = PlaneOfName(name, fields);
    if (p == 0)
        return;
    const CEntry entry = MakeEntry(folder, name, fields);
    auto& plane = folder.vPlanes[static_cast<std::size_t>(p)];
    const auto at = std::lower_bound(plane.begin(), plane.end(), entry, [&](const CEntry& a, const CEntry& b) {
        return Compare(folder, p, a, b) < 0;
    });
    if (at != plane.end() && Compare(folder, p, *at, entry) == 0) {
        // The irregular count is lowered before the entry goes, matching the increment made when
        // it was inserted or loaded.
        if (!IsRegular(*at))
            --folder.vIrregular[static_cast<std::size_t>(p)];
        FreeOdd(folder, *at);
        plane.erase(at);
    }
    // The probe's own odd name is not kept.
    FreeOdd(folder, entry);
}

// Reading drains the non-blocking descriptor until read reports nothing left, which ends the loop
// with -1. Events are applied to held folders, summaries and the pending warm-up, all in arrival
// order.
void CHistoryIndex::Refresh()
{
    if (m_fd < 0)
        return;
    // The buffer is aligned for inotify_event, so each record can be read in place. Each record is
    // a header followed by len bytes of NUL-padded name.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // The name is NUL-terminated within its padded length, so the view stops at the real
            // name.
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            // Events were lost, so nothing held can be trusted. Everything is dropped and rebuilt
            // by the next RootReady.
            if (event->mask & IN_Q_OVERFLOW) {
                DropAll();
                continue;
            }
            // An event on the root's own folder drops everything. An entry of the root that
            // changed means the month list is stale, and the month folder of that name may now be
            // another folder, so its watch goes too.
            if (event->wd == m_wdRoot) {
                if (name.empty() && (event->mask & kSelfEvents)) {
                    DropAll();
                } else if (!name.empty()) {
                    // This marks that the root's next signature change has an event behind it, so
                    // RootReady only takes up the new signature.
                    m_bRootEvents = true;
                    m_bRootListed = false;
                    DropWatch(std::string(name));
                }
                continue;
            }
            // Events queued for a watch already removed match no watch and are skipped.
            CWatch* watch = WatchOf(event->wd);
            if (watch == nullptr)
                continue;
            // Nameless events concern the month folder itself. Deleting, moving or unmounting it
            // ends its watch and its cached listing.
            if (name.empty()) {
                if (event->mask & kSelfEvents)
                    DropWatch(watch->strName);
                continue;
            }
            // The folder's next signature change is now explained by an event, so Watch will not
            // throw away its listing.
            watch->bEvents = true;
            CFolder* folder = Folder(watch->strName);
            // Events for the folder being warmed up are kept so that TakeWarmUp can replay them
            // onto its own listing.
            const bool bJob = watch->strName == m_strJobFolder;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (folder != nullptr)
                    Insert(*folder, name);
                AddToSummary(*watch, name);
                if (bJob)
                    m_vJobEvents.emplace_back(true, name);
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                if (folder != nullptr)
                    Erase(*folder, name);
                RemoveFromSummary(*watch, name);
                if (bJob)
                    m_vJobEvents.emplace_back(false, name);
            }
        }
    }
}

// RootReady checks three things in order: the root is still the folder that is watched, it is
// watched, and its month list is current. Listing failure gives false, leaving m_bRootListed false
// so the next call tries again.
bool CHistoryIndex::RootReady()
{
    if (m_fd < 0)
        return false;
    CSignature now;
    // If the path no longer stats as a directory, the watched root is gone and everything is
    // dropped.
    if (m_wdRoot >= 0 && ReadSignature(m_strRoot, now)) {
        if (!now.SameObject(m_rootSignature)) {
            // Another folder now answers to the root's path (a mount, a rename): start over.
            DropAll();
        } else if (!(now == m_rootSignature)) {
            // A change that no event reported (a remote file system) cannot be applied; list again.
            if (!m_bRootEvents)
                m_bRootListed = false;
            m_rootSignature = now;
        }
    } else if (m_wdRoot >= 0) {
        DropAll();
    }
    // Events only explain the change seen between this check and the previous one.
    m_bRootEvents = false;
    if (m_wdRoot < 0) {
        // The watch is added before the signature and the listing, so a change made during them
        // still arrives as an event.
        m_wdRoot = ::inotify_add_watch(m_fd, m_strRoot.c_str(), kWatchMask);
        if (m_wdRoot < 0)
            return false;
        if (!ReadSignature(m_strRoot, m_rootSignature)) {
            DropAll();
            return false;
        }
        m_bRootListed = false;
    }
    if (!m_bRootListed) {
        // Restarting m_nWarmed lets the warm-up walk the fresh month list from its beginning.
        m_vMonths.clear();
        m_nWarmed = 0;
        if (!ReadMonthFolders(m_strRoot, m_vMonths))
            return false;
        m_bRootListed = true;
    }
    return true;
}

bool CHistoryIndex::MonthFolders(const HistoryFolderName& need, bool bAfter, std::vector<CMonthFolder>& vOut)
{
    if (!RootReady())
        return false;
    vOut = SelectMonthFolders(m_vMonths, need, bAfter);
    return true;
}

CHistoryIndex::CWatch* CHistoryIndex::WatchOf(int wd)
{
    const auto found = std::find_if(m_vWatches.begin(), m_vWatches.end(), [wd](const auto& w) { return w->wd == wd; });
    return found == m_vWatches.end() ? nullptr : found->get();
}

// Watch returns the watch for a month folder after checking that it is still the same, unchanged
// folder. Otherwise it drops it and watches the path anew, with a null result when that fails.
CHistoryIndex::CWatch* CHistoryIndex::Watch(const std::string& strName)
{
    const std::string path = m_strRoot + strName;
    const auto found =
        std::find_if(m_vWatches.begin(), m_vWatches.end(), [&](const auto& w) { return w->strName == strName; });
    if (found != m_vWatches.end()) {
        CWatch& watch = **found;
        CSignature now;
        // Same folder object, but changed with no event seen: the cached listing, summaries and
        // any warm-up of it are stale.
        if (ReadSignature(path, now) && now.SameObject(watch.signature)) {
            if (!(now == watch.signature) && !watch.bEvents) {
                // Changed without an event (a file system that reports none): list it again when needed.
                SpoilJob(strName);
                DropFolder(strName);
                watch.bSummaries = false;
                watch.summaries.clear();
            }
            // The stored signature and event flag restart here, so the next check judges only
            // later changes.
            watch.signature = now;
            watch.bEvents = false;
            return &watch;
        }
        // A different folder or an unreadable path: everything held for the name goes before
        // watching it again.
        DropWatch(strName);
    }
    // The watch comes first, so that a change during a listing that follows is reported afterwards.
    const int wd = ::inotify_add_watch(m_fd, path.c_str(), kWatchMask);
    if (wd < 0)
        return nullptr;
    // The same folder under two names (a link) shares one watch; such a folder is listed directly.
    if (wd == m_wdRoot || WatchOf(wd) != nullptr)
        return nullptr;
    auto watch = std::make_unique<CWatch>();
    watch->strName = strName;
    watch->wd = wd;
    // An unparsable name or a failed stat removes the watch just added, so no descriptor is left
    // without its CWatch.
    if (!ParseMonthFolder(strName, watch->month) || !ReadSignature(path, watch->signature)) {
        ::inotify_rm_watch(m_fd, wd);
        return nullptr;
    }
    m_vWatches.push_back(std::move(watch));
    return m_vWatches.back().get();
}

// The cached listing and the pending warm-up are dropped even when no watch of that name exists.
void CHistoryIndex::DropWatch(const std::string& strName)
{
    SpoilJob(strName);
    DropFolder(strName);
    const auto found =
        std::find_if(m_vWatches.begin(), m_vWatches.end(), [&](const auto& w) { return w->strName == strName; });
    if (found == m_vWatches.end())
        return;
    ::inotify_rm_watch(m_fd, (*found)->wd);
    m_vWatches.erase(found);
}

CHistoryIndex::CFolder* CHistoryIndex::Folder(const std::string& strName)
{
    const auto found =
        std::find_if(m_vFolders.begin(), m_vFolders.end(), [&](const auto& f) { return f->strName == strName; });
    return found == m_vFolders.end() ? nullptr : found->get();
}

// Entries are gathered unsorted and each plane is sorted once, which is cheaper than one Insert
// per name. Plane 0 is never filled, since PlaneOfName gives 0 for non-plane names.
std::unique_ptr<CHistoryIndex::CFolder> CHistoryIndex::MakeFolder(const std::string& strName,
                                                                   const std::vector<std::string>& vNames) const
{
    auto folder = std::make_unique<CFolder>();
    folder->strName = strName;
    for (const auto& name : vNames) {
        HistoryFileName fields;
        const int p = PlaneOfName(name, fields);
        if (p == 0)
            continue;
        const CEntry entry = MakeEntry(*folder, name, fields);
        folder->vPlanes[static_cast<std::size_t>(p)].push_back(entry);
        if (!IsRegular(entry))
            ++folder->vIrregular[static_cast<std::size_t>(p)];
    }
    for (std::size_t p = 1; p < folder->vPlanes.size(); ++p) {
        auto& plane = folder->vPlanes[p];
        std::sort(plane.begin(), plane.end(), [&](const CEntry& a, const CEntry& b) {
            return Compare(*folder, static_cast<int>(p), a, b) < 0;
        });
    }
    return folder;
}

// At kMaxFolders, the folder used least recently, with the lowest nLastUse, is evicted before
// listing. This happens even if the listing then fails and nullptr is returned.
CHistoryIndex::CFolder* CHistoryIndex::Load(CWatch& watch)
{
    if (m_vFolders.size() >= kMaxFolders) {
        const auto oldest = std::min_element(m_vFolders.begin(), m_vFolders.end(), [](const auto& a, const auto& b) {
            return a->nLastUse < b->nLastUse;
        });
        DropFolder((*oldest)->strName);
    }
    // m_nListings counts every directory listing, including those made for summaries and warm-ups.
    ++m_nListings;
    std::vector<std::string> names;
    if (!ReadFolderNames(m_strRoot + watch.strName, names))
        return nullptr;
    auto folder = MakeFolder(watch.strName, names);
    // The same listing gives the summaries.
    if (!watch.bSummaries)
        Summarize(watch, *folder);
    m_vFolders.push_back(std::move(folder));
    return m_vFolders.back().get();
}

// Names arrive in directory order, so Include compares each one with the current first and last.
std::map<int, CHistoryIndex::CPlaneSummary> CHistoryIndex::MakeSummaries(const HistoryFolderName& month,
                                                                          const std::vector<std::string>& vNames)
{
    std::map<int, CPlaneSummary> summaries;
    CRealTimes real(month);
    for (const auto& name : vNames) {
        HistoryFileName fields;
        const int p = PlaneOfName(name, fields);
        if (p != 0 && real.Real(fields))
            Include(summaries[p], name, fields);
    }
    return summaries;
}

// Entries are already in name order, so the first and last real ones are simply the first and last
// that pass the time check. Names are built only for those two.
std::map<int, CHistoryIndex::CPlaneSummary> CHistoryIndex::MakeSummaries(const HistoryFolderName& month,
                                                                          const CFolder& folder) const
{
    std::map<int, CPlaneSummary> summaries;
    CRealTimes real(month);
    for (std::size_t p = 1; p < folder.vPlanes.size(); ++p) {
        const auto& plane = folder.vPlanes[p];
        const int number = static_cast<int>(p);
        // The plane's files are held in name order: the first and the last real one need their names.
        CPlaneSummary summary;
        const CEntry* first = nullptr;
        const CEntry* last = nullptr;
        for (const CEntry& entry : plane) {
            const HistoryFileName fields = Fields(folder, number, entry);
            if (!real.Real(fields))
                continue;
            if (first == nullptr) {
                first = &entry;
                summary.nMinLowest = summary.nMaxLowest = fields.nLowest;
                summary.nMinHighest = summary.nMaxHighest = fields.nHighest;
            }
            last = &entry;
            summary.nMinLowest = std::min(summary.nMinLowest, fields.nLowest);
            summary.nMaxLowest = std::max(summary.nMaxLowest, fields.nLowest);
            summary.nMinHighest = std::min(summary.nMinHighest, fields.nHighest);
            summary.nMaxHighest = std::max(summary.nMaxHighest, fields.nHighest);
        }
        if (first == nullptr)
            continue;
        summary.bAny = true;
        summary.first = {Name(folder, number, *first), Fields(folder, number, *first)};
        summary.last = {Name(folder, number, *last), Fields(folder, number, *last)};
        summaries[number] = std::move(summary);
    }
    return summaries;
}

void CHistoryIndex::Summarize(CWatch& watch, const std::vector<std::string>& vNames) const
{
    watch.summaries = MakeSummaries(watch.month, vNames);
    watch.bSummaries = true;
}

void CHistoryIndex::Summarize(CWatch& watch, const CFolder& folder) const
{
    watch.summaries = MakeSummaries(watch.month, folder);
    watch.bSummaries = true;
}

// Without held summaries nothing is done; they will come from a listing when needed. A single file
// is judged directly by HistoryImageTime rather than through CRealTimes.
void CHistoryIndex::AddToSummary(CWatch& watch, std::string_view name)
{
    if (!watch.bSummaries)
        return;
    HistoryFileName fields;
    const int p = PlaneOfName(name, fields);
    FILETIME64 ft = 0;
    // A name already held (a file replaced by a rename) changes nothing.
    if (p != 0 && HistoryImageTime(watch.month, fields, ft))
        Include(watch.summaries[p], name, fields);
}

// A name that is not a plane file yields 0, which is never a key, so it changes nothing.
void CHistoryIndex::RemoveFromSummary(CWatch& watch, std::string_view name)
{
    if (!watch.bSummaries)
        return;
    HistoryFileName fields;
    const int p = PlaneOfName(name, fields);
    const auto found = watch.summaries.find(p);
    if (found == watch.summaries.end())
        return;
    // The bounds still hold without the file; the first or the last file can only be found again by a
    // listing, made when the folder is next needed.
    if (name == found->second.first.strName || name == found->second.last.strName) {
        watch.bSummaries = false;
        watch.summaries.clear();
    }
}

// Unset TZ gives an empty string and a set TZ gives "=" followed by its value, so an empty TZ
// still differs from an unset one.
void CHistoryIndex::CheckZone()
{
    // Whether a name gives a real time may depend on the zone: summaries judged in another are made again.
    const char* zone = std::getenv("TZ");
    const std::string strZone = zone != nullptr ? std::string("=") + zone : std::string();
    if (strZone != m_strZone) {
        for (auto& watch : m_vWatches) {
            watch->bSummaries = false;
            watch->summaries.clear();
        }
        m_strZone = strZone;
    }
}

// The result is nullptr when the folder cannot be watched or listed, and kNone, whose bAny is
// false, when the plane has no real file. The zone is checked first so that summaries are not
// given from a zone no longer in force.
const CHistoryIndex::CPlaneSummary* CHistoryIndex::Summary(const CMonthFolder& folder, int p)
{
    static const CPlaneSummary kNone;
    if (m_fd < 0 || p < 1 || p > 99)
        return nullptr;
    CheckZone();
    CWatch* watch = Watch(folder.strName);
    if (watch == nullptr)
        return nullptr;
    // A held listing gives the summaries without reading the folder again.
    if (!watch->bSummaries) {
        if (const CFolder* held = Folder(watch->strName)) {
            Summarize(*watch, *held);
        } else {
            ++m_nListings;
            std::vector<std::string> names;
            if (!ReadFolderNames(m_strRoot + watch->strName, names))
                return nullptr;
            Summarize(*watch, names);
        }
    }
    const auto found = watch->summaries.find(p);
    return found == watch->summaries.end() ? &kNone : &found->second;
}

// PlanWarmUp plans at most one step per call. False means the root is unusable or the walk is
// done. True with an empty job means progress with nothing to list. The first call may offer the
// current month with its files. Later calls walk m_vMonths from its end: with three months,
// m_nWarmed 1, 2 and 3 take indexes 2, 1 and 0, and 4 ends the walk.
bool CHistoryIndex::PlanWarmUp(const HistoryFolderName& current, CWarmUpJob& job)
{
    job = CWarmUpJob{};
    if (!RootReady())
        return false;
    // First, so that the summaries made with the current month's files are not dropped afterwards.
    CheckZone();
    const auto begin = [&](const CWatch& watch, bool bFiles) {
        job.strName = watch.strName;
        job.month = watch.month;
        job.bFiles = bFiles;
        job.strZone = m_strZone;
        // Events for the folder from now on reach a question or the next drain before the unit is taken
        // in; the unit is then thrown away rather than taken in without them.
        m_strJobFolder = watch.strName;
        m_bJobSpoiled = false;
        m_vJobEvents.clear();
        return true;
    };
    if (m_nWarmed == 0) {
        m_nWarmed = 1;
        const auto month = std::find_if(m_vMonths.begin(), m_vMonths.end(), [&](const CMonthFolder& m) {
            return m.folder.nYear == current.nYear && m.folder.nMonth == current.nMonth;
        });
        // Never in place of a folder that a question holds.
        if (month != m_vMonths.end() && Folder(month->strName) == nullptr && m_vFolders.size() < kMaxFolders) {
            if (CWatch* watch = Watch(month->strName))
                return begin(*watch, true);
        }
    }
    while (m_nWarmed <= m_vMonths.size()) {
        const CMonthFolder month = m_vMonths[m_vMonths.size() - m_nWarmed];
        ++m_nWarmed;
        const auto found = std::find_if(m_vWatches.begin(), m_vWatches.end(),
                                        [&](const auto& w) { return w->strName == month.strName; });
        if (found != m_vWatches.end() && (*found)->bSummaries)
            continue;
        CWatch* watch = Watch(month.strName);
        // A month that cannot be watched, or whose summaries Watch left standing, still counts as
        // one step.
        if (watch == nullptr || watch->bSummaries)
            return true;
        // A held folder's files give its summaries without a listing.
        if (const CFolder* held = Folder(watch->strName)) {
            Summarize(*watch, *held);
            return true;
        }
        return begin(*watch, false);
    }
    return false;
}

// MakeWarmUp reads only m_strRoot and the job, nothing the event handling changes. Its results
// wait in the job until TakeWarmUp.
void CHistoryIndex::MakeWarmUp(CWarmUpJob& job) const
{
    if (job.strName.empty())
        return;
    std::vector<std::string> names;
    job.bListed = ReadFolderNames(m_strRoot + job.strName, names);
    if (!job.bListed)
        return;
    if (job.bFiles) {
        job.pFolder = MakeFolder(job.strName, names);
        job.summaries = MakeSummaries(job.month, *job.pFolder);
    } else {
        job.summaries = MakeSummaries(job.month, names);
    }
}

// The job's results are dropped if an event spoiled it, another job replaced it, its listing
// failed or the zone changed since it was planned. The recorded events are cleared in every case.
void CHistoryIndex::TakeWarmUp(CWarmUpJob& job)
{
    if (job.strName.empty())
        return;
    const bool bSpoiled = m_bJobSpoiled || m_strJobFolder != job.strName;
    std::vector<std::pair<bool, std::string>> events;
    events.swap(m_vJobEvents);
    m_strJobFolder.clear();
    m_bJobSpoiled = false;
    if (bSpoiled || !job.bListed || job.strZone != m_strZone)
        return;
    const auto found = std::find_if(m_vWatches.begin(), m_vWatches.end(),
                                    [&](const auto& w) { return w->strName == job.strName; });
    if (found == m_vWatches.end())
        return;
    CWatch& watch = **found;
    ++m_nListings;
    // What changed during the listing is applied again, as after a listing made under the lock; a name
    // already listed changes nothing.
    CWatch made;
    made.month = job.month;
    made.bSummaries = true;
    made.summaries = std::move(job.summaries);
    for (const auto& [bCame, name] : events) {
        if (bCame) {
            if (job.pFolder != nullptr)
                Insert(*job.pFolder, name);
            AddToSummary(made, name);
        } else {
            if (job.pFolder != nullptr)
                Erase(*job.pFolder, name);
            RemoveFromSummary(made, name);
        }
    }
    // The listing is kept only if no question loaded the folder meanwhile and a cache slot is
    // free.
    if (job.bFiles && job.pFolder != nullptr && Folder(job.strName) == nullptr && m_vFolders.size() < kMaxFolders) {
        job.pFolder->nLastUse = ++m_nUse;
        m_vFolders.push_back(std::move(job.pFolder));
    }
    // Summaries already made under the index's own state are never replaced.
    if (!watch.bSummaries && made.bSummaries) {
        watch.summaries = std::move(made.summaries);
        watch.bSummaries = true;
    }
}

// An empty name spoils whatever job is pending.
void CHistoryIndex::SpoilJob(const std::string& strName)
{
    if (!m_strJobFolder.empty() && (strName.empty() || strName == m_strJobFolder))
        m_bJobSpoiled = true;
}

std::size_t CHistoryIndex::SummarizedFolders() const
{
    return static_cast<std::size_t>(
        std::count_if(m_vWatches.begin(), m_vWatches.end(), [](const auto& w) { return w->bSummaries; }));
}

void CHistoryIndex::DropFolder(const std::string& strName)
{
    const auto found =
        std::find_if(m_vFolders.begin(), m_vFolders.end(), [&](const auto& f) { return f->strName == strName; });
    if (found != m_vFolders.end())
        m_vFolders.erase(found);
}

// Watches are dropped one at a time so each one's inotify watch is removed. The root watch goes
// last, and the month list must then be read again.
void CHistoryIndex::DropAll()
{
    SpoilJob({});
    m_vFolders.clear();
    while (!m_vWatches.empty())
        DropWatch(m_vWatches.back()->strName);
    if (m_wdRoot >= 0)
        ::inotify_rm_watch(m_fd, m_wdRoot);
    m_wdRoot = -1;
    m_bRootListed = false;
    m_vMonths.clear();
}

// Visits one plane's files starting from the search's start and moving away from it. The searched
// side is later times when bAfter is set, earlier times otherwise. False means no listing could be
// had, and bStopped tells whether visit ended the walk.
bool CHistoryIndex::VisitPlaneFiles(const std::string& strFolder, bool bRequestedMonth, std::int64_t nNeedSeconds,
                                    bool bAfter, int p, const std::function<bool(const CPlaneFile&)>& visit,
                                    bool& bStopped)
{
    bStopped = false;
    if (m_fd < 0 || p < 1 || p > 99)
        return false;
    CWatch* watch = Watch(strFolder);
    if (watch == nullptr)
        return false;
    CFolder* folder = Folder(strFolder);
    if (folder == nullptr)
        folder = Load(*watch);
    if (folder == nullptr)
        return false;
    folder->nLastUse = ++m_nUse;
    const auto& plane = folder->vPlanes[static_cast<std::size_t>(p)];
    const std::size_t count = plane.size();
    const auto seconds = [](const CEntry& entry) {
        return SecondsInMonth(entry.nDay, entry.nHour, entry.nMinute, entry.nSecond);
    };
    // Files on the searched side, counted from the search's start: all but `skip` of them.
    std::size_t skip = 0;
    // A binary search is used only when every entry of the plane is regular, since only then is
    // name order time order. For example, with times 10, 20 and 30 and a start of 20, searching
    // after skips 1 and visits 20 then 30, while searching before skips 1 and visits 20 then 10.
    if (bRequestedMonth && folder->vIrregular[static_cast<std::size_t>(p)] == 0) {
        if (bAfter)
            skip = static_cast<std::size_t>(
                std::partition_point(plane.begin(), plane.end(),
                                     [&](const CEntry& entry) { return seconds(entry) < nNeedSeconds; }) -
                plane.begin());
        else
            skip = static_cast<std::size_t>(
                plane.end() - std::partition_point(plane.begin(), plane.end(), [&](const CEntry& entry) {
                    return seconds(entry) <= nNeedSeconds;
                }));
    }
    for (std::size_t k = skip; k < count; ++k) {
        const CEntry& entry = plane[bAfter ? k : count - 1 - k];
        CPlaneFile file;
        file.fields = Fields(*folder, p, entry);
        if (bRequestedMonth) {
            const std::int64_t at =
                SecondsInMonth(file.fields.nDay, file.fields.nHour, file.fields.nMinute, file.fields.nSecond);
            // This check still filters the files on the wrong side of the start when the plane has
            // irregular entries and nothing was skipped.
            if (bAfter ? at < nNeedSeconds : at > nNeedSeconds)
                continue;
        }
        // pName is set only for odd entries, whose names their fields cannot rebuild. It points
        // into the folder's vOdd, which holds it while visit runs.
        if (entry.nOdd >= 0)
            file.pName = &folder->vOdd[static_cast<std::size_t>(entry.nOdd)].strName;
        if (!visit(file)) {
            bStopped = true;
            return true;
        }
    }
    return true;
}
