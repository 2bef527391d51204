// The viewer control's worker: broker connection, plant layout, the two mapped regions and the live
// copies of every plane, kept apart from the widget so that it runs without a display.
#pragma once

#include "CFreshnessMonitor.h"
#include "CHistoryRegionReader.h"
#include "CLiveRegionReader.h"
#include "CPlaneInfo.h"
#include "FileTime.h"
#include "IPyrolanBroker.h"
#include "IPyrolanBrokerStatus.h"
#include "IPyrolanBrokerStatusWatch.h"
#include "ViewerFreshness.h"
#include "ViewerState.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CViewerConnection {
public:
    // The LIVE region's offset table has this many entries.
    static constexpr int kMaxPlanes = 24;
    static constexpr std::uint32_t kLayoutRetryMs = 333;
    static constexpr std::uint32_t kPollMs = 100;
    // Waiting times of the worker's broker calls and of the history requests: stopping the worker never
    // holds the user-interface thread much longer than a second, a silent server costs a history click
    // at most two.
    static constexpr std::int32_t kWorkerCallTimeoutMs = 1000;
    static constexpr std::int32_t kHistoryCallTimeoutMs = 2000;

    // Creates the broker; fnStop answers true once the worker is told to stop.
    using BrokerFactory =
        std::function<HRESULT(std::shared_ptr<IPyrolanBroker>* ppBroker, const std::function<bool()>& fnStop)>;

    // What the worker reports. It only reports; the receiver must not block or paint on the worker.
    enum class eNotify {
        StateChanged,       // m_nState or the error text changed
        SelectionResolved,  // the plane list arrived and the shown pair was resolved against it
        PlaneChanged,       // the shown plane got a new copy
        PanelChanged,       // another plane got a new copy: only the panel's value boxes change
        FreshnessChanged,   // the freshness, the shown plane's age in seconds, a plane's stale mark or the
                            // shown plane's wait for its first data changed
    };
    using Notify = std::function<void(eNotify)>;

    CViewerConnection(BrokerFactory factory, Notify notify);
    // Stops the worker.
    ~CViewerConnection();
    CViewerConnection(const CViewerConnection&) = delete;
    CViewerConnection& operator=(const CViewerConnection&) = delete;

    // Connecting, then a new worker thread runs WorkerMain. The previous one must have been joined.
    void StartWorker();
    // The stop request alone: the worker ends after its current broker call or at once from a wait.
    // A window with many controls asks every one before it waits for any.
    void RequestStop();
    // Stop request, join, release of the history interface. Returns within the worker's current
    // broker call (each is bounded) or wait (interrupted at once).
    void StopWorker();

    ViewerState GetState() const { return m_nState.load(); }
    // True once the worker has ended by itself or was told to stop.
    bool WorkerEnded() const { return m_bStop.load(); }
    std::string GetErrorText() const;

    // The shown pair and its position in the plane list (-1: none).
    int GetTankIndex() const { return m_nTankIndex.load(); }
    int GetPlaneIndex() const { return m_nPlaneIndex.load(); }
    int GetPlaneListIndex() const { return m_nPlaneListIndex.load(); }
    // Stores the pair resolved by FindPlane against the current list; answers the list position.
    int SelectPlane(int nTankIndex, int nPlaneIndex);

    // The plane list's lock (taken before any plane's lock) and the list it guards.
    std::mutex& PlanesMutex() const { return m_mutexPlanes; }
    const std::vector<std::unique_ptr<CPlaneInfo>>& Planes() const { return m_vPlanes; }
    // Lowest and highest valid temperature of list entry k, -299.9 without a range, 0.0 before the
    // first copy. Read without the list lock.
    float PlaneMin(int k) const;
    float PlaneMax(int k) const;
    // LIVE copies of the shown plane since the last Ready.
    std::uint64_t LiveCopyCount() const { return m_nLiveCopies.load(); }

    // How current the data are, judged by the worker while it polls. Live and Stale follow the plane
    // shown now, also right after another was selected.
    ViewerFreshness GetFreshness() const;
    // Whole seconds since the shown plane was renewed, -1 when not known.
    int ShownPlaneAge() const { return PlaneAge(m_nPlaneListIndex.load()); }
    // The same for list entry k, as last asked (the shown tank's planes are asked).
    int PlaneAge(int k) const;
    // List entry k was last renewed longer ago than the stale limit (asked for the shown tank's planes).
    bool PlaneStale(int k) const;
    // List entry k has no data of this server yet: it holds no copy of a publication with a measured
    // cell (the server publishes its planes before any trace came), unless the server says it renewed
    // the plane (a plane whose lines have no values is then current in black); also while it still
    // shows the last copy of a server that has gone. A measured copy counts even when the server's word
    // on the plane is older than the copy.
    bool PlaneWaiting(int k) const;
    // List entry k still shows the last copy of a server that has gone: a new server's layout took it over
    // and the new server has not measured the plane yet.
    bool PlaneHoldsOldData(int k) const;
    // When the shown plane's data were measured (its last copy without the status side); 0 when not known.
    FILETIME64 LastDataTime() const { return m_ftLastData.load(); }

    // Resolves a pair against a plane list (the caller holds its lock): may change both values;
    // answers the position, -1 when the tank has no plane. An empty list keeps the pair as asked.
    static int FindPlane(const std::vector<std::unique_ptr<CPlaneInfo>>& vPlanes, int& nTankIndex, int& nPlaneIndex);

    // The broker's history interface with a reference of the caller's own (nullptr: none), the
    // HISTORY region and the buffer for its images; set by the worker, used by history requests.
    std::shared_ptr<IPyrolanBrokerHistory> HistoryInterface() const;
    std::shared_ptr<CHistoryRegionReader> HistoryRegion() const;
    std::shared_ptr<CPlaneInfo> HistoryPlane() const;
    // A failed history request leaves the connection Failed without a text, so that a click retries.
    void SetFailed();

private:
    void WorkerMain();
    // Polls the LIVE region and checks the server twice a second. Answers true when the server has
    // gone (a slow one is kept), false when told to stop.
    bool PollPlanes(const std::shared_ptr<IPyrolanBroker>& pBroker, int n);
    // One check: the server's answer, the instrument and, with new ages (asked with bAges when there is
    // no watch), the ages of the shown tank's planes.
    ViewerFreshness CheckServer(const std::shared_ptr<IPyrolanBroker>& pBroker, bool bAges);
    // Judges the shown tank's planes by the ages fnAge gives; a gone answer goes into the check.
    void JudgeAges(const std::function<HRESULT(int nTank, int nPlane, double* pdAge)>& fnAge, double dSinceTrace,
                   CFreshnessMonitor::Check& check, bool& bChanged, double& dShownAge);
    // Reaches a new server, waiting longer after each failed attempt, and takes its layout while the
    // old picture stays. True once it is in place (n is the new list's size), false when told to stop.
    bool Reconnect(std::shared_ptr<IPyrolanBroker>& pBroker, int& n);
    // Resolves the shown pair against a new list.
    void ResolveSelection();
    void SetFreshness(ViewerFreshness freshness);
    // Reads the layout and maps the LIVE region; true also when the broker has no layout yet.
    bool InitBrokerInfo(const std::shared_ptr<IPyrolanBroker>& pBroker);
    // Obtains the history interface and maps the HISTORY region.
    bool InitHistoryInfo(const std::shared_ptr<IPyrolanBroker>& pBroker);
    // Ok when LIVE record k describes the plane (tank, plane, cell counts), else the refusal.
    eRegionStatus CheckRecord(int nRecord, const CPlaneInfo& plane) const;
    // Copies record i into list entry i when the record still describes that plane and its head counter
    // moved since the entry's last copy; answers true when a copy was taken.
    bool UpdatePlane(int i);

    void SetState(ViewerState state);
    // Sets the failure text and Failed; answers false for the caller to return. While reconnecting
    // the text only goes to the debug output: the control keeps showing the last picture.
    bool Fail(const std::string& strError);
    // The text of the last failure, also of a reconnecting attempt.
    std::string LastFailure() const;
    void ClearError();
    // Sleeps, woken at once by a stop request; answers false when told to stop.
    bool Wait(std::uint32_t milliseconds);
    bool Stopping() const { return m_bStop.load(); }

    BrokerFactory m_factory;
    Notify m_notify;

    std::atomic<ViewerState> m_nState{ViewerState::Idle};
    mutable std::mutex m_mutexError;
    std::string m_strError;

    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::mutex m_mutexWake;
    std::condition_variable m_cvWake;

    std::atomic<int> m_nTankIndex{1};
    std::atomic<int> m_nPlaneIndex{0};
    std::atomic<int> m_nPlaneListIndex{0};

    mutable std::mutex m_mutexPlanes;
    std::vector<std::unique_ptr<CPlaneInfo>> m_vPlanes;
    std::array<std::atomic<float>, kMaxPlanes> m_vPlaneMin{};
    std::array<std::atomic<float>, kMaxPlanes> m_vPlaneMax{};
    std::atomic<std::uint64_t> m_nLiveCopies{0};

    std::atomic<ViewerFreshness> m_nFreshness{ViewerFreshness::Unknown};
    std::array<std::atomic<int>, kMaxPlanes> m_anPlaneAge{};
    std::array<std::atomic<bool>, kMaxPlanes> m_abPlaneStale{};
    std::atomic<FILETIME64> m_ftLastData{0};
    // Per list entry: the server said it renewed the plane since it started, what its copy holds
    // (kNoCopy, kPublication, kMeasured), whether it shows an earlier server's copy.
    static constexpr int kNoCopy = 0;
    static constexpr int kPublication = 1;
    static constexpr int kMeasured = 2;
    std::array<std::atomic<bool>, kMaxPlanes> m_abRenewed{};
    std::array<std::atomic<int>, kMaxPlanes> m_anCopy{};
    std::array<std::atomic<bool>, kMaxPlanes> m_abOldData{};

    // Worker only.
    CLiveRegionReader m_live;
    CFreshnessMonitor m_monitor;
    // The process's status watch of the server; without one (a broker in the process) its status side
    // is asked directly, or only whether it answers.
    std::shared_ptr<IPyrolanBrokerStatusWatch> m_pWatch;
    std::uint64_t m_nAgesJudged = 0;  // the watch's reading of ages judged last
    std::shared_ptr<IPyrolanBrokerStatus> m_pStatus;
    std::uint32_t m_dwLastAnswer = 0;  // when the server last answered a direct check
    bool m_bReconnecting = false;
    std::string m_strReconnectError;
    std::uint32_t m_nLayouts = 0;  // plane lists taken
    // For an entry that shows an earlier server's copy: the head counter of the new record last looked
    // at, and the buffer its copies go to until one holds measured data.
    std::array<std::optional<std::int32_t>, kMaxPlanes> m_anNewCounter{};
    std::vector<float> m_vNewCells;

    mutable std::mutex m_mutexHistory;
    std::shared_ptr<IPyrolanBrokerHistory> m_pIHistory;
    std::shared_ptr<CHistoryRegionReader> m_pHistoryRegion;
    std::shared_ptr<CPlaneInfo> m_pHistoryPlane;
};
