// The alarm journal in one SQLite file.
#include "CAlarmJournal.h"

#include "DebugPrint.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

// Marks the file as ours ("PyAJ"), so that another program's database is never taken for a journal.
constexpr std::int32_t kApplicationId = 0x5079414A;
// Compared with the file's user_version by CheckIdentity: a higher one means a newer journal,
// which is refused.
constexpr std::int32_t kSchemaVersion = 1;
// A reader such as the sqlite3 tool does not block a writer in WAL mode; another writer may, briefly.
constexpr int kBusyTimeoutMs = 250;
// One day in FILETIME64 ticks, used by Prune for both the comparison and the cut-off.
constexpr FILETIME64 kTicksPerDay = 86'400ULL * kFileTimeTicksPerSecond;

// Type and event as their names, so that the sqlite3 tool reads the file plainly; utc derived from the
// FILETIME for the same reason.
constexpr const char* kSchema = R"(
CREATE TABLE journal (
    row INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,
    utc TEXT GENERATED ALWAYS AS
        (strftime('%Y-%m-%d %H:%M:%f', time / 10000000.0 - 11644473600, 'unixepoch')) VIRTUAL,
    tank INTEGER NOT NULL,
    plane INTEGER NOT NULL,
    alarm INTEGER NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('cold', 'nodata')),
    event TEXT NOT NULL CHECK (event IN ('raised', 'deepened', 'cleared', 'acknowledged')),
    lowest REAL,
    x_m REAL,
    y_m REAL,
    area_m2 REAL,
    threshold REAL,
    cell_left INTEGER NOT NULL,
    cell_top INTEGER NOT NULL,
    cell_right INTEGER NOT NULL,
    cell_bottom INTEGER NOT NULL,
    uid INTEGER NOT NULL,
    user TEXT NOT NULL,
    comment TEXT NOT NULL);
CREATE INDEX journal_time ON journal (time);
CREATE INDEX journal_plane ON journal (tank, plane, time);
CREATE INDEX journal_alarm ON journal (alarm);
CREATE TABLE active_alarms (alarm INTEGER PRIMARY KEY);
CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
)";

// The order is binding: BindRow fills ?1..?18 and ReadRow reads offsets 0..17 in this order, so a
// change here needs both.
constexpr const char* kRowColumns = "time, tank, plane, alarm, type, event, lowest, x_m, y_m, area_m2, threshold, "
                                    "cell_left, cell_top, cell_right, cell_bottom, uid, user, comment";

// FILETIME64 values above the int64 range saturate to its maximum instead of wrapping into a
// negative column value.
std::int64_t ClampTime(FILETIME64 ft)
{
    return static_cast<std::int64_t>(std::min<FILETIME64>(ft, std::numeric_limits<std::int64_t>::max()));
}

// SQLite stores NaN as NULL: a no-data alarm's lowest value comes back as NULL.
float ColumnFloat(sqlite3_stmt* pStmt, int nColumn)
{
    if (sqlite3_column_type(pStmt, nColumn) == SQLITE_NULL)
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(sqlite3_column_double(pStmt, nColumn));
}

// The counterpart of ColumnFloat: NaN goes in as NULL and comes back as NaN.
void BindFloat(sqlite3_stmt* pStmt, int nIndex, float f)
{
    if (std::isnan(f))
        sqlite3_bind_null(pStmt, nIndex);
    else
        sqlite3_bind_double(pStmt, nIndex, f);
}

// Takes the length from sqlite3_column_bytes instead of stopping at a NUL; a NULL column gives an
// empty string.
std::string ColumnText(sqlite3_stmt* pStmt, int nColumn)
{
    const auto* p = sqlite3_column_text(pStmt, nColumn);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p),
                              static_cast<std::size_t>(sqlite3_column_bytes(pStmt, nColumn)))
                        : std::string();
}

// Wider values are cut to 32 bits.
std::int32_t ColumnInt32(sqlite3_stmt* pStmt, int nColumn)
{
    return static_cast<std::int32_t>(sqlite3_column_int64(pStmt, nColumn));
}

// The columns of kRowColumns from nFirst on.
void ReadRow(sqlite3_stmt* pStmt, int nFirst, CAlarmRow& row)
{
    row.ftTime = static_cast<FILETIME64>(sqlite3_column_int64(pStmt, nFirst));
    row.nTank = ColumnInt32(pStmt, nFirst + 1);
    row.nPlane = ColumnInt32(pStmt, nFirst + 2);
    row.nAlarmId = sqlite3_column_int64(pStmt, nFirst + 3);
    row.type = ParseAlarmType(ColumnText(pStmt, nFirst + 4)).value_or(eAlarmType::Cold);
    // A type or event name the parser does not know is read as Cold or Raised.
    row.event = ParseAlarmEvent(ColumnText(pStmt, nFirst + 5)).value_or(eAlarmEvent::Raised);
    row.fLowest = ColumnFloat(pStmt, nFirst + 6);
    row.fXMetres = ColumnFloat(pStmt, nFirst + 7);
    row.fYMetres = ColumnFloat(pStmt, nFirst + 8);
    row.fAreaM2 = ColumnFloat(pStmt, nFirst + 9);
    row.fThreshold = ColumnFloat(pStmt, nFirst + 10);
    row.cells = {ColumnInt32(pStmt, nFirst + 11), ColumnInt32(pStmt, nFirst + 12), ColumnInt32(pStmt, nFirst + 13),
        ColumnInt32(pStmt, nFirst + 14)};
    row.nUid = static_cast<std::uint32_t>(sqlite3_column_int64(pStmt, nFirst + 15));
    row.strUser = ColumnText(pStmt, nFirst + 16);
    row.strComment = ColumnText(pStmt, nFirst + 17);
}

// SQLITE_STATIC makes SQLite use the text in place, so row and the name views must outlive the
// step; each caller steps before they go, and StatementUse clears the bindings afterwards.
void BindRow(sqlite3_stmt* pStmt, const CAlarmRow& row)
{
    sqlite3_bind_int64(pStmt, 1, ClampTime(row.ftTime));
    sqlite3_bind_int64(pStmt, 2, row.nTank);
    sqlite3_bind_int64(pStmt, 3, row.nPlane);
    sqlite3_bind_int64(pStmt, 4, row.nAlarmId);
    const std::string_view type = AlarmTypeName(row.type);
    const std::string_view event = AlarmEventName(row.event);
    sqlite3_bind_text(pStmt, 5, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
    sqlite3_bind_text(pStmt, 6, event.data(), static_cast<int>(event.size()), SQLITE_STATIC);
    BindFloat(pStmt, 7, row.fLowest);
    BindFloat(pStmt, 8, row.fXMetres);
    BindFloat(pStmt, 9, row.fYMetres);
    BindFloat(pStmt, 10, row.fAreaM2);
    BindFloat(pStmt, 11, row.fThreshold);
    sqlite3_bind_int64(pStmt, 12, row.cells.nLeft);
    sqlite3_bind_int64(pStmt, 13, row.cells.nTop);
    sqlite3_bind_int64(pStmt, 14, row.cells.nRight);
    sqlite3_bind_int64(pStmt, 15, row.cells.nBottom);
    sqlite3_bind_int64(pStmt, 16, row.nUid);
    sqlite3_bind_text(pStmt, 17, row.strUser.data(), static_cast<int>(row.strUser.size()), SQLITE_STATIC);
    sqlite3_bind_text(pStmt, 18, row.strComment.data(), static_cast<int>(row.strComment.size()), SQLITE_STATIC);
}

// Resets a kept statement when the scope ends, so that its read lock does not outlive the call.
class StatementUse {
public:
    // Borrows the statement; it stays owned by the journal and is finalized in Close.
    explicit StatementUse(sqlite3_stmt* pStmt) : m_pStmt(pStmt) {}
    ~StatementUse()
    {
        sqlite3_reset(m_pStmt);
        sqlite3_clear_bindings(m_pStmt);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_pStmt;
};

} // namespace

// Opens nothing; the file is opened on first use through EnsureOpen.
CAlarmJournal::CAlarmJournal(std::string strPath, std::int32_t nRetentionDays)
    : m_strPath(std::move(strPath)), m_nRetentionDays(nRetentionDays)
{
}

CAlarmJournal::~CAlarmJournal()
{
    Close();
}

bool CAlarmJournal::Open()
{
    return EnsureOpen();
}

// Opens lazily; a failure is logged through ReportFailure, which reports once per failing spell.
bool CAlarmJournal::EnsureOpen()
{
    if (m_pDb != nullptr)
        return true;
    std::string reason;
    if (OpenDatabase(reason))
        return true;
    ReportFailure(reason);
    return false;
}

std::string CAlarmJournal::Error() const
{
    // A null handle means sqlite3_open_v2 could not even allocate a connection.
    return m_pDb != nullptr ? sqlite3_errmsg(m_pDb) : "out of memory";
}

bool CAlarmJournal::OpenDatabase(std::string& strReason)
{
    // A failed open can still leave a handle, so Close runs after the message is taken from it.
    if (sqlite3_open_v2(m_strPath.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        strReason = Error();
        Close();
        return false;
    }
    // With extended codes on, the primary code is the low byte, hence the & 0xFF in CheckIdentity.
    sqlite3_extended_result_codes(m_pDb, 1);
    sqlite3_busy_timeout(m_pDb, kBusyTimeoutMs);
    // SQLite opens a file it may not write for reading alone.
    if (sqlite3_db_readonly(m_pDb, "main") != 0) {
        strReason = "the file cannot be written";
        Close();
        return false;
    }
    // The identity check comes before anything that writes, so another program's file is not
    // touched.
    bool bNew = false;
    if (!CheckIdentity(strReason, bNew)) {
        Close();
        return false;
    }
    // Only now that the file is known to be ours: switching to WAL writes the file's header.
    sqlite3_stmt* pMode = nullptr;
    bool bWal = false;
    if (sqlite3_prepare_v2(m_pDb, "PRAGMA journal_mode = WAL", -1, &pMode, nullptr) == SQLITE_OK
        && sqlite3_step(pMode) == SQLITE_ROW) {
        const auto* mode = sqlite3_column_text(pMode, 0);
        bWal = mode != nullptr && std::string_view(reinterpret_cast<const char*>(mode)) == "wal";
    }
    sqlite3_finalize(pMode);
    if (!bWal) {
        strReason = "write-ahead logging is not available (" + Error() + ")";
        Close();
        return false;
    }
    // strReason may already be set by CreateTables or PrepareStatements; only otherwise is
    // SQLite's message used.
    if (sqlite3_exec(m_pDb, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK
        || (bNew && !CreateTables(strReason)) || !PrepareStatements(strReason)) {
        if (strReason.empty())
            strReason = Error();
        Close();
        return false;
    }
    struct stat st {};
    if (::stat(m_strPath.c_str(), &st) != 0) {
        strReason = "the file vanished while it was opened";
        Close();
        return false;
    }
    // Kept for FileReplaced, which compares them before each write.
    m_nDevice = st.st_dev;
    m_nInode = st.st_ino;
    return true;
}

// New means no application id, no user version and no schema objects at all. Ours means both marks
// match. Example: id 0 with one table in the file is neither, so it is refused and left alone.
bool CAlarmJournal::CheckIdentity(std::string& strReason, bool& bNew)
{
    // Reads only: a file that is not ours must stay as it is.
    const char* sql = "SELECT (SELECT application_id FROM pragma_application_id), "
                      "(SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_schema)";
    sqlite3_stmt* pStmt = nullptr;
    int rc = sqlite3_prepare_v2(m_pDb, sql, -1, &pStmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(pStmt);
    if (rc != SQLITE_ROW) {
        strReason = (rc & 0xFF) == SQLITE_NOTADB ? "the file is not an alarm journal; it is left as it is" : Error();
        sqlite3_finalize(pStmt);
        return false;
    }
    const std::int64_t application = sqlite3_column_int64(pStmt, 0);
    const std::int64_t version = sqlite3_column_int64(pStmt, 1);
    const std::int64_t objects = sqlite3_column_int64(pStmt, 2);
    sqlite3_finalize(pStmt);
    bNew = application == 0 && version == 0 && objects == 0;
    if (bNew || (application == kApplicationId && version == kSchemaVersion))
        return true;
    if (application == kApplicationId && version > kSchemaVersion)
        strReason = "the journal was written by a newer version (schema " + std::to_string(version)
            + "); it is left as it is";
    else
        strReason = "the file is not an alarm journal; it is left as it is";
    return false;
}

bool CAlarmJournal::CreateTables(std::string& strReason)
{
    // The schema and both marks are written in one transaction, so the marks CheckIdentity looks
    // for go in with the tables. A failed run is rolled back.
    const std::string sql = std::string("BEGIN IMMEDIATE;") + kSchema + "PRAGMA application_id = "
        + std::to_string(kApplicationId) + "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;";
    if (sqlite3_exec(m_pDb, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    strReason = "the table cannot be created (" + Error() + ")";
    sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// SQLITE_PREPARE_PERSISTENT suits statements kept for the connection's life. On failure the
// statements already prepared are finalized by Close in OpenDatabase.
bool CAlarmJournal::PrepareStatements(std::string& strReason)
{
    const std::string columns = kRowColumns;
    const std::string insert = "INSERT INTO journal (" + columns
        + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";
    // Ids are never given twice, even once pruning has removed every row of the highest one.
    const std::string raiseNextId = "INSERT INTO meta (key, value) VALUES ('next_alarm_id', ?1) "
                                    "ON CONFLICT (key) DO UPDATE SET value = max(value, excluded.value)";
    // One plane takes the (tank, plane, time) index; otherwise the time index, with the filters on its rows.
    const std::string queryAll = "SELECT row, " + columns
        + " FROM journal WHERE time >= ?1 AND time < ?2 AND (?3 < 0 OR tank = ?3) AND (?4 < 0 OR plane = ?4) "
          "ORDER BY time, row LIMIT ?5";
    const std::string queryPlane = "SELECT row, " + columns
        + " FROM journal WHERE tank = ?3 AND plane = ?4 AND time >= ?1 AND time < ?2 ORDER BY time, row LIMIT ?5";
    // Row order is insertion order, so LoadActive applies an alarm's events oldest first and the
    // latest one wins.
    const std::string alarmRows = "SELECT row, " + columns + " FROM journal WHERE alarm = ?1 ORDER BY row";
    // The larger of the stored next id and the journal's highest alarm + 1; an empty journal gives
    // 1.
    const std::string nextId = "SELECT max(coalesce((SELECT value FROM meta WHERE key = 'next_alarm_id'), 1), "
                               "(SELECT coalesce(max(alarm), 0) + 1 FROM journal))";
    // The alarms with a raise and no clear, kept beside the rows in the same transactions: found from
    // the rows alone, they would cost a pass over the whole journal at each start and each pruning.
    const std::string raised = "INSERT OR IGNORE INTO active_alarms (alarm) VALUES (?1)";
    const std::string cleared = "DELETE FROM active_alarms WHERE alarm = ?1";
    const std::string activeIds = "SELECT alarm FROM active_alarms ORDER BY alarm";
    // Rows of alarms still active are never pruned, so LoadActive can always rebuild them from
    // their raise.
    const std::string prune = "DELETE FROM journal WHERE time < ?1 AND alarm NOT IN (SELECT alarm FROM active_alarms)";
    const std::pair<const std::string*, sqlite3_stmt**> statements[] = {{&insert, &m_pInsert},
        {&raised, &m_pRaised}, {&cleared, &m_pCleared}, {&raiseNextId, &m_pRaiseNextId}, {&queryAll, &m_pQueryAll},
        {&queryPlane, &m_pQueryPlane}, {&activeIds, &m_pActiveIds}, {&alarmRows, &m_pAlarmRows},
        {&nextId, &m_pNextId}, {&prune, &m_pPrune}};
    for (const auto& [sql, ppStmt] : statements)
        if (sqlite3_prepare_v3(m_pDb, sql->c_str(), -1, SQLITE_PREPARE_PERSISTENT, ppStmt, nullptr) != SQLITE_OK) {
            strReason = "the journal's table does not answer (" + Error() + ")";
            return false;
        }
    return true;
}

void CAlarmJournal::Close()
{
    // sqlite3_finalize and sqlite3_close accept null, so Close is fine on a closed or half-opened
    // journal.
    for (sqlite3_stmt** ppStmt : {&m_pInsert, &m_pRaised, &m_pCleared, &m_pRaiseNextId, &m_pQueryAll, &m_pQueryPlane, &m_pActiveIds,
             &m_pAlarmRows, &m_pNextId, &m_pPrune}) {
        sqlite3_finalize(*ppStmt);
        *ppStmt = nullptr;
    }
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
}

bool CAlarmJournal::FileReplaced() const
{
    struct stat st {};
    // A failed stat counts as replaced, as does a different device or inode, e.g. a file deleted
    // and created anew at the same path.
    return ::stat(m_strPath.c_str(), &st) != 0 || st.st_dev != m_nDevice || st.st_ino != m_nInode;
}

void CAlarmJournal::ReportFailure(const std::string& strReason)
{
    // m_bFailing is reset only by a successful write, so a long outage logs once.
    if (m_bFailing)
        return;
    m_bFailing = true;
    DebugPrint("Alarm journal %s cannot be written: %s; %zu rows wait in memory", m_strPath.c_str(),
        strReason.c_str(), m_dqWaiting.size());
}

// Every row is queued first, so on failure it waits in memory for the next Append or Flush, and
// the caller's nRow stays 0.
bool CAlarmJournal::Append(std::vector<CAlarmRow>& vRows)
{
    for (auto& row : vRows) {
        row.nRow = 0;
        m_dqWaiting.push_back(row);
    }
    std::vector<std::int64_t> ids;
    if (!WriteWaiting(ids))
        return false;
    // The caller's rows were the last ones written.
    const std::size_t first = ids.size() - vRows.size();
    // WriteWaiting gives one id per queued row, in queue order. Example: 3 rows left from earlier
    // plus 2 new give 5 ids, first = 3.
    for (std::size_t i = 0; i < vRows.size(); ++i)
        vRows[i].nRow = ids[first + i];
    return true;
}

// Retries the queued rows without adding any.
bool CAlarmJournal::Flush()
{
    std::vector<std::int64_t> ids;
    return WriteWaiting(ids);
}

std::size_t CAlarmJournal::WaitingRows() const
{
    return m_dqWaiting.size();
}

// All queued rows go in one transaction, so they are written all or none. A raise adds its alarm
// to active_alarms and a clear removes it, in the same transaction.
bool CAlarmJournal::WriteWaiting(std::vector<std::int64_t>& vRowIds)
{
    if (m_dqWaiting.empty())
        return true;
    // A file removed or replaced behind the connection is reopened at its path, which creates a
    // new journal if need be.
    if (m_pDb != nullptr && FileReplaced()) {
        DebugPrint("Alarm journal %s was removed or replaced; it is opened again", m_strPath.c_str());
        Close();
    }
    if (!EnsureOpen())
        return false;
    bool bOk = sqlite3_exec(m_pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    std::int64_t maxAlarmId = 0;
    for (auto it = m_dqWaiting.begin(); bOk && it != m_dqWaiting.end(); ++it) {
        {
            StatementUse use(m_pInsert);
            BindRow(m_pInsert, *it);
            bOk = sqlite3_step(m_pInsert) == SQLITE_DONE;
            // Pushed even after a failed step; the ids are cleared below when the transaction
            // fails.
            vRowIds.push_back(sqlite3_last_insert_rowid(m_pDb));
        }
        sqlite3_stmt* pActive = it->event == eAlarmEvent::Raised ? m_pRaised
            : it->event == eAlarmEvent::Cleared                  ? m_pCleared
                                                                 : nullptr;
        if (bOk && pActive != nullptr) {
            StatementUse use(pActive);
            sqlite3_bind_int64(pActive, 1, it->nAlarmId);
            bOk = sqlite3_step(pActive) == SQLITE_DONE;
        }
        maxAlarmId = std::max(maxAlarmId, it->nAlarmId);
    }
    // Records the highest id written + 1, so Prune removing those rows cannot let an id be given
    // again.
    if (bOk) {
        StatementUse use(m_pRaiseNextId);
        sqlite3_bind_int64(m_pRaiseNextId, 1, maxAlarmId + 1);
        bOk = sqlite3_step(m_pRaiseNextId) == SQLITE_DONE;
    }
    // With synchronous=FULL the commit returns once the write-ahead log is on the disk.
    if (bOk)
        bOk = sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!bOk) {
        const std::string reason = Error();
        // Autocommit off means the transaction is still open and must be rolled back.
        if (sqlite3_get_autocommit(m_pDb) == 0)
            sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
        // A new connection next time: a file replaced or repaired is then seen afresh.
        Close();
        vRowIds.clear();
        ReportFailure(reason);
        return false;
    }
    // Ends the failing spell so that the next failure is logged again.
    if (m_bFailing) {
        DebugPrint("Alarm journal %s is written again: %zu rows written", m_strPath.c_str(), m_dqWaiting.size());
        m_bFailing = false;
    }
    m_dqWaiting.clear();
    return true;
}

// Rows in time order, at most nMaxRows of them. A step error returns false with the rows read so
// far.
bool CAlarmJournal::Query(FILETIME64 ftFrom, FILETIME64 ftTo, int nTank, int nPlane, std::uint32_t nMaxRows,
    std::vector<CAlarmRow>& vRows)
{
    vRows.clear();
    if (!EnsureOpen())
        return false;
    // Only when both are given does the (tank, plane, time) statement serve; a tank alone goes
    // through queryAll's filters.
    sqlite3_stmt* pStmt = nTank >= 0 && nPlane >= 0 ? m_pQueryPlane : m_pQueryAll;
    StatementUse use(pStmt);
    sqlite3_bind_int64(pStmt, 1, ClampTime(ftFrom));
    sqlite3_bind_int64(pStmt, 2, ClampTime(ftTo));
    sqlite3_bind_int64(pStmt, 3, nTank);
    sqlite3_bind_int64(pStmt, 4, nPlane);
    sqlite3_bind_int64(pStmt, 5, nMaxRows);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
        CAlarmRow& row = vRows.emplace_back();
        row.nRow = sqlite3_column_int64(pStmt, 0);
        ReadRow(pStmt, 1, row);
    }
    return rc == SQLITE_DONE;
}

bool CAlarmJournal::LoadActive(std::vector<CActiveAlarm>& vActive, std::int64_t& nNextAlarmId)
{
    vActive.clear();
    if (!EnsureOpen())
        return false;
    // The ids are all read first, and that statement is reset at the end of its scope before the
    // per-alarm statement runs.
    std::vector<std::int64_t> ids;
    {
        StatementUse use(m_pActiveIds);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(m_pActiveIds)) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(m_pActiveIds, 0));
        if (rc != SQLITE_DONE)
            return false;
    }
    for (const std::int64_t id : ids) {
        StatementUse use(m_pAlarmRows);
        sqlite3_bind_int64(m_pAlarmRows, 1, id);
        CActiveAlarm alarm;
        alarm.nAlarmId = id;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(m_pAlarmRows)) == SQLITE_ROW) {
            CAlarmRow row;
            ReadRow(m_pAlarmRows, 1, row);
            // A raise fixes the alarm's plane, type and start; raises and deepenings set the
            // measurements; acknowledgements set the stamp. Later rows overwrite earlier ones.
            if (row.event == eAlarmEvent::Raised) {
                alarm.nTank = row.nTank;
                alarm.nPlane = row.nPlane;
                alarm.type = row.type;
                alarm.ftSince = row.ftTime;
            }
            if (row.event == eAlarmEvent::Raised || row.event == eAlarmEvent::Deepened) {
                alarm.fLowest = row.fLowest;
                alarm.fXMetres = row.fXMetres;
                alarm.fYMetres = row.fYMetres;
                alarm.fAreaM2 = row.fAreaM2;
                alarm.fThreshold = row.fThreshold;
                alarm.cells = row.cells;
            } else if (row.event == eAlarmEvent::Acknowledged) {
                alarm.bAcknowledged = true;
                alarm.ftAcknowledged = row.ftTime;
                alarm.nAckUid = row.nUid;
                alarm.strAckUser = std::move(row.strUser);
                alarm.strAckComment = std::move(row.strComment);
            }
        }
        if (rc != SQLITE_DONE)
            return false;
        vActive.push_back(std::move(alarm));
    }
    // In the order they were raised.
    std::stable_sort(vActive.begin(), vActive.end(),
        [](const CActiveAlarm& a, const CActiveAlarm& b) { return a.ftSince < b.ftSince; });
    // Restore sorts the alarms again by id; nNextAlarmId comes from the same query as nextId.
    StatementUse use(m_pNextId);
    if (sqlite3_step(m_pNextId) != SQLITE_ROW)
        return false;
    nNextAlarmId = sqlite3_column_int64(m_pNextId, 0);
    return true;
}

bool CAlarmJournal::Prune(FILETIME64 ftNow)
{
    // Compared in days first: a retention of many years in ticks would overflow.
    const auto days = static_cast<FILETIME64>(std::max(m_nRetentionDays, 0));
    // Example: retention 30 with ftNow at day 25 since the FILETIME start: 25 <= 30, nothing to
    // prune. A negative retention counts as 0 days.
    if (ftNow / kTicksPerDay <= days)
        return true;
    if (!EnsureOpen())
        return false;
    StatementUse use(m_pPrune);
    // Removes rows older than now less the retention, except those of active alarms.
    sqlite3_bind_int64(m_pPrune, 1, ClampTime(ftNow - days * kTicksPerDay));
    return sqlite3_step(m_pPrune) == SQLITE_DONE;
}
