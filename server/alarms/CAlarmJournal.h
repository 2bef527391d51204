// The alarm journal: one SQLite database file, WAL mode with full sync, rows never changed once
// written. Rows that cannot be written (full or read-only disk) wait in memory and are written, in
// order, once the file takes them again; the failure is logged once, with the count of rows waiting.
// One thread uses it.
#pragma once

#include "AlarmTypes.h"

#include <cstdint>
#include <string>
#include <vector>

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
};
