/*
 * Turns the published plane pictures into alarm rows on a thread of its own. OnPlanePublished
 * copies each picture into m_vInput under m_mutexInput and signals. JudgeLoop wakes on that signal
 * or once a second, swaps the new pictures into m_vWork and passes their indexes to JudgeRound.
 * Under m_mutexState, JudgeRound runs the evaluator on each picture and on every plane's
 * freshness, and Record writes the resulting rows and refreshes the active list and its serial.
 * Start opens the journal and restores the alarms it left active before the thread runs. The bus
 * calls take m_mutexState as well, so none of them runs in the middle of a round.
 */
#include "CAlarmMonitor.h"

#include "CSensorStatus.h"
#include "DebugPrint.h"
#include "TimeSource.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// The freshness of every plane is looked at this often even when no picture comes.
constexpr std::uint32_t kRoundMs = 1000;
// A day in FILETIME ticks. Because m_ftLastPrune starts at 0, the first round with no waiting rows
// prunes at once.
constexpr FILETIME64 kPruneEvery = 24ULL * 3600ULL * kFileTimeTicksPerSecond;

} // namespace

// Tanks are clamped to kMaxPlanes / 6 = 2 and planes to 6, so tank x 6 + plane always indexes
// inside m_vInput and m_vWork. m_evaluator and m_journal read m_settings, which is ready first
// only because it is declared before them.
CAlarmMonitor::CAlarmMonitor(CAlarmSettings settings, std::string strJournalPath, const CSensorStatus& status,
    int nTanks, int nPlanesPerTank)
    : m_settings(std::move(settings)),
      m_status(status),
      m_nTanks(std::clamp(nTanks, 0, kMaxPlanes / 6)),
      m_nPlanesPerTank(std::clamp(nPlanesPerTank, 0, 6)),
      m_vInput(kMaxPlanes),
      m_vWork(kMaxPlanes),
      m_evaluator(m_settings),
      m_journal(std::move(strJournalPath), m_settings.m_nRetentionDays)
{
}

// Stop joins the thread before any member it uses is destroyed; a std::thread that is still
// joinable when destroyed would end the program.
CAlarmMonitor::~CAlarmMonitor() { Stop(); }

std::string CAlarmMonitor::JournalPath(const CAlarmSettings& settings)
{
    // The folder is chosen in this order: the settings' folder, then XDG_STATE_HOME (only when it
    // is an absolute path), then HOME when it is not empty, then the system temp folder.
    std::filesystem::path folder;
    if (!settings.m_strJournalFolder.empty()) {
        folder = settings.m_strJournalFolder;
    } else if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        folder = std::filesystem::path(state) / "pyrolan";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = std::filesystem::path(home) / ".local" / "state" / "pyrolan";
    } else {
        folder = std::filesystem::temp_directory_path() / "pyrolan";
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The path is returned even when the folder cannot be made; the journal's Open then reports
    // its own failure and keeps rows waiting.
    if (error)
        DebugPrint("Alarm journal folder %s cannot be made: %s\n", folder.c_str(), error.message().c_str());
    return (folder / CAlarmJournal::kFileName).string();
}

void CAlarmMonitor::Start()
{
    // A second Start while the thread runs does nothing; after Stop has joined, Start may run
    // again.
    if (m_thread.joinable())
        return;
    {
        // The lock is taken because bus calls may already reach the evaluator. Restore happens
        // only when LoadActive succeeds, so a journal that cannot be read leaves the evaluator
        // empty. The start tick grants planes that have no data yet their grace period.
        std::lock_guard<std::mutex> guard(m_mutexState);
        m_journal.Open();
        std::vector<CActiveAlarm> vActive;
        std::int64_t nNextId = 1;
        if (m_journal.LoadActive(vActive, nNextId))
            m_evaluator.Restore(vActive, nNextId);
        m_vActive = m_evaluator.Active();
        m_dwStartTick = TimeSource().TickCount();
    }
    // The serial is bumped so that readers fetch the restored list.
    m_nActiveSerial.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> guard(m_mutexInput);
        // Clearing the flag here lets a Start that follows a Stop run the loop again.
        m_bStop = false;
    }
    m_thread = std::thread(&CAlarmMonitor::JudgeLoop, this);
}

void CAlarmMonitor::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_mutexInput);
        // The flag is set under the mutex so that the waiting predicate cannot miss it. The loop
        // then judges the pictures it already holds in one last round before it returns.
        m_bStop = true;
    }
    m_cvInput.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CAlarmMonitor::OnPlanePublished(int nTank, int nPlane, const float* pfCells, int W, int H, int nDXmeter,
    int nDYmeter)
{
    // Pictures for planes outside the configured tanks and planes are dropped without a message.
    if (nTank < 0 || nTank >= m_nTanks || nPlane < 0 || nPlane >= m_nPlanesPerTank || pfCells == nullptr || W <= 0 ||
        H <= 0)
        return;
    const std::size_t nCells = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    {
        std::lock_guard<std::mutex> guard(m_mutexInput);
        Picture& picture = m_vInput[static_cast<std::size_t>(nTank * 6 + nPlane)];
        // The buffer only grows. A larger older buffer keeps a stale tail, and W and H tell the
        // evaluator how much of it counts. A picture the thread has not taken yet is overwritten,
        // so only the latest picture of each plane is judged.
        if (picture.vCells.size() < nCells)
            picture.vCells.resize(nCells);
        std::copy(pfCells, pfCells + nCells, picture.vCells.begin());
        picture.W = W;
        picture.H = H;
        picture.nDXmeter = nDXmeter;
        picture.nDYmeter = nDYmeter;
        picture.bNew = true;
    }
    m_cvInput.notify_one();
}

void CAlarmMonitor::JudgeLoop()
{
    std::vector<int> vNew;
    vNew.reserve(kMaxPlanes);
    for (;;) {
        bool bStop = false;
        vNew.clear();
        {
            std::unique_lock<std::mutex> lock(m_mutexInput);
            // The wait ends at kRoundMs or when the predicate holds. A round runs in either case,
            // so freshness is judged at least once a second even when no picture arrives.
            TimeSource().WaitFor(m_cvInput, lock, kRoundMs, [this] {
                return m_bStop || std::any_of(m_vInput.begin(), m_vInput.end(), [](const Picture& p) { return p.bNew; });
            });
            bStop = m_bStop;
            for (int k = 0; k < kMaxPlanes; ++k) {
                Picture& input = m_vInput[static_cast<std::size_t>(k)];
                if (!input.bNew)
                    continue;
                // Swapped, so that neither side allocates once both buffers have grown.
                std::swap(input, m_vWork[static_cast<std::size_t>(k)]);
                // The buffer that comes back from m_vWork still has bNew set from its own
                // handover, so the flag must be cleared here or the plane would be judged again.
                input.bNew = false;
                vNew.push_back(k);
            }
        }
        // The round runs outside m_mutexInput so the update thread can keep handing over pictures.
        // Only this thread touches m_vWork.
        JudgeRound(vNew);
        if (bStop)
            return;
    }
}

void CAlarmMonitor::JudgeRound(std::vector<int>& vNew)
{
    std::vector<CAlarmRow> vRows;
    std::lock_guard<std::mutex> guard(m_mutexState);
    // One timestamp serves every row of the round.
    const FILETIME64 ftNow = TimeSource().SystemFileTime();
    for (const int k : vNew) {
        const Picture& picture = m_vWork[static_cast<std::size_t>(k)];
        // The global index splits back into tank and plane; for example, k = 7 gives tank 1, plane
        // 1.
        m_evaluator.JudgePlane(k / 6, k % 6, picture.vCells.data(), picture.W, picture.H, picture.nDXmeter,
            picture.nDYmeter, ftNow, vRows);
        m_nJudged.fetch_add(1, std::memory_order_acq_rel);
    }
    // A plane never renewed is given the rules' time from the server's start before it counts as silent.
    const double dSinceStart = static_cast<double>(TimeSource().TickCount() - m_dwStartTick) / 1000.0;
    const double dLimit = static_cast<double>(m_settings.m_nNoDataSeconds);
    for (int nTank = 0; nTank < m_nTanks; ++nTank) {
        for (int nPlane = 0; nPlane < m_nPlanesPerTank; ++nPlane) {
            const double dAge = m_status.GetPlaneAge(nTank * 6 + nPlane);
            // A negative age means the plane was never renewed; it then counts as having data
            // until the server has run longer than the limit. For example, with a limit of 30: an
            // age of 12 has data, and an age of -1 at 40 s after start does not.
            const bool bHasData = dAge >= 0.0 ? dAge <= dLimit : dSinceStart <= dLimit;
            m_evaluator.JudgeData(nTank, nPlane, bHasData, ftNow, vRows);
        }
    }
    Record(vRows);
    // Pruning waits until no rows are waiting. The time is stored before the call, so a Prune that
    // fails is not tried again for another day.
    if (ftNow - m_ftLastPrune >= kPruneEvery && m_journal.WaitingRows() == 0) {
        m_ftLastPrune = ftNow;
        m_journal.Prune(ftNow);
    }
}

void CAlarmMonitor::Record(std::vector<CAlarmRow>& vRows)
{
    // When there are no new rows, only the waiting rows are retried; the active list is unchanged,
    // so the serial is not bumped.
    if (vRows.empty()) {
        if (m_journal.WaitingRows() > 0)
            m_journal.Flush();
        return;
    }
    // Append's result is ignored because rows it cannot write wait inside the journal. The
    // evaluator has already changed, so the list and serial are updated in every case, even when
    // the set of active alarms stays the same.
    m_journal.Append(vRows);
    m_vActive = m_evaluator.Active();
    m_nActiveSerial.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<CActiveAlarm> CAlarmMonitor::ActiveAlarms() const
{
    std::lock_guard<std::mutex> guard(m_mutexState);
    return m_vActive;
}

HRESULT CAlarmMonitor::QueryJournal(FILETIME64 ftFrom, FILETIME64 ftTo, int nTank, int nPlane, std::uint32_t nMaxRows,
    std::vector<CAlarmRow>& vRows)
{
    std::lock_guard<std::mutex> guard(m_mutexState);
    // Holding m_mutexState keeps the journal used by one thread at a time, as it requires.
    return m_journal.Query(ftFrom, ftTo, nTank, nPlane, nMaxRows, vRows) ? S_OK : E_FAIL;
}

HRESULT CAlarmMonitor::Acknowledge(std::int64_t nAlarmId, std::uint32_t nUid, const std::string& strUser,
    const std::string& strComment)
{
    std::vector<CAlarmRow> vRows;
    std::lock_guard<std::mutex> guard(m_mutexState);
    // The evaluator rejects an id that is not active. Otherwise it makes rows that are recorded
    // like a round's, which bumps the serial.
    if (!m_evaluator.Acknowledge(nAlarmId, nUid, strUser, strComment, TimeSource().SystemFileTime(), vRows))
        return E_INVALIDARG;
    Record(vRows);
    return S_OK;
}
