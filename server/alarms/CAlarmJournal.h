// The alarm journal: one SQLite database file, WAL mode with full sync, rows never changed once
// written. Rows that cannot be written (full or read-only disk) wait in memory and are written, in
// order, once the file takes them again; the failure is logged once, with the count of rows waiting.
// One thread uses it.
#pragma once

#include "AlarmTypes.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CAlarmJournal {
public:
    // The file's name in its folder.
    static constexpr const char* kFileName = "PyrolanAlarms.sqlite";

    // strPath: the database file; nRetentionDays: rows older than this are removed by Prune.
    CAlarmJournal(std::string strPath, std::int32_t nRetentionDays);
    ~CAlarmJournal();
    CAlarmJournal(const CAlarmJournal&) = delete;
    CAlarmJournal& operator=(const CAlarmJournal&) = delete;

    // Opens or creates the file and its table; false (with a log line) when it cannot, and Append then
    // keeps rows waiting and tries the file again.
    bool Open();

    // Writes the rows (after any still waiting) in one transaction and gives each its row id. True when
    // every row is on disk; false when they wait.
    bool Append(std::vector<CAlarmRow>& vRows);
    // Tries the waiting rows again; true when none waits.
    bool Flush();
    std::size_t WaitingRows() const;

    // Rows with ftFrom <= time < ftTo, of one tank and plane (-1: all), oldest first, at most nMaxRows.
    bool Query(FILETIME64 ftFrom, FILETIME64 ftTo, int nTank, int nPlane, std::uint32_t nMaxRows,
        std::vector<CAlarmRow>& vRows);

    // The alarms raised and not cleared, as the journal has them (latest lowest value and position,
    // acknowledgement), and the first alarm id not yet used.
    bool LoadActive(std::vector<CActiveAlarm>& vActive, std::int64_t& nNextAlarmId);

    // Removes the rows older than the retention before ftNow, except those of alarms still active.
    bool Prune(FILETIME64 ftNow);

private:
    // Opens the file, makes sure it is a journal of ours (a new one gets the table) and prepares the
    // statements; the reason in strReason when it cannot. Leaves a file that is no journal untouched.
    bool OpenDatabase(std::string& strReason);
    bool CheckIdentity(std::string& strReason, bool& bNew);
    bool CreateTables(std::string& strReason);
    bool PrepareStatements(std::string& strReason);
    void Close();
    // Opens the file when it is not open; the failure logged once.
    bool EnsureOpen();
    // True when the path no longer names the file that is open (removed or replaced).
    bool FileReplaced() const;
    bool WriteWaiting(std::vector<std::int64_t>& vRowIds);
    void ReportFailure(const std::string& strReason);
    std::string Error() const;

    std::string m_strPath;
    std::int32_t m_nRetentionDays;
    sqlite3* m_pDb = nullptr;
    // The file that was opened, to see it replaced under us: SQLite goes on writing to a removed file.
    std::uint64_t m_nDevice = 0;
    std::uint64_t m_nInode = 0;
    sqlite3_stmt* m_pInsert = nullptr;
    sqlite3_stmt* m_pRaised = nullptr;
    sqlite3_stmt* m_pCleared = nullptr;
    sqlite3_stmt* m_pRaiseNextId = nullptr;
    sqlite3_stmt* m_pQueryAll = nullptr;
    sqlite3_stmt* m_pQueryPlane = nullptr;
    sqlite3_stmt* m_pActiveIds = nullptr;
    sqlite3_stmt* m_pAlarmRows = nullptr;
    sqlite3_stmt* m_pNextId = nullptr;
    sqlite3_stmt* m_pPrune = nullptr;
    std::deque<CAlarmRow> m_dqWaiting;
    // A failure was logged and the journal has not been written since.
    bool m_bFailing = false;
};
