// One history request of a viewer control, asked of the server on a thread of its own.
#pragma once

#include "CAlarmInterval.h"
#include "CHistoryRegionReader.h"
#include "CHistoryTimeline.h"
#include "FileTime.h"
#include "IPyrolanBroker.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The user-interface thread starts a request and goes on painting and answering; the request reports
// once, from its own thread, when it has ended. One request runs at a time.
class CHistoryRequest {
public:
    enum class eKind {
        Load,       // the image nearest a time
        FindAlarm,  // the next or previous image in alarm, then Load of it
        Step,       // the next or previous stored image, then Load of it
    };

    struct Query {
        eKind kind = eKind::Load;
        std::int32_t nTank = 0;
        std::int32_t nPlane = 0;
        FILETIME64 ftTime = 0;    // Load: the time asked for; FindAlarm and Step: the time shown
        bool bCentre = true;      // Load: centre the window on the image, else keep the image inside it
        bool bForward = false;    // FindAlarm and Step
        float fAlarmLower = 0.0f; // the plane's alarm threshold
        CHistoryTimeline::Window window;  // the window shown when the request was made
        std::shared_ptr<IPyrolanBrokerHistory> pHistory;
        std::shared_ptr<CHistoryRegionReader> pRegion;
        std::size_t nBufferCells = 0;  // the history plane's buffer: an image with more cells is refused
    };

    struct Result {
        std::uint64_t nSerial = 0;
        Query query;                // as asked (without its references)
        bool bCancelled = false;    // given up on request: nothing of it is to be shown
        bool bSearchFound = true;   // FindAlarm and Step: false when nothing was found; nothing else changes
        bool bImage = false;        // info and vCells hold the image; otherwise the empty image is shown
        HistoryRegionInfo info;
        std::vector<float> vCells;  // info.nCellCount cells
        FILETIME64 ftShown = 0;     // the image's time, or the time asked for when there is none
        CHistoryTimeline::Window window;
        std::vector<CAlarmInterval> vIntervals;
    };
    // Called once per request on the request's thread, after it has ended; must not block.
    using Done = std::function<void(Result&&)>;

    // Limits that select every stored image, and the upper alarm limit.
    static constexpr float kAnyImageMin = 300.0f;
    static constexpr float kAnyImageMax = -300.0f;
    static constexpr float kAlarmUpper = 999.0f;
    // The alarm intervals of one window are collected for at most this long.
    static constexpr std::uint32_t kAlarmCollectionMs = 2000;

    explicit CHistoryRequest(Done done);
    // Stop.
    ~CHistoryRequest();
    CHistoryRequest(const CHistoryRequest&) = delete;
    CHistoryRequest& operator=(const CHistoryRequest&) = delete;

    // Starts the query on a new thread; answers its serial, 0 when a request still runs.
    std::uint64_t Start(Query query);
    // True from Start until the request's report has been made.
    bool Busy() const { return m_bBusy.load(); }
    // The request under way gives up after the broker call it waits for and reports itself cancelled.
    void Cancel();
    // Cancel and wait for the thread: within one broker call's waiting time.
    void Stop();

    // The request's work, run on the calling thread (the request's thread runs it); bStop is asked
    // between broker calls.
    static Result Run(const Query& query, const std::atomic<bool>& bStop);

private:
    // The image nearest ftTime and the alarm intervals of the window that follows it.
    static void Load(const Query& query, FILETIME64 ftTime, bool bCentre, const std::atomic<bool>& bStop,
                     Result& result);

    Done m_done;
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bCancel{false};
    std::uint64_t m_nSerial = 0;  // the user-interface thread's
    std::thread m_thread;
};
