// The server's alarms: takes each plane's newly published picture from the update thread, judges it on
// a thread of its own, keeps the journal and answers the bus's questions about both.
#pragma once

#include "AlarmTypes.h"
#include "CAlarmEvaluator.h"
#include "CAlarmJournal.h"
#include "CAlarmSettings.h"
#include "HResult.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CSensorStatus;

class CAlarmMonitor {
public:
    // Planes judged: two tanks of six, in global order (tank x 6 + plane).
    static constexpr int kMaxPlanes = 12;

    // status: the sensor's freshness figures, read for the "no data" alarms of the nPlanes planes of each
    // of nTanks tanks; it outlives the monitor.
    CAlarmMonitor(CAlarmSettings settings, std::string strJournalPath, const CSensorStatus& status, int nTanks,
        int nPlanesPerTank);
    ~CAlarmMonitor();
    CAlarmMonitor(const CAlarmMonitor&) = delete;
    CAlarmMonitor& operator=(const CAlarmMonitor&) = delete;

    // Opens the journal, takes up the alarms it left active, starts the judging thread.
    void Start();
    // Ends the judging thread after the pictures already handed over are judged and written.
    void Stop();

    // Update thread: a plane's picture as it was just published (W x H cells, line 0 first). Copied.
    void OnPlanePublished(int nTank, int nPlane, const float* pfCells, int W, int H, int nDXmeter, int nDYmeter);

    // The active alarms, and a number that changes whenever they change; any thread.
    std::vector<CActiveAlarm> ActiveAlarms() const;
    std::uint64_t ActiveSerial() const { return m_nActiveSerial.load(std::memory_order_acquire); }
    // The journal's rows (see CAlarmJournal::Query); any thread. E_FAIL when the journal cannot answer.
    HRESULT QueryJournal(FILETIME64 ftFrom, FILETIME64 ftTo, int nTank, int nPlane, std::uint32_t nMaxRows,
        std::vector<CAlarmRow>& vRows);
    // E_INVALIDARG for an alarm that is not active; any thread.
    HRESULT Acknowledge(std::int64_t nAlarmId, std::uint32_t nUid, const std::string& strUser,
        const std::string& strComment);

    // For tests: pictures judged so far.
    std::uint64_t PicturesJudged() const { return m_nJudged.load(std::memory_order_acquire); }

    // The journal's file: the settings' folder, else ${XDG_STATE_HOME:-~/.local/state}/pyrolan.
    static std::string JournalPath(const CAlarmSettings& settings);

private:
    struct Picture {
        std::vector<float> vCells;  // only grows
        int W = 0;
        int H = 0;
        int nDXmeter = 0;
        int nDYmeter = 0;
        bool bNew = false;
    };

    void JudgeLoop();
    // Judges what was handed over and the planes' freshness; writes the rows. Holds m_mutexState.
    void JudgeRound(std::vector<int>& vNew);
    // After rows were made: the journal, the active list and its serial.
    void Record(std::vector<CAlarmRow>& vRows);

    const CAlarmSettings m_settings;
    const CSensorStatus& m_status;
    const int m_nTanks;
    const int m_nPlanesPerTank;

    // Pictures handed over by the update thread, and the judging thread's copies.
    std::mutex m_mutexInput;
    std::condition_variable m_cvInput;
    std::vector<Picture> m_vInput;
    bool m_bStop = false;
    std::vector<Picture> m_vWork;

    // The evaluator and the journal, used by the judging thread and by bus calls.
    mutable std::mutex m_mutexState;
    CAlarmEvaluator m_evaluator;
    CAlarmJournal m_journal;
    std::vector<CActiveAlarm> m_vActive;
    FILETIME64 m_ftLastPrune = 0;
    std::uint32_t m_dwStartTick = 0;

    std::atomic<std::uint64_t> m_nActiveSerial{0};
    std::atomic<std::uint64_t> m_nJudged{0};
    std::thread m_thread;
};
